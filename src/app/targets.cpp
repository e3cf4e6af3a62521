/*
 * Works out where a document's PDF is to be saved. A document, its source path, a time and the
 * settings become a set of placeholder values; these fill the folder template level by level and
 * then the file name, and the two results are returned apart. Core's methods at the end feed this
 * with an open document, or with a made-up sample when the settings are previewed. Working out a
 * target creates nothing on disk. Folders are made by a separate call that returns the ones it
 * found missing, and that list is what the clean-up takes to remove them again while they are
 * empty.
 */
#include "app/targets.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "app/core.h"
#include "app/filenames.h"
#include "base/atomic_file.h"
#include "base/text.h"
#include "codes/codes.h"
#include "i18n/i18n.h"

namespace blv::app {

namespace {

struct row {
  const char* name;
  const char* meaning;
  const char* example;
};

// Names stand here with braces for display, and placeholderValues uses the same names without them
// as keys. Both must match: a name listed only here would expand to its own text. The dates belong
// to one day: Monday 2026-11-02 lies in week 45, which runs to 2026-11-08.
const row kPlaceholders[] = {
    {"{Firma}", MsgKey("Absender bzw. Lieferant"), MsgKey("Muster GmbH")},
    {"{Kunde}", MsgKey("Empfänger bzw. Käufer"), MsgKey("Beispiel AG")},
    {"{Belegart}", MsgKey("Rechnung, Gutschrift, Angebot, Lieferschein …"), MsgKey("Rechnung")},
    {"{Nummer}", MsgKey("Belegnummer"), "RE-2026-0815"},
    {"{Datum}", MsgKey("Datum als JJJJ-MM-TT"), "2026-11-02"},
    {"{Jahr}", MsgKey("Jahr"), "2026"},
    {"{Halbjahr}", MsgKey("Halbjahr"), "H2"},
    {"{Quartal}", MsgKey("Quartal"), "Q4"},
    {"{Monat}", MsgKey("Monat zweistellig"), "11"},
    {"{Monatsname}", MsgKey("Monat ausgeschrieben"), MsgKey("November")},
    {"{KW}", MsgKey("Kalenderwoche (ISO) zweistellig"), "45"},
    {"{KWJahr}", MsgKey("Jahr der Kalenderwoche (zum Jahreswechsel verschieden)"), "2026"},
    {"{KWStart}", MsgKey("Montag der Kalenderwoche als JJJJ-MM-TT"), "2026-11-02"},
    {"{KWEnde}", MsgKey("Sonntag der Kalenderwoche als JJJJ-MM-TT"), "2026-11-08"},
    {"{Tag}", MsgKey("Tag zweistellig"), "02"},
    {"{Fällig}", MsgKey("Fälligkeitsdatum als JJJJ-MM-TT"), "2026-11-16"},
    {"{Prüfung}", MsgKey("OK, Hinweise oder Fehler (z. B. Ordner „Fehler“ zur Nachkontrolle)"), MsgKey("OK")},
    {"{Datei}", MsgKey("Name der Quelldatei ohne Endung"), "rechnung_4711"},
};

// Labels are translated, templates are not. Week templates use {KWJahr} and not {Jahr}: 2027-01-01
// lies in week 53 of 2026 and would otherwise be filed under 2027.
const std::pair<const char*, const char*> kPresets[] = {
    {MsgKey("Keine Unterordner"), ""},
    {MsgKey("Firma"), "{Firma}"},
    {MsgKey("Firma / Jahr"), "{Firma}/{Jahr}"},
    {MsgKey("Firma / Jahr / Quartal"), "{Firma}/{Jahr}/{Quartal}"},
    {MsgKey("Firma / Jahr / Monat"), "{Firma}/{Jahr}/{Monat} {Monatsname}"},
    {MsgKey("Jahr / Quartal / Firma"), "{Jahr}/{Quartal}/{Firma}"},
    {MsgKey("Jahr / Monat / Firma"), "{Jahr}/{Monat} {Monatsname}/{Firma}"},
    {MsgKey("Jahr / Kalenderwoche"), "{KWJahr}/KW {KW}"},
    {MsgKey("Jahr-KW (z. B. 2026-KW45)"), "{KWJahr}-KW{KW}"},
    {MsgKey("Jahr / KW mit Zeitraum"), "{KWJahr}/KW {KW} ({KWStart} bis {KWEnde})"},
    {MsgKey("Firma / Jahr / Kalenderwoche"), "{Firma}/{KWJahr}/KW {KW}"},
    {MsgKey("Belegart / Jahr / Firma"), "{Belegart}/{Jahr}/{Firma}"},
    {MsgKey("Prüfergebnis / Firma"), "{Prüfung}/{Firma}"},
};

const char* const kMonths[] = {
    MsgKey("Januar"), MsgKey("Februar"), MsgKey("März"),     MsgKey("April"),   MsgKey("Mai"),      MsgKey("Juni"),
    MsgKey("Juli"),   MsgKey("August"),  MsgKey("September"), MsgKey("Oktober"), MsgKey("November"), MsgKey("Dezember"),
};

// Stands in for an empty value in folder levels only; in file names an empty value leaves nothing.
constexpr const char* kNoValue = MsgKey("ohne Angabe");
constexpr const char* kDefaultFileName = "{Belegart} {Nummer} – {Firma}";

std::string two(unsigned n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u", n);
  return buf;
}

// The year is padded to four digits, which {Jahr} relies on when it takes the first four
// characters.
std::string ymd(std::chrono::year_month_day d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return buf;
}

// The part of path after its last "/" or "\".
std::string_view baseName(std::string_view path) {
  std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// s without white space and the code points of set at either end, taken code point by code
// point, so that a character sharing leading bytes with one of set ("…", "€") stays whole.
std::string trimSet(std::string_view s, std::u32string_view set) {
  // ICU gives a negative code point for malformed UTF-8. It counts as not in the set, so trimming
  // stops there and the bytes are kept.
  auto in = [&](UChar32 c) { return c >= 0 && (u_isUWhiteSpace(c) || set.find(char32_t(c)) != std::u32string_view::npos); };
  int32_t len = int32_t(s.size());
  int32_t start = 0;
  while (start < len) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(s.data(), i, len, c);
    if (!in(c)) break;
    start = i;
  }
  int32_t end = len;
  // Stops at start, so a text made up only of trimmed characters ends empty and the front part is
  // not walked twice.
  while (end > start) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(s.data(), start, i, c);
    if (!in(c)) break;
    end = i;
  }
  return std::string(s.substr(start, end - start));
}

// The absolute folder of a source path. A path that is not absolute (the name of a document
// opened from bytes, such as a mail attachment) has no folder of its own: the working folder, so
// neither a save lands in an unstated place nor a name's "../" leads anywhere else.
std::string sourceFolder(std::string_view path) {
  if (path.starts_with('/')) {
    std::size_t cut = path.rfind('/');
    // For "/a.xml" the only slash is the root itself and must stay; "/home/a.xml" gives "/home".
    return std::string(path.substr(0, cut == 0 ? 1 : cut));
  }
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  return ec || cwd.empty() ? std::string("/") : cwd;
}

std::string join(const std::string& folder, std::string_view name) {
  // Lets expandSubdirs start from an empty text without getting a leading "/".
  if (folder.empty()) return std::string(name);
  if (folder.ends_with('/')) return folder + std::string(name);
  return folder + "/" + std::string(name);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Placeholder& p) {
  j = nlohmann::ordered_json{{"name", p.Name}, {"meaning", p.Meaning}, {"example", p.Example}};
}

void to_json(nlohmann::ordered_json& j, const Preset& p) {
  j = nlohmann::ordered_json{{"label", p.Label}, {"template", p.Template}};
}

std::vector<Placeholder> LocalizedPlaceholders() {
  const i18n::Lang& ui = i18n::UI();
  std::vector<Placeholder> out;
  for (const row& r : kPlaceholders) out.push_back({r.name, ui.S(r.meaning), ui.S(r.example)});
  return out;
}

std::vector<Preset> LocalizedSubdirPresets() {
  const i18n::Lang& ui = i18n::UI();
  std::vector<Preset> out;
  for (const auto& [label, tmpl] : kPresets) out.push_back({ui.S(label), tmpl});
  return out;
}

// Finds the ISO week by its Monday and Thursday. For 2026-11-02 the Thursday is 5 November, 308
// days after 1 January; 308 / 7 + 1 = 45. For 2027-01-01 it is 2026-12-31, 364 days in, so the
// result is week 53 of 2026.
IsoWeek isoWeek(std::chrono::sys_days day) {
  using namespace std::chrono;
  const unsigned wd = weekday(day).iso_encoding();  // Monday 1 … Sunday 7
  const sys_days monday = day - days(wd - 1);
  // The week belongs to the year of its Thursday.
  const sys_days thursday = monday + days(3);
  const year y = year_month_day(thursday).year();
  const auto week = unsigned((thursday - sys_days(y / January / 1)).count() / 7 + 1);
  return IsoWeek{int(y), week, monday};
}

// Fills each placeholder from the document, its path and one reference day. All date parts derive
// from that day, so they agree with each other. Translated values use the document language of the
// settings, not that of the user interface.
PlaceholderValues placeholderValues(const model::Document& doc, std::string_view path, const render::ZonedTime& now,
                                    const settings::Settings& s) {
  using namespace std::chrono;
  const i18n::Lang& lang = i18n::Get(s.DocLanguage());

  // Without an issue date, or when the basis is "export", the day of now counts. The offset is
  // added before rounding down to days: 23:30 UTC at an offset of 3600 seconds is already the next
  // day.
  year_month_day ref = doc.IssueDate.IsSet() && s.PDFDateBasis != "export"
                           ? doc.IssueDate.Day()
                           : year_month_day(floor<days>(now.Time + seconds(now.Offset)));

  std::string checked = MsgKey("OK");
  for (const model::Finding& f : doc.Findings) {
    // An error outranks everything and ends the search; a warning is only noted, because an error
    // may still follow.
    if (f.Severity == model::Severity::Error) {
      checked = MsgKey("Fehler");
      break;
    }
    if (f.Severity == model::Severity::Warning) checked = MsgKey("Hinweise");
  }

  std::string kind = model::Title(doc.Kind);
  const std::string code(TrimSpace(doc.TypeCode));
  // Code 380 keeps the title of the document's kind. Other codes take the title from the code
  // list, and one the list doesn't know keeps the kind's title as well.
  if (code != "380") {
    if (auto [title, ok] = codes::DocumentType(code); ok) kind = title;
  }

  const unsigned month = unsigned(ref.month());
  const IsoWeek week = isoWeek(sys_days(ref));
  std::string_view file = baseName(path);
  file.remove_suffix(Extension(file).size());

  PlaceholderValues v;
  v["Firma"] = firstOf({doc.Seller.Name, doc.Seller.TradingName});
  v["Kunde"] = firstOf({doc.Buyer.Name, doc.Buyer.TradingName});
  v["Belegart"] = lang.S(kind);
  v["Nummer"] = doc.Number;
  v["Datum"] = ymd(ref);
  v["Jahr"] = ymd(ref).substr(0, 4);
  v["Halbjahr"] = month <= 6 ? "H1" : "H2";
  // Integer division groups the months by three: November gives (11 - 1) / 3 + 1 = 4.
  v["Quartal"] = "Q" + std::to_string((month - 1) / 3 + 1);
  v["Monat"] = two(month);
  v["Monatsname"] = lang.S(kMonths[month - 1]);
  v["KW"] = two(week.Week);
  v["KWJahr"] = std::to_string(week.Year);
  v["KWStart"] = ymd(year_month_day(week.Monday));
  v["KWEnde"] = ymd(year_month_day(week.Monday + days(6)));
  v["Tag"] = two(unsigned(ref.day()));
  // Stays empty without a due date; expand then puts in the caller's default.
  v["Fällig"] = doc.DueDate.IsSet() ? ymd(doc.DueDate.Day()) : std::string();
  v["Prüfung"] = lang.S(checked);
  v["Datei"] = std::string(file);
  return v;
}

// Returns the first text that is not blank, trimmed, or an empty string when there is none. A
// seller without a name is thus filed under the trading name.
std::string firstOf(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    std::string_view trimmed = TrimSpace(t);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

// Replaces each {name} in one pass from left to right. Inserted values are not scanned again, so
// braces inside a company name stay plain text. An unknown name loses its braces and stays as
// text, which makes a typing mistake visible in the result; a known but empty value becomes def.
std::string expand(std::string_view tmpl, const PlaceholderValues& values, std::string_view def) {
  // Names are folded on both sides of the lookup. The map holds pointers into values, which stay
  // valid for the length of this call.
  std::map<std::string, const std::string*> folded;
  for (const auto& [name, value] : values) folded.emplace(FoldEach(name), &value);

  std::string out;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    std::size_t open = tmpl.find('{', i);
    if (open == std::string_view::npos) break;
    // The match starting here runs to the next brace, which must close it and leave a name.
    std::size_t close = tmpl.find_first_of("{}", open + 1);
    if (close == std::string_view::npos) break;
    // In "{{Jahr}" the first brace meets another one, is copied, and the second starts the real
    // match: "{2026". In "{}" there is no name, so both braces are kept.
    if (tmpl[close] == '{' || close == open + 1) {
      // No match at this brace: copy it and look again from the next character.
      out.append(tmpl.substr(i, open + 1 - i));
      i = open + 1;
      continue;
    }
    out.append(tmpl.substr(i, open - i));
    std::string_view name = tmpl.substr(open + 1, close - open - 1);
    auto it = folded.find(FoldEach(name));
    if (it == folded.end()) {
      out.append(name);
    } else {
      out.append(it->second->empty() ? def : std::string_view(*it->second));
    }
    i = close + 1;
  }
  // Copies the text after the last match, including an unclosed "{Jahr".
  out.append(tmpl.substr(std::min(i, tmpl.size())));
  return out;
}

// Splits the template before expanding it, so only separators written in the template start a new
// level; a value is cleaned as part of its own level. Both kinds of slash separate.
std::string expandSubdirs(std::string_view tmpl, const PlaceholderValues& values, std::string_view noValue) {
  std::string out;
  while (!tmpl.empty()) {
    std::size_t cut = tmpl.find_first_of("/\\");
    std::string_view piece = tmpl.substr(0, cut);
    tmpl.remove_prefix(cut == std::string_view::npos ? tmpl.size() : cut + 1);
    // Leading, trailing and doubled slashes add no level, so the result is always relative.
    if (piece.empty()) continue;
    // A piece such as ".." is trimmed to nothing here and replaced below, so "../{Jahr}" does not
    // climb out of the base folder.
    std::string level = trimSet(expand(piece, values, noValue), U" .\u2013-\u00B7");
    level = SanitizeTitle(level, "");
    // Keeps the depth of the template when a level comes out empty, so documents without a value
    // gather in a folder of their own.
    if (level.empty()) level = noValue;
    out = join(out, level);
  }
  return out;
}

// Returns folder and file name separately. The folder is the set base, or else that of the source,
// plus the expanded levels.
std::pair<std::string, std::string> TargetFor(const model::Document& doc, std::string_view path,
                                              const render::ZonedTime& now, const settings::Settings& s) {
  const PlaceholderValues values = placeholderValues(doc, path, now, s);
  const i18n::Lang& lang = i18n::Get(s.DocLanguage());
  const std::string noValue = lang.S(kNoValue);

  // A base folder that is not absolute here (such as a Windows path) counts as not set.
  std::string folder = s.PDFBaseDir.starts_with('/') ? s.PDFBaseDir : std::string();
  if (folder.empty()) folder = sourceFolder(path);

  if (std::string sub = expandSubdirs(s.PDFSubdirs, values, noValue); !sub.empty()) folder = join(folder, sub);

  // A blank template falls back to the default. Without a seller name it gives "Rechnung
  // RE-2026-0815 – "; the word join and the trimming below then remove the dangling dash.
  std::string name = expand(firstOf({s.PDFFileName, kDefaultFileName}), values, "");
  std::string collapsed;
  for (std::string_view w : Words(name)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += w;
  }
  // When nothing usable is left, the title of the kind Other in the document language becomes the
  // name.
  name = SanitizeTitle(trimSet(collapsed, U" \u2013-\u00B7_,"), lang.S(model::Title(model::Kind::Other)));
  std::string_view ext = name;
  if (std::size_t dot = name.rfind('.'); dot != std::string::npos) {
    ext = std::string_view(name).substr(dot);
  } else {
    ext = {};
  }
  // Only a real .pdf ending in any case counts: "Rechnung 1.5" has the ending ".5" and becomes
  // "Rechnung 1.5.pdf". ext is a view into name, so the comparison must come before name grows.
  if (AsciiLower(ext) != ".pdf") name += ".pdf";
  return {folder, name};
}

model::Document sampleDoc(const render::ZonedTime& now) {
  using namespace std::chrono;
  const i18n::Lang& ui = i18n::UI();
  model::Document d;
  d.Kind = model::Kind::Invoice;
  d.Number = "RE-2026-0815";
  d.TypeCode = "380";
  // Dated on the local day of now, so the preview shows today's folders.
  d.IssueDate = model::Date::FromYMD(year_month_day(floor<days>(now.Time + seconds(now.Offset))), now.Offset);
  d.Seller.Name = ui.S(MsgKey("Muster GmbH"));
  d.Buyer.Name = ui.S(MsgKey("Beispiel AG"));
  return d;
}

std::string sampleSource() {
  const char* home = std::getenv("HOME");
  std::string dir;
  if (home != nullptr && *home != '\0') {
    dir = std::string(home) + "/Downloads";
  } else {
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec).string();
    if (ec || dir.empty()) dir = "/tmp";
  }
  return join(dir, "rechnung.xml");
}

// Creates folder with all its parents and returns those that were missing beforehand, deepest
// first. With "/a" present, "/a/b/c" gives "/a/b/c" and "/a/b". RemoveIfEmpty needs this order.
Result<std::vector<std::string>> MkdirTracked(const std::string& folder) {
  const std::string clean = CleanPath(folder);
  std::vector<std::string> made;
  std::string p = clean;
  while (true) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    // Only "does not exist" continues the walk upwards; a failure such as a denied access ends the
    // call before anything is created.
    if (errno != ENOENT) return Fail(SysError("stat", p, errno));
    made.push_back(p);
    std::string parent = FolderOf(p);
    // Ends the walk at the root, at the working folder, or where a path is its own parent;
    // otherwise the loop might not stop.
    if (parent == p || parent == "." || parent == "/") break;
    p = parent;
  }
  if (auto m = MakeDirs(clean, 0777); !m) return Fail(m.error());
  return made;
}

// Removes the folders that hold nothing, in the order given. Deepest first matters: "/a/b" is
// empty only once "/a/b/c" is gone. Folders that can't be opened are passed over, and a failed
// removal is ignored.
void RemoveIfEmpty(const std::vector<std::string>& folders) {
  for (const std::string& f : folders) {
    DIR* d = ::opendir(f.c_str());
    if (d == nullptr) continue;
    bool empty = true;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      // Every folder lists itself and its parent, so these two entries don't count as content.
      if (n != "." && n != "..") {
        empty = false;
        break;
      }
    }
    ::closedir(d);
    if (empty) ::rmdir(f.c_str());
  }
}

}  // namespace blv::app

namespace blv::app {

Result<std::pair<std::string, std::string>> Core::PDFTarget(const std::string& id) {
  auto e = get(id);
  if (!e) return Fail(e.error());
  auto [folder, name] = TargetFor(*e->doc, e->path, Now(), Settings->Get());
  return std::pair{folder, draftName(*e, name)};
}

// Shows where a PDF would go under settings that are still being edited. The draft is a copy, so
// normalizing it leaves the caller's settings alone. An id that is not open is no error: the
// sample document takes its place.
std::string Core::PreviewTarget(const std::string& id, settings::Settings draft, const std::string& source) {
  draft.Normalize();
  // Read once, so the sample's date and the target can't fall on different sides of midnight.
  const render::ZonedTime now = Now();
  std::pair<std::string, std::string> target;
  if (auto e = get(id)) {
    target = TargetFor(*e->doc, e->path, now, draft);
  } else {
    // A folder source stands for the files in it.
    std::string at = source.empty() ? sampleSource() : source;
    std::error_code ec;
    // The error code form doesn't throw; a source that is missing or can't be read is treated as a
    // file path.
    if (!source.empty() && std::filesystem::is_directory(source, ec)) at = join(source, "rechnung.xml");
    target = TargetFor(sampleDoc(now), at, now, draft);
  }
  return join(target.first, target.second);
}

}  // namespace blv::app
