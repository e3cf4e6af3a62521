// The built-in PDF writer: a document drawn as A4 pages after the page geometry of the document
// page, as PDF bytes or as a print job of recorded drawing operations.
#pragma once

#include <string>

#include "base/error.h"
#include "model/model.h"
#include "render/job.h"
#include "render/options.h"

namespace blv::pdfexport {

// The bytes of the document's PDF: the layout recorded into a print job and replayed onto a PDF
// surface, then the producer, the language and the internal links written in. Fails as a whole
// (no bytes) when a font or an image cannot be read or the PDF cannot be written.
Result<std::string> PDF(const model::Document& doc, const render::Options& opt);

// The same layout as a print job: the PDF's pages and operations, without any PDF in between.
Result<render::Job> Pages(const model::Document& doc, const render::Options& opt);

}  // namespace blv::pdfexport
