#include "render/html.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <kainjow/mustache.hpp>
#include <optional>
#include <string_view>

#include "base/base64.h"
#include "base/html.h"
#include "i18n/i18n.h"
#include "render/view.h"

namespace blv::render {

namespace {

namespace mu = kainjow::mustache;

// Texts that the template inserts without escaping ({{{...}}}). Only these types reach those
// places: our own style sheet and font rules, our own script, and the draft word after escaping
// for the inside of a CSS string.
struct trustedCSS {
  std::string Text;
};
struct trustedJS {
  std::string Text;
};
// Markup made by rendering our own line-row template, whose every value is escaped.
struct trustedHTML {
  std::string Text;
};

void setRaw(mu::data& d, const char* key, const trustedCSS& v) { d[key] = mu::data(v.Text); }
void setRaw(mu::data& d, const char* key, const trustedJS& v) { d[key] = mu::data(v.Text); }
void setRaw(mu::data& d, const char* key, const trustedHTML& v) { d[key] = mu::data(v.Text); }

// A template of the page, parsed once; a template that does not parse stops the program. Parsed
// on first use, not during static initialisation: the engine's default delimiters are template
// statics whose initialisation order is unspecified.
mu::mustache parseTemplate(const char* name) {
  auto text = internal::EmbeddedPageFile(std::string("templates/") + name);
  if (!text) {
    std::fprintf(stderr, "Dokumentseite: Vorlage \"%s\" fehlt\n", name);
    std::abort();
  }
  mu::mustache t{std::string(*text)};
  if (!t.is_valid()) {
    std::fprintf(stderr, "Dokumentseite: Vorlage \"%s\" fehlerhaft: %s\n", name, t.error_message().c_str());
    std::abort();
  }
  // Every {{value}} is escaped as HTML (element text and quoted attribute). Values in other
  // contexts are escaped for that context first (URL component) and then as HTML.
  t.set_custom_escape([](const std::string& s) { return EscapeHTML(s); });
  return t;
}

// The page around the line rows.
const mu::mustache& pageTemplate() {
  static const mu::mustache t = parseTemplate("document.tmpl");
  return t;
}

// The line rows, rendered in chunks and inserted into the page as they are.
const mu::mustache& linesTemplate() {
  static const mu::mustache t = parseTemplate("lines.tmpl");
  return t;
}

// Renders t with data, appending to out. The engine's render is not const: each call fills its
// own copy of the parsed template.
Result<void> renderTo(const mu::mustache& parsed, const mu::data& data, std::string& out) {
  mu::mustache t = parsed;
  t.render(data, [&out](const std::string& piece) { out += piece; });
  if (!t.is_valid()) return Fail(i18n::Errorf("Die Dokumentseite kann nicht erstellt werden: %s", {t.error_message()}));
  return {};
}

// Template data is built in place: the engine's set and push_back copy whole sub-trees, which for
// thousands of line rows costs more than the rendering itself.
using list = mu::basic_list<std::string>;

// The items of a list value. The engine hands them out read-only although the list belongs to
// the (non-const) value.
list& itemsOf(mu::data& l) { return const_cast<list&>(l.list_value()); }

mu::data newList(std::size_t n) {
  mu::data l{mu::data::type::list};
  itemsOf(l).reserve(n);
  return l;
}

// obj[key] = v without copying v.
void put(mu::data& obj, const char* key, mu::data&& v) { obj[key] = std::move(v); }
void put(mu::data& obj, const char* key, const std::string& s) { obj[key] = mu::data(s); }
void put(mu::data& obj, const char* key, const char* s) { obj[key] = mu::data(s); }
void put(mu::data& obj, const char* key, bool b) { obj[key] = mu::data(b); }

mu::data textList(const std::vector<std::string>& texts) {
  mu::data l = newList(texts.size());
  for (const std::string& s : texts) itemsOf(l).emplace_back(s);
  return l;
}

mu::data kvList(const std::vector<kv>& rows) {
  mu::data l = newList(rows.size());
  for (const kv& r : rows) {
    mu::data& d = itemsOf(l).emplace_back();
    put(d, "K", r.K);
    put(d, "V", r.V);
    put(d, "BT", r.BT);
    // A reference entry spans both columns when its value is longer than 34 bytes.
    put(d, "Class", r.V.size() > 34 ? "ref wide" : "ref");
  }
  return l;
}

mu::data partyData(const partyView& p) {
  mu::data d;
  put(d, "Name", p.Name);
  put(d, "Lines", textList(p.Lines));
  return d;
}

void fillLine(mu::data& d, const lineView& ln, const std::string& detailSpan) {
  std::string cls = "item";
  if (ln.Depth > 0) cls += " sub";
  if (ln.Optional) cls += " optional";
  put(d, "Class", cls);
  put(d, "NetCents", std::to_string(ln.NetCents));
  put(d, "LineID", ln.LineID);
  put(d, "DepthStyle", internal::depthStyle(ln.Depth));
  put(d, "Pos", ln.Pos);
  put(d, "ItemID", ln.ItemID);
  put(d, "Name", ln.Name);
  put(d, "Optional", ln.Optional);
  put(d, "Qty", ln.Qty);
  put(d, "Unit", ln.Unit);
  put(d, "Price", ln.Price);
  put(d, "Tax", ln.Tax);
  put(d, "Net", ln.Net);
  const bool detail = !ln.Details.empty() || !ln.Attach.empty();
  put(d, "HasDetail", detail);
  if (!detail) return;
  put(d, "DetailSpan", detailSpan);
  put(d, "Details", textList(ln.Details));
  put(d, "HasAttKeys", !ln.Attach.empty());
  mu::data keys = newList(ln.Attach.size());
  for (const std::string& k : ln.Attach) {
    mu::data& kd = itemsOf(keys).emplace_back();
    put(kd, "Key", k);
    put(kd, "URL", EscapeURLComponent(k));
  }
  put(d, "AttKeys", std::move(keys));
}

mu::data stampData(const view& v) {
  mu::data fields = newList(v.Stamp.Fields.size());
  for (const StampField& f : v.Stamp.Fields) {
    const std::string kind = f.Kind.empty() ? "text" : f.Kind;
    mu::data& d = itemsOf(fields).emplace_back();
    put(d, "Kind", kind);
    put(d, "Label", f.Label);
    put(d, "Value", f.Value);
    put(d, "IsCheck", kind == "check");
    put(d, "Checked", !f.Value.empty());
    put(d, "IsFixed", kind == "fixed");
    put(d, "IsValue", kind != "check" && kind != "fixed");
  }
  return fields;
}

mu::data attachData(const std::vector<attView>& atts) {
  mu::data l = newList(atts.size());
  for (const attView& a : atts) {
    mu::data& d = itemsOf(l).emplace_back();
    put(d, "Key", a.Key);
    put(d, "Name", a.Name);
    put(d, "HasSize", !a.Size.empty());
    put(d, "Size", a.Size);
    put(d, "HasRef", !a.Ref.empty());
    put(d, "Ref", a.Ref);
    put(d, "HasDesc", !a.Desc.empty());
    put(d, "Desc", a.Desc);
    put(d, "HasURIText", !a.URIText.empty());
    put(d, "URIText", a.URIText);
    put(d, "Image", a.Image && !a.DataURI.empty());
    put(d, "DataURI", a.DataURI);
  }
  return l;
}

mu::data labelData(const labels& L) {
  mu::data lbl;
  for (const auto& [k, s] : {std::pair<const char*, const std::string*>{"Pos", &L.Pos}, {"ItemID", &L.ItemID},
                             {"Name", &L.Name}, {"Qty", &L.Qty}, {"Unit", &L.Unit}, {"Price", &L.Price},
                             {"Tax", &L.Tax}, {"Optional", &L.Optional}, {"Attachment", &L.Attachment},
                             {"TaxRate", &L.TaxRate}, {"TaxCategory", &L.TaxCategory}, {"TaxBase", &L.TaxBase},
                             {"TaxAmount", &L.TaxAmount}, {"Payment", &L.Payment}, {"GiroCaption", &L.GiroCaption},
                             {"Delivery", &L.Delivery}, {"Attachments", &L.Attachments}, {"Extras", &L.Extras},
                             {"Carry", &L.Carry}, {"CarryFrom", &L.CarryFrom}, {"PageOf", &L.PageOf},
                             {"Locale", &L.Locale}}) {
    put(lbl, k, *s);
  }
  return lbl;
}

// The line rows, a chunk of rows at a time: the data of a few hundred rows is made, rendered and
// dropped before the next, which keeps the allocator's work and the memory small.
Result<trustedHTML> lineRows(const view& v) {
  constexpr std::size_t kChunk = 256;
  trustedHTML rows;
  rows.Text.reserve(v.Lines.size() * 700);
  const std::string detailSpan = v.HasPrices ? "6" : "3";
  for (std::size_t at = 0; at < v.Lines.size(); at += kChunk) {
    const std::size_t end = std::min(v.Lines.size(), at + kChunk);
    mu::data d;
    mu::data lbl;
    put(lbl, "Optional", v.Lbl.Optional);
    put(lbl, "Attachment", v.Lbl.Attachment);
    put(d, "Lbl", std::move(lbl));
    put(d, "HasPrices", v.HasPrices);
    mu::data lines = newList(end - at);
    for (std::size_t i = at; i < end; ++i) fillLine(itemsOf(lines).emplace_back(), v.Lines[i], detailSpan);
    put(d, "Lines", std::move(lines));
    if (auto r = renderTo(linesTemplate(), d, rows.Text); !r) return Fail(r.error());
  }
  return rows;
}

mu::data pageData(const view& v, const trustedCSS& fonts, const trustedCSS& css, const trustedJS& js,
                  const trustedHTML& rows) {
  mu::data d;
  setRaw(d, "FontCSS", fonts);
  setRaw(d, "CSS", css);
  setRaw(d, "JS", js);
  // The page's policy lets this one script run and no other, however markup got into the page;
  // the script is the embedded one, so it is hashed once.
  static const std::string scriptSrc = ScriptHashSource(js.Text);
  put(d, "ScriptSrc", scriptSrc);
  put(d, "HasDraft", !v.Draft.empty());
  setRaw(d, "DraftCSS", trustedCSS{EscapeCSSString(v.Draft)});

  put(d, "Lang", v.Lang);
  put(d, "ColorPrint", v.ColorPrint);
  put(d, "Title", v.Title);
  put(d, "KindClass", v.KindClass);
  put(d, "Lbl", labelData(v.Lbl));
  put(d, "TotalHead", v.Currency.empty() ? v.Lbl.Total : v.Lbl.Total + " (" + v.Currency + ")");

  put(d, "Seller", partyData(v.Seller));
  put(d, "Buyer", partyData(v.Buyer));
  put(d, "SenderLines", textList(v.SenderLines));
  put(d, "HasLegal", !v.LegalLines.empty());
  put(d, "LegalLines", textList(v.LegalLines));
  put(d, "ReturnLine", v.ReturnLine);
  put(d, "Info", kvList(v.Info));
  put(d, "Subject", v.Subject);
  put(d, "HasRefs", !v.Refs.empty());
  put(d, "Refs", kvList(v.Refs));
  put(d, "HasNotes", !v.Notes.empty());
  put(d, "Notes", textList(v.Notes));

  put(d, "CarryFlag", v.Carry ? "1" : "0");
  put(d, "Currency", v.Currency);
  put(d, "HasPrices", v.HasPrices);
  setRaw(d, "LineRows", rows);

  put(d, "HasAllowances", !v.Allowances.empty());
  put(d, "Allowances", kvList(v.Allowances));

  put(d, "ShowStamp", v.ShowStamp);
  put(d, "StampClass", v.Stamp.Columns == 2 ? "stamp two" : "stamp");
  mu::data stamp;
  put(stamp, "Title", v.Stamp.Title);
  put(d, "Stamp", std::move(stamp));
  put(d, "HasStampLogo", !v.StampLogo.empty());
  put(d, "StampLogo", v.StampLogo.Text);
  put(d, "StampFields", stampData(v));
  put(d, "HasTotals", !v.Totals.empty());
  mu::data totals = newList(v.Totals.size());
  for (const totalRow& t : v.Totals) {
    mu::data& r = itemsOf(totals).emplace_back();
    put(r, "Label", t.Label);
    put(r, "Value", t.Value);
    put(r, "Strong", t.Strong);
  }
  put(d, "Totals", std::move(totals));

  put(d, "HasTax", !v.Taxes.empty() || !v.TaxNotes.empty());
  put(d, "HasTaxRows", !v.Taxes.empty());
  mu::data taxes = newList(v.Taxes.size());
  for (const taxRow& t : v.Taxes) {
    mu::data& r = itemsOf(taxes).emplace_back();
    put(r, "Rate", t.Rate);
    put(r, "Category", t.Category);
    put(r, "Base", t.Base);
    put(r, "Tax", t.Tax);
  }
  put(d, "Taxes", std::move(taxes));
  put(d, "TaxNotes", textList(v.TaxNotes));

  put(d, "HasPaymentBlock", !v.Payment.empty() || !v.Skonto.empty() || !v.Terms.empty());
  put(d, "HasPayment", !v.Payment.empty());
  put(d, "Payment", kvList(v.Payment));
  put(d, "HasGiro", !v.GiroCode.empty());
  put(d, "GiroCode", v.GiroCode.Text);
  put(d, "Terms", textList(v.Terms));
  put(d, "Skonto", textList(v.Skonto));

  put(d, "HasDelivery", !v.Delivery.empty());
  put(d, "Delivery", kvList(v.Delivery));
  put(d, "HasAttach", !v.Attach.empty());
  put(d, "Attach", attachData(v.Attach));
  put(d, "HasExtras", !v.Extras.empty());
  put(d, "Extras", kvList(v.Extras));

  mu::data findings;
  put(findings, "Any", v.Findings.Any);
  put(findings, "Note", v.Findings.Note);
  put(d, "Findings", std::move(findings));
  put(d, "SourceNote", v.SourceNote);

  put(d, "ShortHead", v.ShortHead);
  mu::data footer = newList(v.Footer.size());
  for (const auto& col : v.Footer) put(itemsOf(footer).emplace_back(), "Rows", textList(col));
  put(d, "Footer", std::move(footer));
  return d;
}

struct webFont {
  const char* weight;
  const char* style;
};

constexpr webFont kFaces[] = {{"400", "normal"}, {"600", "normal"}, {"700", "normal"}, {"400", "italic"}};
constexpr std::string_view kLatinExtRange =
    "U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,"
    "U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF";

}  // namespace

std::string internal::depthStyle(int32_t depth) {
  const int32_t d = std::clamp<int32_t>(depth, 0, 9);
  return "--depth:" + std::to_string(d);
}

std::string fontFaces() {
  std::string out;
  for (const webFont& f : kFaces) {
    for (std::string_view subset : {"latin-ext", "latin"}) {
      const std::string name = "assets/fonts/source-sans-3-" + std::string(subset) + "-" + f.weight + "-" + f.style + ".woff2";
      auto data = internal::EmbeddedPageFile(name);
      if (!data) continue;
      out += "@font-face{font-family:'Source Sans 3';font-display:block;font-weight:";
      out += f.weight;
      out += ";font-style:";
      out += f.style;
      out += ";src:url(data:font/woff2;base64,";
      out += EncodeBase64(*data);
      out += ") format('woff2')";
      if (subset == "latin-ext") {
        out += ";unicode-range:";
        out += kLatinExtRange;
      }
      out += ";}\n";
    }
  }
  return out;
}

Result<std::string> internal::Page(const view& v) {
  auto css = EmbeddedPageFile("assets/document.css");
  if (!css) return Fail(i18n::Errorf("Eingebettete Datei %s fehlt", {std::string("assets/document.css")}));
  auto js = EmbeddedPageFile("assets/paginate.js");
  if (!js) return Fail(i18n::Errorf("Eingebettete Datei %s fehlt", {std::string("assets/paginate.js")}));

  try {
    auto rows = lineRows(v);
    if (!rows) return Fail(rows.error());
    const mu::data data = pageData(v, trustedCSS{fontFaces()}, trustedCSS{std::string(*css)}, trustedJS{std::string(*js)}, *rows);
    std::string out;
    out.reserve(css->size() + js->size() + rows->Text.size() + 400 * 1024);
    if (auto r = renderTo(pageTemplate(), data, out); !r) return Fail(r.error());
    return out;
  } catch (const std::exception& e) {
    return Fail(i18n::Errorf("Die Dokumentseite kann nicht erstellt werden: %s", {std::string(e.what())}));
  }
}

Result<std::string> HTML(const model::Document& doc, const Options& opt) {
  Options o = opt;
  o.Now = OrNow(opt.Now);
  return internal::Page(newView(doc, o));
}

}  // namespace blv::render
