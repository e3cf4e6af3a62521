// Administrator policies: settings fixed by administrators under the key
// "Software\Policies\Belvaro" of the registry hives, the machine's before the user's. Read once
// at start; Apply is the settings store's enforcement hook, so every read of the settings shows
// the policy values while the settings file keeps the user's own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "settings/settings.h"

namespace blv::policy {

// One policy as read: a string value gives its text and number 0, an integer value its number
// and an empty text.
struct Value {
  std::string Str;
  // A flag is true when its number is not 0.
  int64_t Num = 0;
};

// Where policy values come from.
class Source {
 public:
  virtual ~Source() = default;
  // The value of the policy name; nothing when the source does not have it.
  virtual std::optional<Value> Lookup(std::string_view name) const = 0;
};

enum class Kind { Flag = 0, Number = 1, Text = 2, Choice = 3 };

// One row of the policy table.
struct Row {
  // The registry value name.
  std::string_view Name;
  policy::Kind Kind;
  // A choice's allowed values as stored.
  std::vector<std::string_view> Allowed;
  // A number's range.
  int64_t Min = 0;
  int64_t Max = 0;
  // The settings key that the policy locks: the identifier of the page's settings field.
  std::string_view Locks;
  // Writes the policy's checked text and number into a record.
  std::function<void(settings::Settings& s, const std::string& text, int64_t num)> Set;
};

// The fixed table of every policy, in its order.
const std::vector<Row>& Table();

class Policy {
 public:
  // Writes every present policy into s, in table order. The caller normalises afterwards (the
  // settings store does so after its hook).
  void Apply(settings::Settings& s) const;
  // The settings keys of the present policies, sorted by their bytes.
  std::vector<std::string> Locked() const;
  // The number of present policies.
  int Count() const;

 private:
  friend Policy Read(const Source* src);
  std::map<std::string, Value, std::less<>> values_;  // present and valid policies by name
};

// The policies of this machine and user. Never fails: keys that do not open (missing, or in a
// hive file the user could write) are skipped, and with none there are no policies.
Policy System();

// The policies that src gives, each checked by its kind: a flag's number becomes 0 or 1; a
// number outside its range is absent; a text is trimmed; a choice matches its allowed values
// ignoring letter case and is stored as the table writes it, or is absent. No source, no policies.
Policy Read(const Source* src);

namespace internal {

// The policies under the Policies key of hives, in lookup order.
Policy FromHives(const std::vector<platform::Hive>& hives);

}  // namespace internal

}  // namespace blv::policy
