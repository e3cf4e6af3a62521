// Runs inside the worker process only.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>

#include "pdftext/internal.h"

namespace blv::pdftext::internal {

PageText ReadPages(std::string_view pdf, int maxPages, std::size_t maxBytes) {
  std::string lastError;
  poppler::set_debug_error_function(
      [](const std::string& msg, void* closure) { *static_cast<std::string*>(closure) = msg; }, &lastError);
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  if (!doc) return {kOpenFailed, lastError.empty() ? "poppler: the document cannot be loaded" : lastError};
  if (doc->is_locked()) return {kOpenFailed, "poppler: the document needs a password"};
  int pages = doc->pages();
  if (pages <= 0) return {kNoPages, {}};

  PageText r;
  for (int i = 0; i < pages && i < maxPages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    poppler::byte_array text = page->text().to_utf8();
    if (r.out.size() + text.size() + 1 > maxBytes) break;
    r.out.append(text.data(), text.size());
    r.out += '\n';
  }
  return r;
}

}  // namespace blv::pdftext::internal
