// View labels, translation of reader-made German texts and the display formatters that every
// renderer and the side-panel summary share.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.h"
#include "model/model.h"

namespace blv::render {

// Fixed column and section labels of a document page, in the document language.
struct labels {
  std::string Pos;
  std::string ItemID;
  std::string Name;
  std::string Qty;
  std::string Unit;
  std::string Price;
  std::string Tax;
  std::string Total;
  std::string Optional;
  std::string Attachment;
  std::string TaxRate;
  std::string TaxCategory;
  std::string TaxBase;
  std::string TaxAmount;
  std::string Payment;
  std::string GiroCaption;
  std::string Delivery;
  std::string Attachments;
  std::string Extras;
  std::string Carry;
  // "... {0}": the page fills in the previous page number.
  std::string CarryFrom;
  // "... {0} ... {1}": the page fills in page number and page count.
  std::string PageOf;
  // Number locale of the pagination script.
  std::string Locale;
};

// The labels translated into l.
labels newLabels(const i18n::Lang& l);
// "de-DE" for German, otherwise "en-GB".
std::string locale(const i18n::Lang& l);
// A reader-made German label in l ("Beteiligte Partei (X)" keeps X as it is).
std::string locLabel(const i18n::Lang& l, std::string_view label);
// A reader-made German value (payment terms, an amount with its currency code, "... vom DD.MM.YYYY",
// best-before dates, dates) in l; unchanged for German and for text that matches none of the known
// forms.
std::string locValue(const i18n::Lang& l, std::string_view value);

// Decimal in l's number form with `places` decimals (negative: all significant decimals);
// empty when unset.
std::string num(const i18n::Lang& l, const model::Dec& d, int32_t places);
// num with 2 places.
std::string money(const i18n::Lang& l, const model::Dec& d);
// money, a blank and the currency code when the code is not empty; empty when unset.
std::string moneyCur(const i18n::Lang& l, const model::Dec& d, std::string_view currency);
// Hundredfold rounded half away from zero; 0 when unset; saturates at the int64 limits.
int64_t cents(const model::Dec& d);
// Percentage without trailing zeros: "19 %" in German, "19%" otherwise; empty when unset.
std::string pct(const i18n::Lang& l, const model::Dec& d);
// A set date in l's form; an unset date as its text as read.
std::string date(const i18n::Lang& l, const model::Date& d);
// "start – end", "ab start" or "bis end" in l.
std::string period(const i18n::Lang& l, const model::Date& start, const model::Date& end);
// Blanks removed, then groups of four when at least 15 bytes remain.
std::string formatIBAN(std::string_view iban);
// "2,5 MB", "17 KB" or "1023 Byte" in l's form.
std::string size(const i18n::Lang& l, int64_t bytes);
// The entries trimmed of surrounding white space, empty ones left out.
std::vector<std::string> nonEmpty(const std::vector<std::string>& texts);
// The first text that is not blank, untrimmed; empty when there is none.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);
// The display name of an attachment: file name, id, description or key, the first not blank.
std::string attName(const model::Attachment& a);

// The media type of an attachment: guessMime of its declared type, file name and data.
std::string MimeOf(const model::Attachment& a);
// The declared type unless it is empty or "url"; else by the file name's extension; else by
// the leading bytes of data (more than four needed); else "application/octet-stream".
std::string guessMime(std::string_view declared, std::string_view filename, std::string_view data);
// "image" or "pdf" for media types that can be previewed (letter case ignored), else empty.
std::string PreviewKind(std::string_view mime);

}  // namespace blv::render
