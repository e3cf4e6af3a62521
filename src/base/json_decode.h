// Strict reading of the members of a JSON record: a member of the wrong type is an error, a
// missing member or null leaves the target as it is, unknown members are ignored, and reading goes
// on after a mismatch so that every other member is still taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "i18n/i18n.h"

namespace blv {

// The deepest nesting of arrays and objects that ParseJSON reads; far above any record of the
// program, far below what the recursive walks of a JSON value (writing, copying, comparing) can
// take on a thread's stack.
inline constexpr std::size_t kMaxJSONDepth = 256;

namespace internal {

// Where and why a text was refused: the byte at which reading stopped, as the library counts
// it (a syntax error, invalid UTF-8, a number beyond the range of a double), or a nesting deeper
// than kMaxJSONDepth.
struct JSONFault {
  int64_t Byte = 0;
  bool TooDeep = false;
};

// The value of text as J (nlohmann::json or nlohmann::ordered_json). Never throws a library
// exception; an object of the order-keeping kind is filled through a hash index of its keys, so
// reading takes linear time in the number of keys (a repeated key keeps its first place and its
// last value, as the library's own reader does).
template <class J>
std::expected<J, JSONFault> ParseJSONValue(std::string_view text);

extern template std::expected<nlohmann::json, JSONFault> ParseJSONValue(std::string_view);
extern template std::expected<nlohmann::ordered_json, JSONFault> ParseJSONValue(std::string_view);

}  // namespace internal

// The one way to read outside or stored JSON text. Fails with "kein gültiges JSON (Byte %d)" for
// a syntax error, invalid UTF-8 or a number beyond the range of a double, and with "kein gültiges
// JSON (mehr als %d Ebenen)" for a nesting deeper than kMaxJSONDepth. Callers link the message
// catalogue (blv_i18n), as for JSONDecoder::Err.
template <class J = nlohmann::ordered_json>
Result<J> ParseJSON(std::string_view text) {
  auto v = internal::ParseJSONValue<J>(text);
  if (v) return std::move(*v);
  if (v.error().TooDeep) {
    return Fail(i18n::Errorf("kein gültiges JSON (mehr als %d Ebenen)", {static_cast<int64_t>(kMaxJSONDepth)}));
  }
  return Fail(i18n::Errorf("kein gültiges JSON (Byte %d)", {v.error().Byte}));
}

// Appends key with value at the end of obj, an order-keeping object, without looking for key:
// for keys known to be absent (those of one map), so that n members take linear time where the
// library's operator[] searches all members for each.
void AppendNewMember(nlohmann::ordered_json& obj, std::string key, nlohmann::ordered_json value);

// The library's message of e without its "[json.exception.type_error.302] " tag.
std::string JSONExceptionText(const nlohmann::json::exception& e);

// The error for a library exception met while reading a parsed value: "kein gültiges JSON: %s"
// with the library's message. Readers catch the library's whole exception family at their edge
// and answer with this, as for text that does not parse.
inline Error JSONReadError(const nlohmann::json::exception& e) {
  return i18n::Errorf("kein gültiges JSON: %s", {JSONExceptionText(e)});
}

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
