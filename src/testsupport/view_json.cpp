/*
 * Turns a view record into indented JSON text that can be compared as a whole. ViewJSON builds one
 * ordered object, using a small helper for each nested record or list, then strips null members
 * and prints the result. Binary content passes through bytes(), which yields null for empty data;
 * dropNulls later removes such members. Lists start as explicit arrays, so an empty one survives
 * as []. Keys print in the order in which they are written here, so moving an entry changes the
 * output.
 */
#include "testsupport/view_json.h"

#include <map>
#include <nlohmann/json.hpp>

#include "testsupport/document_json.h"

namespace blv::testsupport {

namespace {

using nlohmann::ordered_json;

// A hash in place of the content keeps the output short and still shows any change of the bytes.
// Three bytes "abc" give {"size": 3, "sha256": …}.
ordered_json bytes(const std::string& data) {
  if (data.empty()) return nullptr;
  return {{"size", data.size()}, {"sha256", SHA256Hex(data)}};
}

// An empty vector converts to [] and not to null, so dropNulls leaves its key in place.
ordered_json texts(const std::vector<std::string>& v) { return ordered_json(v); }

// Removes the members whose value is null, in objects at any depth of the view's fixed shape.
void dropNulls(ordered_json& j) {
  // Array elements are searched but never removed, so positions in a list do not shift; only
  // object members are dropped.
  if (j.is_array()) {
    for (auto& x : j) dropNulls(x);
    return;
  }
  if (!j.is_object()) return;
  for (auto it = j.begin(); it != j.end();) {
    if (it->is_null()) {
      // erase shifts the later members forward and returns the iterator of the next one. Advancing
      // here as well would skip a member.
      it = j.erase(it);
    } else {
      dropNulls(*it);
      ++it;
    }
  }
}

// A default-constructed ordered_json is null, and dropNulls would remove an empty list that began
// that way.
ordered_json rows(const std::vector<render::kv>& v) {
  ordered_json a = ordered_json::array();
  // nlohmann reads a braced list as an object when each element is a pair that starts with a
  // string, so every row becomes an object with three keys.
  for (const auto& r : v) a.push_back({{"k", r.K}, {"v", r.V}, {"bt", r.BT}});
  return a;
}

ordered_json party(const render::partyView& p) { return {{"name", p.Name}, {"lines", texts(p.Lines)}}; }

ordered_json labels(const render::labels& b) {
  return {{"pos", b.Pos},
          {"itemId", b.ItemID},
          {"name", b.Name},
          {"qty", b.Qty},
          {"unit", b.Unit},
          {"price", b.Price},
          {"tax", b.Tax},
          {"total", b.Total},
          {"optional", b.Optional},
          {"attachment", b.Attachment},
          {"taxRate", b.TaxRate},
          {"taxCategory", b.TaxCategory},
          {"taxBase", b.TaxBase},
          {"taxAmount", b.TaxAmount},
          {"payment", b.Payment},
          {"giroCaption", b.GiroCaption},
          {"delivery", b.Delivery},
          {"attachments", b.Attachments},
          {"extras", b.Extras},
          {"carry", b.Carry},
          {"carryFrom", b.CarryFrom},
          {"pageOf", b.PageOf},
          {"locale", b.Locale}};
}

// The entries follow the order of v. A key added here shows up in the output of each view that has
// at least one line.
ordered_json lines(const std::vector<render::lineView>& v) {
  ordered_json a = ordered_json::array();
  for (const auto& l : v) {
    a.push_back({{"pos", l.Pos},
                 {"lineId", l.LineID},
                 {"itemId", l.ItemID},
                 {"name", l.Name},
                 {"details", texts(l.Details)},
                 {"qty", l.Qty},
                 {"unit", l.Unit},
                 {"price", l.Price},
                 {"tax", l.Tax},
                 {"net", l.Net},
                 {"netCents", l.NetCents},
                 {"depth", l.Depth},
                 {"attach", texts(l.Attach)},
                 {"backorder", l.Backorder},
                 {"optional", l.Optional}});
  }
  return a;
}

// The fields are collected first because their number varies; the result then takes them in as one
// array.
ordered_json stamp(const render::Stamp& s) {
  ordered_json fields = ordered_json::array();
  for (const auto& f : s.Fields) {
    fields.push_back({{"label", f.Label},
                      {"value", f.Value},
                      {"kind", f.Kind},
                      {"options", texts(f.Options)},
                      {"source", f.Source},
                      {"required", f.Required}});
  }
  return {{"title", s.Title}, {"fields", fields}, {"columns", s.Columns}, {"logo", s.Logo}};
}

// DataURI and Data go through bytes(), so an attachment without them has neither key. The outer
// size is the record's own Size, while the size inside data counts the bytes actually held.
ordered_json attachments(const std::vector<render::attView>& v) {
  ordered_json a = ordered_json::array();
  for (const auto& x : v) {
    a.push_back({{"key", x.Key},
                 {"name", x.Name},
                 {"desc", x.Desc},
                 {"size", x.Size},
                 {"lines", x.Lines},
                 {"dataUri", bytes(x.DataURI)},
                 {"uri", x.URI},
                 {"mime", x.Mime},
                 {"ref", x.Ref},
                 {"uriText", x.URIText},
                 {"image", x.Image},
                 {"auto", x.Auto},
                 {"data", bytes(x.Data)}});
  }
  return a;
}

}  // namespace

std::string ViewJSON(const render::view& v) {
  ordered_json totals = ordered_json::array();
  for (const auto& t : v.Totals) totals.push_back({{"label", t.Label}, {"value", t.Value}, {"strong", t.Strong}});
  ordered_json taxes = ordered_json::array();
  for (const auto& t : v.Taxes) {
    taxes.push_back({{"rate", t.Rate}, {"category", t.Category}, {"base", t.Base}, {"tax", t.Tax}});
  }
  ordered_json footer = ordered_json::array();
  // Each footer entry is itself a list of texts, so the result is an array of arrays.
  for (const auto& c : v.Footer) footer.push_back(texts(c));
  // Copying into a std::map makes the output independent of the order in which the source yields
  // its entries. The keys sort as text, so "10" comes before "2".
  const std::map<std::string, std::string> posOf(v.posOf.begin(), v.posOf.end());
  const render::findingsView& f = v.Findings;

  ordered_json j = {
      {"lang", v.Lang},
      {"lbl", labels(v.Lbl)},
      {"kind", v.Kind},
      {"kindClass", v.KindClass},
      {"subject", v.Subject},
      {"hasPrices", v.HasPrices},
      {"currency", v.Currency},
      {"seller", party(v.Seller)},
      {"buyer", party(v.Buyer)},
      {"returnLine", v.ReturnLine},
      {"info", rows(v.Info)},
      {"refs", rows(v.Refs)},
      {"notes", texts(v.Notes)},
      {"lines", lines(v.Lines)},
      {"allowances", rows(v.Allowances)},
      {"totals", totals},
      {"taxes", taxes},
      {"taxNotes", texts(v.TaxNotes)},
      {"payment", rows(v.Payment)},
      {"skonto", texts(v.Skonto)},
      {"terms", texts(v.Terms)},
      {"delivery", rows(v.Delivery)},
      {"stamp", stamp(v.Stamp)},
      {"showStamp", v.ShowStamp},
      {"giroCode", bytes(v.GiroCode.Text)},
      {"stampLogo", bytes(v.StampLogo.Text)},
      {"draft", v.Draft},
      {"stampLogoPng", bytes(v.stampLogo)},
      {"giroPng", bytes(v.giroPNG)},
      {"attach", attachments(v.Attach)},
      {"extras", rows(v.Extras)},
      {"footer", footer},
      {"findings",
       {{"errors", f.Errors}, {"warnings", f.Warnings}, {"infos", f.Infos}, {"any", f.Any}, {"note", f.Note}}},
      {"carry", v.Carry},
      {"colorPrint", v.ColorPrint},
      {"title", v.Title},
      {"generated", v.Generated},
      {"standard", v.Standard},
      {"sourceNote", v.SourceNote},
      {"shortDate", v.ShortDate},
      {"shortHead", v.ShortHead},
      {"senderLines", texts(v.SenderLines)},
      {"legalLines", texts(v.LegalLines)},
      {"posOf", posOf},
      {"seq", v.seq},
  };
  // This must come after the whole object is built, since the nulls sit at several depths, such as
  // the data of an attachment.
  dropNulls(j);
  return j.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace blv::testsupport
