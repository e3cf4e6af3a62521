/*
 * Serve loops over framed messages: Read takes the four-byte length and the body, Handle turns the
 * text into a Response, and Write frames the encoded reply. "ping" is answered from the Host's own
 * fields. For "open", save cleans each name, checks its type, decodes the data and stores it
 * through writeUnique before Launch gets the paths. A failure inside a message becomes the reply's
 * error text and the loop goes on, while a failure of Read or Write ends Serve.
 */
#include "nativehost/host.h"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <ctime>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/json_decode.h"
#include "base/place_unique.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "nativehost/sidefile.h"

namespace blv::nativehost {

// The mail client writes the length in native byte order; every target we build is little-endian.
static_assert(std::endian::native == std::endian::little, "the length prefix is read as little-endian");

namespace {

Error osError(std::string_view op, int err) {
  return Error(std::string(op) + ": " + std::generic_category().message(err), std::error_code(err, std::generic_category()));
}

// Reads up to want bytes into out (appending); fewer only at the end of the input.
Result<std::size_t> readFull(int fd, std::string& out, std::size_t want) {
  std::size_t got = 0;
  char buf[65536];
  while (got < want) {
    // Capping at want keeps bytes of the next message in the descriptor. For want = 100000 the
    // first read asks for 65536 bytes and, if that is filled, the second for 34464.
    std::size_t chunk = std::min(want - got, sizeof buf);
    ssize_t n = ::read(fd, buf, chunk);
    if (n < 0) {
      // A signal interrupted the call before any byte arrived, so the same read is tried again.
      if (errno == EINTR) continue;
      return Fail(osError("read", errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// write may take only part of the data, so the loop drops what was taken and goes on with the rest
// until the view is empty.
Result<void> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(osError("write", errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Declared ahead because decodeRequest calls it inside its try block, which turns the JSON
// library's exceptions into an ordinary error.
Result<Request> readRequest(const nlohmann::ordered_json& j);

Result<Request> decodeRequest(std::string_view message) {
  auto parsed = ParseJSON(message);
  if (!parsed) return Fail(parsed.error());
  try {
    return readRequest(*parsed);
  } catch (const nlohmann::json::exception& e) {
    return Fail(JSONReadError(e));
  }
}

Result<Request> readRequest(const nlohmann::ordered_json& j) {
  if (!j.is_object()) return Fail(i18n::MakeError("kein JSON-Objekt"));
  Request r;
  // Problems with members are gathered in d rather than returned at once. The nested decoders hand
  // theirs over through Absorb, and Err is asked once at the end, so a new nested decoder needs
  // its own Absorb call.
  JSONDecoder d(j, "");
  d.Text("action", r.Action);
  if (const auto* files = d.Member("files")) {
    if (!files->is_array()) {
      d.Mismatch("files");
    } else {
      for (const auto& f : *files) {
        File file;
        JSONDecoder fd(f, d.PathOf("files"));
        fd.Text("name", file.Name).Text("data", file.Data);
        d.Absorb(fd);
        r.Files.push_back(std::move(file));
      }
    }
  }
  if (const auto* src = d.Member("source")) {
    JSONDecoder sd(*src, d.PathOf("source"));
    sd.Text("from", r.Source.From).Text("subject", r.Source.Subject).Text("date", r.Source.Date);
    d.Absorb(sd);
  }
  if (auto err = d.Err()) return Fail(*err);
  return r;
}

std::string localDay(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  // "2025-06-02" takes 10 characters and the terminating zero, so 16 bytes are enough.
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool printable(UChar32 c) {
  // The blank has a separator category, which the mask leaves out. It is let through by hand,
  // while other separators such as the no-break space fail the test.
  if (c == ' ') return true;
  uint32_t mask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(c) & mask) != 0;
}

std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  // CutRunes yields the first character of the rest, and its byte length moves i on. The minimum
  // of 1 keeps the loop moving should the cut come back empty.
  for (std::size_t i = 0; i < s.size(); ++n) i += std::max<std::size_t>(1, CutRunes(s.substr(i), 1).size());
  return n;
}

}  // namespace

std::string Encode(const Response& r) {
  nlohmann::ordered_json j;
  // ordered_json keeps the order of insertion, so the order of these assignments is the order in
  // the reply.
  j["ok"] = r.OK;
  if (!r.Error.empty()) j["error"] = r.Error;
  if (!r.Version.empty()) j["version"] = r.Version;
  j["app"] = r.App;
  if (!r.Files.empty()) j["files"] = r.Files;
  if (!r.Inbox.empty()) j["inbox"] = r.Inbox;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::optional<std::string>> Read(int fd) {
  std::string head;
  auto got = readFull(fd, head, 4);
  if (!got) return Fail(got.error());
  // An empty optional means the input has ended. Serve relies on the difference from a zero
  // length, which yields an engaged optional with an empty string and still gets an answer.
  if (*got < 4) return std::optional<std::string>();
  // Without the step through unsigned char, a byte such as 0xFF could be sign-extended and set all
  // the higher bits of the length.
  const auto b = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(head[i])); };
  // The lowest byte comes first: 2C 01 00 00 gives 0x2C + 0x100 = 300.
  const uint32_t n = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
  if (n > kMaxRequest) return Fail(i18n::Errorf("Nachricht zu groß (%d Byte)", {static_cast<int64_t>(n)}));
  // The buffer grows as bytes arrive, so a length alone reserves nothing.
  std::string body;
  got = readFull(fd, body, n);
  if (!got) return Fail(got.error());
  if (*got < n) return std::optional<std::string>();
  return std::optional<std::string>(std::move(body));
}

Result<void> Write(int fd, const Response& r) {
  std::string body = Encode(r);
  // Checked before the first byte goes out, so a refused reply leaves no partial frame. It also
  // ensures that the size fits the 32-bit length below.
  if (body.size() > kMaxReply) return Fail(i18n::MakeError("Antwort zu groß"));
  const auto n = static_cast<uint32_t>(body.size());
  std::string frame{static_cast<char>(n & 0xff), static_cast<char>(n >> 8 & 0xff), static_cast<char>(n >> 16 & 0xff),
                    static_cast<char>(n >> 24 & 0xff)};
  frame += body;
  return writeAll(fd, frame);
}

Result<void> Host::Serve(int in, int out) const {
  for (;;) {
    auto msg = Read(in);
    if (!msg) {
      Response r;
      r.Error = msg.error().Message();
      (void)Write(out, r);
      // After a length that is too large the body is still unread, so the next four bytes would
      // not be a length. The loop therefore cannot go on, even when the error reply was written.
      return Fail(msg.error());
    }
    if (!*msg) return {};
    if (auto w = Write(out, Handle(**msg)); !w) return w;
  }
}

Response Host::Handle(std::string_view message) const {
  Response r;
  try {
    auto req = decodeRequest(message);
    if (!req) {
      r.Error = i18n::T("ungültige Nachricht: %v", {req.error()});
      return r;
    }
    const std::string app = AppPath ? AppPath() : std::string();
    const bool found = !app.empty();
    if (req->Action == "open") {
      // Set before saving, so that a reply about a failed save still tells whether the program was
      // found.
      r.App = found;
      auto saved = save(req->Files, req->Source);
      if (!saved) {
        r.Error = saved.error().Message();
        return r;
      }
      // The paths are reported even when the program is missing or does not start, since the files
      // are on disk by then. OK stays false in both cases.
      r.Files = *saved;
      if (found) {
        // An empty Launch counts as a successful start.
        auto started = Launch ? Launch(app, *saved) : Result<void>();
        if (!started) {
          r.Error = i18n::T("Belvaro ließ sich nicht starten: %v", {started.error()});
        } else {
          r.OK = true;
        }
      } else {
        // front() is valid here because save fails on an empty list and otherwise returns one path
        // per file.
        r.Error = i18n::T("Belvaro wurde nicht gefunden. Die Anhänge liegen in %s", {FolderOf(saved->front())});
      }
    } else if (req->Action == "ping") {
      r.OK = true;
      r.Version = Version;
      r.App = found;
      r.Inbox = Inbox;
    } else {
      r.Error = i18n::T("unbekannter Auftrag: %s", {req->Action});
    }
  } catch (const std::exception& e) {
    // Nothing above throws by design; a bad_alloc of a huge request still gets an answer.
    r = Response{};
    r.Error = i18n::T("ungültige Nachricht: %v", {std::string(e.what())});
  }
  return r;
}

Result<std::vector<std::string>> Host::save(const std::vector<File>& files, const Source& src) const {
  if (files.empty()) return Fail(i18n::MakeError("keine Dateien übertragen"));
  // Both count checks come before MakeDirs, so a refused count creates no folder.
  if (files.size() > kMaxFiles) {
    return Fail(i18n::Errorf("höchstens %d Dateien je Übertragung", {static_cast<int64_t>(kMaxFiles)}));
  }
  const std::string day = Inbox + "/" + localDay(Now ? Now() : std::chrono::system_clock::now());
  // One day folder serves the whole request, since the clock is read once, even if midnight passes
  // during the loop.
  if (auto made = MakeDirs(day, 0700); !made) return Fail(made.error());
  std::vector<std::string> saved;
  for (const File& f : files) {
    const std::string name = SafeName(f.Name);
    // The cleaned name is tested, not the transmitted one, because trimming and cutting can change
    // the extension. The message quotes the name as the sender knows it.
    if (!internal::allowed(name)) return Fail(i18n::Errorf("%s: Dateityp wird nicht unterstützt", {f.Name}));
    Base64Decoded data = DecodeBase64(f.Data, Base64Mode::AllOrNothing);
    if (!data.ok) return Fail(Error(f.Name + ": " + Base64Error(data).Message()));
    if (data.data.size() > kMaxFileSize) return Fail(i18n::Errorf("%s: Datei zu groß", {f.Name}));
    // Two files named "a.pdf" in one request do not collide: the second is stored under the next
    // free number. The returned path, not name, is therefore what the side file and the launch
    // must use.
    auto path = internal::writeUnique(day, name, data.data);
    if (!path) return Fail(path.error());
    (void)WriteMailOrigin(*path, {src.From, src.Subject, src.Date});
    saved.push_back(std::move(*path));
  }
  return saved;
}

// The steps build on each other: path, characters, trimming, device names, then lengths. The "_"
// for a device name is added before the length limits so that it is counted.
std::string SafeName(std::string_view transmitted) {
  if (auto sep = transmitted.find_last_of("/\\"); sep != std::string_view::npos) transmitted.remove_prefix(sep + 1);
  const std::string valid = ToValidUTF8(transmitted);
  std::string name;
  for (int32_t i = 0, n = static_cast<int32_t>(valid.size()); i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(valid.data(), i, n, c);
    if (c < 0) c = 0xFFFD;
    // The test for c < 0x80 must come before the cast to char: U+013A would otherwise be cut to
    // 0x3A and be taken for a colon.
    if (c < 0x20 || c == 0x7F || (c < 0x80 && std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)) {
      name += '_';
    } else if (printable(c)) {
      name.append(valid, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
  }
  const auto trim = name.find_first_not_of(" .");
  // Reached for an empty name, for one of blanks and dots only, and for a path that ends in a
  // separator.
  if (trim == std::string::npos) return "Anhang";
  name = name.substr(trim, name.find_last_not_of(" .") - trim + 1);

  std::string_view ext = Extension(name);
  // The whole stem is compared, so "CON.xml" becomes "_CON.xml" while "CONSOLE.xml" stays.
  const std::string stem = AsciiUpper(std::string_view(name).substr(0, name.size() - ext.size()));
  static constexpr std::array<std::string_view, 11> kDevices = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                                                "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
  if (std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end()) name = "_" + name;

  // At most kMaxNameChars characters, then at most kMaxNameBytes bytes, the extension kept; an
  // extension that alone is too long is cut with the name.
  ext = Extension(name);
  // "a" 200 times with ".pdf" has 204 characters: 120 - 4 = 116 are kept in front of the
  // extension.
  if (const std::size_t extChars = runeCount(ext); runeCount(name) > kMaxNameChars) {
    if (extChars < kMaxNameChars) {
      name = std::string(CutRunes(name, kMaxNameChars - extChars)) + std::string(ext);
    } else {
      name = std::string(CutRunes(name, kMaxNameChars));
    }
  }
  // ext is a view into name, and the assignments above may have replaced that text, so it is taken
  // again before use.
  ext = Extension(name);
  if (name.size() > kMaxNameBytes) {
    if (ext.size() < kMaxNameBytes) {
      // 116 four-byte characters with ".pdf" are 468 bytes. 239 - 4 leaves 235, which holds 58
      // whole characters, so the result has 236 bytes.
      name = std::string(CutUTF8(name, kMaxNameBytes - ext.size())) + std::string(ext);
    } else {
      name = std::string(CutUTF8(name, kMaxNameBytes));
    }
  }
  return name;
}

namespace internal {

bool allowed(std::string_view name) {
  const std::string ext = AsciiLower(Extension(name));
  return ext == ".xml" || ext == ".pdf" || ext == ".zip";
}

Result<std::string> writeUnique(const std::string& folder, const std::string& name, std::string_view data) {
  const std::string_view ext = Extension(name);
  const std::string_view stem = std::string_view(name).substr(0, name.size() - ext.size());
  // Written and synced once under a temporary name, then placed under the first free name
  // without ever replacing or following what is there; a failure leaves nothing behind.
  auto staged = StagedFile::Write(folder, data, ".blv-*.tmp", 0600);
  if (!staged) return Fail(staged.error());
  // Number 1 stands for the plain name; for "a.pdf", 2 gives "a (2).pdf". The stem and ext views
  // point into name, which outlives the call.
  auto placed = PlaceFirstFree(*staged, 999, [&](int n) {
    return folder + "/" + (n == 1 ? name : std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext));
  });
  // Only the "exists" error means that the numbers ran out. Other errors pass through unchanged
  // with their own text.
  if (!placed && placed.error().Code() == std::errc::file_exists) return Fail(i18n::MakeError("zu viele gleichnamige Dateien"));
  return placed;
}

}  // namespace internal

}  // namespace blv::nativehost
