#include <cstdio>
#include <cstdlib>
#include <exception>
#include <kainjow/mustache.hpp>
#include <optional>
#include <string_view>

#include "base/html.h"
#include "compare/compare.h"
#include "i18n/i18n.h"

namespace blv::compare {

namespace internal {
std::optional<std::string_view> EmbeddedFile(std::string_view name);
}  // namespace internal

namespace {

namespace mu = kainjow::mustache;

// The report template, parsed once; a template that does not parse stops the program. Parsed on
// first use, not during static initialisation: the engine's default delimiters are template
// statics whose initialisation order is unspecified.
mu::mustache parseReport() {
  auto text = internal::EmbeddedFile("report.html");
  if (!text) {
    std::fputs("Abgleichsbericht: Vorlage \"cmp\" fehlt\n", stderr);
    std::abort();
  }
  mu::mustache t{std::string(*text)};
  if (!t.is_valid()) {
    std::fprintf(stderr, "Abgleichsbericht: Vorlage \"cmp\" fehlerhaft: %s\n", t.error_message().c_str());
    std::abort();
  }
  // Every value goes through the one escaper; the template has no unescaped tags.
  t.set_custom_escape([](const std::string& s) { return EscapeHTML(s); });
  return t;
}

const mu::mustache& report() {
  static const mu::mustache t = parseReport();
  return t;
}

// The policy's script sources: the hash of each script of the report template (they hold no
// tags), so that no other script can run in the report.
const std::string& scriptSources() {
  static const std::string sources = [] {
    std::string out;
    std::string_view text = internal::EmbeddedFile("report.html").value_or("");
    for (std::size_t at = text.find("<script>"); at != std::string_view::npos; at = text.find("<script>", at)) {
      at += 8;
      std::size_t end = text.find("</script>", at);
      if (end == std::string_view::npos) break;
      if (!out.empty()) out += ' ';
      out += ScriptHashSource(text.substr(at, end - at));
      at = end;
    }
    return out;
  }();
  return sources;
}

mu::data sideData(const Side& s) {
  mu::data d;
  d.set("Title", s.Title);
  d.set("Info", s.Info);
  return d;
}

mu::data rowData(const Row& row, const std::string& okLabel) {
  const bool qty = row.Status == "menge" || row.Status == "menge-preis";
  const bool price = row.Status == "preis" || row.Status == "menge-preis";
  mu::data d;
  d.set("Status", row.Status);
  d.set("ItemID", row.ItemID);
  d.set("Name", row.Name);
  d.set("QtyA", row.QtyA);
  d.set("QtyB", row.QtyB);
  d.set("QtyClass", qty ? "n diff" : "n");
  d.set("Unit", row.Unit);
  d.set("PriceA", row.PriceA);
  d.set("PriceB", row.PriceB);
  d.set("PriceClass", price ? "n diff" : "n");
  d.set("Result", row.Status == "ok" ? okLabel : row.Note);
  return d;
}

mu::data labels(const i18n::Lang& l, const Result& r) {
  mu::data d;
  d.set("Title", l.T("Abgleich %s – %s", {r.A.Title, r.B.Title}));
  d.set("Sub", l.T("Abgleich nach Artikelnummer (ersatzweise Bezeichnung). Links: %s, rechts: %s.", {r.A.Kind, r.B.Kind}));
  d.set("ItemID", l.S("Art.-Nr."));
  d.set("Name", l.S("Bezeichnung"));
  // Two documents of one kind are told apart by their numbers.
  auto column = [same = r.A.Kind == r.B.Kind](const Side& s) {
    return same && !s.Number.empty() ? s.Kind + " " + s.Number : s.Kind;
  };
  d.set("QtyA", l.T("Menge %s", {column(r.A)}));
  d.set("QtyB", l.T("Menge %s", {column(r.B)}));
  d.set("Unit", l.S("Einheit"));
  d.set("PriceA", l.T("Preis %s", {column(r.A)}));
  d.set("PriceB", l.T("Preis %s", {column(r.B)}));
  d.set("Result", l.S("Ergebnis"));
  d.set("Sum", r.Issues > 0 ? l.Plural(r.Issues, "%d Position weicht ab.", "%d Positionen weichen ab.")
                            : l.S("Alle Positionen stimmen überein."));
  return d;
}

}  // namespace

blv::Result<std::string> HTML(const Result& r) {
  const i18n::Lang& l = i18n::UI();
  try {
    const std::string ok = l.S("✓ stimmt");
    mu::data sides{mu::data::type::list};
    sides.push_back(sideData(r.A));
    sides.push_back(sideData(r.B));
    mu::data notes{mu::data::type::list};
    for (const std::string& n : r.Notes) notes.push_back(mu::data(n));
    mu::data rows{mu::data::type::list};
    for (const Row& row : r.Rows) rows.push_back(rowData(row, ok));

    mu::data page;
    page.set("Lang", l.Code());
    page.set("ScriptSrc", scriptSources());
    page.set("Lbl", labels(l, r));
    page.set("Heading", r.Heading);
    page.set("Sides", sides);
    page.set("HasNotes", mu::data(!r.Notes.empty()));
    page.set("Notes", notes);
    page.set("Prices", mu::data(r.Prices));
    page.set("Rows", rows);
    page.set("SumClass", r.Issues != 0 ? "bad" : "ok");

    // The engine's render is not const: each call fills its own copy of the parsed template.
    mu::mustache t = report();
    std::string out = t.render(page);
    if (!t.is_valid()) return Fail(i18n::Errorf("Der Abgleichsbericht kann nicht erstellt werden: %s", {t.error_message()}));
    return out;
  } catch (const std::exception& e) {
    return Fail(i18n::Errorf("Der Abgleichsbericht kann nicht erstellt werden: %s", {std::string(e.what())}));
  }
}

}  // namespace blv::compare
