// The text searches of the PDF-copy check.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace blv::pdfcheck::internal {

// The words (Words of base) joined by single blanks.
std::string normalize(std::string_view text);
// The words run together without white space, in upper case.
std::string compact(std::string_view text);
// True when text contains any of the candidates (exact substring test).
bool contains(std::string_view text, std::span<const std::string> candidates);
// The six short forms of a date: 05.03.2024, 5.3.2024, 05.03.24, 2024-03-05, 05/03/2024, 03/05/2024.
std::vector<std::string> dateForms(int day, int month, int year);
// True when text holds "5. März 2024" or "5.März 2024" (German month names, case-sensitive).
bool containsLongDate(std::string_view text, int day, int month, int year);
// The five printed forms of a German amount text s: 1.234,50 1234,50 1,234.50 1234.50 1 234,50.
std::array<std::string, 5> amountVariants(std::string_view s);
// The IBANs with valid check digits that text shows, in order: for each match of the IBAN pattern
// on the normalised text, its longest valid prefix (blanks removed) of 15 characters or more.
std::vector<std::string> ibans(std::string_view text);
// The IBAN in groups of four characters.
std::string group(std::string_view iban);

}  // namespace blv::pdfcheck::internal
