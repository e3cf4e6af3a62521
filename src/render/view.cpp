/*
 * Turns a parsed document into a view: translated, formatted strings in display order, with empty
 * entries left out. newView first fixes the language, the labels and the price flags, then passes
 * the same view through a fixed series of steps that each fill their own part. The steps read the
 * language through v.L, so it has to be set before the first of them. The small text helpers at
 * the end are shared by these steps and decide what counts as blank, how rows are added and how
 * length is measured.
 */
#include "render/view.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/text.h"
#include "codes/codes.h"
#include "render/text_util.h"

namespace blv::render {

namespace {

// Measured in code points and not bytes, so umlauts do not shorten a line.
constexpr std::size_t kLegalLineRunes = 140;

using internal::addRow;
using internal::blank;
using internal::joined;
using internal::upper;

// Kinds without a case of their own, such as Other, share "invoice".
std::string KindClass(model::Kind k) {
  switch (k) {
    case model::Kind::CreditNote:
      return "creditnote";
    case model::Kind::Quotation:
      return "quotation";
    case model::Kind::DespatchAdvice:
      return "despatch";
    default:
      return "invoice";
  }
}

// Returns the untranslated message key; addRow translates it when the row is made.
std::string NumberLabel(model::Kind k) {
  switch (k) {
    case model::Kind::CreditNote:
      return MsgKey("Gutschriftsnr.");
    case model::Kind::Quotation:
      return MsgKey("Angebotsnr.");
    case model::Kind::DespatchAdvice:
      return MsgKey("Lieferschein-Nr.");
    default:
      return MsgKey("Rechnungsnr.");
  }
}

// Picks the most specific title: the kind's own, then that of a known type code, then for despatch
// advices that of the despatch type. The number is added next, and Title and ShortHead are built
// from the finished subject, so they must stay below it.
void AddSubject(view& v, const model::Document& doc) {
  const i18n::Lang& l = *v.L;
  std::string base = model::Title(doc.Kind);
  auto [typeTitle, known] = codes::DocumentType(TrimSpace(doc.TypeCode));
  // 380 is the plain invoice code and adds nothing to the kind's title. Leaving it out lets a
  // quotation that carries 380 keep its own title.
  if (known && doc.TypeCode != "380") base = typeTitle;
  v.Subject = l.S(base);
  if (doc.Kind == model::Kind::DespatchAdvice) {
    std::string despatch = codes::DespatchType(doc.TypeCode);
    if (!despatch.empty()) v.Subject = l.S(despatch);
  }
  // The subject and title name the document in headings, the PDF's metadata and the page's tabs,
  // so they carry no control characters.
  if (!doc.Number.empty()) v.Subject = l.T("%s Nr. %s", {v.Subject, DropControls(doc.Number)});

  v.Title = v.Subject;
  v.ShortDate = date(l, doc.IssueDate);
  v.ShortHead = v.ShortDate.empty() ? v.Subject : l.T("%s vom %s", {v.Subject, v.ShortDate});
  if (!doc.Seller.Name.empty()) v.Title = v.Subject + " – " + DropControls(doc.Seller.Name);
}

void AddParties(view& v, const model::Document& doc) {
  auto [sName, sLines] = party(v.L, doc.Seller);
  v.Seller = {std::move(sName), std::move(sLines)};
  auto [bName, bLines] = party(v.L, doc.Buyer);
  v.Buyer = {std::move(bName), std::move(bLines)};

  const model::Address& a = doc.Seller.Address;
  // Trimming removes the joining blank when the postcode or the city is missing. The result is
  // copied into a string because a view of the temporary sum would dangle after this statement.
  std::string zipCity(TrimSpace(a.Zip + " " + a.City));
  // Only the first address line is used, to keep this to one line: "Nordlicht Technik GmbH ·
  // Hafenstraße 12 · 20457 Hamburg".
  v.ReturnLine = joined(nonEmpty({doc.Seller.Name, a.Lines.empty() ? std::string() : a.Lines.front(), zipCity}), " · ");
}

// The order of the calls is the order of the rows. Fields need no check of their own, because
// addRow drops a blank value.
void AddInfo(view& v, const model::Document& doc) {
  const i18n::Lang& l = *v.L;
  auto& rows = v.Info;
  addRow(l, rows, NumberLabel(doc.Kind), doc.Number, "BT-1");
  addRow(l, rows, MsgKey("Datum"), date(l, doc.IssueDate), "BT-2");
  addRow(l, rows, MsgKey("Gültig bis"), date(l, doc.ValidUntil), "");
  addRow(l, rows, MsgKey("Fällig am"), date(l, doc.DueDate), "BT-9");
  addRow(l, rows, MsgKey("Lieferdatum"), date(l, doc.DeliveryDate), "BT-72");
  if (doc.Period.IsSet()) {
    addRow(l, rows, MsgKey("Leistungszeitraum"), period(l, doc.Period.Start, doc.Period.End), "BG-14");
  }
  addRow(l, rows, MsgKey("Ihre Bestellung"), doc.OrderRef, "BT-13");
  const std::string ref = AsciiLower(doc.BuyerReference);
  // These are fillers for a reference that does not exist. The text was lower-cased first, so
  // "N/A" is caught as well.
  if (ref != "" && ref != "-" && ref != "n/a" && ref != "na") {
    addRow(l, rows, looksLikeLeitweg(doc.BuyerReference) ? MsgKey("Leitweg-ID") : MsgKey("Ihre Referenz"),
           doc.BuyerReference, "BT-10");
  }
  addRow(l, rows, MsgKey("Projekt"), doc.ProjectRef, "BT-11");
  if (!doc.Buyer.IDs.empty() && doc.Kind != model::Kind::DespatchAdvice) {
    addRow(l, rows, MsgKey("Kundennr."), doc.Buyer.IDs.front(), "BT-46");
  }
  const model::Contact& c = doc.Seller.Contact;
  addRow(l, rows, MsgKey("Ansprechpartner"), c.Name, "BT-41");
  addRow(l, rows, MsgKey("Telefon"), c.Phone, "BT-42");
  addRow(l, rows, MsgKey("E-Mail"), c.Email, "BT-43");
}

void AddRefs(view& v, const model::Document& doc) {
  const i18n::Lang& l = *v.L;
  for (const auto& r : doc.References) {
    if (blank(r.Value)) continue;
    v.Refs.push_back({locLabel(l, r.Label), locValue(l, r.Value), r.BT});
  }
  addRow(l, v.Refs, MsgKey("Käufer: elektronische Adresse"), doc.Buyer.ElectronicAddr, "BT-49");
}

// Type codes 261 and 389 mark self-billing, where the buyer issues the document for the seller's
// supply. The notice naming both sides goes ahead of the document's own notes, with a general
// wording for a side whose name is empty.
void AddNotes(view& v, const model::Document& doc) {
  const i18n::Lang& l = *v.L;
  const std::string_view type = TrimSpace(doc.TypeCode);
  if (type == "261" || type == "389") {
    const std::string issuer = doc.Buyer.Name.empty() ? l.S("dem Leistungsempfänger") : doc.Buyer.Name;
    const std::string supplier = doc.Seller.Name.empty() ? l.S("dem Leistenden") : doc.Seller.Name;
    v.Notes.reserve(doc.Notes.size() + 1);
    v.Notes.push_back(l.T(
        "Gutschrift im Gutschriftsverfahren (§ 14 Abs. 2 UStG): ausgestellt von %s als Leistungsempfänger; "
        "abgerechnet wird die Leistung von %s.",
        {issuer, supplier}));
  }
  v.Notes.insert(v.Notes.end(), doc.Notes.begin(), doc.Notes.end());
}

// Counts sub-lines at every depth, so the buffers can be reserved once: two lines, one of them
// with a single sub-line, give 3.
std::size_t CountLines(const std::vector<model::Line>& lines) {
  std::size_t n = lines.size();
  for (const auto& l : lines) n += CountLines(l.Sub);
  return n;
}

void AddLineRows(view& v, const model::Document& doc) {
  v.posOf.clear();
  // Decided over the whole document before the first line is added, so all rows are numbered in
  // the same way.
  v.seq = longLineIDs(doc.Lines);
  const std::size_t rows = CountLines(doc.Lines);
  v.Lines.reserve(rows);
  v.posOf.reserve(rows);
  for (std::size_t i = 0; i < doc.Lines.size(); ++i) addLines(v, doc.Lines[i], 0, std::to_string(i + 1), doc);
}

// Fills three separate parts: the sender lines, the legal text packed into lines of limited
// length, and up to three footer columns.
void AddSenderAndLegal(view& v, const model::Document& doc) {
  const i18n::Lang& l = *v.L;
  const model::Party& s = doc.Seller;
  if (!s.TradingName.empty() && s.TradingName != s.Name) v.SenderLines.push_back(s.TradingName);
  const std::string address = joined(addressLines(v.L, s.Address), " · ");
  std::vector<std::string> more = {address};
  if (!blank(s.ElectronicAddr)) more.push_back(l.S("E-Rechnung:") + " " + s.ElectronicAddr);
  for (auto& t : nonEmpty(more)) v.SenderLines.push_back(std::move(t));

  std::string line;
  std::size_t lineRunes = 0;
  // Greedy packing. Pieces of 60, 50 and 40 code points give 60 + 50 + 3 = 113, which fits; 113 +
  // 40 + 3 = 156 exceeds 140, so the third starts a new line. A piece that is longer than the
  // limit is kept whole on its own line. legalParts returns no empty piece, so an empty line here
  // means that none has been started.
  for (auto& piece : legalParts(s.LegalInfo)) {
    // Taken before the piece is moved from, as its length is needed afterwards.
    const std::size_t n = internal::runeCount(piece);
    if (line.empty()) {
      line = std::move(piece);
      lineRunes = n;
    } else if (lineRunes + n + 3 > kLegalLineRunes) {
      v.LegalLines.push_back(std::move(line));
      line = std::move(piece);
      lineRunes = n;
    } else {
      line += " · " + piece;
      lineRunes += n + 3;
    }
  }
  if (!line.empty()) v.LegalLines.push_back(std::move(line));

  std::vector<std::vector<std::string>> columns(3);
  columns[0] = {s.Name, address};
  columns[1] = {doc.Payment.BankName};
  if (!blank(doc.Payment.IBAN)) columns[1].push_back("IBAN " + formatIBAN(doc.Payment.IBAN));
  if (!blank(doc.Payment.BIC)) columns[1].push_back("BIC " + doc.Payment.BIC);
  if (!blank(s.VATID)) columns[2].push_back(l.S("USt-IdNr.") + " " + s.VATID);
  if (!blank(s.TaxNumber)) columns[2].push_back(l.S("Steuernr.") + " " + s.TaxNumber);
  columns[2].push_back(registerText(l, s.LegalID));
  // A column with nothing in it is left out, so a position in Footer does not tell which column it
  // was.
  for (const auto& c : columns) {
    auto kept = nonEmpty(c);
    if (!kept.empty()) v.Footer.push_back(std::move(kept));
  }
}

}  // namespace

// The view keeps a pointer to the language object returned by i18n::Get, so that object has to
// outlive the view.
view newView(const model::Document& doc, const Options& opt) {
  view v;
  const i18n::Lang& l = i18n::Get(opt.Lang);
  v.L = &l;
  v.Lang = l.Code();
  v.Lbl = newLabels(l);

  v.Kind = l.S(model::Title(doc.Kind));
  v.KindClass = KindClass(doc.Kind);
  v.HasPrices = model::HasPrices(doc.Kind);
  v.Currency = doc.Currency;
  // Carrying sums forward makes sense only where prices are shown, so the option is ignored for
  // the other kinds.
  v.Carry = opt.Carry && v.HasPrices;
  v.ColorPrint = opt.ColorPrint;
  // A zero time leaves the text empty, so the result then does not depend on the clock.
  v.Generated = opt.Now.IsZero() ? std::string() : l.DateTime(opt.Now.Time, opt.Now.Offset);
  v.Standard = doc.Standard;

  AddSubject(v, doc);
  AddParties(v, doc);
  AddInfo(v, doc);
  AddRefs(v, doc);
  AddNotes(v, doc);
  AddLineRows(v, doc);
  internal::addMoney(v, doc, opt);
  internal::addStamp(v, doc, opt);
  internal::addAttachments(v, doc);
  internal::addExtras(v, doc, opt);
  AddSenderAndLegal(v, doc);
  internal::addNotesAtEnd(v, doc);
  return v;
}

std::pair<std::string, std::vector<std::string>> party(const i18n::Lang* l, const model::Party& p) {
  std::vector<std::string> lines;
  if (!p.TradingName.empty()) lines.push_back(p.TradingName);
  for (auto& a : addressLines(l, p.Address)) lines.push_back(std::move(a));
  return {p.Name, std::move(lines)};
}

// Lists the street lines, then postcode and city, subdivision and country. The country is left out
// for "DE". Its name is translated before it is put in capitals, because the lookup needs the
// original spelling; a null l skips the translation.
std::vector<std::string> addressLines(const i18n::Lang* l, const model::Address& a) {
  std::vector<std::string> out(a.Lines.begin(), a.Lines.end());
  std::string zipCity(TrimSpace(a.Zip + " " + a.City));
  if (!zipCity.empty()) out.push_back(std::move(zipCity));
  if (!a.Subdivision.empty()) out.push_back(a.Subdivision);
  if (!a.Country.empty() && a.Country != "DE") {
    std::string name = codes::Country(upper(a.Country));
    if (l != nullptr) name = l->S(name);
    out.push_back(upper(name));
  }
  return out;
}

// A rough test by shape: a hyphen, at least six bytes and a leading digit. "04011000-1234-56"
// passes, "PO-123456" does not. The length check also protects s[0].
bool looksLikeLeitweg(std::string_view s) {
  return s.find('-') != std::string_view::npos && s.size() >= 6 && s[0] >= '0' && s[0] <= '9';
}

// A text with a letter, such as "HRB 1234", is taken to name its register already and is returned
// trimmed. A bare number gets the label, and blank input gives an empty string that the caller
// filters out.
std::string registerText(const i18n::Lang& l, std::string_view id) {
  const std::string_view t = TrimSpace(id);
  if (t.empty()) return {};
  for (char c : t) {
    if (c >= 'A' && c <= 'z') return std::string(t);
  }
  return l.S("Register-Nr.") + " " + std::string(t);
}

// Splits at line breaks and "|" first and then at "//" within each field: "HRB 1 // Sitz Hamburg |
// Amtsgericht" gives three pieces. White space is collapsed and empty pieces are dropped.
std::vector<std::string> legalParts(std::string_view text) {
  std::vector<std::string> out;
  const std::string_view t = TrimSpace(text);
  std::size_t start = 0;
  // Runs one step past the last character, so the end of the text closes the final field like a
  // separator.
  for (std::size_t i = 0; i <= t.size(); ++i) {
    if (i < t.size() && t[i] != '\n' && t[i] != '|') continue;
    std::string_view field = t.substr(start, i - start);
    start = i + 1;
    for (std::size_t from = 0;;) {
      const std::size_t cut = field.find("//", from);
      std::string piece = internal::CollapseSpace(field.substr(from, cut == std::string_view::npos ? cut : cut - from));
      if (!piece.empty()) out.push_back(std::move(piece));
      if (cut == std::string_view::npos) break;
      from = cut + 2;
    }
  }
  return out;
}

namespace internal {

// Uses full Unicode case mapping, where "ß" becomes "SS" and the text may grow. The root locale
// keeps the result independent of the system's language, such as the Turkish dotted i.
std::string upper(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  return fmt::format("{}", fmt::join(parts, sep));
}

bool blank(std::string_view s) { return TrimSpace(s).empty(); }

// The one place where row labels are translated, so callers pass message keys. Blank values add no
// row; others are stored untrimmed.
void addRow(const i18n::Lang& l, std::vector<kv>& rows, std::string_view label, std::string value,
            std::string_view bt) {
  if (blank(value)) return;
  rows.push_back({l.S(label), std::move(value), std::string(bt)});
}

// Counts every byte except UTF-8 continuation bytes (10xxxxxx). The separator " · " is 4 bytes but
// 3 code points, which matches the 3 added when legal lines are packed.
std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace internal

}  // namespace blv::render
