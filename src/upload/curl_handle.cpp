/*
 * Connects libcurl to stop tokens, error texts and upload data, and percent-encodes paths.
 * Transfer::Install hangs a Transfer on a handle, and libcurl then calls OnProgress while it
 * works. A nonzero return from there aborts the transfer, which Failure reports as a cancellation.
 */
#include "upload/curl_handle.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "upload/dial.h"

namespace blv::upload::internal {
namespace {

int OnProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(p)->stop.stop_requested() ? 1 : 0;
}

}  // namespace

CurlPtr NewCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return CurlPtr(curl_easy_init());
}

void Transfer::Install(CURL* h) {
  errbuf[0] = 0;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  // Keeps libcurl from using signals for timeouts, which is unsuitable with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
}

Error Transfer::Failure(CURLcode rc) const {
  if (rc == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) return Cancelled();
  return Error(errbuf[0] != 0 ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
}

// At the end of the bytes k is 0, which tells libcurl that the upload is complete.
size_t ReadBytes(char* buf, size_t size, size_t n, void* source) {
  auto* s = static_cast<ByteSource*>(source);
  size_t k = std::min(size * n, s->bytes.size() - s->at);
  std::memcpy(buf, s->bytes.data() + s->at, k);
  s->at += k;
  return k;
}

// Works byte by byte, so a space becomes "%20" and a UTF-8 "ü" becomes "%C3%BC".
std::string EscapeSegment(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.~$&+:=@").find(char(c)) != std::string_view::npos) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Empty segments survive: "a//b" stays "a//b".
std::string EscapePath(std::string_view path) {
  std::string out;
  size_t i = 0;
  while (true) {
    size_t j = path.find('/', i);
    out += EscapeSegment(path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    out += '/';
    i = j + 1;
  }
  return out;
}

}  // namespace blv::upload::internal
