/*
 * Turns outside text into one file name and finds or claims a free path for an output.
 * SanitizeFileName is the core: it cuts off folders, filters code points, joins words, trims,
 * shortens and last of all looks for device names, each step working on the result of the one
 * before. SanitizeTitle prepares its input, and AttachmentName chooses the input and adds an
 * extension to the result. NumberedPath supplies the candidates that UniquePath just looks at and
 * WriteUnique really claims, so both try the same names in the same order.
 */
#include "app/filenames.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "base/atomic_file.h"
#include "base/place_unique.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "render/labels.h"

namespace blv::app {

namespace {

constexpr std::size_t kMaxNameBytes = 150;
constexpr std::size_t kMaxExtBytes = 10;
// Slash and backslash are not in this set because SanitizeFileName has already cut the text after
// the last one.
constexpr std::string_view kReplaced = "<>:\"|?*";

constexpr std::array<std::string_view, 22> kReserved = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// U+FFFD, the controls (C0, DEL, C1) and the format characters (bidirectional controls among them).
bool dropped(UChar32 c) {
  const int8_t type = u_charType(c);
  return c == 0xFFFD || type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

// s with every code point dropped or replaced as a file name needs; s is valid UTF-8.
std::string filterCodePoints(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (dropped(c)) continue;
    // The c < 128 test must come before the cast: cut to one byte, U+013C would become 0x3C and
    // pass for "<".
    if (c < 128 && kReplaced.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '_';
    } else {
      out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

std::string_view trimRight(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::string_view trimLeft(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  return s;
}

// Takes the name without its extension and ignores case and outer blanks: "nul .txt" (stem "nul ")
// matches NUL, while "CON.tar.gz" (stem "CON.tar") does not.
bool reserved(std::string_view stem) {
  std::string upper = UpperEach(stem);
  std::string_view key = TrimSpace(upper);
  for (std::string_view r : kReserved) {
    if (key == r) return true;
  }
  return false;
}

Error noFreeName(const std::string& path) {
  return i18n::Errorf("kein freier Dateiname für %s", {path});
}

}  // namespace

std::string SanitizeFileName(std::string_view text, std::string_view fallback) {
  if (auto sep = text.find_last_of("/\\"); sep != std::string_view::npos) {
    text.remove_prefix(sep + 1);
  }
  std::string filtered = filterCodePoints(ToValidUTF8(text));
  std::string joined;
  for (std::string_view w : Words(filtered)) {
    if (!joined.empty()) joined += ' ';
    joined.append(w);
  }
  std::string_view s = trimRight(joined, ". ");
  s = trimLeft(s, " ");
  s = trimLeft(s, ".");
  std::string name(s);
  if (name.size() > kMaxNameBytes) {
    std::string_view ext = Extension(name);
    if (ext.size() > kMaxExtBytes) ext = {};
    // The extension's bytes come off the limit first, so with ".pdf" the head gets 146. Both head
    // and ext are views into name, which must not change until the new string is complete.
    std::string_view head = CutUTF8(name, kMaxNameBytes - ext.size());
    name = std::string(trimRight(head, ". ")) + std::string(ext);
  }
  // Looked at after the trimming, which can lay bare a device name: ".con" becomes "con" only once
  // its point is gone.
  std::string_view stem = std::string_view(name).substr(0, name.size() - Extension(name).size());
  if (reserved(stem)) name.insert(0, "_");
  if (name.empty()) return std::string(fallback);
  return name;
}

std::string SanitizeTitle(std::string_view text, std::string_view fallback) {
  std::string t(text);
  for (char& c : t) {
    // Comparing bytes is enough, since no byte of a multi-byte UTF-8 character is below 0x80.
    if (c == '/' || c == '\\') c = '-';
  }
  return SanitizeFileName(t, fallback);
}

std::string NumberedPath(std::string_view path, int n) {
  if (n < 2) return std::string(path);
  std::string_view ext = Extension(path);
  std::string_view stem = path.substr(0, path.size() - ext.size());
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
}

Result<std::string> UniquePath(const std::string& path) {
  for (int n = 1; n <= kMaxUniqueNumber; ++n) {
    std::string candidate = NumberedPath(path, n);
    struct stat st;
    // lstat does not follow links, so a dangling link is taken too. A missing folder also gives
    // ENOENT, and then path itself is returned.
    if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
  }
  return Fail(noFreeName(path));
}

Result<std::string> WriteUnique(const std::string& path, std::string_view data,
                                std::string_view pattern, mode_t mode) {
  // Staged in the target's own folder because neither a rename nor a hard link can cross file
  // systems.
  auto staged = StagedFile::Write(FolderOf(path), data, pattern, mode);
  if (!staged) return Fail(staged.error());
  auto placed = PlaceFirstFree(*staged, kMaxUniqueNumber, [&](int n) { return NumberedPath(path, n); });
  if (!placed && placed.error().Code() == std::errc::file_exists) return Fail(noFreeName(path));
  return placed;
}

std::string AttachmentName(const model::Attachment& a) {
  std::string base = a.Filename;
  // The raw fields decide here: a file name of "..." is not empty, so it ends as "Anhang-" + key
  // and not as the id.
  if (base.empty()) base = a.ID;
  if (base.empty()) base = SanitizeTitle(a.Description, "");
  std::string name = SanitizeFileName(base, "Anhang-" + a.Key);
  if (!Extension(name).empty()) return name;
  return name + extForMime(render::MimeOf(a));
}

std::string extForMime(std::string_view mime) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"text/csv", ".csv"},
      {"text/xml", ".xml"},
      {"application/xml", ".xml"},
      {"text/plain", ".txt"},
      {"image/gif", ".gif"},
      {"image/png", ".png"},
      {"image/jpeg", ".jpg"},
      {"image/tiff", ".tif"},
      {"image/webp", ".webp"},
      {"application/pdf", ".pdf"},
      {"application/vnd.oasis.opendocument.spreadsheet", ".ods"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
  };
  // The whole text must match, so "image/png; name=x.png" ends as ".bin".
  std::string key = AsciiLower(mime);
  for (const auto& [type, ext] : kTable) {
    if (key == type) return std::string(ext);
  }
  return ".bin";
}

}  // namespace blv::app
