#include "base/json_decode.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace blv {

using nlohmann::ordered_json;

namespace internal {

namespace {

// Builds a value from the library's parse events. The library's own builder inserts every key of
// an order-keeping object with a linear search for a key of the same name; this one keeps a hash
// index of the keys of each open object.
template <class J>
class Builder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  explicit Builder(J& root) : root_(root) {}

  bool null() { return put(J(nullptr)) != nullptr; }
  bool boolean(bool v) { return put(J(v)) != nullptr; }
  bool number_integer(number_integer_t v) { return put(J(v)) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return put(J(v)) != nullptr; }
  bool number_float(number_float_t v, const string_t&) { return put(J(v)) != nullptr; }
  bool string(string_t& v) { return put(J(std::move(v))) != nullptr; }
  bool binary(binary_t& v) { return put(J::binary(std::move(v))) != nullptr; }
  bool start_object(std::size_t) { return open(J::object()); }
  bool start_array(std::size_t) { return open(J::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    Open& o = open_.back();
    auto& obj = o.value->template get_ref<typename J::object_t&>();
    if constexpr (requires { typename J::object_t::Container; }) {
      // Order-keeping: appended at the end unless the key was seen before. A small object is
      // searched; the index is built once it grows past kIndexFrom members.
      auto& members = static_cast<typename J::object_t::Container&>(obj);
      std::size_t at = members.size();
      if (members.size() < kIndexFrom) {
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (members[i].first == k) {
            at = i;
            break;
          }
        }
      } else {
        if (o.index.empty()) {
          for (std::size_t i = 0; i < members.size(); ++i) o.index.emplace(members[i].first, i);
        }
        at = o.index.try_emplace(k, members.size()).first->second;
      }
      if (at == members.size()) members.emplace_back(std::move(k), nullptr);
      slot_ = &members[at].second;
    } else {
      slot_ = &obj[std::move(k)];
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception&) {
    fault_.Byte = static_cast<int64_t>(position);
    return false;
  }

  const JSONFault& Fault() const { return fault_; }

 private:
  static constexpr std::size_t kIndexFrom = 16;

  struct Open {
    J* value;
    std::unordered_map<string_t, std::size_t> index;  // key → place, for large order-keeping objects
  };

  // Places v where the text puts it: the whole value, the next element of the open array, or
  // the member whose key came last.
  J* put(J&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    J& parent = *open_.back().value;
    if (parent.is_array()) {
      auto& a = parent.template get_ref<typename J::array_t&>();
      a.push_back(std::move(v));
      return &a.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  bool open(J&& v) {
    if (open_.size() >= kMaxJSONDepth) {
      fault_.TooDeep = true;
      return false;
    }
    J* placed = put(std::move(v));
    open_.push_back({placed, {}});
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  J& root_;
  std::vector<Open> open_;  // the arrays and objects being filled, outermost first
  J* slot_ = nullptr;       // the member of the innermost object whose value comes next
  JSONFault fault_;
};

}  // namespace

template <class J>
std::expected<J, JSONFault> ParseJSONValue(std::string_view text) {
  J root;
  Builder<J> b(root);
  bool ok = false;
  try {
    ok = J::sax_parse(text, &b);
  } catch (const nlohmann::json::exception&) {
    // The reader reports its errors through parse_error; nothing else of it is expected to throw.
    ok = false;
  }
  if (!ok) return std::unexpected(b.Fault());
  return root;
}

template std::expected<nlohmann::json, JSONFault> ParseJSONValue(std::string_view);
template std::expected<ordered_json, JSONFault> ParseJSONValue(std::string_view);

}  // namespace internal

void AppendNewMember(ordered_json& obj, std::string key, ordered_json value) {
  auto& members = static_cast<ordered_json::object_t::Container&>(obj.get_ref<ordered_json::object_t&>());
  members.emplace_back(std::move(key), std::move(value));
}

std::string JSONExceptionText(const nlohmann::json::exception& e) {
  std::string what = e.what();
  if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string::npos) {
    what.erase(0, close + 2);
  }
  return what;
}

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
