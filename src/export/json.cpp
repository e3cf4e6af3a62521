// The JSON form of the export records: German keys in a fixed order, empty optional values left out.
#include <nlohmann/json.hpp>

#include "export/export.h"

namespace blv::export_ {

namespace {

using Json = nlohmann::ordered_json;

// Members written only when not empty.
void opt(Json& j, const char* key, const std::string& v) {
  // Only the empty string counts as empty: an amount of "0" or "0.00" is still written.
  if (!v.empty()) j[key] = v;
}

// The assignment converts each element through its own to_json. Those overloads stand further
// down, but are found by argument-dependent lookup when the template is instantiated, so they must
// stay in the namespace of the records.
template <typename T>
void opt(Json& j, const char* key, const std::vector<T>& v) {
  if (!v.empty()) j[key] = v;
}

// Looks at presence, not content: a Partner that is set but has no filled field is written as {}.
template <typename T>
void opt(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

}  // namespace

void to_json(Json& j, const Referenz& r) { j = Json{{"bezeichnung", r.Bezeichnung}, {"wert", r.Wert}}; }

void to_json(Json& j, const Partner& p) {
  // opt() may add nothing at all. Without this line such a partner would stay null, while
  // "absender" and "empfaenger" are to be objects in every record.
  j = Json::object();
  opt(j, "name", p.Name);
  opt(j, "handelsname", p.Handelsname);
  opt(j, "kennungen", p.Kennungen);
  opt(j, "ustId", p.UstId);
  opt(j, "steuernummer", p.Steuernummer);
  opt(j, "register", p.Register);
  opt(j, "strasse", p.Strasse);
  opt(j, "plz", p.Plz);
  opt(j, "ort", p.Ort);
  opt(j, "land", p.Land);
  opt(j, "eAdresse", p.EAdresse);
  opt(j, "ansprechpartner", p.Ansprechpartner);
  opt(j, "telefon", p.Telefon);
  opt(j, "email", p.Email);
}

// Amounts stay strings, so their digits survive: "1190.60" keeps its last zero, which a JSON
// number would not preserve. With no amount set the result is {}.
void to_json(Json& j, const Summen& s) {
  j = Json::object();
  opt(j, "positionen", s.Positionen);
  opt(j, "nachlaesse", s.Nachlaesse);
  opt(j, "zuschlaege", s.Zuschlaege);
  opt(j, "netto", s.Netto);
  opt(j, "steuer", s.Steuer);
  opt(j, "brutto", s.Brutto);
  opt(j, "vorauszahlung", s.Vorauszahlung);
  opt(j, "rundung", s.Rundung);
  opt(j, "zahlbetrag", s.Zahlbetrag);
}

void to_json(Json& j, const Steuer& s) {
  // The category is written even when empty; the braces around the single pair make it an object
  // with one key.
  j = Json{{"kategorie", s.Kategorie}};
  opt(j, "satz", s.Satz);
  opt(j, "basis", s.Basis);
  opt(j, "betrag", s.Betrag);
  opt(j, "befreiung", s.Befreiung);
}

void to_json(Json& j, const Skonto& s) {
  // The days are a JSON number and are written also when 0, whereas the percentage is a string
  // like the other decimals.
  j = Json{{"tage", s.Tage}, {"prozent", s.Prozent}};
  opt(j, "basis", s.Basis);
}

void to_json(Json& j, const Zahlung& z) {
  j = Json::object();
  opt(j, "art", z.Art);
  opt(j, "code", z.Code);
  opt(j, "iban", z.Iban);
  opt(j, "bic", z.Bic);
  opt(j, "kontoinhaber", z.Kontoinhaber);
  opt(j, "verwendungszweck", z.Verwendungszweck);
  opt(j, "mandat", z.Mandat);
  opt(j, "glaeubigerId", z.GlaeubigerId);
  opt(j, "belastetesKonto", z.BelastetesKonto);
  opt(j, "bedingungen", z.Bedingungen);
  // Each entry becomes an object through the Skonto overload above; an empty list drops the key.
  opt(j, "skonto", z.Skonto);
}

// ordered_json keeps the order of insertion, so the order of these statements is the order of the
// keys in the output. Number, level and name are written for every line, even when empty or 0.
void to_json(Json& j, const Position& p) {
  j = Json{{"pos", p.Pos}, {"ebene", p.Ebene}};
  opt(j, "artikelnummer", p.Artikelnummer);
  opt(j, "artikelnummerKaeufer", p.ArtikelnummerKaeufer);
  opt(j, "gtin", p.Gtin);
  j["bezeichnung"] = p.Bezeichnung;
  opt(j, "beschreibung", p.Beschreibung);
  opt(j, "menge", p.Menge);
  opt(j, "einheit", p.Einheit);
  opt(j, "einheitText", p.EinheitText);
  opt(j, "einzelpreis", p.Einzelpreis);
  opt(j, "preisbasis", p.Preisbasis);
  opt(j, "nettobetrag", p.Nettobetrag);
  opt(j, "steuerkategorie", p.Steuerkategorie);
  opt(j, "steuersatz", p.Steuersatz);
  opt(j, "bestellposition", p.Bestellposition);
  opt(j, "kontierung", p.Kontierung);
  opt(j, "von", p.Von);
  opt(j, "bis", p.Bis);
  opt(j, "bestellt", p.Bestellt);
  opt(j, "rueckstand", p.Rueckstand);
  // A missing key means false.
  if (p.Optional) j["optional"] = true;
  opt(j, "hinweise", p.Hinweise);
}

// Severity and text are written in any case; only the rule may be absent.
void to_json(Json& j, const Befund& b) {
  j = Json{{"schwere", b.Schwere}};
  opt(j, "regel", b.Regel);
  j["text"] = b.Text;
}

// Keys set by plain assignment are present in every record, so a consumer can read them without a
// check; those set through opt() may be missing. Moving a statement moves its key in the output.
void to_json(Json& j, const Beleg& b) {
  j = Json{{"datei", b.Datei}};
  opt(j, "standard", b.Standard);
  opt(j, "version", b.Version);
  j["belegart"] = b.Belegart;
  opt(j, "typcode", b.Typcode);
  j["nummer"] = b.Nummer;
  opt(j, "belegdatum", b.Belegdatum);
  opt(j, "faellig", b.Faellig);
  opt(j, "gueltigBis", b.GueltigBis);
  opt(j, "leistungsdatum", b.Leistungsdatum);
  opt(j, "leistungVon", b.LeistungVon);
  opt(j, "leistungBis", b.LeistungBis);
  opt(j, "waehrung", b.Waehrung);
  opt(j, "leitwegId", b.LeitwegId);
  opt(j, "bestellnummer", b.Bestellnummer);
  opt(j, "projekt", b.Projekt);
  opt(j, "referenzen", b.Referenzen);
  opt(j, "hinweise", b.Hinweise);
  // Both parties are written even when nothing is known of them, then as {}, unlike the two
  // optional partners below.
  j["absender"] = b.Absender;
  j["empfaenger"] = b.Empfaenger;
  opt(j, "zahlungsempfaenger", b.Zahlungsempfaenger);
  opt(j, "lieferanschrift", b.Lieferanschrift);
  j["summen"] = b.Summen;
  opt(j, "steuern", b.Steuern);
  opt(j, "zahlung", b.Zahlung);
  // Unlike the other lists this key is kept when empty: a document without lines has [].
  j["positionen"] = b.Positionen.empty() ? Json::array() : Json(b.Positionen);
  opt(j, "anhaenge", b.Anhaenge);
  // Both counts are numbers and appear also when 0.
  j["fehler"] = b.Fehler;
  j["warnungen"] = b.Warnungen;
  opt(j, "befunde", b.Befunde);
}

}  // namespace blv::export_
