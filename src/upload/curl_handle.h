// libcurl handles for the FTP and WebDAV targets: ownership, a stop request that ends a running
// transfer, and errors from a failed transfer.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <stop_token>
#include <string>

#include "base/error.h"

namespace blv::upload::internal {

struct CurlFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlFree>;
using SlistPtr = std::unique_ptr<curl_slist, CurlFree>;

// A new easy handle (libcurl's global set-up done once per process first); null when out of memory.
CurlPtr NewCurl();

// One transfer's companions: the error buffer and the stop request checked by the progress
// callback. Install before perform; the object must outlive the transfer.
struct Transfer {
  char errbuf[CURL_ERROR_SIZE] = {};
  std::stop_token stop;
  void Install(CURL* h);
  // The error of a failed perform: "Vorgang abgebrochen" when stopped, else libcurl's text.
  Error Failure(CURLcode rc) const;
};

// The bytes of an upload, handed to libcurl by ReadBytes (CURLOPT_READFUNCTION) with the object
// as CURLOPT_READDATA.
struct ByteSource {
  std::string_view bytes;
  size_t at = 0;
};
size_t ReadBytes(char* buf, size_t size, size_t n, void* source);

// A path segment percent-encoded: letters, digits and "-_.~$&+:=@" stay, every other byte
// becomes "%XX" with upper-case hexadecimal digits.
std::string EscapeSegment(std::string_view s);
// Every "/"-separated segment of path escaped, joined with "/".
std::string EscapePath(std::string_view path);

}  // namespace blv::upload::internal
