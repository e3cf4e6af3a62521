// The document server: answers every address the page asks for (its documents, attachments,
// source PDFs, XML source pages, comparison reports and its own files). No transport and no
// state of its own: the window's custom scheme and the loopback test host pass the request on
// as sent and copy the answer one to one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/web.h"
#include "model/model.h"

namespace blv::app {

// The page's own files by path relative to their folder ("index.html", "js/app.js").
using PageFiles = std::function<std::optional<std::string_view>(std::string_view name)>;

namespace internal {

// What the document routes ask of the core; each call may run on any thread.
struct DocumentSource {
  // The document page of an open document.
  std::function<Result<std::string>(const std::string& id)> Page;
  // An attachment of an open document; its bytes shared, not copied.
  std::function<Result<std::shared_ptr<const model::Attachment>>(const std::string& id,
                                                                 const std::string& key)>
      Attachment;
  // The PDF that carried an open document, shared.
  std::function<Result<std::shared_ptr<const std::string>>(const std::string& id)> SourcePDF;
  // The XML source page of an open document; nullopt when it has no XML source.
  std::function<Result<std::optional<std::string>>(const std::string& id)> SourcePage;
  // The comparison report of two open documents.
  std::function<Result<std::string>(const std::string& a, const std::string& b)> Comparison;
};

// The handler over src and files.
WebHandler Serve(DocumentSource src, PageFiles files);

// The path of target (the query cut off) split at "/" into segments, each percent-decoded;
// nullopt when the path does not start with "/" or holds a malformed escape.
std::optional<std::vector<std::string>> Segments(std::string_view target);

// The content type of a page file by its extension.
std::string ContentType(std::string_view name);

}  // namespace internal

}  // namespace blv::app
