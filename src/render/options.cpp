/*
 * Builds the factory stamps, fills them with the day and with values from a document, checks
 * logos, and converts stamps to and from JSON. A document kind is turned into a key, the key into
 * a template whose values still hold the day placeholder, and expansion puts the date into a copy.
 * Reading JSON runs through one set of helpers that report the first key of the wrong type; the
 * Result functions turn that key into a translated error, the nlohmann hooks into an exception.
 * Apart from two constant tables, created on first use, nothing is kept between calls.
 */
#include "render/options.h"

#include <ctime>
#include <optional>

#include "base/base64.h"
#include "base/day.h"
#include "i18n/i18n.h"

namespace blv::render {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view kLogoPrefix = "data:image/png;base64,";
// Limits the whole text, prefix included. The prefix takes 22 bytes, which leaves 399,978 for the
// Base64 part.
constexpr std::size_t kLogoMaxBytes = 400000;
constexpr std::string_view kToday = "{heute}";

StampField Field(std::string label, std::string kind, std::string value = {}) {
  StampField f;
  f.Label = std::move(label);
  f.Kind = std::move(kind);
  f.Value = std::move(value);
  return f;
}

// The day of t in its own zone as DD.MM.YYYY.
std::string DayText(const ZonedTime& t) {
  // Adding the offset before flooring moves the day boundary to local midnight: 01:00 UTC on 3
  // March with an offset of -7200 becomes 23:00 on 2 March. floor also rounds times before 1970
  // down to the start of their own day, where a truncating cast would round towards 1970.
  auto local = std::chrono::floor<std::chrono::days>(t.Time + std::chrono::seconds(t.Offset));
  return model::Date::FromYMD(std::chrono::year_month_day(local)).FormatDE();
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that itself contains the pattern
  // is not replaced again. The pattern must not be empty: an empty one matches at every position
  // and the loop would not end.
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

// An entry with the right BT but an empty value is passed over, so a later filled one still
// counts.
std::string FirstReference(const model::Document& doc, std::string_view bt) {
  for (const auto& r : doc.References) {
    if (r.BT == bt && !r.Value.empty()) return r.Value;
  }
  return {};
}

// JSON reading without exceptions: each reader returns false when the value has the wrong type.
// A missing key and null leave the target as it is.
const ordered_json* Member(const ordered_json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  // The pointer leads into j, so it is usable only while j lives and is not changed.
  return &*it;
}

bool ReadText(const ordered_json& j, const char* key, std::string& out) {
  const ordered_json* v = Member(j, key);
  if (v == nullptr) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool ReadBool(const ordered_json& j, const char* key, bool& out) {
  const ordered_json* v = Member(j, key);
  if (v == nullptr) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool ReadInt(const ordered_json& j, const char* key, int64_t& out) {
  const ordered_json* v = Member(j, key);
  if (v == nullptr) return true;
  if (v->is_number_integer()) {
    // is_number_integer is also true for unsigned values. One above INT64_MAX has no int64_t form,
    // so 18446744073709551615 is refused here instead of turning into -1. A value such as 2.5 is a
    // float and fails the outer test.
    if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX)) return false;
    out = v->get<int64_t>();
    return true;
  }
  return false;
}

bool ReadTexts(const ordered_json& j, const char* key, std::vector<std::string>& out) {
  const ordered_json* v = Member(j, key);
  if (v == nullptr) return true;
  if (!v->is_array()) return false;
  // Collected in a local list, so a wrong element at the end still leaves out untouched.
  std::vector<std::string> texts;
  texts.reserve(v->size());
  for (const auto& e : *v) {
    if (!e.is_string()) return false;
    texts.push_back(e.get<std::string>());
  }
  out = std::move(texts);
  return true;
}

// The key whose value has the wrong type, or nothing.
std::optional<std::string> ReadField(const ordered_json& j, StampField& f) {
  if (!j.is_object()) return "fields";
  // The checks stop at the first failure, so of two bad keys only the earlier in this order is
  // reported. f then holds whatever was read before; the callers discard it.
  if (!ReadText(j, "label", f.Label)) return "label";
  if (!ReadText(j, "value", f.Value)) return "value";
  if (!ReadText(j, "kind", f.Kind)) return "kind";
  if (!ReadTexts(j, "options", f.Options)) return "options";
  if (!ReadText(j, "source", f.Source)) return "source";
  if (!ReadBool(j, "required", f.Required)) return "required";
  return std::nullopt;
}

std::optional<std::string> ReadStamp(const ordered_json& j, Stamp& s) {
  if (!j.is_object()) return "stamp";
  if (!ReadText(j, "title", s.Title)) return "title";
  if (const ordered_json* fields = Member(j, "fields")) {
    if (!fields->is_array()) return "fields";
    std::vector<StampField> list;
    list.reserve(fields->size());
    for (const auto& e : *fields) {
      StampField f;
      // The inner key is passed up unchanged: {"fields":[{"label":1}]} is reported as "label",
      // without the position of the field.
      if (auto bad = ReadField(e, f)) return bad;
      list.push_back(std::move(f));
    }
    s.Fields = std::move(list);
  }
  if (!ReadInt(j, "columns", s.Columns)) return "columns";
  if (!ReadText(j, "logo", s.Logo)) return "logo";
  return std::nullopt;
}

Error BadKey(const std::string& key) {
  return i18n::Errorf("ungültiger Wert für %q im Stempel", {key});
}

[[noreturn]] void ThrowBadKey(const ordered_json& j, const std::string& key) {
  // 302 is the id nlohmann gives its own wrong-type errors, so a handler can treat both alike.
  throw ordered_json::type_error::create(302, "wrong type for stamp key \"" + key + "\"", &j);
}

}  // namespace

ZonedTime LocalNow() {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return ZonedTime{now, LocalOffset(now)};
}

ZonedTime OrNow(const ZonedTime& t) { return t.IsZero() ? LocalNow() : t; }

const std::vector<KeyLabel>& StampKinds() {
  // A local static is initialised once, on the first call, even when several threads arrive
  // together. Callers share this one table by reference.
  static const std::vector<KeyLabel> kinds = {
      {"text", MsgKey("Text")},
      {"date", MsgKey("Datum")},
      {"select", MsgKey("Auswahlliste")},
      {"check", MsgKey("Ankreuzfeld")},
      {"sign", MsgKey("Unterschrift")},
      {"fixed", MsgKey("Fester Text")},
  };
  return kinds;
}

const std::vector<KeyLabel>& StampSources() {
  static const std::vector<KeyLabel> sources = {
      {"costcenter", MsgKey("Kontierung / Kostenstelle (BT-19, BT-133)")},
      {"order", MsgKey("Bestellnummer (BT-13)")},
      {"project", MsgKey("Projekt (BT-11)")},
      {"contract", MsgKey("Vertrag (BT-12)")},
      {"buyerref", MsgKey("Käuferreferenz / Leitweg-ID (BT-10)")},
      {"number", MsgKey("Belegnummer")},
      {"due", MsgKey("Fälligkeitsdatum")},
      {"seller", MsgKey("Lieferant")},
  };
  return sources;
}

std::string StampKey(model::Kind kind) {
  switch (kind) {
    case model::Kind::Quotation:
      return "quotation";
    case model::Kind::DespatchAdvice:
      return "despatch";
    // Also catches numbers without an enumerator, so every value of kind leads to a template.
    default:
      return "invoice";
  }
}

Stamp StampTemplate(std::string_view key) {
  Stamp s;
  if (key == "quotation") {
    s.Title = MsgKey("Angebotsprüfung");
    // The placeholder is stored as it is and becomes a date only in Expand, so a template that is
    // saved and used later shows the day of its use.
    s.Fields = {
        Field(MsgKey("Eingegangen am"), "text", std::string(kToday)),
        Field(MsgKey("Vorgang / Projekt"), "text"),
        Field(MsgKey("Preise geprüft"), "check"),
        Field(MsgKey("Entscheidung"), "sign"),
    };
  } else if (key == "despatch") {
    s.Title = MsgKey("Wareneingang");
    s.Fields = {
        Field(MsgKey("Eingegangen am"), "text", std::string(kToday)),
        Field(MsgKey("Ware vollständig"), "check"),
        Field(MsgKey("Ware unbeschädigt"), "check"),
        Field(MsgKey("Lagerort"), "text"),
        Field(MsgKey("Geprüft von"), "sign"),
    };
  } else {
    s.Title = MsgKey("Rechnungsprüfung");
    s.Fields = {
        Field(MsgKey("Eingegangen am"), "text", std::string(kToday)),
        Field(MsgKey("Kostenstelle"), "text"),
        Field(MsgKey("Sachkonto"), "text"),
        Field(MsgKey("sachlich richtig"), "check"),
        Field(MsgKey("rechnerisch richtig"), "check"),
        Field(MsgKey("Zur Zahlung freigegeben"), "sign"),
    };
  }
  return s;
}

Stamp DefaultStamp(model::Kind kind, const ZonedTime& day) { return StampTemplate(StampKey(kind)).Expand(day); }

Stamp Stamp::Expand(const ZonedTime& day) const {
  Stamp out = *this;
  // Formatted once, so all fields carry the same day.
  const std::string text = DayText(day);
  for (auto& f : out.Fields) {
    f.Value = ReplaceAll(std::move(f.Value), kToday, text);
  }
  return out;
}

std::map<std::string, std::string> Stamp::Prefill(const model::Document& doc) const {
  std::map<std::string, std::string> out;
  for (const auto& f : Fields) {
    if (f.Source.empty()) continue;
    std::string v = StampSource(doc, f.Source);
    // An empty result is not stored and so cannot wipe out what an earlier field with the same
    // label has set.
    if (!v.empty()) out[f.Label] = std::move(v);
  }
  return out;
}

std::string StampSource(const model::Document& doc, std::string_view key) {
  if (key == "costcenter") {
    // A reference on the document wins over the lines. Without one, the first line with an
    // accounting reference decides; sub-lines are not visited.
    if (std::string v = FirstReference(doc, "BT-19"); !v.empty()) return v;
    for (const auto& line : doc.Lines) {
      if (!line.AccountingRef.empty()) return line.AccountingRef;
    }
    return {};
  }
  if (key == "order") return doc.OrderRef;
  if (key == "project") return doc.ProjectRef;
  if (key == "contract") return FirstReference(doc, "BT-12");
  if (key == "buyerref") return doc.BuyerReference;
  if (key == "number") return doc.Number;
  // An unset date gives an empty text, which Prefill then leaves out.
  if (key == "due") return doc.DueDate.IsSet() ? doc.DueDate.FormatDE() : std::string();
  if (key == "seller") return doc.Seller.Name;
  return {};
}

bool ValidStampSource(std::string_view s) {
  for (const auto& row : StampSources()) {
    if (row.Key == s) return true;
  }
  return false;
}

bool ValidLogo(std::string_view s) {
  // The length and prefix tests come before the decoding: they bound the work for an overlong text
  // and guarantee that substr starts inside s.
  if (s.size() < kLogoPrefix.size() || s.size() > kLogoMaxBytes || !s.starts_with(kLogoPrefix)) return false;
  return DecodeBase64(s.substr(kLogoPrefix.size()), Base64Mode::AllOrNothing).ok;
}

std::string logoPNG(std::string_view s) {
  // A refused text and the bare prefix both end in an empty result; a caller that has to tell them
  // apart must ask ValidLogo.
  if (!ValidLogo(s)) return {};
  return DecodeBase64(s.substr(kLogoPrefix.size()), Base64Mode::AllOrNothing).data;
}

ordered_json ToJSON(const StampField& f) {
  ordered_json j = ordered_json::object();
  // ordered_json keeps the order of insertion, so the order of these assignments is the order of
  // the keys in the written text. The label is written even when empty.
  j["label"] = f.Label;
  if (!f.Value.empty()) j["value"] = f.Value;
  if (!f.Kind.empty()) j["kind"] = f.Kind;
  if (!f.Options.empty()) j["options"] = f.Options;
  if (!f.Source.empty()) j["source"] = f.Source;
  if (f.Required) j["required"] = true;
  return j;
}

ordered_json ToJSON(const Stamp& s) {
  ordered_json j = ordered_json::object();
  j["title"] = s.Title;
  ordered_json fields = ordered_json::array();
  for (const auto& f : s.Fields) fields.push_back(ToJSON(f));
  j["fields"] = std::move(fields);
  // Leaving out 0 loses nothing, because a missing key reads back as the default 0.
  if (s.Columns != 0) j["columns"] = s.Columns;
  if (!s.Logo.empty()) j["logo"] = s.Logo;
  return j;
}

ordered_json ToJSON(const KeyLabel& k) {
  ordered_json j = ordered_json::object();
  j["key"] = k.Key;
  j["label"] = k.Label;
  return j;
}

ordered_json ToJSON(const std::vector<KeyLabel>& table) {
  ordered_json j = ordered_json::array();
  for (const auto& k : table) j.push_back(ToJSON(k));
  return j;
}

Result<StampField> StampFieldFromJSON(const ordered_json& j) {
  StampField f;
  if (auto bad = ReadField(j, f)) return Fail(BadKey(*bad));
  return f;
}

Result<Stamp> StampFromJSON(const ordered_json& j) {
  Stamp s;
  if (auto bad = ReadStamp(j, s)) return Fail(BadKey(*bad));
  return s;
}

// ToJSON already returns a finished ordered_json, so this assignment does not lead back into the
// hook.
void to_json(ordered_json& j, const StampField& f) { j = ToJSON(f); }
void to_json(ordered_json& j, const Stamp& s) { j = ToJSON(s); }

void from_json(const ordered_json& j, StampField& f) {
  // Reading goes into a fresh object: f stays unchanged when the hook throws, and a missing key
  // gives the default instead of keeping an old value of f.
  StampField out;
  if (auto bad = ReadField(j, out)) ThrowBadKey(j, *bad);
  f = std::move(out);
}

void from_json(const ordered_json& j, Stamp& s) {
  Stamp out;
  if (auto bad = ReadStamp(j, out)) ThrowBadKey(j, *bad);
  s = std::move(out);
}

}  // namespace blv::render
