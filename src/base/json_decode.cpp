#include "base/json_decode.h"

namespace blv {

using nlohmann::ordered_json;

JSONDecoder::JSONDecoder(const ordered_json& obj, std::string path) : obj_(obj), path_(std::move(path)) {
  if (!obj_.is_object()) bad_ = path_;
}

const ordered_json* JSONDecoder::Member(const char* key) const {
  if (bad_ && *bad_ == path_) return nullptr;
  auto it = obj_.find(key);
  if (it == obj_.end() || it->is_null()) return nullptr;
  return &*it;
}

void JSONDecoder::Mismatch(const std::string& key) {
  if (!bad_) bad_ = PathOf(key);
}

void JSONDecoder::Absorb(const JSONDecoder& nested) {
  if (!bad_) bad_ = nested.bad_;
}

std::string JSONDecoder::PathOf(const std::string& key) const {
  return path_.empty() ? key : path_ + "." + key;
}

JSONDecoder& JSONDecoder::Text(const char* key, std::string& out) {
  if (const ordered_json* v = Member(key)) {
    if (v->is_string()) out = v->get<std::string>(); else Mismatch(key);
  }
  return *this;
}

JSONDecoder& JSONDecoder::Int(const char* key, int64_t& out) {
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

JSONDecoder& JSONDecoder::Flag(const char* key, bool& out) {
  if (const ordered_json* v = Member(key)) {
    if (v->is_boolean()) out = v->get<bool>(); else Mismatch(key);
  }
  return *this;
}

}  // namespace blv
