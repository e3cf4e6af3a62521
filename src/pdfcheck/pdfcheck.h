// Check of a document's PDF copy: do its invoice number, issue date, payable amount and IBAN
// stand in the PDF's printed text?
#pragma once

#include "model/model.h"

namespace blv::pdfcheck {

// For a document with SourcePDF and without PDFCheck: sets PDFCheck (the items found or not, or a
// note why no comparison was possible) and appends the findings "BLV-PDF-NR", "BLV-PDF-BETRAG"
// and "BLV-PDF-IBAN". Does nothing for a document without a PDF copy or one already checked.
// Never fails: an unreadable PDF or one without text only gives the note.
void Run(model::Document& doc);

}  // namespace blv::pdfcheck
