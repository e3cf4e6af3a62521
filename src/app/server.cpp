/*
 * Answers a request in two steps: the target is cut into decoded segments, then the document
 * routes are tried, and what they don't claim is looked up among the page's own files. Document
 * routes call the matching function of the source and turn its error into a plain-text 404 or 500.
 * Handlers keep no state between requests beyond the two function sets captured when they are
 * built. Bodies are shared strings, so a large attachment or PDF passes through without a copy.
 */
#include "app/server.h"

#include <utility>
#include <vector>

#include "app/filenames.h"
#include "base/html.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "render/labels.h"

namespace blv::app {

namespace internal {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::shared_ptr<const std::string> shared(std::string s) {
  return std::make_shared<const std::string>(std::move(s));
}

// A plain-text answer: the text and a line end, never cached by type sniffing.
WebResponse textAnswer(int status, const std::string& text) {
  return {status,
          {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
          shared(text + "\n")};
}

// The answer to a failed core call: 404 for a missing document or item, else 500 with the text.
WebResponse httpError(const Error& e) {
  // Both the comparison and the text are evaluated per request, so the answer follows the language
  // set at that moment.
  if (e.Is(i18n::ErrNotFound())) return textAnswer(404, i18n::T("nicht gefunden"));
  return textAnswer(500, e.Message());
}

// A document answer: its type, never stored, never sniffed.
WebResponse documentAnswer(std::string type, std::shared_ptr<const std::string> body,
                           Headers extra = {}) {
  WebResponse r{200,
                {{"Content-Type", std::move(type)},
                 {"Cache-Control", "no-store"},
                 {"X-Content-Type-Options", "nosniff"}},
                std::move(body)};
  // Extra headers go behind the three fixed ones, so an attachment's Content-Disposition is the
  // last header.
  for (auto& h : extra) r.Headers.push_back(std::move(h));
  return r;
}

constexpr const char* kHTML = "text/html; charset=utf-8";

WebResponse attachmentAnswer(const DocumentSource& src, const std::string& id,
                             const std::string& key) {
  auto att = src.Attachment(id, key);
  if (!att) return httpError(att.error());
  const model::Attachment& a = **att;
  std::string mime = render::MimeOf(a);
  // The preview kind is decided first: only a known image or PDF type becomes a header.
  if (!a.Data || a.Data->empty() || render::PreviewKind(mime).empty()) {
    // Missing and empty data get the same 415 as an unsupported type. Without this check,
    // dereferencing a.Data below would be undefined for an attachment without data.
    return textAnswer(415, i18n::T("keine Vorschau für diesen Dateityp"));
  }
  // Aliasing pointer: it points at the data but shares ownership of the whole attachment, so the
  // bytes outlive a closing of the document while the answer is in use.
  std::shared_ptr<const std::string> bytes(*att, &*a.Data);
  // Percent-escaping keeps the name inside its parameter: a space becomes %20 and a semicolon %3B.
  return documentAnswer(
      std::move(mime), std::move(bytes),
      {{"Content-Disposition", "inline; filename*=UTF-8''" + EscapePathSegment(AttachmentName(a))}});
}

// One of the document routes, or nullopt when the segments name none.
std::optional<WebResponse> documentRoute(const DocumentSource& src,
                                         const std::vector<std::string>& seg) {
  // The segment count is part of the match: "/doc/d1/x" has three and falls through to the static
  // route, while "/doc/" has an empty second segment and asks for the page of id "".
  if (seg.size() == 2 && seg[0] == "doc") {
    auto page = src.Page(seg[1]);
    if (!page) return httpError(page.error());
    return documentAnswer(kHTML, shared(std::move(*page)));
  }
  if (seg.size() == 3 && seg[0] == "att") return attachmentAnswer(src, seg[1], seg[2]);
  if (seg.size() == 2 && seg[0] == "src") {
    auto pdf = src.SourcePDF(seg[1]);
    if (!pdf) return httpError(pdf.error());
    return documentAnswer("application/pdf", std::move(*pdf));
  }
  if (seg.size() == 2 && seg[0] == "xml") {
    auto page = src.SourcePage(seg[1]);
    if (!page) return httpError(page.error());
    // Two levels of result: an error was handled above, and a successful call without a value
    // means the document has no XML source.
    if (!*page) return textAnswer(404, i18n::T("kein XML-Quelltext vorhanden"));
    return documentAnswer(kHTML, shared(std::move(**page)));
  }
  if (seg.size() == 3 && seg[0] == "cmp") {
    auto report = src.Comparison(seg[1], seg[2]);
    if (!report) return httpError(report.error());
    return documentAnswer(kHTML, shared(std::move(*report)));
  }
  return std::nullopt;
}

// A file of the page: only names files holds; "/" and a trailing "/" mean that folder's
// "index.html"; nothing else (no listing).
WebResponse staticRoute(const PageFiles& files, const std::optional<std::vector<std::string>>& seg) {
  // Gives hits and misses alike a no-cache header, so a file that was missing once is asked for
  // again.
  auto answer = [](WebResponse r) {
    r.Headers.emplace_back("Cache-Control", "no-cache");
    return r;
  };
  auto missing = [&] { return answer(textAnswer(404, i18n::T("nicht gefunden"))); };
  if (!seg) return missing();
  std::string path;
  for (const std::string& s : *seg) {
    if (s == "..") return missing();  // never above the page's folder
    path += "/" + s;
  }
  // Decided from the segments, before cleaning the path can drop a trailing "/" or ".". For
  // "/hilfe/" the last segment is empty, so the name becomes "hilfe/index.html".
  bool folder = seg->empty() || seg->back().empty() || seg->back() == ".";
  std::string name = CleanPath(path.empty() ? "/" : path);
  if (folder) name += name.ends_with('/') ? "index.html" : "/index.html";
  name.erase(0, 1);  // CleanPath keeps the leading "/" of an absolute path
  // An empty PageFiles is allowed and acts like a folder without files.
  auto data = files ? files(name) : std::nullopt;
  if (!data) return missing();
  return answer({200, {{"Content-Type", ContentType(name)}}, shared(std::string(*data))});
}

}  // namespace

std::optional<std::vector<std::string>> Segments(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (!path.starts_with('/')) return std::nullopt;
  path.remove_prefix(1);
  std::vector<std::string> out;
  // A bare "/" gives an empty list, not a list with one empty segment.
  if (path.empty()) return out;
  while (true) {
    std::size_t slash = path.find('/');
    // Decoding comes after the split, so "a%2Fb" stays one segment "a/b" instead of becoming two.
    auto decoded = UnescapeHex(path.substr(0, slash), '%');
    if (!decoded) return std::nullopt;
    out.push_back(std::move(*decoded));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string ContentType(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
  };
  // Lower-cased first, because the table holds lower-case extensions only: "app.CSS" is still
  // text/css.
  std::string ext = AsciiLower(Extension(name));
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return std::string(type);
  }
  return "application/octet-stream";
}

// The returned handler owns both function sets. Methods are checked before the target is parsed,
// and document routes come before page files, so a page file at "doc/d1" could not be reached.
WebHandler Serve(DocumentSource src, PageFiles files) {
  return [src = std::move(src), files = std::move(files)](const WebRequest& req) {
    if (req.Method != "GET" && req.Method != "HEAD") {
      WebResponse r = textAnswer(405, "Method Not Allowed");
      r.Headers.emplace_back("Allow", "GET, HEAD");
      return r;
    }
    auto seg = Segments(req.Target);
    std::optional<WebResponse> r;
    if (seg) r = documentRoute(src, *seg);
    // Also takes a target that could not be split: seg is then nullopt and the static route
    // answers 404.
    if (!r) r = staticRoute(files, seg);
    // HEAD runs the full GET path to get the same status and headers, then swaps in an empty
    // string, so Body is still not null.
    if (req.Method == "HEAD") r->Body = shared({});
    return std::move(*r);
  };
}

}  // namespace internal

}  // namespace blv::app
