// Helpers shared by the document readers: the field mapper, extras, notes and references.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "xmlx/xmlx.h"

namespace blv::parse {

// Reads element texts into one document as text, decimal or date, setting each element's read
// mark, and appends a finding with the element's path and line for a value that cannot be read
// or is written in a form the standards do not allow. Lives for one reading.
class mapper {
 public:
  explicit mapper(model::Document& doc) : doc_(doc) {}

  // The value of the element path leads to from n (n itself for an empty path), as text, Dec or
  // Date. An absent element or an empty text gives the empty value without a finding. label is
  // the business-term id named in findings ("BT-2"), or empty.
  template <typename T>
  T val(xmlx::Node* n, std::string_view path, std::string_view label = {});

  // val for text, a decimal and a date. A text of more than 10,000 characters (a note: more than
  // 1,048,576) is cut on a character boundary to that many, the last being "…", with a "BLV-CUT"
  // warning; numbers and dates are quoted in findings cut the same way.
  std::string str(xmlx::Node* n, std::string_view path);
  model::Dec dec(xmlx::Node* n, std::string_view path, std::string_view label);
  model::Date date(xmlx::Node* n, std::string_view path, std::string_view label);

  // The value of n's attribute name ("" when n or the attribute is absent), cut like a text of
  // an element, the finding naming "<path of n>/@name".
  std::string attr(const xmlx::Node* n, std::string_view name);

  // Appends a finding at the end of the document's findings, with n's path and line when n is
  // present (empty path and line 0 otherwise).
  void find(model::Severity sev, std::string_view rule, std::string message, const xmlx::Node* n);

  // text cut on a character boundary to max characters, the last being "…", with a "BLV-CUT"
  // warning at at (no path without it) naming the path of at followed by suffix; text itself when
  // it is not longer.
  std::string cut(std::string_view text, std::size_t max, const xmlx::Node* at, std::string_view suffix);

 private:
  model::Document& doc_;
};

template <>
std::string mapper::val<std::string>(xmlx::Node* n, std::string_view path, std::string_view label);
template <>
model::Dec mapper::val<model::Dec>(xmlx::Node* n, std::string_view path, std::string_view label);
template <>
model::Date mapper::val<model::Date>(xmlx::Node* n, std::string_view path, std::string_view label);

// text cut like a text of an element when it is longer than 10,000 characters, with a "BLV-CUT"
// warning in doc that names what (a text that comes from no element, such as a PDF's name of an
// embedded file) and has no path; text itself otherwise.
std::string cutField(model::Document& doc, std::string_view text, std::string_view what);

// Appends every element with text below root that no reader has read as an Extra of doc, in
// document order, with its path below the root; values over 300 bytes are cut on a character
// boundary and end in " …".
void collectExtras(model::Document& doc, xmlx::Node* root);

// The parts trimmed of white space, empty ones dropped, joined by sep.
std::string joinNonEmpty(std::string_view sep, std::initializer_list<std::string_view> parts);
std::string joinNonEmpty(std::string_view sep, const std::vector<std::string>& parts);

// The first value that is not empty after trimming, trimmed; "" when there is none.
std::string firstNonEmpty(std::initializer_list<std::string_view> values);

// Appends the trimmed text to the document's Notes unless it is empty; a leading subject code of
// three characters written as "#AAI#" is dropped.
void addNote(model::Document& doc, std::string_view text);

// Appends {label, trimmed value, bt} to refs unless the trimmed value is empty.
void addRef(std::vector<model::LabeledValue>& refs, std::string_view label, std::string_view value,
            std::string_view bt);

// The text without any tab, line feed, carriage return or blank (for embedded Base64 content).
std::string stripSpace(std::string_view text);

// The first payment means read fills pay's means code and text, IBAN, account name and BIC;
// each later one (pay has a means code by then) is appended to pay's Alternatives.
void addPaymentMeans(model::Payment& pay, model::PaymentAlt means);

// n's text as electronic address, followed by " (scheme)" for its schemeID unless the scheme is
// absent or "EM" (an e-mail address); "" for an absent n or an empty text, whatever the scheme.
std::string electronicAddr(mapper& m, xmlx::Node* n);

}  // namespace blv::parse
