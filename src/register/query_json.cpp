// The list filters as the page sends them in JSON.
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <limits>
#include <variant>

#include "i18n/i18n.h"
#include "register/register.h"

namespace blv::register_ {

namespace {

using Json = nlohmann::ordered_json;

// A record field that a JSON member fills.
struct Field {
  std::string_view key;
  // The pointer's type decides which JSON type is accepted. It points into the query that the
  // caller is filling, so a Field must not outlive that query.
  std::variant<std::string*, bool*, int64_t*, std::vector<int64_t>*> target;
};

// Folds A to Z and nothing else: "LIMIT" equals "limit", while bytes outside ASCII must match
// exactly.
bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The parser stores 20 as unsigned and -1 as signed, and is_number_integer holds for both, hence
// the two branches. A float such as 1.5 or a string such as "10" reaches the final false.
bool readInt(const Json& v, int64_t& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return true;
  }
  // Without this bound the cast would turn 18446744073709551615 into -1.
  if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v.get<uint64_t>());
    return true;
  }
  return false;
}

// Whether v could be stored in the field; null leaves the field as it is.
bool readValue(const Json& v, const Field& f) {
  if (v.is_null()) return true;
  return std::visit(
      [&](auto* t) {
        using T = std::remove_pointer_t<decltype(t)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if (!v.is_string()) return false;
          *t = v.get<std::string>();
        } else if constexpr (std::is_same_v<T, bool>) {
          if (!v.is_boolean()) return false;
          *t = v.get<bool>();
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return readInt(v, *t);
        } else {
          if (!v.is_array()) return false;
          // Gathered aside so that a bad element, as in [1,"2"], leaves the field untouched. Order
          // and duplicates are kept, and [] empties the list.
          std::vector<int64_t> ids;
          for (const Json& e : v) {
            int64_t id = 0;
            if (!readInt(e, id)) return false;
            ids.push_back(id);
          }
          *t = std::move(ids);
        }
        return true;
      },
      f.target);
}

// Fills the fields from the members of j; a later member for the same field wins.
Result<void> readFields(const Json& j, std::string_view record, std::initializer_list<Field> fields) {
  if (j.is_null()) return {};
  if (!j.is_object()) return Fail(i18n::Errorf("ungültiger Wert für %q", {record}));
  // ordered_json hands out the members in the order sent, which the rule for later members depends
  // on. "From" and "from" are two members here but fill one field.
  for (const auto& [key, value] : j.items()) {
    for (const Field& f : fields) {
      if (!sameKey(key, f.key)) continue;
      // Quotes the key as sent, so a bad "LIMIT" is reported in that spelling and not as "limit".
      if (!readValue(value, f)) return Fail(i18n::Errorf("ungültiger Wert für %q", {key}));
      break;
    }
  }
  return {};
}

}  // namespace

// The limit's range is not checked here: 9000 passes, and Store::search then falls back to 500.
Result<Query> QueryFromJSON(const Json& j) {
  Query q;
  auto r = readFields(j, "query",
                      {{"text", &q.Text},
                       {"kind", &q.Kind},
                       {"status", &q.Status},
                       {"from", &q.From},
                       {"to", &q.To},
                       {"issues", &q.Issues},
                       {"pay", &q.Pay},
                       {"unpaid", &q.Unpaid},
                       {"dueTo", &q.DueTo},
                       {"bank", &q.Bank},
                       {"ids", &q.IDs},
                       {"order", &q.Order},
                       {"limit", &q.Limit}});
  // The fields filled before the failure are dropped with q; the caller gets the error alone.
  if (!r) return Fail(r.error());
  return q;
}

Result<OutQuery> OutQueryFromJSON(const Json& j) {
  OutQuery q;
  auto r = readFields(j, "query",
                      {{"text", &q.Text}, {"From", &q.From}, {"To", &q.To}, {"status", &q.Status}, {"limit", &q.Limit}});
  if (!r) return Fail(r.error());
  return q;
}

}  // namespace blv::register_
