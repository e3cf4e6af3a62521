// Rendering options and receipt stamps: the record every renderer takes beside the document, the
// stamp with its fields, the factory stamps, "{heute}" expansion, prefill from the document and
// the checks the settings apply to stored stamps.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"

namespace blv::render {

// A point in time together with the UTC offset of the zone it is shown in.
struct ZonedTime {
  std::chrono::sys_seconds Time{};
  // Seconds east of UTC.
  int32_t Offset = 0;

  // True for the zero time point (which renderers read as "now").
  bool IsZero() const { return Time == std::chrono::sys_seconds{}; }

  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

// The current time with the local zone's offset.
ZonedTime LocalNow();
// t itself, or LocalNow() when t is the zero value.
ZonedTime OrNow(const ZonedTime& t);

// One line of a receipt stamp.
struct StampField {
  // Caption; also the key of the user's value and of the prefill value.
  std::string Label;
  // Preset or entered value; "{heute}" stands for the day of rendering.
  std::string Value;
  // A key of StampKinds; empty means "text".
  std::string Kind;
  // The choices of a "select" field.
  std::vector<std::string> Options;
  // A key of StampSources naming the document value that prefills the field.
  std::string Source;
  // The user has to fill the field before printing or saving a PDF.
  bool Required = false;

  friend bool operator==(const StampField&, const StampField&) = default;
};

// The receipt stamp printed on a received document.
struct Stamp {
  std::string Title;
  std::vector<StampField> Fields;
  // 2 lays the fields out in two columns; any other value means one column.
  int64_t Columns = 0;
  // A PNG image as a data URL (see ValidLogo); empty for none.
  std::string Logo;

  // A copy with a new field list in which every "{heute}" in a field value is the day of `day`
  // (DD.MM.YYYY in the zone of `day`). Title, labels, kinds, columns and logo stay as they are.
  Stamp Expand(const ZonedTime& day) const;
  // Field label -> non-empty value that the field's source takes from doc; later fields with the
  // same label win.
  std::map<std::string, std::string> Prefill(const model::Document& doc) const;

  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// The rendering options of one rendering call.
struct Options {
  // The stamp to print; neither title nor fields stands for the factory stamp of the document's
  // kind expanded for Now.
  render::Stamp Stamp;
  // Leaves the stamp out.
  bool HideStamp = false;
  // Carry rows at page breaks of the line table (documents with prices only).
  bool Carry = false;
  // Leaves out the document's extras.
  bool Compact = false;
  // Keeps screen colours in print and in the built-in PDF.
  bool ColorPrint = false;
  // Adds the EPC payment code to the payment block when one can be made.
  bool GiroCode = false;
  // The moment of rendering; the zero value means the current time, read once per call.
  ZonedTime Now;
  // Document language code ("de", "en", ...), resolved through i18n::Get.
  std::string Lang;
  // Marks every page with the watermark "ENTWURF".
  bool Draft = false;

  friend bool operator==(const Options&, const Options&) = default;
};

// A row of the fixed tables StampKinds and StampSources: a key and its German label (a catalogue
// key). JSON form: {"key": ..., "label": ...}.
struct KeyLabel {
  std::string Key;
  std::string Label;

  friend bool operator==(const KeyLabel&, const KeyLabel&) = default;
};

// The six kinds of a stamp field in their order: "text", "date", "select", "check", "sign",
// "fixed".
const std::vector<KeyLabel>& StampKinds();
// The eight sources of a stamp field value in their order: "costcenter", "order", "project",
// "contract", "buyerref", "number", "due", "seller".
const std::vector<KeyLabel>& StampSources();

// "quotation" for a quotation, "despatch" for a despatch advice, "invoice" for every other kind.
std::string StampKey(model::Kind kind);
// A fresh copy of the factory stamp of key ("invoice", "quotation", "despatch"; keys compared
// exactly, any other key gives the invoice stamp).
Stamp StampTemplate(std::string_view key);
// StampTemplate(StampKey(kind)) expanded for day.
Stamp DefaultStamp(model::Kind kind, const ZonedTime& day);
// The document value of source key (exact comparison); empty for an unknown key or no value.
std::string StampSource(const model::Document& doc, std::string_view key);
// True when s is one of the keys of StampSources.
bool ValidStampSource(std::string_view s);
// True when s is 22 to 400,000 bytes long, starts with "data:image/png;base64," and the rest is
// strict standard Base64 (the rest may be empty).
bool ValidLogo(std::string_view s);
// The decoded image bytes of a logo that ValidLogo accepts; empty for any other text (and for the
// bare prefix, which holds no image).
std::string logoPNG(std::string_view s);

// JSON forms. Writing omits "columns" when 0, "logo" when empty, and on fields "value", "kind",
// "options", "source" when empty and "required" when false.
nlohmann::ordered_json ToJSON(const StampField& f);
nlohmann::ordered_json ToJSON(const Stamp& s);
nlohmann::ordered_json ToJSON(const KeyLabel& k);
nlohmann::ordered_json ToJSON(const std::vector<KeyLabel>& table);
// Reading takes missing keys and null as empty values and ignores unknown keys; a value of the
// wrong type fails with a translated error naming the key.
Result<StampField> StampFieldFromJSON(const nlohmann::ordered_json& j);
Result<Stamp> StampFromJSON(const nlohmann::ordered_json& j);

// nlohmann hooks, so that stamps nest in larger JSON records (for example a map of stamps).
// from_json throws nlohmann::json::type_error on a value of the wrong type; catch it at the edge.
void to_json(nlohmann::ordered_json& j, const StampField& f);
void to_json(nlohmann::ordered_json& j, const Stamp& s);
void from_json(const nlohmann::ordered_json& j, StampField& f);
void from_json(const nlohmann::ordered_json& j, Stamp& s);

}  // namespace blv::render
