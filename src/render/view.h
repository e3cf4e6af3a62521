// The view model of one document: finished, translated and formatted texts in page order, made
// once per rendering by newView and only read by the renderers afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "i18n/i18n.h"
#include "model/model.h"
#include "render/labels.h"
#include "render/options.h"

namespace blv::render {

// A text that page templates may put into an image source unescaped: only ever a data URL that
// newView built itself from PNG bytes.
struct trustedURL {
  std::string Text;

  bool empty() const { return Text.empty(); }
  friend bool operator==(const trustedURL&, const trustedURL&) = default;
};

// Name and address lines of a party.
struct partyView {
  std::string Name;
  // The trading name when there is one, then the address lines.
  std::vector<std::string> Lines;
};

// A labelled value.
struct kv {
  std::string K;
  std::string V;
  // The business-term or group id of the value ("BT-10", "BG-14"); in the extras the element path.
  std::string BT;

  friend bool operator==(const kv&, const kv&) = default;
};

struct totalRow {
  std::string Label;
  std::string Value;
  // Set in bold with a rule.
  bool Strong = false;

  friend bool operator==(const totalRow&, const totalRow&) = default;
};

struct taxRow {
  std::string Rate;
  std::string Category;
  std::string Base;
  std::string Tax;

  friend bool operator==(const taxRow&, const taxRow&) = default;
};

// One row of the line table.
struct lineView {
  // Position shown in the first column.
  std::string Pos;
  // The line's id as read.
  std::string LineID;
  std::string ItemID;
  std::string Name;
  // Texts printed under the name.
  std::vector<std::string> Details;
  std::string Qty;
  std::string Unit;
  std::string Price;
  std::string Tax;
  std::string Net;
  // Cents of the net amount for carry sums; 0 for sub-lines and documents without prices.
  int64_t NetCents = 0;
  // 0 for a top-level line.
  int32_t Depth = 0;
  // Keys of the attachments linked to the line.
  std::vector<std::string> Attach;
  // Backordered quantity when set and not zero.
  std::string Backorder;
  bool Optional = false;
};

// One entry of the attachments block.
struct attView {
  std::string Key;
  std::string Name;
  std::string Desc;
  std::string Size;
  // "Pos. 2, 3" or empty.
  std::string Lines;
  // Thumbnail of an image attachment as a data URL, else empty.
  std::string DataURI;
  std::string URI;
  std::string Mime;
  // "zu Pos. 2, 3 (automatisch erkannt)" or empty.
  std::string Ref;
  // "Verweis: ..." or empty.
  std::string URIText;
  bool Image = false;
  bool Auto = false;
  // The image bytes when Image is set.
  std::string Data;
};

struct findingsView {
  int64_t Errors = 0;
  int64_t Warnings = 0;
  int64_t Infos = 0;
  // Errors plus warnings is at least 1.
  bool Any = false;
  std::string Note;
};

// The view model of one document (see newView).
struct view {
  // The document language of every text of this view; never null after newView.
  const i18n::Lang* L = nullptr;
  // Its code, the page's language attribute.
  std::string Lang;
  labels Lbl;
  // Translated kind title.
  std::string Kind;
  // "invoice", "creditnote", "quotation" or "despatch".
  std::string KindClass;
  std::string Subject;
  // False only for a despatch advice.
  bool HasPrices = true;
  std::string Currency;
  partyView Seller;
  partyView Buyer;
  // One-line sender address in the address window.
  std::string ReturnLine;
  std::vector<kv> Info;
  std::vector<kv> Refs;
  std::vector<std::string> Notes;
  std::vector<lineView> Lines;
  std::vector<kv> Allowances;
  std::vector<totalRow> Totals;
  std::vector<taxRow> Taxes;
  std::vector<std::string> TaxNotes;
  std::vector<kv> Payment;
  std::vector<std::string> Skonto;
  std::vector<std::string> Terms;
  std::vector<kv> Delivery;
  // The stamp as shown: translated title and labels, prepared values, no logo.
  render::Stamp Stamp;
  bool ShowStamp = true;
  trustedURL GiroCode;
  trustedURL StampLogo;
  // Translated "ENTWURF" or empty.
  std::string Draft;
  // PNG bytes of the stamp logo, for the PDF writer.
  std::string stampLogo;
  // PNG bytes of the EPC payment code, for the PDF writer.
  std::string giroPNG;
  std::vector<attView> Attach;
  std::vector<kv> Extras;
  // Footer columns left to right, each a list of lines.
  std::vector<std::vector<std::string>> Footer;
  findingsView Findings;
  bool Carry = false;
  bool ColorPrint = false;
  // Page and PDF title.
  std::string Title;
  // Rendering time in the document language; empty for a zero time.
  std::string Generated;
  std::string Standard;
  std::string SourceNote;
  std::string ShortDate;
  // Right-hand text of the short head on follow pages.
  std::string ShortHead;
  std::vector<std::string> SenderLines;
  std::vector<std::string> LegalLines;
  // Line id -> position text shown for it.
  std::unordered_map<std::string, std::string> posOf;
  // Positions are sequence numbers because some line id is long.
  bool seq = false;
};

// The view of doc for opt. Never fails; missing data leaves rows out. opt.Now is used as given
// (the zero time gives an empty Generated text).
view newView(const model::Document& doc, const Options& opt);

// Head and parties.

// The party's name as read, and its lines: the trading name when not empty, then addressLines.
std::pair<std::string, std::vector<std::string>> party(const i18n::Lang* l, const model::Party& p);
// Address lines as read, "zip city", the subdivision and, unless the code is exactly "DE", the
// country name upper-cased (translated into l when l is given).
std::vector<std::string> addressLines(const i18n::Lang* l, const model::Address& a);
// True for a text with a "-", at least 6 bytes long, starting with an ASCII digit.
bool looksLikeLeitweg(std::string_view s);
// The trimmed legal id; "Register-Nr. <id>" when it holds no character from "A" to "z".
std::string registerText(const i18n::Lang& l, std::string_view id);
// The pieces of a legal information text: fields split at line feeds, "|" and "//", white space
// collapsed, empty pieces dropped.
std::vector<std::string> legalParts(std::string_view text);

// Line rows.

// True when the id of any line at any depth is longer than 6 code points.
bool longLineIDs(const std::vector<model::Line>& lines);
// Appends the row of line and then the rows of its sub-lines, depth first; records the row's
// position under the line's id in v.posOf.
void addLines(view& v, const model::Line& line, int32_t depth, const std::string& pos, const model::Document& doc);

// Money side.

// The short VAT category text of a totals row label ("befreit", "Reverse Charge", ...); any other
// code as given. A catalogue key.
std::string shortTaxCat(std::string_view code);

// Extras.

// The last three parts of an element path joined by " › ".
std::string friendlyPath(std::string_view path);

namespace internal {
// Number of code points (UTF-8 lead bytes) of s.
std::size_t runeCount(std::string_view s);
// Full Unicode upper case ("Österreich" -> "ÖSTERREICH").
std::string upper(std::string_view s);
// The parts joined by sep.
std::string joined(const std::vector<std::string>& parts, std::string_view sep);
// True when s is empty or white space only.
bool blank(std::string_view s);
// Appends the row {translated label, value, bt} when the trimmed value is not empty.
void addRow(const i18n::Lang& l, std::vector<kv>& rows, std::string_view label, std::string value,
            std::string_view bt = {});
// Steps of newView by block, in the order newView runs them.
void addMoney(view& v, const model::Document& doc, const Options& opt);
void addStamp(view& v, const model::Document& doc, const Options& opt);
void addAttachments(view& v, const model::Document& doc);
void addExtras(view& v, const model::Document& doc, const Options& opt);
void addNotesAtEnd(view& v, const model::Document& doc);
}  // namespace internal

}  // namespace blv::render
