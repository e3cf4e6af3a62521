// Recipient texts as the user types them, read as RFC 5322 address lists.
#include <optional>

#include "base/text.h"
#include "i18n/i18n.h"
#include "mail/message.h"

namespace blv::mail {

namespace {

bool atext(unsigned char c) {
  if (c >= 0x80) return true;  // UTF-8 letters (RFC 6532); the whole text is checked to be UTF-8
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Accepts "a.b" but not "", ".a", "a." or "a..b".
bool dotAtomText(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '.') {
      // i is at least 1 here, because a leading period was refused above.
      if (s[i - 1] == '.') return false;
    } else if (!atext(c)) {
      return false;
    }
  }
  return true;
}

// A recursive-descent parser over one cursor, i_. An empty optional means a syntax error and ends
// the whole list; the cursor then stays where reading stopped, and mailbox alone rewinds it to try
// another form. The text is held as a view and must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Collects the bare addresses and drops display names. Empty entries are skipped, so "a@x,,
  // b@y," gives two addresses.
  std::optional<std::vector<std::string>> List() {
    std::vector<std::string> out;
    while (true) {
      if (!skipCFWS()) return std::nullopt;
      if (i_ == s_.size()) return out;
      if (s_[i_] == ',') {  // empty entry
        ++i_;
        continue;
      }
      auto a = mailbox();
      if (!a) return std::nullopt;
      out.push_back(std::move(*a));
      if (!skipCFWS()) return std::nullopt;
      if (i_ == s_.size()) return out;
      if (s_[i_] != ',') return std::nullopt;
      ++i_;
    }
  }

 private:
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }

  // Blanks, tabs, carriage returns and (nested) comments.
  bool skipCFWS() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '(') {
        // Counts open parentheses: "(a(b)c)" runs through 1, 2, 1, 0. The break leaves the cursor
        // on the last ")", which the step after the loop passes.
        int depth = 0;
        for (; i_ < s_.size(); ++i_) {
          char d = s_[i_];
          if (d == '\\') {
            // A backslash hides the next character, so "\)" does not close the comment; a
            // backslash at the very end is an error.
            if (++i_ == s_.size()) return false;
          } else if (d == '(') {
            ++depth;
          } else if (d == ')') {
            if (--depth == 0) break;
          } else if (static_cast<unsigned char>(d) < 0x20 && d != '\t' && d != '\r') {
            return false;
          }
        }
        if (i_ == s_.size()) return false;
        ++i_;
      } else {
        break;
      }
    }
    return true;
  }

  // May return an empty string without moving the cursor. With dots set it takes periods in any
  // position; addrSpec checks their placement afterwards, while a display name may have them
  // anywhere.
  std::string atom(bool dots) {
    std::size_t start = i_;
    while (i_ < s_.size() && (atext(static_cast<unsigned char>(s_[i_])) || (dots && s_[i_] == '.'))) ++i_;
    return std::string(s_.substr(start, i_ - start));
  }

  // The content of a quoted string with its quoted pairs undone.
  std::optional<std::string> quoted() {
    if (!peek('"')) return std::nullopt;
    ++i_;
    std::string out;
    while (i_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return out;
      if (c == '\\') {
        if (i_ == s_.size()) return std::nullopt;
        c = static_cast<unsigned char>(s_[i_++]);
      }
      // Runs after the backslash is undone, so an escaped control character is refused as well.
      if ((c < 0x20 && c != '\t') || c == 0x7f) return std::nullopt;
      out += static_cast<char>(c);
    }
    return std::nullopt;
  }

  std::optional<std::string> addrSpec() {
    std::string local;
    if (peek('"')) {
      auto q = quoted();
      if (!q) return std::nullopt;
      // Quotes that are not needed are dropped: "max"@x with a quoted local part becomes max@x,
      // while a quoted "a b" stays quoted.
      if (dotAtomText(*q)) {
        local = *q;
      } else {
        // A local part that needs its quotes keeps them, so it stays valid in a header and in RCPT TO.
        local = "\"";
        for (char c : *q) {
          if (c == '"' || c == '\\') local += '\\';
          local += c;
        }
        local += '"';
      }
    } else {
      local = atom(true);
      if (!dotAtomText(local)) return std::nullopt;
    }
    if (!peek('@')) return std::nullopt;
    ++i_;
    std::string domain;
    if (peek('[')) {
      // A domain in square brackets is kept with both brackets. Between them only printable ASCII
      // without blanks, "[" or "\" may stand.
      std::size_t start = i_++;
      while (i_ < s_.size() && s_[i_] != ']') {
        auto c = static_cast<unsigned char>(s_[i_]);
        if (c < 33 || c > 126 || c == '[' || c == '\\') return std::nullopt;
        ++i_;
      }
      if (i_ == s_.size()) return std::nullopt;
      ++i_;
      domain = std::string(s_.substr(start, i_ - start));
    } else {
      domain = atom(true);
      if (!dotAtomText(domain)) return std::nullopt;
    }
    return local + "@" + domain;
  }

  // Blanks and comments are allowed just inside the brackets, and the result leaves the brackets
  // out.
  std::optional<std::string> angleAddr() {
    if (!peek('<')) return std::nullopt;
    ++i_;
    if (!skipCFWS()) return std::nullopt;
    auto a = addrSpec();
    if (!a || !skipCFWS() || !peek('>')) return std::nullopt;
    ++i_;
    return a;
  }

  std::optional<std::string> mailbox() {
    if (peek('<')) return angleAddr();
    std::size_t start = i_;
    // Tries a bare address first, which must be followed by a comma or the end. In "Max <m@x>" the
    // attempt reads "Max", finds no "@" and fails, so the cursor goes back to the start and the
    // text is read as a name.
    if (auto a = addrSpec()) {
      if (skipCFWS() && (i_ == s_.size() || s_[i_] == ',')) return a;
    }
    i_ = start;
    // A display name: words (atoms with periods, quoted strings), then the address in angle brackets.
    int words = 0;
    while (true) {
      if (!skipCFWS()) return std::nullopt;
      if (peek('"')) {
        if (!quoted()) return std::nullopt;
      } else if (atom(true).empty()) {
        // Neither a quoted string nor an atom starts here; angleAddr then demands that it is "<".
        break;
      }
      ++words;
    }
    if (words == 0) return std::nullopt;
    return angleAddr();
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

Result<std::vector<std::string>> ParseList(std::string_view text) {
  std::string list(text);
  // Semicolons and line feeds separate entries like commas. For a CR LF line end the remaining CR
  // is skipped as a blank by the parser.
  for (char& c : list)
    if (c == ';' || c == '\n') c = ',';
  std::string rest;
  for (char c : list)
    if (c != ',') rest += c;
  // Text made up of separators and white space is an empty list, not an error.
  if (TrimSpace(rest).empty()) return std::vector<std::string>{};
  std::optional<std::vector<std::string>> parsed;
  // atext lets every byte from 0x80 up through, so the encoding has to be checked first. Invalid
  // UTF-8 leaves parsed empty and ends in the same error as bad syntax.
  if (ValidUTF8(list)) parsed = Parser(list).List();
  if (!parsed) return Fail(i18n::Errorf("ungültige E-Mail-Adresse in „%s“", {TrimSpace(list)}));
  return std::move(*parsed);
}

}  // namespace blv::mail
