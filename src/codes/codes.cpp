/*
 * Turns standard codes into German texts by looking them up in fixed hash tables. A public
 * function first brings the code into the form its table needs (upper case for units and
 * countries, trimmed for document types, unchanged for tax, payment and reason codes) and then
 * searches. Apart from document types, a miss hands back the caller's own text, so an unknown code
 * still reaches the display. Each table is a function-local static that nothing changes once it is
 * built, so calls need no order. An entry must be written in the form its function searches for,
 * or it is never found.
 */
#include "codes/codes.h"

#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "base/error.h"
#include "base/text.h"

namespace blv::codes {

namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;

// Longer than any code in the tables even after case mapping: such a text matches nothing.
constexpr std::size_t kMaxCodeBytes = 64;

// Full Unicode case mapping of the whole text, locale-independent; empty for an overlong text or
// an ICU failure (then no table entry matches and the caller's text is returned).
template <typename Map>
std::string caseMapped(std::string_view s, Map map) {
  // This bound makes the fixed buffer below large enough and the casts to int32_t lossless. 64
  // bytes are still mapped, 65 give an empty text. That counts as a miss only while the searched
  // table has no entry for "", so units() and countries() must not get one.
  if (s.size() > kMaxCodeBytes) return {};
  // Case mapping can lengthen UTF-8: U+0390, two bytes, becomes three code points of two bytes
  // each in upper case, a factor of three. Four times the limit, 256 bytes, leaves room beyond
  // that.
  std::string out(4 * kMaxCodeBytes, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = map("", 0, s.data(), static_cast<int32_t>(s.size()), out.data(), static_cast<int32_t>(out.size()),
                  nullptr, err);
  if (U_FAILURE(err)) return {};
  // Cuts off the unused zero bytes. They would count as part of the string, and "KGM" followed by
  // 253 of them equals no key.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The lambda lets the arguments pick the overload of utf8ToUpper; an overloaded name cannot be
// passed to a template by itself.
std::string upper(std::string_view s) {
  return caseMapped(s, [](auto... a) { return icu::CaseMap::utf8ToUpper(a...); });
}
std::string lower(std::string_view s) {
  return caseMapped(s, [](auto... a) { return icu::CaseMap::utf8ToLower(a...); });
}

// Built once at first use and only read afterwards (thread-safe static initialisation).
const Table& units() {
  // Keys must be upper case, because Unit() searches for upper-cased text only. Several codes may
  // share a text, but a key can stand here only once: the map keeps a single entry per key and
  // drops a repeated one silently.
  static const Table t = {
      {"KGM", "kg"},
      {"GRM", "g"},
      {"TNE", "t"},
      {"MGM", "mg"},
      {"MTR", "m"},
      {"CMT", "cm"},
      {"MMT", "mm"},
      {"KMT", "km"},
      {"KTM", "km"},
      {"MTK", "m²"},
      {"CMK", "cm²"},
      {"MTQ", "m³"},
      {"LTR", "l"},
      {"MLT", "ml"},
      {"CLT", "cl"},
      {"KWH", "kWh"},
      {"MWH", "MWh"},
      {"KWT", "kW"},
      {"P1", "%"},
      {"C62", MsgKey("Stück")},
      {"H87", MsgKey("Stück")},
      {"EA", MsgKey("Stück")},
      {"PCE", MsgKey("Stück")},
      {"XPP", MsgKey("Stück")},
      {"HUR", MsgKey("Std.")},
      {"MIN", MsgKey("Min.")},
      {"SEC", MsgKey("Sek.")},
      {"DAY", MsgKey("Tag(e)")},
      {"WEE", MsgKey("Woche(n)")},
      {"MON", MsgKey("Monat(e)")},
      {"ANN", MsgKey("Jahr(e)")},
      {"SET", MsgKey("Satz")},
      {"PR", MsgKey("Paar")},
      {"PA", MsgKey("Paket")},
      {"PK", MsgKey("Packung")},
      {"XPK", MsgKey("Packung")},
      {"BG", MsgKey("Beutel")},
      {"XBG", MsgKey("Beutel")},
      {"BX", MsgKey("Karton")},
      {"XBX", MsgKey("Kiste")},
      {"CT", MsgKey("Karton")},
      {"XCT", MsgKey("Karton")},
      {"PF", MsgKey("Palette")},
      {"XPX", MsgKey("Palette")},
      {"XPF", MsgKey("Palette")},
      {"RO", MsgKey("Rolle")},
      {"XRO", MsgKey("Rolle")},
      {"BO", MsgKey("Flasche")},
      {"XBO", MsgKey("Flasche")},
      {"CA", MsgKey("Dose")},
      {"XCA", MsgKey("Dose")},
      {"LS", MsgKey("pauschal")},
      {"E48", MsgKey("Leistung")},
      {"ZZ", MsgKey("Einheit")},
      {"1I", MsgKey("Pauschale")},
      {"TU", MsgKey("Tube")},
      {"LM", MsgKey("lfd. m")},
      {"LMT", MsgKey("lfd. m")},
  };
  return t;
}

struct DocType {
  std::string_view title;
  // Kept apart from the title because the wording does not decide it: 261 has "Gutschrift" in its
  // title but false here, 381 has true.
  bool credit;
};

const std::unordered_map<std::string_view, DocType>& docTypes() {
  // DocumentType() and IsCreditType() read the same entries, so a new line serves both. Keys are
  // compared as text, not as numbers: "080" does not find "80".
  static const std::unordered_map<std::string_view, DocType> t = {
      {"380", {MsgKey("Rechnung"), false}},
      {"381", {MsgKey("Gutschrift"), true}},
      {"384", {MsgKey("Rechnungskorrektur"), false}},
      {"389", {MsgKey("Gutschrift (Gutschriftsverfahren)"), true}},
      {"261", {MsgKey("Storno-Gutschrift (Gutschriftsverfahren)"), false}},
      {"326", {MsgKey("Teilrechnung"), false}},
      {"386", {MsgKey("Vorauszahlungsrechnung"), false}},
      {"875", {MsgKey("Abschlagsrechnung (Bauleistung)"), false}},
      {"876", {MsgKey("Teilschlussrechnung (Bauleistung)"), false}},
      {"877", {MsgKey("Schlussrechnung (Bauleistung)"), false}},
      {"751", {MsgKey("Rechnungsinformation (keine Rechnung)"), false}},
      {"383", {MsgKey("Belastungsanzeige"), false}},
      {"80", {MsgKey("Belastungsanzeige (Waren/Leistungen)"), false}},
      {"84", {MsgKey("Belastungsanzeige (Finanzkorrektur)"), false}},
      {"81", {MsgKey("Gutschrift (Waren/Leistungen)"), true}},
      {"83", {MsgKey("Gutschrift (Finanzkorrektur)"), true}},
      {"82", {MsgKey("Rechnung (Verbrauchsabrechnung)"), false}},
      {"262", {MsgKey("Sammelgutschrift"), true}},
      {"296", {MsgKey("Gutschrift (Preisänderung)"), true}},
      {"308", {MsgKey("Delkredere-Gutschrift"), true}},
      {"393", {MsgKey("Rechnung (Factoring)"), false}},
      {"396", {MsgKey("Gutschrift (Factoring)"), true}},
      {"395", {MsgKey("Konsignationsrechnung"), false}},
      {"575", {MsgKey("Versicherungsrechnung"), false}},
      {"623", {MsgKey("Speditionsrechnung"), false}},
      {"532", {MsgKey("Speditionsgutschrift"), true}},
      {"780", {MsgKey("Frachtrechnung"), false}},
  };
  return t;
}

const Table& countries() {
  static const Table t = {
      {"DE", MsgKey("Deutschland")},
      {"AT", MsgKey("Österreich")},
      {"CH", MsgKey("Schweiz")},
      {"FR", MsgKey("Frankreich")},
      {"NL", MsgKey("Niederlande")},
      {"BE", MsgKey("Belgien")},
      {"LU", MsgKey("Luxemburg")},
      {"DK", MsgKey("Dänemark")},
      {"PL", MsgKey("Polen")},
      {"CZ", MsgKey("Tschechien")},
      {"IT", MsgKey("Italien")},
      {"ES", MsgKey("Spanien")},
      {"PT", MsgKey("Portugal")},
      {"SE", MsgKey("Schweden")},
      {"FI", MsgKey("Finnland")},
      {"NO", MsgKey("Norwegen")},
      {"GB", MsgKey("Vereinigtes Königreich")},
      {"IE", MsgKey("Irland")},
      {"US", MsgKey("Vereinigte Staaten")},
      {"HU", MsgKey("Ungarn")},
      {"SK", MsgKey("Slowakei")},
      {"SI", MsgKey("Slowenien")},
      {"HR", MsgKey("Kroatien")},
      {"RO", MsgKey("Rumänien")},
      {"BG", MsgKey("Bulgarien")},
      {"GR", MsgKey("Griechenland")},
      {"EE", MsgKey("Estland")},
      {"LV", MsgKey("Lettland")},
      {"LT", MsgKey("Litauen")},
      {"CN", MsgKey("China")},
      {"JP", MsgKey("Japan")},
      {"TR", MsgKey("Türkei")},
      {"LI", MsgKey("Liechtenstein")},
  };
  return t;
}

// Not among the tables built at program start: the first call builds it, and the same holds for
// the tables below.
const Table& paymentMeans() {
  static const Table t = {
      {"1", MsgKey("Nicht definiert")},
      {"10", MsgKey("Barzahlung")},
      {"20", MsgKey("Scheck")},
      {"30", MsgKey("Überweisung")},
      {"31", MsgKey("Auslandsüberweisung")},
      {"42", MsgKey("Zahlung auf Bankkonto")},
      {"48", MsgKey("Kartenzahlung")},
      {"49", MsgKey("Lastschrift")},
      {"54", MsgKey("Kreditkarte")},
      {"55", MsgKey("Debitkarte")},
      {"57", MsgKey("Dauerauftrag")},
      {"58", MsgKey("SEPA-Überweisung")},
      {"59", MsgKey("SEPA-Lastschrift")},
      {"68", MsgKey("Online-Zahlungsdienst")},
      {"97", MsgKey("Verrechnung")},
      {"ZZZ", MsgKey("Vereinbarte Zahlungsart")},
  };
  return t;
}

const Table& allowanceReasons() {
  // The empty key makes a missing reason code read "Nachlass". This is harmless here because
  // AllowanceReason() searches for the code unmapped, so an overlong code cannot turn into "".
  static const Table t = {
      {"", MsgKey("Nachlass")},
      {"41", MsgKey("Bonus")},
      {"42", MsgKey("Sonstiger Nachlass")},
      {"60", MsgKey("Mengenrabatt")},
      {"62", MsgKey("Treuerabatt")},
      {"64", MsgKey("Sonderangebot")},
      {"65", MsgKey("Fehlerausgleich")},
      {"66", MsgKey("Rabatt bei Abnahme")},
      {"95", MsgKey("Rabatt")},
      {"100", MsgKey("Sonderrabatt")},
      {"102", MsgKey("Fester Rabatt")},
      {"103", MsgKey("Vorübergehender Rabatt")},
      {"104", MsgKey("Standardrabatt")},
  };
  return t;
}

const Table& chargeReasons() {
  // Only the empty key occurs in both reason tables, so a code used with the wrong flag is a miss:
  // "95" as a charge stays "95".
  static const Table t = {
      {"", MsgKey("Zuschlag")},
      {"ABL", MsgKey("Verpackung")},
      {"ADR", MsgKey("Sonstige Leistungen")},
      {"FC", MsgKey("Frachtkosten")},
      {"SAA", MsgKey("Versand und Bearbeitung")},
      {"TV", MsgKey("Transport")},
      {"ZZZ", MsgKey("Zuschlag")},
  };
  return t;
}

const Table& taxCategories() {
  static const Table t = {
      {"S", MsgKey("Normalsatz")},
      {"Z", MsgKey("Nullsatz")},
      {"E", MsgKey("steuerbefreit")},
      {"AE", MsgKey("Steuerschuldnerschaft des Leistungsempfängers (Reverse Charge)")},
      {"K", MsgKey("innergemeinschaftliche Lieferung")},
      {"G", MsgKey("Ausfuhrlieferung")},
      {"L", MsgKey("IGIC (Kanaren)")},
      {"M", MsgKey("IPSI (Ceuta/Melilla)")},
      {"O", MsgKey("nicht steuerbar")},
  };
  return t;
}

// The table entry of key, else the caller's text.
std::string lookup(const Table& t, std::string_view key, std::string_view caller) {
  // key and caller are separate because key may be case-mapped: for "abc" the search is for "ABC",
  // yet the miss has to return "abc".
  auto it = t.find(key);
  return std::string(it != t.end() ? it->second : caller);
}

// Builds the tables during program start, before the main work begins.
[[maybe_unused]] const bool tablesBuilt = (units(), docTypes(), countries(), true);

}  // namespace

// The temporary from upper() lives until the end of the full expression, so the view lookup()
// takes of it stays valid during the search. Blanks are kept, which makes " KGM" a miss.
std::string Unit(std::string_view code) { return lookup(units(), upper(code), code); }

std::string Country(std::string_view code) { return lookup(countries(), upper(code), code); }

std::pair<std::string, bool> DocumentType(std::string_view code) {
  auto it = docTypes().find(TrimSpace(code));
  // A miss gives an empty title and not the code, so a caller that wants to show the code must
  // test the bool. It means listed, not credit note: "380" gives true as well.
  if (it == docTypes().end()) return {"", false};
  return {std::string(it->second.title), true};
}

bool IsCreditType(std::string_view code) {
  auto it = docTypes().find(TrimSpace(code));
  // The end test must come first, as the end iterator may not be dereferenced. False does not show
  // that the code is known.
  return it != docTypes().end() && it->second.credit;
}

std::string DespatchType(std::string_view code) {
  if (code.empty()) return "";
  // Mapped for the comparisons only. An overlong text becomes empty here, equals neither word and
  // is returned whole at the end.
  std::string l = lower(code);
  if (l == "delivery") return "";
  if (l == "return") return MsgKey("Rücksendung");
  return std::string(code);
}

std::string TaxCategory(std::string_view code) { return lookup(taxCategories(), code, code); }

std::string PaymentMeans(std::string_view code) { return lookup(paymentMeans(), code, code); }

std::string AllowanceReason(std::string_view code, bool charge) {
  // Both branches are references to the same type, so the conditional selects a table without
  // copying it.
  return lookup(charge ? chargeReasons() : allowanceReasons(), code, code);
}

}  // namespace blv::codes
