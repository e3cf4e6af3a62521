// WebDAV target over HTTPS: MKCOL per folder level, HEAD for existence, PUT for files. Requests
// go through the proxy that the proxy choice names; Basic authentication only ever travels over
// TLS (through a proxy inside the CONNECT tunnel).
#include <cstring>

#include "base/text.h"
#include "i18n/i18n.h"
#include "netx/proxy.h"
#include "upload/curl_handle.h"
#include "upload/dial.h"

namespace blv::upload::internal {
namespace {

// Limit in bytes for an answer's body. The content is not used; reading a short one to its end
// lets curl reuse the connection.
constexpr size_t kBodyKept = 65536;

// What the two callbacks below collect during one request. Request creates a new one each time, so
// nothing carries over.
struct Answer {
  std::string statusLine;  // "403 Forbidden"
  size_t body = 0;
  bool cut = false;
};

// Fills in the reason when the server sends none; "" for codes not listed, which are then shown as
// the bare number.
const char* StandardReason(long code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 207: return "Multi-Status";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 423: return "Locked";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "";
  }
}

// Keeps the code and reason of the last status line (after a CONNECT or a 100 Continue).
size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  // curl calls this once per header line, and each new status line overwrites the one before: a
  // proxy's "200 Connection established" gives way to the server's "201 Created".
  auto* a = static_cast<Answer*>(p);
  std::string line(data, size * n);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    size_t sp = line.find(' ');
    std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    // Just the code without a reason: "HTTP/1.1 403" leaves "403", which becomes "403 Forbidden".
    if (rest.size() == 3) {
      const char* reason = StandardReason(std::strtol(rest.c_str(), nullptr, 10));
      if (*reason != 0) rest += std::string(" ") + reason;
    }
    a->statusLine = rest;
  }
  return size * n;
}

// Reads and drops the answer's body, at most kBodyKept bytes, then ends the transfer.
size_t OnBody(char*, size_t size, size_t n, void* p) {
  auto* a = static_cast<Answer*>(p);
  a->body += size * n;
  if (a->body > kBodyKept) {
    // Returning 0 makes curl stop with CURLE_WRITE_ERROR; the flag lets Request tell this intended
    // end from a real failure.
    a->cut = true;
    return 0;
  }
  return size * n;
}

// Works on one lazily created curl handle. The methods build the address, and Request sends it and
// reports the status, which each method judges by its own rules.
class DavConn : public Conn {
 public:
  DavConn(std::string base, std::string dir, std::string user, std::string pass, bool insecure)
      : base_(std::move(base)), dir_(std::move(dir)), user_(std::move(user)), pass_(std::move(pass)),
        insecure_(insecure) {}

  // Dropping the handle closes its connections. A later request would simply create a new one.
  Result<void> Close() override {
    h_.reset();
    return {};
  }

  Result<bool> Exists(std::stop_token stop, const std::string& rel) override {
    long code = 0;
    std::string status;
    if (auto r = Request(stop, "HEAD", Address(rel, false), nullptr, code, status); !r) return Fail(r.error());
    // Only 404 means that the name is free. A redirect such as 301 is an error here, just like a
    // 500.
    if (code == 404) return false;
    if (code >= 200 && code < 300) return true;
    return Fail(i18n::Errorf("Prüfen von %s: %s", {CleanDir(rel), status}));
  }

  // MKCOL creates a single level and needs its parent, so the walk goes from the top and includes
  // the base folder: dir_ "in" with rel "2025/01" requests "in/", "in/2025/" and "in/2025/01/".
  Result<void> MkdirAll(std::stop_token stop, const std::string& rel) override {
    const std::string all = Join(rel);
    std::string cur;
    size_t i = 0;
    while (i < all.size()) {
      size_t j = all.find('/', i);
      if (j == std::string::npos) j = all.size();
      cur += (cur.empty() ? "" : "/") + all.substr(i, j - i);
      i = j + 1;
      long code = 0;
      std::string status;
      if (auto r = Request(stop, "MKCOL", base_ + EscapePath(cur) + "/", nullptr, code, status); !r) return r;
      // 405 is the answer to MKCOL for an address that already exists, so the walk goes on to the
      // next level.
      if (code == 405 || (code >= 200 && code < 300)) continue;
      return Fail(i18n::Errorf("Ordner %s anlegen: %s", {cur, status}));
    }
    return {};
  }

  Result<void> Put(std::stop_token stop, const std::string& rel, std::string_view bytes) override {
    long code = 0;
    std::string status;
    // The address of bytes is passed even when it is empty, so an empty file is still sent as an
    // upload; a null pointer would mean a request without a body.
    if (auto r = Request(stop, "PUT", Address(rel, false), &bytes, code, status); !r) return r;
    if (code >= 200 && code < 300) return {};
    return Fail(i18n::Errorf("Hochladen von %s: %s", {CleanDir(rel), status}));
  }

 private:
  // dir + "/" + the cleaned path, without "/" at either end.
  std::string Join(const std::string& rel) const {
    std::string c = CleanDir(rel);
    std::string p = dir_.empty() ? c : c.empty() ? dir_ : dir_ + "/" + c;
    return p;
  }

  std::string Address(const std::string& rel, bool folder) const {
    // Only the joined part is escaped: base_ comes from the address in its URL form and already
    // ends with "/".
    return base_ + EscapePath(Join(rel)) + (folder ? "/" : "");
  }

  // One request; code and status receive the answer's status. 401 and 403 fail with the access
  // message; other statuses are for the caller.
  Result<void> Request(std::stop_token stop, const char* method, const std::string& url,
                       const std::string_view* body, long& code, std::string& status) {
    if (!h_) {
      h_ = NewCurl();
      if (!h_) return Fail(Error("out of memory"));
    }
    CURL* h = h_.get();
    // Clears the options of the previous request, such as NOBODY from a HEAD, which would
    // otherwise spoil the next PUT. Everything therefore has to be set again below.
    curl_easy_reset(h);  // keeps open connections
    Transfer t{.stop = stop};
    t.Install(h);
    Answer a;
    ByteSource src;
    // The empty value removes curl's "Expect: 100-continue" header, so an upload does not wait for
    // an interim answer. The list has to live until the transfer is over, as do t, a and src,
    // because curl keeps only pointers to them.
    SlistPtr headers(curl_slist_append(nullptr, "Expect:"));
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    if (auto r = netx::Transport(h, url); !r) return r;
    if (insecure_) {
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &a);
    if (!user_.empty()) {
      curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
      curl_easy_setopt(h, CURLOPT_USERNAME, user_.c_str());
      curl_easy_setopt(h, CURLOPT_PASSWORD, pass_.c_str());
    }
    if (std::strcmp(method, "HEAD") == 0) {
      // Tells curl not to expect a body. Setting just the method name would leave it waiting for
      // the length announced in the headers.
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (body != nullptr) {
      src.bytes = *body;
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadBytes);
      curl_easy_setopt(h, CURLOPT_READDATA, &src);
      // With the size known, curl sends a Content-Length instead of a chunked body.
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(body->size()));
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
    }
    CURLcode rc = curl_easy_perform(h);
    // A body cut off by OnBody still counts as an answer, since the status had arrived before it.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && a.cut)) return Fail(t.Failure(rc));
    // A status such as 404 is no curl error, so the method returns success and leaves the
    // judgement to the caller.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    status = a.statusLine;
    if (code == 401 || code == 403)
      return Fail(i18n::Errorf("Zugriff verweigert (%s) – Benutzer/Kennwort prüfen", {status}));
    return {};
  }

  std::string base_;  // scheme://authority/path/ of the WebDAV address
  std::string dir_;
  std::string user_, pass_;
  bool insecure_ = false;
  CurlPtr h_;
};

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Returns "" for a part that the address lacks, such as the port. curl allocates the text, so it
// is copied and released here.
std::string UrlPart(CURLU* u, CURLUPart what) {
  char* p = nullptr;
  if (curl_url_get(u, what, &p, 0) != CURLUE_OK || p == nullptr) return "";
  std::string s(p);
  curl_free(p);
  return s;
}

}  // namespace

// Only checks and takes apart the address; nothing is sent. A wrong password or an unreachable
// server therefore shows up in the first request of the connection.
Result<std::unique_ptr<Conn>> DialWebDAV(const std::string& password, const Profile& p) {
  auto refuse = [] {
    return Fail(i18n::Errorf("WebDAV-Adresse muss mit https:// beginnen, z. B. %s",
                             {std::string("https://cloud.example.com/remote.php/dav/files/name/")}));
  };
  const std::string target(TrimSpace(p.Target));
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  // The flag lets unknown schemes through the parser, so they get the same refusal from the check
  // below. An address without a scheme fails here.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, target.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return refuse();
  std::string scheme = UrlPart(u.get(), CURLUPART_SCHEME);
  std::string host = UrlPart(u.get(), CURLUPART_HOST);
  if (scheme != "https" || host.empty()) return refuse();
  std::string port = UrlPart(u.get(), CURLUPART_PORT);
  std::string path = UrlPart(u.get(), CURLUPART_PATH);
  if (!path.ends_with('/')) path += "/";
  // Rebuilt from host, port and path alone, so a query, fragment or user name in the address is
  // dropped. Host "h", port 8443 and path "/dav" end in "h:8443/dav/".
  std::string base = "https://" + host + (port.empty() ? "" : ":" + port) + path;
  return std::unique_ptr<Conn>(
      std::make_unique<DavConn>(std::move(base), CleanDir(p.BaseDir), p.User, password, p.Insecure));
}

}  // namespace blv::upload::internal
