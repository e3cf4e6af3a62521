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

void setRaw(mu::data& d, const std::string& key, const trustedCSS& v) { d.set(key, v.Text); }
void setRaw(mu::data& d, const std::string& key, const trustedJS& v) { d.set(key, v.Text); }

// The page template, parsed once; a template that does not parse stops the program. Parsed on
// first use, not during static initialisation: the engine's default delimiters are template
// statics whose initialisation order is unspecified.
mu::mustache parsePage() {
  auto text = internal::EmbeddedPageFile("templates/document.tmpl");
  if (!text) {
    std::fputs("Dokumentseite: Vorlage \"document.tmpl\" fehlt\n", stderr);
    std::abort();
  }
  mu::mustache t{std::string(*text)};
  if (!t.is_valid()) {
    std::fprintf(stderr, "Dokumentseite: Vorlage \"document.tmpl\" fehlerhaft: %s\n", t.error_message().c_str());
    std::abort();
  }
  // Every {{value}} is escaped as HTML (element text and quoted attribute). Values in other
  // contexts are escaped for that context first (URL component) and then as HTML.
  t.set_custom_escape([](const std::string& s) { return EscapeHTML(s); });
  return t;
}

const mu::mustache& page() {
  static const mu::mustache t = parsePage();
  return t;
}

mu::data boolData(bool b) { return mu::data(b); }

mu::data textList(const std::vector<std::string>& texts) {
  mu::data l{mu::data::type::list};
  for (const std::string& s : texts) l.push_back(mu::data(s));
  return l;
}

mu::data kvList(const std::vector<kv>& rows) {
  mu::data l{mu::data::type::list};
  for (const kv& r : rows) {
    mu::data d;
    d.set("K", r.K);
    d.set("V", r.V);
    d.set("BT", r.BT);
    l.push_back(d);
  }
  return l;
}

// A reference entry spans both columns when its value is longer than 34 bytes.
mu::data refList(const std::vector<kv>& rows) {
  mu::data l{mu::data::type::list};
  for (const kv& r : rows) {
    mu::data d;
    d.set("K", r.K);
    d.set("V", r.V);
    d.set("BT", r.BT);
    d.set("Class", r.V.size() > 34 ? "ref wide" : "ref");
    l.push_back(d);
  }
  return l;
}

mu::data partyData(const partyView& p) {
  mu::data d;
  d.set("Name", p.Name);
  d.set("Lines", textList(p.Lines));
  return d;
}

mu::data lineData(const lineView& ln, int detailSpan) {
  std::string cls = "item";
  if (ln.Depth > 0) cls += " sub";
  if (ln.Optional) cls += " optional";
  mu::data d;
  d.set("Class", cls);
  d.set("NetCents", std::to_string(ln.NetCents));
  d.set("LineID", ln.LineID);
  d.set("DepthStyle", internal::depthStyle(ln.Depth));
  d.set("Pos", ln.Pos);
  d.set("ItemID", ln.ItemID);
  d.set("Name", ln.Name);
  d.set("Optional", boolData(ln.Optional));
  d.set("Qty", ln.Qty);
  d.set("Unit", ln.Unit);
  d.set("Price", ln.Price);
  d.set("Tax", ln.Tax);
  d.set("Net", ln.Net);
  d.set("HasDetail", boolData(!ln.Details.empty() || !ln.Attach.empty()));
  d.set("DetailSpan", std::to_string(detailSpan));
  d.set("Details", textList(ln.Details));
  d.set("HasAttKeys", boolData(!ln.Attach.empty()));
  mu::data keys{mu::data::type::list};
  for (const std::string& k : ln.Attach) {
    mu::data kd;
    kd.set("Key", k);
    kd.set("URL", EscapeURLComponent(k));
    keys.push_back(kd);
  }
  d.set("AttKeys", keys);
  return d;
}

mu::data stampData(const view& v) {
  mu::data fields{mu::data::type::list};
  for (const StampField& f : v.Stamp.Fields) {
    const std::string kind = f.Kind.empty() ? "text" : f.Kind;
    mu::data d;
    d.set("Kind", kind);
    d.set("Label", f.Label);
    d.set("Value", f.Value);
    d.set("IsCheck", boolData(kind == "check"));
    d.set("Checked", boolData(!f.Value.empty()));
    d.set("IsFixed", boolData(kind == "fixed"));
    d.set("IsValue", boolData(kind != "check" && kind != "fixed"));
    fields.push_back(d);
  }
  return fields;
}

mu::data attachData(const std::vector<attView>& atts) {
  mu::data l{mu::data::type::list};
  for (const attView& a : atts) {
    mu::data d;
    d.set("Key", a.Key);
    d.set("Name", a.Name);
    d.set("HasSize", boolData(!a.Size.empty()));
    d.set("Size", a.Size);
    d.set("HasRef", boolData(!a.Ref.empty()));
    d.set("Ref", a.Ref);
    d.set("HasDesc", boolData(!a.Desc.empty()));
    d.set("Desc", a.Desc);
    d.set("HasURIText", boolData(!a.URIText.empty()));
    d.set("URIText", a.URIText);
    d.set("Image", boolData(a.Image && !a.DataURI.empty()));
    d.set("DataURI", a.DataURI);
    l.push_back(d);
  }
  return l;
}

mu::data pageData(const view& v, const trustedCSS& fonts, const trustedCSS& css, const trustedJS& js) {
  mu::data d;
  setRaw(d, "FontCSS", fonts);
  setRaw(d, "CSS", css);
  setRaw(d, "JS", js);
  d.set("HasDraft", boolData(!v.Draft.empty()));
  setRaw(d, "DraftCSS", trustedCSS{EscapeCSSString(v.Draft)});

  d.set("Lang", v.Lang);
  d.set("ColorPrint", boolData(v.ColorPrint));
  d.set("Title", v.Title);
  d.set("KindClass", v.KindClass);

  mu::data lbl;
  const labels& L = v.Lbl;
  for (const auto& [k, s] : {std::pair<const char*, const std::string*>{"Pos", &L.Pos}, {"ItemID", &L.ItemID},
                             {"Name", &L.Name}, {"Qty", &L.Qty}, {"Unit", &L.Unit}, {"Price", &L.Price},
                             {"Tax", &L.Tax}, {"Optional", &L.Optional}, {"Attachment", &L.Attachment},
                             {"TaxRate", &L.TaxRate}, {"TaxCategory", &L.TaxCategory}, {"TaxBase", &L.TaxBase},
                             {"TaxAmount", &L.TaxAmount}, {"Payment", &L.Payment}, {"GiroCaption", &L.GiroCaption},
                             {"Delivery", &L.Delivery}, {"Attachments", &L.Attachments}, {"Extras", &L.Extras},
                             {"Carry", &L.Carry}, {"CarryFrom", &L.CarryFrom}, {"PageOf", &L.PageOf},
                             {"Locale", &L.Locale}}) {
    lbl.set(k, *s);
  }
  d.set("Lbl", lbl);
  d.set("TotalHead", v.Currency.empty() ? L.Total : L.Total + " (" + v.Currency + ")");

  d.set("Seller", partyData(v.Seller));
  d.set("Buyer", partyData(v.Buyer));
  d.set("SenderLines", textList(v.SenderLines));
  d.set("HasLegal", boolData(!v.LegalLines.empty()));
  d.set("LegalLines", textList(v.LegalLines));
  d.set("ReturnLine", v.ReturnLine);
  d.set("Info", kvList(v.Info));
  d.set("Subject", v.Subject);
  d.set("HasRefs", boolData(!v.Refs.empty()));
  d.set("Refs", refList(v.Refs));
  d.set("HasNotes", boolData(!v.Notes.empty()));
  d.set("Notes", textList(v.Notes));

  d.set("CarryFlag", v.Carry ? "1" : "0");
  d.set("Currency", v.Currency);
  d.set("HasPrices", boolData(v.HasPrices));
  const int detailSpan = v.HasPrices ? 6 : 3;
  mu::data lines{mu::data::type::list};
  for (const lineView& ln : v.Lines) lines.push_back(lineData(ln, detailSpan));
  d.set("Lines", lines);

  d.set("HasAllowances", boolData(!v.Allowances.empty()));
  d.set("Allowances", kvList(v.Allowances));

  d.set("ShowStamp", boolData(v.ShowStamp));
  d.set("StampClass", v.Stamp.Columns == 2 ? "stamp two" : "stamp");
  mu::data stamp;
  stamp.set("Title", v.Stamp.Title);
  d.set("Stamp", stamp);
  d.set("HasStampLogo", boolData(!v.StampLogo.empty()));
  d.set("StampLogo", v.StampLogo.Text);
  d.set("StampFields", stampData(v));
  d.set("HasTotals", boolData(!v.Totals.empty()));
  mu::data totals{mu::data::type::list};
  for (const totalRow& t : v.Totals) {
    mu::data r;
    r.set("Label", t.Label);
    r.set("Value", t.Value);
    r.set("Strong", boolData(t.Strong));
    totals.push_back(r);
  }
  d.set("Totals", totals);

  d.set("HasTax", boolData(!v.Taxes.empty() || !v.TaxNotes.empty()));
  d.set("HasTaxRows", boolData(!v.Taxes.empty()));
  mu::data taxes{mu::data::type::list};
  for (const taxRow& t : v.Taxes) {
    mu::data r;
    r.set("Rate", t.Rate);
    r.set("Category", t.Category);
    r.set("Base", t.Base);
    r.set("Tax", t.Tax);
    taxes.push_back(r);
  }
  d.set("Taxes", taxes);
  d.set("TaxNotes", textList(v.TaxNotes));

  d.set("HasPaymentBlock", boolData(!v.Payment.empty() || !v.Skonto.empty() || !v.Terms.empty()));
  d.set("HasPayment", boolData(!v.Payment.empty()));
  d.set("Payment", kvList(v.Payment));
  d.set("HasGiro", boolData(!v.GiroCode.empty()));
  d.set("GiroCode", v.GiroCode.Text);
  d.set("Terms", textList(v.Terms));
  d.set("Skonto", textList(v.Skonto));

  d.set("HasDelivery", boolData(!v.Delivery.empty()));
  d.set("Delivery", kvList(v.Delivery));
  d.set("HasAttach", boolData(!v.Attach.empty()));
  d.set("Attach", attachData(v.Attach));
  d.set("HasExtras", boolData(!v.Extras.empty()));
  d.set("Extras", kvList(v.Extras));

  mu::data findings;
  findings.set("Any", boolData(v.Findings.Any));
  findings.set("Note", v.Findings.Note);
  d.set("Findings", findings);
  d.set("SourceNote", v.SourceNote);

  d.set("ShortHead", v.ShortHead);
  mu::data footer{mu::data::type::list};
  for (const auto& col : v.Footer) {
    mu::data c;
    c.set("Rows", textList(col));
    footer.push_back(c);
  }
  d.set("Footer", footer);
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
    mu::data data = pageData(v, trustedCSS{fontFaces()}, trustedCSS{std::string(*css)}, trustedJS{std::string(*js)});
    // The engine's render is not const: each call fills its own copy of the parsed template.
    mu::mustache t = page();
    std::string out = t.render(data);
    if (!t.is_valid()) return Fail(i18n::Errorf("Die Dokumentseite kann nicht erstellt werden: %s", {t.error_message()}));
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
