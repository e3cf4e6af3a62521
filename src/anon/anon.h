// Anonymised copies of invoice XML (CII, UBL, openTRANS) for support: the texts of names,
// addresses, contact data, identifiers, bank accounts, payment cards and notes are replaced by
// pseudonyms spliced into the original bytes, so structure, amounts, dates, line items and product
// names stay byte for byte. Payment terms stay but for the IBANs, BICs and web addresses in them;
// replaced notes keep the structured part of their cash-discount lines; a URL stays a URL of its
// scheme.
// Embedded files become a one-line CSV and comments are emptied. Equal texts get equal pseudonyms
// within one document; apart from names a pseudonym depends only on the text itself; a fake IBAN
// passes the IBAN check.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace blv::anon {

struct Anonymized {
  std::string Data;  // the anonymised document, UTF-8
  int Replaced = 0;  // number of replaced texts, attribute values and comments included
};

// The anonymised copy of the XML document data. An embedded file's Base64 becomes that of the CSV
// "Anhang entfernt", its type "text/csv" and its name a pseudonym ending in ".csv"; the text of
// every comment becomes a blank. Fails with "XML nicht lesbar: %w" when the lenient reader refuses
// the input (a construct cut off by the end included), and with "keine personenbezogenen Angaben
// gefunden – ist das eine Beleg-XML?" when nothing was replaced.
blv::Result<Anonymized> XML(std::string_view data);

}  // namespace blv::anon
