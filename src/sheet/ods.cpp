// The ODS writer: the five XML parts of an OpenDocument spreadsheet in a ZIP container.
#include <fmt/format.h>

#include "sheet/internal.h"

namespace blv::sheet {

namespace {

// Stored as the first archive entry and repeated for the root entry of the manifest; the two must
// agree.
constexpr std::string_view kMime = "application/vnd.oasis.opendocument.spreadsheet";
// Starts each XML part. Nothing, not even a blank, may stand before an XML declaration.
constexpr std::string_view kDecl = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                                   "\n";

// Each part declares on its root element the prefixes it uses. A new element or attribute with
// another prefix needs its constant added to that root, or the part no longer parses as namespaced
// XML.
constexpr std::string_view kNsOffice = R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")";
constexpr std::string_view kNsManifest = R"(xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0")";
constexpr std::string_view kNsMeta = R"(xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0")";
constexpr std::string_view kNsConfig = R"(xmlns:config="urn:oasis:names:tc:opendocument:xmlns:config:1.0")";
constexpr std::string_view kNsStyle = R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0")";
constexpr std::string_view kNsText = R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")";
constexpr std::string_view kNsTable = R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")";
constexpr std::string_view kNsFo = R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0")";
constexpr std::string_view kNsNumber = R"(xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0")";

// The "/" entry stands for the whole package and carries its media type. The other paths must
// match the names WriteODS gives to the archive entries.
std::string manifest() {
  std::string s(kDecl);
  s += fmt::format(R"(<manifest:manifest {} manifest:version="1.3">)", kNsManifest);
  s += fmt::format(R"(<manifest:file-entry manifest:full-path="/" manifest:version="1.3" manifest:media-type="{}"/>)",
                   kMime);
  for (const char* part : {"content.xml", "styles.xml", "settings.xml", "meta.xml"}) {
    s += fmt::format(R"(<manifest:file-entry manifest:full-path="{}" manifest:media-type="text/xml"/>)", part);
  }
  s += "</manifest:manifest>";
  return s;
}

// No author or dates are written, so this part is the same in each archive.
std::string meta() {
  return fmt::format(
      R"({}<office:document-meta {} {} office:version="1.3"><office:meta><meta:generator>Belvaro</meta:generator></office:meta></office:document-meta>)",
      kDecl, kNsOffice, kNsMeta);
}

// The root stays empty because the formats used by the cells are automatic styles inside
// content.xml.
std::string styles() { return fmt::format(R"({}<office:document-styles {} office:version="1.3"/>)", kDecl, kNsOffice); }

// The style names defined here are referenced by appendCell and content, so a rename must be made
// in both places. The date pattern has to give the same form as odsText, since a spreadsheet
// program formats the stored value with it: 05.03.2025 in German, 5 Mar 2025 in English.
std::string automaticStyles(const i18n::Lang& lang) {
  std::string s = "<office:automatic-styles>";
  s += R"(<number:date-style style:name="Ndate">)";
  if (lang.German()) {
    s += R"(<number:day number:style="long"/><number:text>.</number:text>)"
         R"(<number:month number:style="long"/><number:text>.</number:text>)"
         R"(<number:year number:style="long"/>)";
  } else {
    s += R"(<number:day/><number:text> </number:text>)"
         R"(<number:month number:textual="true"/><number:text> </number:text>)"
         R"(<number:year number:style="long"/>)";
  }
  s += "</number:date-style>";
  // Two fixed decimals make an amount of -12 show its cents although its stored value has none.
  s += R"(<number:number-style style:name="Nmoney"><number:number number:decimal-places="2" )"
       R"(number:min-decimal-places="2" number:min-integer-digits="1" number:grouping="true"/></number:number-style>)";
  s += R"(<style:style style:name="head" style:family="table-cell">)"
       R"(<style:table-cell-properties fo:background-color="#dde3ea"/>)"
       R"(<style:text-properties fo:font-weight="bold"/></style:style>)";
  // The cell styles reach their number formats by name through data-style-name, so each pair of
  // names must stay in step.
  s += R"(<style:style style:name="date" style:family="table-cell" style:data-style-name="Ndate"/>)";
  s += R"(<style:style style:name="money" style:family="table-cell" style:data-style-name="Nmoney"/>)";
  s += R"(<style:style style:name="cw" style:family="table-column">)"
       R"(<style:table-column-properties style:column-width="3.2cm"/></style:style>)";
  s += R"(<style:style style:name="cwide" style:family="table-column">)"
       R"(<style:table-column-properties style:column-width="6cm"/></style:style>)";
  s += "</office:automatic-styles>";
  return s;
}

// Appends one table cell to s. Typed cells carry a value for calculation and sorting as an
// attribute and the localized text as a paragraph; what is left is written as a string or, without
// text, as an empty cell.
void appendCell(std::string& s, const Cell& c, const i18n::Lang& lang) {
  using internal::esc;
  if (c.Kind == "date") {
    s += fmt::format(R"(<table:table-cell table:style-name="date" office:value-type="date" office:date-value="{}">)"
                     "<text:p>{}</text:p></table:table-cell>",
                     c.ISO, esc(internal::odsText(c, lang)));
  } else if (c.Kind == "money") {
    // The attribute is independent of the language: an amount shown as 1.234,56 has office:value
    // 1234.56.
    s += fmt::format(R"(<table:table-cell table:style-name="money" office:value-type="float" office:value="{}">)"
                     "<text:p>{}</text:p></table:table-cell>",
                     internal::number(c.Value), esc(internal::odsText(c, lang)));
  } else if (c.Kind == "float") {
    // No style name is given, so a plain number does not get the two decimals of an amount.
    s += fmt::format(R"(<table:table-cell office:value-type="float" office:value="{}">)"
                     "<text:p>{}</text:p></table:table-cell>",
                     internal::number(c.Value), esc(internal::odsText(c, lang)));
  } else if (!c.Text.empty()) {
    // The string type and the absence of a formula attribute keep a text such as "=1+2" a text, so
    // it needs no apostrophe as in the CSV.
    s += fmt::format(R"(<table:table-cell office:value-type="string"><text:p>{}</text:p></table:table-cell>)",
                     esc(c.Text));
  } else {
    // A cell's column follows from its position in the row, so leaving out an empty cell would
    // move the later ones to the left.
    s += "<table:table-cell/>";
  }
}

}  // namespace

namespace internal {

// Builds the tables in one pass and collects the filter ranges on the side, because the
// database-ranges element has to follow the last table.
std::string content(const std::vector<Sheet>& sheets, const i18n::Lang& lang) {
  std::string s(kDecl);
  s += fmt::format(R"(<office:document-content {} {} {} {} {} {} office:version="1.3">)", kNsOffice, kNsStyle,
                   kNsText, kNsTable, kNsFo, kNsNumber);
  s += automaticStyles(lang);
  s += "<office:body><office:spreadsheet>";
  std::string ranges;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const Sheet& sh = sheets[i];
    s += fmt::format(R"(<table:table table:name="{}">)", esc(sh.Name));
    for (std::size_t col = 0; col < sh.Header.size(); ++col) {
      // Wide holds column indexes counted from 0.
      bool wide = sh.Wide.contains(static_cast<int>(col));
      s += fmt::format(R"(<table:table-column table:style-name="{}"/>)", wide ? "cwide" : "cw");
    }
    // The header row is written even when Header is empty, so data start in row 2 on each sheet.
    // The range address below and the split in settings rely on that.
    s += "<table:table-header-rows><table:table-row>";
    for (const std::string& h : sh.Header) {
      s += fmt::format(
          R"(<table:table-cell table:style-name="head" office:value-type="string"><text:p>{}</text:p></table:table-cell>)",
          esc(h));
    }
    s += "</table:table-row></table:table-header-rows>";
    for (const auto& row : sh.Rows) {
      s += "<table:table-row>";
      for (const Cell& c : row) appendCell(s, c, lang);
      s += "</table:table-row>";
    }
    s += "</table:table>";
    if (!sh.Header.empty()) {
      std::string quoted;
      // Inside the quoted sheet name of an address an apostrophe is doubled. This must happen
      // before the XML escaping, which replaces the apostrophes: Q1'25 becomes Q1''25 and then
      // Q1&#39;&#39;25.
      for (char ch : sh.Name) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
      std::string n = esc(quoted);
      // The range covers the header and the data rows. With 22 headers and 10 rows the last column
      // is ColName(21), V, and the last row 10 + 1, so it ends in V11. The number in the name is
      // the sheet's index, which leaves a gap for a sheet without header.
      ranges += fmt::format(
          R"(<table:database-range table:name="__Anonymous_Sheet_DB__{}" table:target-range-address="'{}'.A1:'{}'.{}{}" table:display-filter-buttons="true"/>)",
          i, n, n, ColName(static_cast<int>(sh.Header.size()) - 1), sh.Rows.size() + 1);
    }
  }
  if (!ranges.empty()) s += "<table:database-ranges>" + ranges + "</table:database-ranges>";
  s += "</office:spreadsheet></office:body></office:document-content>";
  return s;
}

// Entries are matched to the tables by name, so the name must be the same as in content.
std::string settings(const std::vector<Sheet>& sheets) {
  std::string s(kDecl);
  s += fmt::format(R"(<office:document-settings {} {} office:version="1.3"><office:settings>)", kNsOffice, kNsConfig);
  s += R"(<config:config-item-set config:name="ooo:view-settings">)"
       R"(<config:config-item-map-indexed config:name="Views"><config:config-item-map-entry>)"
       R"(<config:config-item-map-named config:name="Tables">)";
  for (const Sheet& sh : sheets) {
    s += fmt::format(R"(<config:config-item-map-entry config:name="{}">)", esc(sh.Name));
    // The split lies below row 1, where content puts the header, and is the same for each sheet.
    s += R"(<config:config-item config:name="VerticalSplitMode" config:type="short">2</config:config-item>)"
         R"(<config:config-item config:name="VerticalSplitPosition" config:type="int">1</config:config-item>)"
         R"(<config:config-item config:name="ActiveSplitRange" config:type="short">2</config:config-item>)"
         R"(<config:config-item config:name="PositionBottom" config:type="int">1</config:config-item>)";
    s += "</config:config-item-map-entry>";
  }
  s += "</config:config-item-map-named></config:config-item-map-entry></config:config-item-map-indexed>"
       "</config:config-item-set></office:settings></office:document-settings>";
  return s;
}

}  // namespace internal

// Builds the XML parts in memory and sends them through the ZIP writer and the buffer to the
// stream. A failure is kept in the buffer and handed back by Flush, which then writes nothing
// more.
Result<void> WriteODS(std::ostream& out, const std::vector<Sheet>& sheets) {
  const i18n::Lang& lang = i18n::UI();
  internal::BufWriter w(out);
  internal::ZipWriter zip(w);
  // The media type goes first and uncompressed, so it can be read at a fixed offset: 30 bytes of
  // local header plus 8 of name put it at byte 38.
  zip.Add("mimetype", kMime, false);
  // Failed knows of an error once the buffer has been written out. A small archive stays in the
  // buffer until the end, so its failure shows up in the last Flush.
  if (w.Failed()) return w.Flush();
  // The array builds the text of each part before the first of them is compressed, so all five are
  // in memory together.
  const std::pair<std::string_view, std::string> parts[] = {
      {"META-INF/manifest.xml", manifest()},
      {"meta.xml", meta()},
      {"styles.xml", styles()},
      {"settings.xml", internal::settings(sheets)},
      {"content.xml", internal::content(sheets, lang)},
  };
  for (const auto& [name, text] : parts) {
    zip.Add(name, text, true);
    // On failure the archive stays without its central directory.
    if (w.Failed()) return w.Flush();
  }
  // The directory lists the entries added so far, so it has to come after the last Add and before
  // the final Flush.
  zip.Close();
  return w.Flush();
}

}  // namespace blv::sheet
