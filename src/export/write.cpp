// The export as spreadsheets and the writer of all three formats.
#include <nlohmann/json.hpp>

#include <span>

#include "base/text.h"
#include "i18n/i18n.h"
#include "export/export.h"

namespace blv::export_ {

namespace internal {

// Works on the characters alone, so no digit is lost to a floating-point conversion. The input
// must be a plain decimal, which is not checked here; money() calls it only for texts that
// sheet::Num took as numbers.
std::string formatDE(std::string_view d) {
  bool negative = d.starts_with('-');
  // The sign must not count as a digit: with it, "-123" would be grouped as "-.123".
  if (negative) d.remove_prefix(1);
  std::size_t point = d.find('.');
  std::string_view whole = d.substr(0, point);
  std::string fraction(point == std::string_view::npos ? std::string_view() : d.substr(point + 1));
  // Pads to two digits and leaves longer fractions as they are: "5" becomes "50", a missing
  // fraction "00", and "891" stays.
  if (fraction.size() < 2) fraction.append(2 - fraction.size(), '0');
  std::string out = negative ? "-" : "";
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A dot goes before each digit that has a multiple of three digits from itself to the end. For
    // "1234567" that is at i = 1 (6 left) and i = 4 (3 left), giving 1.234.567. The test i > 0
    // prevents a leading dot for "123".
    if (i > 0 && (whole.size() - i) % 3 == 0) out += '.';
    out += whole[i];
  }
  return out + "," + fraction;
}

// sheet::Num decides what is a number. An empty text or one like "n/a" comes back as Num made it;
// for a number the kind and the shown text change and the numeric value stays.
sheet::Cell money(std::string_view decimal) {
  sheet::Cell c = sheet::Num(decimal);
  if (c.Kind != "float") return c;
  c.Kind = "money";
  c.Text = formatDE(decimal);
  return c;
}

}  // namespace internal

namespace {

using internal::money;
using sheet::Date;
using sheet::Int;
using sheet::Num;
using sheet::Text;

// Must match the cells of docs.Rows in Sheets() in number and order, since nothing but the
// position ties a header to its cell.
constexpr const char* kDocHeaders[] = {
    MsgKey("Belegart"),   MsgKey("Nummer"),       MsgKey("Belegdatum"), MsgKey("Fällig"),
    MsgKey("Absender"),   MsgKey("USt-IdNr. Absender"), MsgKey("Empfänger"), MsgKey("Leitweg-ID"),
    MsgKey("Bestellnummer"), MsgKey("Währung"),   MsgKey("Netto"),      MsgKey("Steuer"),
    MsgKey("Brutto"),     MsgKey("Zahlbetrag"),   MsgKey("IBAN"),       MsgKey("Verwendungszweck"),
    MsgKey("Positionen"), MsgKey("Fehler"),       MsgKey("Warnungen"),  MsgKey("Datei"),
    MsgKey("Standard"),
};

// Bound in the same way to the cells of lines.Rows.
constexpr const char* kLineHeaders[] = {
    MsgKey("Belegart"),     MsgKey("Nummer"),        MsgKey("Belegdatum"),      MsgKey("Absender"),
    MsgKey("Pos."),         MsgKey("Ebene"),         MsgKey("Artikelnummer"),   MsgKey("Bezeichnung"),
    MsgKey("Menge"),        MsgKey("Einheit"),       MsgKey("Einzelpreis"),     MsgKey("Nettobetrag"),
    MsgKey("Währung"),      MsgKey("USt-Satz"),      MsgKey("Steuerkategorie"), MsgKey("Bestellposition"),
    MsgKey("Kontierung"),   MsgKey("Leistung von"),  MsgKey("Leistung bis"),    MsgKey("Beschreibung"),
};

std::vector<std::string> headers(const i18n::Lang& lang, std::span<const char* const> keys) {
  std::vector<std::string> out;
  for (const char* k : keys) out.push_back(lang.S(k));
  return out;
}

}  // namespace

// Builds both sheets in one pass over the records. Rows follow the order of the records and,
// within one, of its lines.
std::vector<sheet::Sheet> Sheets(const std::vector<Beleg>& belege) {
  const i18n::Lang& lang = i18n::UI();
  // The last list holds the zero-based indexes of the wide columns, here sender, recipient,
  // payment reference and file. Inserting a column before one of them shifts its index.
  sheet::Sheet docs{lang.S("Belege"), headers(lang, kDocHeaders), {}, {4, 6, 15, 19}};
  sheet::Sheet lines{lang.S("Positionen"), headers(lang, kLineHeaders), {}, {3, 7, 19}};
  for (const Beleg& b : belege) {
    std::string kind = lang.S(b.Belegart);
    // Null without payment data, in which case the two payment cells below get an empty text.
    const Zahlung* z = b.Zahlung ? &*b.Zahlung : nullptr;
    docs.Rows.push_back({
        Text(kind),
        Text(b.Nummer),
        Date(b.Belegdatum),
        Date(b.Faellig),
        Text(b.Absender.Name),
        Text(b.Absender.UstId),
        Text(b.Empfaenger.Name),
        Text(b.LeitwegId),
        Text(b.Bestellnummer),
        Text(b.Waehrung),
        money(b.Summen.Netto),
        money(b.Summen.Steuer),
        money(b.Summen.Brutto),
        money(b.Summen.Zahlbetrag),
        Text(z ? z->Iban : ""),
        Text(z ? z->Verwendungszweck : ""),
        Int(static_cast<int64_t>(b.Positionen.size())),
        Int(b.Fehler),
        Int(b.Warnungen),
        Text(b.Datei),
        Text(b.Standard),
    });
    // Sub-lines become rows like the others, told apart by their level. The document's kind,
    // number, date and sender are repeated so that a row can be read alone. The unit is its
    // translated text, or the bare code when that text is blank: "Stück" for H87 with a text,
    // "XYZ" for a code without one.
    for (const Position& p : b.Positionen) {
      lines.Rows.push_back({
          Text(kind),
          Text(b.Nummer),
          Date(b.Belegdatum),
          Text(b.Absender.Name),
          Text(p.Pos),
          Int(p.Ebene),
          Text(p.Artikelnummer),
          Text(p.Bezeichnung),
          Num(p.Menge),
          Text(TrimSpace(p.EinheitText).empty() ? p.Einheit : lang.S(p.EinheitText)),
          money(p.Einzelpreis),
          money(p.Nettobetrag),
          Text(b.Waehrung),
          Num(p.Steuersatz),
          Text(p.Steuerkategorie),
          Text(p.Bestellposition),
          Text(p.Kontierung),
          Date(p.Von),
          Date(p.Bis),
          Text(p.Beschreibung),
      });
    }
  }
  // The order matters: Write() takes the lines for CSV by index 1.
  std::vector<sheet::Sheet> out;
  out.push_back(std::move(docs));
  out.push_back(std::move(lines));
  return out;
}

// Format names are compared exactly, so "JSON" or "Csv" falls through to the error at the end,
// before anything has touched the stream.
Result<void> Write(std::ostream& out, std::string_view format, const std::vector<Beleg>& belege) {
  if (format == "json") {
    // The size decides the shape: one record gives an object, two give an array, none gives [].
    nlohmann::ordered_json j = belege.size() == 1 ? nlohmann::ordered_json(belege[0]) : nlohmann::ordered_json(belege);
    // Bytes that are not UTF-8 become U+FFFD instead of failing the whole export.
    return sheet::WriteBytes(out, j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
  }
  if (format == "csv") return sheet::WriteCSV(out, Sheets(belege)[1]);
  if (format == "ods") return sheet::WriteODS(out, Sheets(belege));
  return Fail(i18n::Errorf("unbekanntes Exportformat %q (json, csv oder ods)", {format}));
}

}  // namespace blv::export_
