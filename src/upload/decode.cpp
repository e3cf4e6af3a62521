/*
 * Reads typed members from a JSON object through chained calls and remembers the first one that
 * does not fit. Absent and null members leave the caller's variable, and so its default,
 * untouched. A mismatch does not stop later reads; Err reports it at the end.
 */
#include "upload/decode.h"

#include "i18n/i18n.h"

namespace blv::upload {

using nlohmann::ordered_json;

Decoder::Decoder(const ordered_json& obj, std::string path) : obj_(obj), path_(std::move(path)) {
  if (!obj_.is_object()) bad_ = path_;
}

const ordered_json* Decoder::Member(const char* key) const {
  // bad_ equals path_ when the record itself is not an object, so there are no members to look up.
  if (bad_ && *bad_ == path_) return nullptr;
  auto it = obj_.find(key);
  if (it == obj_.end() || it->is_null()) return nullptr;
  return &*it;
}

void Decoder::Mismatch(const std::string& key) {
  if (!bad_) bad_ = PathOf(key);
}

void Decoder::Absorb(const Decoder& nested) {
  if (!bad_) bad_ = nested.bad_;
}

std::string Decoder::PathOf(const std::string& key) const {
  // Key "port" under path "proxy" gives "proxy.port".
  return path_.empty() ? key : path_ + "." + key;
}

Decoder& Decoder::Text(const char* key, std::string& out) {
  if (const ordered_json* v = Member(key)) {
    if (v->is_string()) out = v->get<std::string>(); else Mismatch(key);
  }
  return *this;
}

Decoder& Decoder::Int(const char* key, int64_t& out) {
  if (const ordered_json* v = Member(key)) {
    // Fractions and numbers outside the signed 64-bit range do not fit.
    if (v->is_number_integer() &&
        !(v->is_number_unsigned() && v->get<uint64_t>() > uint64_t{INT64_MAX})) {
      out = v->get<int64_t>();
    } else {
      Mismatch(key);
    }
  }
  return *this;
}

Decoder& Decoder::Flag(const char* key, bool& out) {
  if (const ordered_json* v = Member(key)) {
    if (v->is_boolean()) out = v->get<bool>(); else Mismatch(key);
  }
  return *this;
}

std::optional<Error> Decoder::Err() const {
  // Callers must ask here after reading, as the read methods return only the decoder.
  if (!bad_) return std::nullopt;
  return i18n::Errorf("ungültiger Wert für %q", {*bad_});
}

}  // namespace blv::upload
