// Test-only: document pages that carry a given text as markup where they would carry it escaped, as
// if escaping had missed it, so that a test can show what the frames' content policy does with it.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "base/html.h"
#include "base/web.h"

namespace blv::belvaro {

// pages, with every escaped occurrence of raw in the document pages (/doc/...) put back as raw;
// pages itself for an empty raw.
inline WebHandler UnescapedIn(WebHandler pages, std::string raw) {
  if (raw.empty()) return pages;
  std::string escaped = EscapeHTML(raw);
  return [pages = std::move(pages), raw = std::move(raw), escaped = std::move(escaped)](const WebRequest& req) {
    WebResponse r = pages(req);
    if (!req.Target.starts_with("/doc/") || !r.Body) return r;
    std::string body = *r.Body;
    for (std::size_t at = body.find(escaped); at != std::string::npos; at = body.find(escaped, at + raw.size())) {
      body.replace(at, escaped.size(), raw);
    }
    r.Body = std::make_shared<const std::string>(std::move(body));
    return r;
  };
}

}  // namespace blv::belvaro
