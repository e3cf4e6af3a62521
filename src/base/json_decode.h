// Strict reading of the members of a JSON record: a member of the wrong type is an error, a
// missing member or null leaves the target as it is, unknown members are ignored, and reading goes
// on after a mismatch so that every other member is still taken.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/error.h"
#include "i18n/i18n.h"

namespace blv {

class JSONDecoder {
 public:
  // Reads the members of obj; path names obj in messages ("" for the outermost record). When obj
  // is not an object, the record itself counts as mismatched.
  JSONDecoder(const nlohmann::ordered_json& obj, std::string path);

  JSONDecoder& Text(const char* key, std::string& out);
  JSONDecoder& Int(const char* key, int64_t& out);
  JSONDecoder& Flag(const char* key, bool& out);
  // The member when present and not null; nullptr otherwise (also after a mismatch).
  const nlohmann::ordered_json* Member(const char* key) const;
  // Records a mismatch of key (the first one is kept).
  void Mismatch(const std::string& key);
  // Takes over the first mismatch of a decoder of a nested record.
  void Absorb(const JSONDecoder& nested);
  // The path of key inside this record ("mail.smtp.port").
  std::string PathOf(const std::string& key) const;

  // The path of the first mismatched member, if any.
  const std::optional<std::string>& Bad() const { return bad_; }
  // The translated error for Bad(), if any: ungültiger Wert für "<path>". Callers link the
  // message catalogue (blv_i18n); the decoder itself does not need it.
  std::optional<Error> Err() const {
    if (!bad_) return std::nullopt;
    return i18n::Errorf("ungültiger Wert für %q", {*bad_});
  }

 private:
  const nlohmann::ordered_json& obj_;
  std::string path_;
  std::optional<std::string> bad_;
};

}  // namespace blv
