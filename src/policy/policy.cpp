/*
 * Turns registry values into settings that override the user's own. One static table drives
 * everything: Read looks up each row's name in a source, has the value checked by the row's kind
 * and keeps what passes; Apply and Locked later walk the same table against the kept values.
 * FromHives supplies the registry as the source, with the order of the hives deciding which value
 * wins. After reading, a Policy no longer needs its source.
 */
#include "policy/policy.h"

#include <algorithm>

#include "base/json_decode.h"
#include "base/text.h"
#include "datadir/datadir.h"
#include "settings/transfer.h"

namespace blv::policy {

using nlohmann::ordered_json;
using settings::Settings;

namespace {

constexpr std::string_view kKey = "Software\\Policies\\Belvaro";

// Each entry of a JSON object from kind key to stamp replaces that stamp; a text that does not
// decode as a whole changes nothing.
void setStamps(Settings& s, const std::string& text) {
  // Stamps are gathered in a local map and copied over only after the last entry decoded, so one
  // bad entry leaves s untouched. Kinds the text doesn't name keep the user's stamp.
  auto j = ParseJSON(text);
  if (!j || !j->is_object()) return;
  std::map<std::string, render::Stamp> stamps;
  for (const auto& [key, value] : j->items()) {
    if (value.is_null()) {  // reads as an empty stamp, as in the settings file
      stamps[key] = render::Stamp{};
      continue;
    }
    auto stamp = render::StampFromJSON(value);
    if (!stamp) return;
    stamps[key] = std::move(*stamp);
  }
  for (auto& [key, stamp] : stamps) s.Stamps[key] = std::move(stamp);
}

// The registry's policy keys, machine first.
class RegSource : public Source {
 public:
  // The order of keys is the order of precedence.
  explicit RegSource(std::vector<platform::Key> keys) : keys_(std::move(keys)) {}

  // The first key that holds the name decides, whatever its value. If the machine has Copies = 50
  // and the user 2, 50 is returned, the range check drops it, and the user's 2 is not consulted.
  // Within a key a string is tried before an integer.
  std::optional<Value> Lookup(std::string_view name) const override {
    for (const auto& key : keys_) {
      if (auto text = key.String(name)) return Value{std::move(*text), 0};
      if (auto num = key.Integer(name)) return Value{"", *num};
    }
    return std::nullopt;
  }

 private:
  std::vector<platform::Key> keys_;
};

// The value as the row's kind keeps it; nothing when it counts as absent.
std::optional<Value> check(const Row& row, Value v) {
  // No kind checks the registry type itself; it works on the half of the value it needs, and the
  // other half is then empty or 0.
  switch (row.Kind) {
    case Kind::Flag:
      // Any positive number means on, so 5 becomes 1, while 0 and negative numbers become 0. Both
      // results count as present, so a flag can also force a setting off.
      v.Num = v.Num >= 1 ? 1 : 0;
      return v;
    case Kind::Number:
      // Both bounds are allowed. A string value arrives with number 0, which lies below the
      // minimum of 1 that the table's number rows have, and so counts as absent.
      if (v.Num < row.Min || v.Num > row.Max) return std::nullopt;
      return v;
    case Kind::Text:
      // An empty text is still present: it overwrites the user's setting and locks the field.
      v.Str = std::string(TrimSpace(v.Str));
      return v;
    case Kind::Choice:
      for (std::string_view allowed : row.Allowed) {
        // Returns the table's spelling, not the registry's, so "DARK" is kept as "dark" and
        // setters can compare exactly, as the one for MailMethod does with "none".
        if (settings::EqualFold(v.Str, allowed)) return Value{std::string(allowed), v.Num};
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// Rows of each kind; the setter gets the value in the kind's own form.
Row flag(std::string_view name, std::string_view locks, void (*set)(Settings&, bool)) {
  // These four builders fit a setter with only the argument its kind uses to the common signature
  // of Row::Set. The setters are plain function pointers, so they can't capture anything and
  // depend only on the record and the value.
  return {name, Kind::Flag, {}, 0, 0, locks,
          [set](Settings& s, const std::string&, int64_t n) { set(s, n != 0); }};
}
// min and max are inclusive and are enforced when the policy is read, so set can rely on the
// range.
Row number(std::string_view name, int64_t min, int64_t max, std::string_view locks,
           void (*set)(Settings&, int64_t)) {
  return {name, Kind::Number, {}, min, max, locks,
          [set](Settings& s, const std::string&, int64_t n) { set(s, n); }};
}
// The setter gets the text already trimmed, possibly empty.
Row text(std::string_view name, std::string_view locks,
         void (*set)(Settings&, const std::string&)) {
  return {name, Kind::Text, {}, 0, 0, locks,
          [set](Settings& s, const std::string& t, int64_t) { set(s, t); }};
}
// The setter only ever sees one of the allowed spellings.
Row choice(std::string_view name, std::vector<std::string_view> allowed, std::string_view locks,
           void (*set)(Settings&, const std::string&)) {
  return {name, Kind::Choice, std::move(allowed), 0, 0, locks,
          [set](Settings& s, const std::string& v, int64_t) { set(s, v); }};
}

}  // namespace

// To add a policy, add a row: reading, applying and locking all follow from it. Names must be
// unique, since values are stored by name.
const std::vector<Row>& Table() {
  using S = Settings;
  using T = const std::string&;
  // Built on the first call and then shared, so the returned reference stays valid while the
  // program runs. The setters run at each Apply and not at Read: folder texts are kept as read and
  // expanded anew each time, and the stamps are decoded again.
  static const std::vector<Row> rows = {
      flag("Register", "register", [](S& s, bool on) { s.Register = on; }),
      flag("DueReminder", "dueReminder", [](S& s, bool on) { s.DueReminder = on; }),
      choice("Theme", {"system", "light", "dark"}, "theme", [](S& s, T v) { s.Theme = v; }),
      choice("Language", {"auto", "de", "en"}, "language", [](S& s, T v) { s.Language = v; }),
      choice("DocLanguage", {"ui", "de", "en"}, "docLanguage", [](S& s, T v) { s.DocLang = v; }),
      text("Proxy", "proxy", [](S& s, T t) { s.Proxy = t; }),
      flag("ShowStamp", "showStamp", [](S& s, bool on) { s.ShowStamp = on; }),
      text("Stamps", "stamps", setStamps),
      flag("ColorPrint", "colorPrint", [](S& s, bool on) { s.ColorPrint = on; }),
      flag("GiroPrint", "giroPrint", [](S& s, bool on) { s.GiroPrint = on; }),
      text("Printer", "printer", [](S& s, T t) { s.Printer = t; }),
      text("PrinterInvoice", "printerByKind.invoice",
           [](S& s, T t) { s.PrinterByKind["invoice"] = t; }),
      text("PrinterQuotation", "printerByKind.quotation",
           [](S& s, T t) { s.PrinterByKind["quotation"] = t; }),
      text("PrinterDespatch", "printerByKind.despatch",
           [](S& s, T t) { s.PrinterByKind["despatch"] = t; }),
      number("Copies", 1, 20, "copies", [](S& s, int64_t n) { s.Copies = n; }),
      choice("PDFEngine", {"builtin", "edge"}, "pdfEngine", [](S& s, T v) { s.PDFEngine = v; }),
      flag("PDFEmbedSource", "pdfEmbedSource", [](S& s, bool on) { s.PDFEmbedSource = on; }),
      text("PDFBaseDir", "pdfBaseDir", [](S& s, T t) { s.PDFBaseDir = datadir::Expand(t); }),
      text("PDFSubdirs", "pdfSubdirs", [](S& s, T t) { s.PDFSubdirs = t; }),
      text("PDFFileName", "pdfFileName", [](S& s, T t) { s.PDFFileName = t; }),
      flag("PDFAskPath", "pdfAskPath", [](S& s, bool on) { s.PDFAskPath = on; }),
      choice("MailMethod", {"none", "smtp", "thunderbird"}, "mailMethod",
             [](S& s, T v) { s.Mail.Method = v == "none" ? std::string() : v; }),
      text("MailTo", "mailTo", [](S& s, T t) { s.Mail.To = t; }),
      text("MailCc", "mailCc", [](S& s, T t) { s.Mail.Cc = t; }),
      text("SMTPHost", "smtpHost", [](S& s, T t) { s.Mail.SMTP.Host = t; }),
      number("SMTPPort", 1, 65535, "smtpPort", [](S& s, int64_t n) { s.Mail.SMTP.Port = n; }),
      choice("SMTPSecurity", {"starttls", "tls", "none"}, "smtpSecurity",
             [](S& s, T v) { s.Mail.SMTP.Security = v; }),
      text("SMTPFrom", "smtpFrom", [](S& s, T t) { s.Mail.SMTP.From = t; }),
      // Only a true flag removes the profiles; the next normalisation makes the list empty.
      flag("DisableUploads", "uploads",
           [](S& s, bool on) {
             if (on) s.Uploads.clear();
           }),
      flag("WatchEnabled", "watchEnabled", [](S& s, bool on) { s.Watch.Enabled = on; }),
      text("WatchDir", "watchDir", [](S& s, T t) { s.Watch.Dir = datadir::Expand(t); }),
      choice("WatchAction", {"open", "archive", "print", "archiveprint"}, "watchAction",
             [](S& s, T v) { s.Watch.Action = v; }),
  };
  return rows;
}

// A row whose value is missing or rejected leaves no entry, so that setting is neither overwritten
// nor locked.
Policy Read(const Source* src) {
  Policy p;
  if (src == nullptr) return p;
  for (const Row& row : Table()) {
    auto found = src->Lookup(row.Name);
    if (!found) continue;
    if (auto v = check(row, std::move(*found))) p.values_.emplace(row.Name, std::move(*v));
  }
  return p;
}

// Touches only the fields of present policies. It keeps no state, so it can run again on each
// fresh copy of the settings.
void Policy::Apply(Settings& s) const {
  for (const Row& row : Table()) {
    auto it = values_.find(row.Name);
    if (it != values_.end()) row.Set(s, it->second.Str, it->second.Num);
  }
}

std::vector<std::string> Policy::Locked() const {
  std::vector<std::string> keys;
  for (const Row& row : Table()) {
    if (values_.contains(row.Name)) keys.emplace_back(row.Locks);
  }
  // The table follows its own order: register comes first there, but colorPrint sorts before it.
  std::sort(keys.begin(), keys.end());
  return keys;
}

int Policy::Count() const { return static_cast<int>(values_.size()); }

namespace internal {

// The order of hives carries over to the keys, and a hive whose key doesn't open drops out without
// shifting the rest.
Policy FromHives(const std::vector<platform::Hive>& hives) {
  std::vector<platform::Key> keys;
  for (const auto& hive : hives) {
    if (auto key = platform::OpenKey(hive, kKey)) keys.push_back(std::move(*key));
  }
  if (keys.empty()) return Read(nullptr);
  // The source lives only for this call, which is enough because Read moves the values it finds
  // into the Policy.
  RegSource src(std::move(keys));
  return Read(&src);
}

}  // namespace internal

// Machine before user, so a user's own value can't override one set for the whole machine.
Policy System() { return internal::FromHives({platform::MachineHive(), platform::UserHive()}); }

}  // namespace blv::policy
