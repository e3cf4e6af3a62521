// The request and answer of a page or document address, shared by the document server and the
// transports that carry it (the window's custom scheme, the loopback test host).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace blv {

struct WebRequest {
  std::string Method;  // "GET", "HEAD", ...
  std::string Target;  // the raw target as sent: percent-encoded path, optional "?query"
};

struct WebResponse {
  int Status = 200;
  // In order; "Content-Type" is always among them.
  std::vector<std::pair<std::string, std::string>> Headers;
  // Shared and immutable, so large bodies (attachments, source PDFs) are not copied per request.
  std::shared_ptr<const std::string> Body;
};

// Answers one request; callable on any thread.
using WebHandler = std::function<WebResponse(const WebRequest&)>;

}  // namespace blv
