/*
 * Turns German texts into the chosen language and picks that language. Get maps a tag through
 * Normalize to one cached Lang per supported code; SetUI stores the address of such an object and
 * UI reads it back without the cache's lock. T without a Lang, MakeError and Errorf look up their
 * text in whatever language is current at the call. Resolve sends a setting, or what Detect finds
 * in the environment, through the same Normalize.
 */
#include "i18n/i18n.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "i18n/internal.h"

namespace blv::i18n {

namespace {

// Languages made so far by normalised code; entries are never removed, so references stay valid.
struct Cache {
  std::mutex mu;
  std::map<std::string, std::unique_ptr<const Lang>, std::less<>> langs;  // guarded by mu
};

Cache& cache() {
  static Cache c;
  return c;
}

// The built-in catalogue of code; empty when the file is missing, not a JSON object or undecodable.
// Members whose value is not a text are skipped.
std::unordered_map<std::string, std::string> loadCatalog(const std::string& code) {
  std::unordered_map<std::string, std::string> m;
  auto data = internal::EmbeddedCatalog("locales/" + code + ".json");
  if (!data) return m;
  // With exceptions off, bad input gives a discarded value, which is no object either, so the next
  // check covers both.
  auto j = nlohmann::json::parse(*data, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return m;
  for (const auto& [k, v] : j.items()) {
    if (v.is_string()) m.emplace(k, v.get<std::string>());
  }
  return m;
}

// The first call loads German, so UI works before SetUI has been called.
std::atomic<const Lang*>& current() {
  static std::atomic<const Lang*> cur{&Get("de")};
  return cur;
}

// The environment variable's value, empty when unset.
std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Parts {
  std::chrono::year_month_day ymd;
  std::chrono::hh_mm_ss<std::chrono::seconds> time;
};

// floor rounds down rather than towards zero, so the time of day stays non-negative before 1970
// too: -3600 s is day -1 at 23:00, not day 0 at -01:00.
Parts split(std::chrono::sys_seconds t, int32_t offsetSeconds) {
  auto local = t + std::chrono::seconds(offsetSeconds);
  auto day = std::chrono::floor<std::chrono::days>(local);
  return Parts{std::chrono::year_month_day(day), std::chrono::hh_mm_ss(local - day)};
}

std::string dateText(const Parts& p, bool german) {
  int y = static_cast<int>(p.ymd.year());
  unsigned m = static_cast<unsigned>(p.ymd.month());
  unsigned d = static_cast<unsigned>(p.ymd.day());
  if (german) return fmt::format("{:02d}.{:02d}.{:04d}", d, m, y);
  return fmt::format("{} {} {:04d}", d, kMonths[m - 1], y);
}

}  // namespace

// Normalize accepts only the codes listed here. Lang::German splits dates and numbers into two
// forms, so a further entry would get the English ones.
const std::vector<Language>& Languages() {
  static const std::vector<Language> langs = {{"de", "Deutsch"}, {"en", "English"}};
  return langs;
}

std::vector<std::string> Codes() {
  std::vector<std::string> out;
  for (const auto& l : Languages()) out.push_back(l.code);
  return out;
}

Lang::Lang(std::string code, std::unordered_map<std::string, std::string> m)
    : code_(std::move(code)), m_(std::move(m)) {}

std::string Lang::S(std::string_view german) const {
  auto it = m_.find(std::string(german));
  if (it == m_.end() || it->second.empty()) return std::string(german);
  return it->second;
}

// Without arguments the text skips Sprintf, so "USt %" keeps its bare percent sign. With arguments
// the translation is the format and has to use them in the same order as the German text.
std::string Lang::T(std::string_view german, const std::vector<Arg>& args) const {
  std::string s = S(german);
  if (args.empty()) return s;
  return Sprintf(s, args);
}

std::string Lang::Date(std::chrono::sys_seconds t, int32_t offsetSeconds) const {
  // Tested before the offset is added, so the epoch stays empty at every offset.
  if (t.time_since_epoch().count() == 0) return {};
  return dateText(split(t, offsetSeconds), German());
}

std::string Lang::DateTime(std::chrono::sys_seconds t, int32_t offsetSeconds) const {
  if (t.time_since_epoch().count() == 0) return {};
  Parts p = split(t, offsetSeconds);
  return fmt::format("{}{}{:02d}:{:02d}", dateText(p, German()), German() ? " " : ", ",
                     p.time.hours().count(), p.time.minutes().count());
}

// Swapping in a single pass keeps the two signs apart; replacing one after the other would make
// them all the same.
std::string Lang::Num(std::string_view german) const {
  std::string out(german);
  if (German()) return out;
  for (char& c : out) {
    if (c == '.') {
      c = ',';
    } else if (c == ',') {
      c = '.';
    }
  }
  return out;
}

// n is passed with either text, so both need one integer verb; otherwise Sprintf appends an EXTRA
// note.
std::string Lang::Plural(int64_t n, std::string_view one, std::string_view other) const {
  return n == 1 ? T(one, {n}) : T(other, {n});
}

std::string S(const Lang* l, std::string_view german) {
  return l ? l->S(german) : std::string(german);
}

std::string T(const Lang* l, std::string_view german, const std::vector<Arg>& args) {
  if (l) return l->T(german, args);
  return args.empty() ? std::string(german) : Sprintf(german, args);
}

const Lang& Get(std::string_view code) {
  std::string c = Normalize(code);
  Cache& k = cache();
  // Held while the catalogue loads, so threads asking first at the same time get the same object.
  std::lock_guard lock(k.mu);
  auto it = k.langs.find(c);
  if (it != k.langs.end()) return *it->second;
  auto m = loadCatalog(c);
  auto l = std::make_unique<const Lang>(c, std::move(m));
  // Taken before l is moved; the move hands over the pointer and leaves the Lang where it is.
  const Lang& ref = *l;
  k.langs.emplace(std::move(c), std::move(l));
  return ref;
}

std::string Normalize(std::string_view tag) {
  std::string s(tag.substr(0, tag.find_first_of("-_.@")));
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& l : Languages()) {
    if (l.code == s) return s;
  }
  return "de";
}

// "auto" is compared exactly; "Auto" goes to Normalize as an unknown tag and gives "de".
std::string Resolve(std::string_view setting) {
  if (setting.empty() || setting == "auto") return Normalize(Detect());
  return Normalize(setting);
}

// The first usable value decides even if its language is unsupported: LANGUAGE "fr_FR:en" returns
// "fr_FR", which Normalize turns into "de".
std::string Detect() {
  if (auto v = env("BLV_LANG"); !v.empty()) return std::string(v);
  // The desktop's preferred languages: the first entry of the colon-separated LANGUAGE list.
  auto preferred = env("LANGUAGE");
  if (auto first = preferred.substr(0, preferred.find(':')); !first.empty()) return std::string(first);
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto v = env(name);
    if (!v.empty() && v != "C" && v != "POSIX") return std::string(v);
  }
  return "de";
}

void SetUI(std::string_view code) { current().store(&Get(code)); }

const Lang& UI() { return *current().load(); }

std::string T(std::string_view german, const std::vector<Arg>& args) { return UI().T(german, args); }

Error MakeError(std::string_view german) { return Error(UI().S(german)); }

// Sprintf and WrappedError must see the same translated f, because the position of %w in it
// decides which argument becomes the cause.
Error Errorf(std::string_view format, const std::vector<Arg>& args) {
  std::string f = UI().S(format);
  std::string msg = Sprintf(f, args);
  if (auto cause = WrappedError(f, args)) return Error(std::move(msg), std::move(*cause));
  return Error(std::move(msg));
}

const Error& ErrNotFound() {
  static const Error e = Error::Sentinel(+[]() -> std::string { return UI().S("nicht gefunden"); });
  return e;
}

}  // namespace blv::i18n
