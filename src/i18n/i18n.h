// Message catalogue, UI language and language-dependent forms of dates and numbers.
// German is the source language: every text is written in German and is its own key.
#pragma once

#include <chrono>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "i18n/format.h"

namespace blv::i18n {

struct Language {
  std::string code;
  std::string name;
};

// The supported UI languages in order: de "Deutsch", en "English".
const std::vector<Language>& Languages();
// Their codes in order.
std::vector<std::string> Codes();

class Lang {
 public:
  Lang(std::string code, std::unordered_map<std::string, std::string> m);

  const std::string& Code() const { return code_; }
  bool German() const { return code_ == "de"; }
  // The translation without formatting; the text itself when missing or empty.
  std::string S(std::string_view german) const;
  // The translation, formatted only when arguments are given.
  std::string T(std::string_view german, const std::vector<Arg>& args = {}) const;
  // The whole catalogue (German text -> translation).
  const std::unordered_map<std::string, std::string>& Catalog() const { return m_; }
  // Date in this language's form ("05.03.2024" / "5 Mar 2024"); empty for the zero time point.
  // The point in time is shown at offsetSeconds east of UTC.
  std::string Date(std::chrono::sys_seconds t, int32_t offsetSeconds = 0) const;
  // Date and time ("05.03.2024 14:07" / "5 Mar 2024, 14:07").
  std::string DateTime(std::chrono::sys_seconds t, int32_t offsetSeconds = 0) const;
  // A German number text in this language's form ("1.234,50" -> "1,234.50").
  std::string Num(std::string_view german) const;
  // T(one, n) when n == 1, else T(other, n).
  std::string Plural(int64_t n, std::string_view one, std::string_view other) const;

 private:
  std::string code_;
  std::unordered_map<std::string, std::string> m_;
};

// S and T on an absent Lang behave as for German.
std::string S(const Lang* l, std::string_view german);
std::string T(const Lang* l, std::string_view german, const std::vector<Arg>& args = {});

// The cached language for the normalised code; loads its catalogue on first use.
const Lang& Get(std::string_view code);
// Lower-cased, cut at the first of "-_.@"; a supported code or else "de".
std::string Normalize(std::string_view tag);
// The empty setting or "auto" means the detected language; always normalised.
std::string Resolve(std::string_view setting);
// The user's language from the environment, not normalised.
std::string Detect();
// Makes Get(code) the current UI language (atomic).
void SetUI(std::string_view code);
// The current UI language.
const Lang& UI();

// T of the current UI language.
std::string T(std::string_view german, const std::vector<Arg>& args = {});
// A plain error whose message is the current language's translation of german.
Error MakeError(std::string_view german);
// A formatted error from the current language's translation of format; %w wraps its argument.
Error Errorf(std::string_view format, const std::vector<Arg>& args);

// The shared not-found error; its message ("nicht gefunden") is translated when read.
const Error& ErrNotFound();

}  // namespace blv::i18n
