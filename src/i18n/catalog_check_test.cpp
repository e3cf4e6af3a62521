// Checks the English catalogue against the texts the code looks up.
//
// The scanner reads every .cpp and .h file under src/ and cmd/ (tests and build folders excluded)
// and collects each string literal passed to a call named T, S, Errorf, MakeError, Plural or
// MsgKey, in any qualification (i18n::T, lang.S, l->T, ...):
//   - T and S: the first argument, or the second when the first is not a literal (S(lang, "..."));
//   - Errorf, MakeError, MsgKey: the first argument;
//   - Plural: the second and third arguments.
// An argument counts only when it consists of nothing but string literals (adjacent literals are
// joined, escapes decoded, raw literals taken as written). Texts built at run time are not seen.
// A function that is not a catalogue lookup must therefore not be named T, S, Errorf, MakeError,
// Plural or MsgKey where it is called with a string literal.
//
// The web page (cmd/belvaro/frontend) is checked the same way: in app.js the literals passed to
// t (first argument) and tn (second and third); in index.html every text node with two letters in
// a row and the attributes title, placeholder, aria-label and alt, outside script, style, inline
// drawings and elements marked translate="no".
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "i18n/format.h"
#include "i18n/internal.h"

namespace blv::i18n {
namespace {

namespace fs = std::filesystem;

struct Token {
  enum Kind { kIdent, kString, kOther } kind;
  std::string text;  // identifier, decoded literal, or the punctuation character
  int line;
};

void appendUTF8(std::string& out, uint32_t c) {
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  out.append(buf, static_cast<std::size_t>(n));
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Reads a quoted literal starting at src[i] (the opening quote), decoding C escapes.
std::string readQuoted(std::string_view src, std::size_t& i, int& line) {
  char q = src[i++];
  std::string out;
  while (i < src.size() && src[i] != q) {
    char c = src[i++];
    if (c == '\n') ++line;  // unterminated literal: keep counting lines
    if (c != '\\' || i >= src.size()) {
      out += c;
      continue;
    }
    char e = src[i++];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case '\n': ++line; break;  // line continuation
      case 'x':
      case 'u':
      case 'U': {
        std::size_t n = e == 'u' ? 4 : e == 'U' ? 8 : 2;
        std::size_t len = 0;
        while (len < n && i + len < src.size() && isHex(src[i + len])) ++len;
        uint32_t v = 0;
        std::from_chars(src.data() + i, src.data() + i + len, v, 16);
        i += len;
        if (e == 'x') {
          out += static_cast<char>(v & 0xFF);
        } else {
          appendUTF8(out, v);
        }
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          uint32_t v = e - '0';
          for (int k = 0; k < 2 && i < src.size() && src[i] >= '0' && src[i] <= '7'; ++k) v = v * 8 + (src[i++] - '0');
          out += static_cast<char>(v & 0xFF);
        } else {
          out += e;  // \" \' \\ \?
        }
    }
  }
  i = std::min(i + 1, src.size());  // past the closing quote
  return out;
}

// Reads a raw literal R"delim(...)delim" starting at the opening quote.
std::string readRaw(std::string_view src, std::size_t& i, int& line) {
  std::size_t open = src.find('(', i);
  if (open == std::string_view::npos) {
    i = src.size();
    return {};
  }
  std::string close = ")" + std::string(src.substr(i + 1, open - i - 1)) + "\"";
  std::size_t end = src.find(close, open);
  if (end == std::string_view::npos) end = src.size();
  std::string out(src.substr(open + 1, end - open - 1));
  line += static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  i = std::min(src.size(), end + close.size());
  return out;
}

std::vector<Token> tokenize(std::string_view src, bool js = false);

// The tokens of the code in each ${...} substitution of a template literal's raw text, whose first
// character stands on line.
void substitutionTokens(std::string_view raw, int line, std::vector<Token>& out) {
  for (std::size_t k = 0; k < raw.size(); ++k) {
    if (raw[k] == '\\') {
      line += k + 1 < raw.size() && raw[k + 1] == '\n';
      ++k;
    } else if (raw[k] == '\n') {
      ++line;
    } else if (raw.substr(k, 2) == "${") {
      std::size_t j = k + 2;
      for (int depth = 0; j < raw.size() && (raw[j] != '}' || depth > 0); ++j) depth += raw[j] == '{' ? 1 : raw[j] == '}' ? -1 : 0;
      std::string_view code = raw.substr(k + 2, j - k - 2);
      for (Token t : tokenize(code, true)) {
        t.line += line - 1;
        out.push_back(std::move(t));
      }
      line += static_cast<int>(std::count(code.begin(), code.end(), '\n'));
      k = j;
    }
  }
}

// js: single-quoted and template literals (without substitutions) are strings too; the code in a
// template literal's substitutions is read as well.
std::vector<Token> tokenize(std::string_view src, bool js) {
  std::vector<Token> out;
  int line = 1;
  std::size_t i = 0;
  while (i < src.size()) {
    char c = src[i];
    int at = line;
    if (c == '\n') {
      ++line;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (src.substr(i, 2) == "//") {
      i = std::min(src.find('\n', i), src.size());
    } else if (src.substr(i, 2) == "/*") {
      std::size_t end = std::min(src.find("*/", i + 2), src.size());
      line += static_cast<int>(std::count(src.begin() + i, src.begin() + end, '\n'));
      i = std::min(end + 2, src.size());
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      // A number, with digit separators and exponent signs.
      std::size_t j = i + 1;
      while (j < src.size() && (isIdent(src[j]) || src[j] == '.' || src[j] == '\'' ||
                                ((src[j] == '+' || src[j] == '-') && std::string_view("eEpP").find(src[j - 1]) != std::string_view::npos))) {
        ++j;
      }
      out.push_back({Token::kOther, std::string(src.substr(i, j - i)), at});
      i = j;
    } else if (isIdent(c)) {
      std::size_t j = i;
      while (j < src.size() && isIdent(src[j])) ++j;
      std::string id(src.substr(i, j - i));
      i = j;
      bool quoted = i < src.size() && (src[i] == '"' || src[i] == '\'');
      if (quoted && id == "R") {
        out.push_back({Token::kString, readRaw(src, i, line), at});
      } else if (quoted && (id == "u8R" || id == "uR" || id == "UR" || id == "LR")) {
        out.push_back({Token::kOther, readRaw(src, i, line), at});
      } else if (quoted && (id == "u8" || id == "u" || id == "U" || id == "L")) {
        out.push_back({Token::kOther, readQuoted(src, i, line), at});
      } else {
        out.push_back({Token::kIdent, id, at});
      }
    } else if (c == '"') {
      out.push_back({Token::kString, readQuoted(src, i, line), at});
    } else if (c == '\'') {
      out.push_back({js ? Token::kString : Token::kOther, readQuoted(src, i, line), at});
    } else if (js && c == '`') {
      const std::size_t start = i;
      std::string text = readQuoted(src, i, line);
      const bool plain = text.find("${") == std::string::npos;
      out.push_back({plain ? Token::kString : Token::kOther, text, at});
      if (!plain) substitutionTokens(src.substr(start + 1, i - start - 2), at, out);
    } else {
      out.push_back({Token::kOther, std::string(1, c), at});
      ++i;
    }
  }
  return out;
}

struct Found {
  std::string text;
  int line;
};

// The argument's text when it consists of string literals only.
std::optional<std::string> literal(const std::vector<Token>& arg) {
  if (arg.empty()) return std::nullopt;
  std::string s;
  for (const Token& t : arg) {
    if (t.kind != Token::kString) return std::nullopt;
    s += t.text;
  }
  return s;
}

// The catalogue texts that src passes to the lookup calls, in order; js: the page script's t and tn.
std::vector<Found> scan(std::string_view src, bool js = false) {
  static const std::set<std::string> kNames = {"T", "S", "Errorf", "MakeError", "Plural", "MsgKey"};
  static const std::set<std::string> kPageNames = {"t", "tn"};
  const auto& names = js ? kPageNames : kNames;
  std::vector<Token> toks = tokenize(src, js);
  std::vector<Found> out;
  for (std::size_t k = 0; k + 1 < toks.size(); ++k) {
    if (toks[k].kind != Token::kIdent || !names.count(toks[k].text)) continue;
    if (toks[k + 1].kind != Token::kOther || toks[k + 1].text != "(") continue;
    // Split the argument list at commas outside nested brackets.
    std::vector<std::vector<Token>> args(1);
    int depth = 0;
    for (std::size_t j = k + 2; j < toks.size(); ++j) {
      const Token& t = toks[j];
      if (t.kind == Token::kOther && (t.text == "(" || t.text == "[" || t.text == "{")) ++depth;
      if (t.kind == Token::kOther && (t.text == ")" || t.text == "]" || t.text == "}")) {
        if (depth == 0) break;
        --depth;
      }
      if (depth == 0 && t.kind == Token::kOther && t.text == ",") {
        args.emplace_back();
        continue;
      }
      args.back().push_back(t);
    }
    auto take = [&](std::size_t n) {
      if (n >= args.size()) return false;
      auto s = literal(args[n]);
      if (s) out.push_back({*s, args[n].front().line});
      return s.has_value();
    };
    const std::string& name = toks[k].text;
    if (name == "Plural" || name == "tn") {
      take(1);
      take(2);
    } else if (name == "t") {
      take(0);
    } else if (name == "T" || name == "S") {
      if (!take(0)) take(1);
    } else {
      take(0);
    }
  }
  return out;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const fs::path kRoot = BLV_SOURCE_DIR;
const fs::path kLocales = kRoot / "src" / "i18n" / "locales";

// Every text looked up in the code, with its first place ("src/x/y.cpp:12").
std::map<std::string, std::string> usedTexts() {
  std::map<std::string, std::string> used;
  for (const char* top : {"src", "cmd"}) {
    if (!fs::exists(kRoot / top)) continue;
    for (auto it = fs::recursive_directory_iterator(kRoot / top); it != fs::recursive_directory_iterator(); ++it) {
      std::string name = it->path().filename().string();
      if (it->is_directory()) {
        if (name.starts_with("build") || name == "node_modules") it.disable_recursion_pending();
        continue;
      }
      std::string ext = it->path().extension().string();
      if ((ext != ".cpp" && ext != ".h") || name.ends_with("_test.cpp")) continue;
      std::string rel = fs::relative(it->path(), kRoot).string();
      for (const Found& f : scan(readFile(it->path()))) {
        used.emplace(f.text, rel + ":" + std::to_string(f.line));
      }
    }
  }
  return used;
}

// Runs of white space made one blank, trimmed.
std::string normalized(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = !out.empty();
    } else {
      if (blank) out += ' ';
      blank = false;
      out += c;
    }
  }
  return out;
}

// Two letters in a row, of any script.
bool twoLetters(std::string_view s) {
  int run = 0;
  for (int32_t i = 0, n = static_cast<int32_t>(s.size()); i < n;) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    run = c >= 0 && u_isalpha(c) ? run + 1 : 0;
    if (run >= 2) return true;
  }
  return false;
}

// An attribute's value in a start tag's text (double-quoted values only), or nullopt.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    bool start = at > 0 && std::isspace(static_cast<unsigned char>(tag[at - 1]));
    std::size_t eq = at + name.size();
    if (!start || tag.substr(eq, 2) != "=\"") continue;
    std::size_t end = tag.find('"', eq + 2);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(tag.substr(eq + 2, end - eq - 2));
  }
  return std::nullopt;
}

// The static texts of the page document that the page translates, in order.
std::vector<std::string> pageStaticTexts(std::string_view html) {
  static const std::set<std::string> kVoid = {"br", "hr", "img", "input", "link", "meta", "source", "wbr"};
  std::vector<std::string> out;
  std::vector<std::pair<std::string, bool>> open;  // element name, skipped
  std::size_t i = html.find("<body");
  while (i < html.size()) {
    if (html[i] != '<') {
      std::size_t end = std::min(html.find('<', i), html.size());
      std::string text = normalized(html.substr(i, end - i));
      if (!open.empty() && !open.back().second && twoLetters(text)) out.push_back(text);
      i = end;
      continue;
    }
    if (html.substr(i, 4) == "<!--") {
      i = std::min(html.find("-->", i), html.size()) + 3;
      continue;
    }
    std::size_t end = std::min(html.find('>', i), html.size());
    std::string_view tag = html.substr(i + 1, end - i - 1);
    i = end + 1;
    if (tag.starts_with('/')) {
      std::string name(tag.substr(1));
      while (!open.empty()) {
        bool match = open.back().first == name;
        open.pop_back();
        if (match) break;
      }
      continue;
    }
    std::size_t n = 0;
    while (n < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[n])) || tag[n] == '-')) ++n;
    std::string name(tag.substr(0, n));
    bool skip = (!open.empty() && open.back().second) || name == "script" || name == "style" || name == "svg" ||
                attribute(tag, "translate") == "no";
    if (!skip) {
      for (const char* a : {"title", "placeholder", "aria-label", "alt"}) {
        if (auto v = attribute(tag, a); v && !normalized(*v).empty()) out.push_back(normalized(*v));
      }
    }
    if (!kVoid.count(name) && !tag.ends_with('/')) open.emplace_back(name, skip);
  }
  return out;
}

const fs::path kPage = kRoot / "cmd" / "belvaro" / "frontend";

// A text for failure messages: quoted with escapes, so blanks and line breaks show.
std::string show(const std::string& s) { return Sprintf("%q", {s}); }

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return "[" + s + "]";
}

// The page's numbered placeholders {0}, {1}, ... of a text, sorted.
std::vector<std::string> placeholders(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = s.find('{'); i != std::string::npos; i = s.find('{', i + 1)) {
    std::size_t j = i + 1;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i + 1 && j < s.size() && s[j] == '}') out.push_back(s.substr(i, j - i + 1));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// en.json decoded; fails the test when it is not a JSON object.
nlohmann::json englishCatalog() {
  auto j = nlohmann::json::parse(readFile(kLocales / "en.json"), nullptr, false);
  EXPECT_TRUE(j.is_object()) << "locales/en.json is not a valid JSON object";
  return j.is_object() ? j : nlohmann::json::object();
}

struct ScanCase {
  std::string name;
  std::string src;
  std::vector<std::string> want;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScannerTest : public testing::TestWithParam<ScanCase> {};

TEST_P(ScannerTest, FindsLookedUpTexts) {
  std::vector<std::string> got;
  for (const Found& f : scan(GetParam().src)) got.push_back(f.text);
  EXPECT_EQ(got, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ScannerTest,
    testing::Values(
        ScanCase{"Qualifications",
                 R"src(i18n::T("a"); lang.S("b"); l->T("c", {n}); Errorf("d %w", {e}); MakeError("e");
                    blv::MsgKey("f"); ui.Plural(n, "%d g", "%d gs");)src",
                 {"a", "b", "c", "d %w", "e", "f", "%d g", "%d gs"}},
        ScanCase{"LanguageFirst", R"src(i18n::S(lang, "x"); T(&en, "y", {1});)src", {"x", "y"}},
        ScanCase{"ConcatenationAndEscapes", R"src(T("Zeile 1\n"
                   "Zeile \"2\"\t\x41\u00e4\101");)src",
                 {"Zeile 1\nZeile \"2\"\tA\u00e4A"}},
        ScanCase{"RawLiteral", "T(R\"x(a \"b\"\nc)x\");", {"a \"b\"\nc"}},
        ScanCase{"NotPlainLiterals",
                 R"src(T(name); T("a" + x); T(u8"b"); S(x, y); Errorf(fmt, {"c"}); Plural(n, one, "d");)src",
                 {"d"}},
        ScanCase{"OtherNamesAndComments",
                 R"src(Tx("a"); MyT("b"); // T("c")
                    /* S("d") */ auto s = "T(\"e\")"; char q = '"'; int n = 1'000; T("f");)src",
                 {"f"}},
        ScanCase{"NestedArguments", R"src(T("a %s", {fmt::format("{}", g(1, 2))}); S(f(1, "z"), "b");)src",
                 {"a %s", "b"}},
        ScanCase{"Declarations", "std::string T(std::string_view german, const std::vector<Arg>& args = {});",
                 {}}),
    [](const auto& info) { return info.param.name; });

TEST(CatalogCheckTest, GermanCatalogIsTheEmptyObject) {
  auto j = nlohmann::json::parse(readFile(kLocales / "de.json"), nullptr, false);
  EXPECT_TRUE(j.is_object() && j.empty()) << "locales/de.json must be {}";
}

TEST(CatalogCheckTest, EnglishValuesAreNonEmptyTexts) {
  std::string list;
  auto en = englishCatalog();
  for (const auto& [k, v] : en.items()) {
    if (!v.is_string() || v.get<std::string>().empty()) list += "\n  " + show(k);
  }
  EXPECT_TRUE(list.empty()) << "entries of locales/en.json without an English text:" << list;
}

TEST(CatalogCheckTest, EnglishKeysAreUniqueAndSorted) {
  std::vector<std::string> keys;
  auto j = nlohmann::json::parse(
      readFile(kLocales / "en.json"),
      [&](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& v) {
        if (depth == 1 && ev == nlohmann::json::parse_event_t::key) keys.push_back(v.get<std::string>());
        return true;
      },
      false);
  ASSERT_TRUE(j.is_object()) << "locales/en.json is not a valid JSON object";
  std::vector<std::string> problems;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!seen.insert(keys[i]).second) {
      problems.push_back("duplicate key " + show(keys[i]));
    } else if (i > 0 && keys[i - 1] > keys[i]) {  // byte order of UTF-8 is code-point order
      problems.push_back(show(keys[i]) + " comes after " + show(keys[i - 1]));
    }
  }
  std::string list;
  for (const auto& p : problems) list += "\n  " + p;
  EXPECT_TRUE(problems.empty()) << "locales/en.json must list each key once in code-point order:" << list;
}

TEST(CatalogCheckTest, EnglishValuesKeepVerbsAndPlaceholders) {
  std::string list;
  auto en = englishCatalog();
  for (const auto& [k, v] : en.items()) {
    if (!v.is_string()) continue;
    std::string val = v.get<std::string>();
    auto kv = internal::Verbs(k), vv = internal::Verbs(val);
    if (kv != vv) list += "\n  " + show(k) + " " + joined(kv) + " -> " + show(val) + " " + joined(vv);
    auto kp = placeholders(k), vp = placeholders(val);
    if (kp != vp) list += "\n  " + show(k) + " " + joined(kp) + " -> " + show(val) + " " + joined(vp);
  }
  EXPECT_TRUE(list.empty()) << "translations must keep the formatting verbs in order and the page's "
                               "placeholders:"
                            << list;
}

TEST(CatalogCheckTest, EveryLookedUpTextHasAnEnglishEntry) {
  auto en = englishCatalog();
  auto used = usedTexts();
  ASSERT_FALSE(used.empty()) << "no looked-up texts found under " << kRoot;
  std::string list;
  for (const auto& [text, where] : used) {
    auto it = en.find(text);
    if (it == en.end() || !it->is_string() || it->get<std::string>().empty()) {
      list += "\n  " + where + ": " + show(text);
    } else if (internal::Verbs(text) != internal::Verbs(it->get<std::string>())) {
      list += "\n  " + where + ": " + show(text) + " -> " + show(it->get<std::string>()) + " (verbs differ)";
    }
  }
  EXPECT_TRUE(list.empty()) << "texts without a matching entry in src/i18n/locales/en.json:" << list;
}


TEST(CatalogCheckTest, PageScannerFindsTextsOfTheScriptAndTheDocument) {
  std::vector<std::string> got;
  std::vector<int> lines;
  for (const Found& f : scan(R"js(t('a {0}', x); tn(n, "1 b", `{0} b`, y); t(`c ${x}`); at('d'); t(v);
      // t('e')
      toast('error', t("f")); el('p', {}, `${p}   ${t('(g)')}`, `${q}
        ${t('i', { a: 1 })}`);)js", true)) {
    got.push_back(f.text);
    lines.push_back(f.line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a {0}", "1 b", "{0} b", "f", "(g)", "i"}));
  EXPECT_EQ(lines, (std::vector<int>{1, 1, 1, 3, 3, 4}));
  EXPECT_EQ(pageStaticTexts(R"html(<head><title>Kopf</title></head><body>
      <p title="Ein  Tipp">  Zwei
        Zeilen </p><p>100 %</p><p>Ωμ</p><img src="x" alt="Bild">
      <svg><text>Zeichnung</text></svg><div translate="no">Name<b title="Nein">x</b></div>
      <script>t('Skript')</script><style>.a{}</style><input placeholder="Suchen"><span>Ende</span></body>)html"),
            (std::vector<std::string>{"Ein Tipp", "Zwei Zeilen", "Ωμ", "Bild", "Suchen", "Ende"}));
}

TEST(CatalogCheckTest, EveryPageTextHasAnEnglishEntry) {
  auto en = englishCatalog();
  std::map<std::string, std::string> used;
  for (const Found& f : scan(readFile(kPage / "app.js"), true)) used.emplace(f.text, "app.js:" + std::to_string(f.line));
  for (const std::string& s : pageStaticTexts(readFile(kPage / "index.html"))) used.emplace(s, "index.html");
  ASSERT_GT(used.size(), 50u) << "the page's texts were not found under " << kPage;
  std::string list;
  for (const auto& [text, where] : used) {
    auto it = en.find(text);
    if (it == en.end() || !it->is_string() || it->get<std::string>().empty()) list += "\n  " + where + ": " + show(text);
  }
  EXPECT_TRUE(list.empty()) << "page texts without an entry in src/i18n/locales/en.json:" << list;
}

}  // namespace
}  // namespace blv::i18n
