// Document data export: a read document as a flat record with German keys, written as JSON,
// as CSV of its lines or as an ODS with documents and lines.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "model/model.h"
#include "sheet/sheet.h"

// "export" is a keyword, hence the trailing underscore.
namespace blv::export_ {

// Dates are YYYY-MM-DD (empty when the document's date was not read as a date); decimals are
// plain texts with a point and the digits the value carries (empty when unset).

struct Referenz {
  std::string Bezeichnung;
  std::string Wert;
};

struct Partner {
  std::string Name;
  std::string Handelsname;
  std::vector<std::string> Kennungen;
  std::string UstId;
  std::string Steuernummer;
  std::string Register;
  std::vector<std::string> Strasse;
  std::string Plz;
  std::string Ort;
  std::string Land;
  std::string EAdresse;
  std::string Ansprechpartner;
  std::string Telefon;
  std::string Email;
};

struct Summen {
  std::string Positionen;
  std::string Nachlaesse;
  std::string Zuschlaege;
  std::string Netto;
  std::string Steuer;
  std::string Brutto;
  std::string Vorauszahlung;
  std::string Rundung;
  std::string Zahlbetrag;
};

struct Steuer {
  std::string Kategorie;
  std::string Satz;
  std::string Basis;
  std::string Betrag;
  std::string Befreiung;
};

struct Skonto {
  int64_t Tage = 0;
  std::string Prozent;
  std::string Basis;
};

struct Zahlung {
  std::string Art;
  std::string Code;
  std::string Iban;
  std::string Bic;
  std::string Kontoinhaber;
  std::string Verwendungszweck;
  std::string Mandat;
  std::string GlaeubigerId;
  std::string BelastetesKonto;
  std::string Bedingungen;
  std::vector<export_::Skonto> Skonto;
};

struct Position {
  std::string Pos;
  int Ebene = 0;
  std::string Artikelnummer;
  std::string ArtikelnummerKaeufer;
  std::string Gtin;
  std::string Bezeichnung;
  std::string Beschreibung;
  std::string Menge;
  std::string Einheit;
  std::string EinheitText;
  std::string Einzelpreis;
  std::string Preisbasis;
  std::string Nettobetrag;
  std::string Steuerkategorie;
  std::string Steuersatz;
  std::string Bestellposition;
  std::string Kontierung;
  std::string Von;
  std::string Bis;
  std::string Bestellt;
  std::string Rueckstand;
  bool Optional = false;
  std::vector<std::string> Hinweise;
};

// One finding; also the finding record of the check mode's JSON output.
struct Befund {
  std::string Schwere;  // "Fehler", "Warnung" or "Hinweis", never translated
  std::string Regel;
  std::string Text;
};

// One document.
struct Beleg {
  std::string Datei;
  std::string Standard;
  std::string Version;
  std::string Belegart;  // German kind word, never translated
  std::string Typcode;
  std::string Nummer;
  std::string Belegdatum;
  std::string Faellig;
  std::string GueltigBis;
  std::string Leistungsdatum;
  std::string LeistungVon;
  std::string LeistungBis;
  std::string Waehrung;
  std::string LeitwegId;
  std::string Bestellnummer;
  std::string Projekt;
  std::vector<Referenz> Referenzen;
  std::vector<std::string> Hinweise;
  Partner Absender;
  Partner Empfaenger;
  std::optional<Partner> Zahlungsempfaenger;
  std::optional<Partner> Lieferanschrift;
  export_::Summen Summen;
  std::vector<export_::Steuer> Steuern;
  std::optional<export_::Zahlung> Zahlung;
  std::vector<Position> Positionen;
  std::vector<std::string> Anhaenge;
  int Fehler = 0;
  int Warnungen = 0;
  std::vector<Befund> Befunde;
};

// The record of a document; never fails.
Beleg Build(const model::Document& d);
// The record of a finding.
Befund BefundOf(const model::Finding& f);

// The sheets "Belege" and "Positionen", with names, headers, kind words and unit names in the
// current UI language.
std::vector<sheet::Sheet> Sheets(const std::vector<Beleg>& belege);

// Writes the records as "json" (one record as an object, any other number as an array), "csv"
// (the lines) or "ods" (documents and lines). Any other format fails with "unbekanntes
// Exportformat %q (json, csv oder ods)" and writes nothing; a write error of out is returned.
Result<void> Write(std::ostream& out, std::string_view format, const std::vector<Beleg>& belege);

// JSON objects with German keys; empty optional values are left out.
void to_json(nlohmann::ordered_json& j, const Beleg& b);
void to_json(nlohmann::ordered_json& j, const Befund& b);

namespace internal {
// A money cell of a plain decimal text, shown as formatDE of it.
sheet::Cell money(std::string_view decimal);
// German grouping of a plain decimal: "-1234.5" -> "-1.234,50" (hyphen-minus, no rounding).
std::string formatDE(std::string_view decimal);
}  // namespace internal

}  // namespace blv::export_
