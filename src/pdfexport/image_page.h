// One A4 page for an image attachment of a document, to be appended behind its PDF.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/model.h"
#include "render/options.h"

namespace blv::pdfexport {

// The one-page PDF of the attachment with key: a head with the attachment's key, name and linked
// positions, its description, the document's subject and seller, the picture (at most 2400 pixels
// a side, never larger than one pixel a point) and a line naming the original file. Nothing (and
// no error) when there is no such attachment, it has no data, or its data is no picture that the
// image module reads; an error only when a font cannot be read or the PDF cannot be written.
Result<std::optional<std::string>> ImagePage(const model::Document& doc, std::string_view key,
                                             const render::Options& opt);

// While one lives on the thread that makes it, a picture that fits the thumbnail is decoded once
// and PDF's thumbnails and ImagePage's pages draw the same surface; a larger one is drawn at each
// size from its own decoding, and one that does not decode is tried once. Make one around the PDF
// of one document with its image pages. The bytes written stay the same. An inner one defers to
// the outer.
class PictureCache {
 public:
  PictureCache();
  ~PictureCache();
  PictureCache(const PictureCache&) = delete;
  PictureCache& operator=(const PictureCache&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace blv::pdfexport
