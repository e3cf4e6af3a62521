// The pieces of the anonymiser, for its tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace blv::anon::internal {

// Pseudonym forms.
enum Kind : int {
  kName = 1,     // "Anonym " + letters of a counter
  kText = 2,     // "Text " + four hex digits of the hash; a URL keeps its scheme
  kNumber = 3,   // shaped, or a fake IBAN when the text looks like one
  kAddress = 4,  // e-mail "anonymNNNN@example.com", else shaped; a URL keeps its scheme
  kAccount = 5,  // fake IBAN, shaped when not letters and digits only
};

// The kind of pseudonym for the text of element local below an element parent (empty at the
// outermost level); 0 when the text stays.
int kindOf(std::string_view local, std::string_view parent);

// data without a UTF-8 byte-order mark; data that is not valid UTF-8 is decoded as Windows-1252
// and the encoding name of an XML declaration at its very start becomes "UTF-8". The result views
// data itself when it was valid UTF-8, else storage, which then holds the decoded bytes.
std::string_view toUTF8(std::string_view data, std::string& storage);

// text escaped as XML character data (quotes, tab and line breaks as character references);
// characters XML does not allow and invalid UTF-8 become U+FFFD.
std::string escape(std::string_view text);

// FNV-1a, 64 bits.
uint64_t hash(std::string_view text);

// The n-th column name (n >= 1): A … Z, AA, AB, …
std::string letters(uint64_t n);

// text with its look kept and its content lost: digits replaced by digits drawn from the hash of
// the whole text, letters by "x"/"X", everything else kept; two leading capitals of a text of at
// least five bytes kept.
std::string shape(std::string_view text);

// A made-up IBAN of the same country and length that passes the mod-97 check, for a text of more
// than 14 letters and digits (white space aside) that starts with a letter; else shape(text).
std::string fakeIBAN(std::string_view text);

// The scheme of a URL at the start of text with what follows it ("https://", "mailto:"); empty
// when text does not start with one.
std::string_view urlScheme(std::string_view text);

// A run of a free text that gives a party away: byte offset, length and the kind of its pseudonym.
struct Hidden {
  std::size_t at = 0, size = 0;
  int kind = 0;
};

// The IBANs (compact or in groups of four, passing the check digits or written after the word
// IBAN), the BICs written after the word BIC or SWIFT, and the web addresses in text, in order.
std::vector<Hidden> hiddenInText(std::string_view text);

// The possible IBANs that hiddenInText has weighed on this thread so far, for tests that bound its
// work.
extern thread_local std::size_t ibanCandidates;

// The length of the structured part of a cash-discount line at the start of line (blanks before
// it aside): "#SKONTO#" in any case and the fields TAGE=, PROZENT= and BASISBETRAG= that follow
// it, each value written as a number and closed by "#", up to the "#" that closes the last one;
// further "#SKONTO#" marks with their fields count too. 0 when line does not start with "#SKONTO#".
std::size_t skontoPart(std::string_view line);

// The pseudonyms of one document: equal (kind, text) pairs get equal pseudonyms.
class Anonymizer {
 public:
  std::string replace(int kind, std::string_view text);

 private:
  std::unordered_map<std::string, std::string> memo_;  // kind in decimal, NUL, text
  uint64_t names_ = 0;
};

}  // namespace blv::anon::internal
