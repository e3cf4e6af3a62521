// Anonymised copies of the shared real-world documents (every XML document the readers accept and
// the invoice XML inside each PDF) read like their originals, hold none of the texts that tell who
// traded with whom, and the official rules find nothing in a copy that they did not find in its
// original.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <tuple>

#include "anon/anon.h"
#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/text.h"
#include "check/check.h"
#include "parse/parse.h"
#include "testsupport/corpus.h"
#include "testsupport/oracle.h"
#include "testsupport/temp_dir.h"
#include "xmlx/xmlx.h"

namespace blv::anon {
namespace {

namespace fs = std::filesystem;

// The parts of a document an anonymised copy must keep, as one comparable text per part.
std::vector<std::string> kept(const model::Document& d) {
  // Each entry starts with a word for its part, so a failed comparison of two lists shows which
  // part differs. The dates are compared as their raw texts, and the nine totals share one entry.
  std::vector<std::string> out = {
      "kind " + std::to_string(static_cast<int>(d.Kind)),
      "number " + d.Number,
      "issued " + d.IssueDate.Raw(),
      "due " + d.DueDate.Raw(),
      "currency " + d.Currency,
      "totals " + d.Totals.LineTotal.String() + " " + d.Totals.AllowanceTotal.String() + " " +
          d.Totals.ChargeTotal.String() + " " + d.Totals.TaxExclusive.String() + " " + d.Totals.TaxTotal.String() +
          " " + d.Totals.TaxInclusive.String() + " " + d.Totals.Prepaid.String() + " " + d.Totals.Rounding.String() +
          " " + d.Totals.Payable.String(),
  };
  // Every line adds two entries, one for its amounts and one for its item numbers, in document
  // order. A line that is lost, added or moved therefore makes the lists differ.
  for (const model::Line* l : d.AllLines()) {
    out.push_back("line " + l->ID + " " + l->Name + " " + l->Quantity.String() + " " + l->Price.String() + " " +
                  l->NetAmount.String());
    std::string ids = "item " + l->SellerItemID + " " + l->BuyerItemID + " " + l->StandardItemID;
    // The classifications are joined in their order, so a change of order counts as a difference
    // too.
    for (const std::string& c : l->Classifications) ids += " " + c;
    out.push_back(ids);
  }
  return out;
}

// One text of an original that its copy must not hold: where it stands (parent/element, or what
// kind of text it was found in) and the text.
struct Secret {
  // For an element text this is parent and element, such as "PostalAddress/PostalZone"; for finds
  // inside a text it is "IBAN", "BIC", "URL" or "embedded file". The entries of kAllowed are
  // matched against exactly this spelling.
  std::string field;
  // Trimmed and not empty: secrets() drops blank texts, and wordAt() relies on that when it looks
  // at the first and last character.
  std::string value;
};

// Whether elements below an element of this name tell who someone is: parties, contacts,
// persons, addresses, accounts, financial institutions and payment cards.
bool personal(std::string_view local) {
  // Lower case without underscores lets one list of words serve the camel-case names of CII and
  // UBL and the capitals of openTRANS: both "FinancialInstitution" and "FINANCIAL_INSTITUTION"
  // become "financialinstitution". The words are looked for anywhere in the name, so
  // "PayeePartyCreditorFinancialAccount" counts through "party".
  std::string name = AsciiLower(local);
  std::erase(name, '_');
  for (std::string_view w : {"party", "contact", "person", "address", "account", "financialinstitution", "card"}) {
    if (name.find(w) != std::string::npos) return true;
  }
  return false;
}

// Elements below a party, contact, person, address, account or card whose texts a copy keeps, and
// why; an empty parent stands for any.
struct Kept {
  // Compared exactly, capitals included, unlike the words in personal().
  const char* local;
  // The direct parent, not some element further up. It is needed for names as common as "ID",
  // which is kept below TaxScheme but looked for below PartyIdentification.
  const char* parent;
  const char* reason;
};
// Each entry takes a text out of the search, so one that is too broad hides real leaks: an "ID"
// without a parent would exempt customer numbers and accounts as well.
const std::vector<Kept> kKept = {
    {"COUNTRY", "ADDRESS", "the country, like the country code beside it, names no one"},
    {"CountrySubentityCode", "", "a region code, like the country code, names no one"},
    {"AddressFormatCode", "", "a code for the layout of the address"},
    {"PARTY_ROLE", "PARTY", "the role (buyer, supplier), which the reader needs to tell the parties apart"},
    {"ID", "TaxScheme", "the tax scheme (VAT), a code"},
    {"ExemptionReason", "PartyTaxScheme", "a tax exemption reason, kept like those of the tax breakdown"},
    {"ID", "ReceivableSpecifiedTradeAccountingAccount", "the buyer's accounting reference, kept like order references"},
    {"NetworkID", "CardAccount", "the card network (VISA), not the card"},
};

bool keptBelowParty(std::string_view local, std::string_view parent) {
  // An empty parent in the table matches every parent; otherwise both names have to agree. "ID"
  // below "CardAccount" is thus not covered by the entry for "TaxScheme" and is still looked for.
  return std::any_of(kKept.begin(), kKept.end(),
                     [&](const Kept& k) { return local == k.local && (*k.parent == '\0' || parent == k.parent); });
}

// Elements holding an embedded file in Base64.
bool embeddedFile(std::string_view local) {
  // Exact names again: the first two belong to CII and UBL, the capitals to openTRANS.
  return local == "AttachmentBinaryObject" || local == "EmbeddedDocumentBinaryObject" || local == "MIME_DATA" ||
         local == "MIME_EMBEDDED";
}

// The IBANs (passing the check digits, or written after the word IBAN), the BICs written after
// the word BIC and the web addresses in text.
void moneyAndWeb(std::string_view text, const std::function<void(const std::string&, std::string_view)>& add) {
  // The match must not begin inside a word. After two letters and two digits come two to seven
  // groups of four, each with an optional blank before it, then up to four more characters: "DE89
  // 3704 0044 0532 0130 00" is DE89, four groups and the rest "00".
  static const RE2 kIBAN(R"((?:^|[^A-Za-z0-9])([A-Z]{2}[0-9]{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,4})?))");
  // The word IBAN may be in any case, but the number itself needs capitals. As the word already
  // says what follows, the check digits are not asked for, so mistyped and placeholder numbers are
  // found as well. The match may run on into following capitals, digits and blanks, but ends in a
  // letter or digit.
  static const RE2 kNamedIBAN(R"((?i:iban)[\s:-]*([A-Z]{2}[0-9]{2}[A-Z0-9 ]{11,40}[A-Z0-9]))");
  // Eight or eleven characters: six letters, two letters or digits and an optional three more. The
  // end of the text or another kind of character must follow, so that the first eight letters of a
  // longer word are not taken for a BIC.
  static const RE2 kBIC(R"((?i:bic)[\s:-]*([A-Z]{6}[A-Z0-9]{2}(?:[A-Z0-9]{3})?)(?:$|[^A-Za-z0-9]))");
  // An address runs up to the next white space, angle bracket or quote, so punctuation of the
  // sentence around it may be caught too; the loop below cuts that off.
  static const RE2 kURL(R"((?i)((?:https?://|ftp://|www\.)[^\s<"']+))");
  re2::StringPiece in(text.data(), text.size()), m;
  // FindAndConsume moves the start of in behind each match, which ends the loop and leaves in used
  // up. That is why in is set back to the whole text before each of the other patterns.
  while (RE2::FindAndConsume(&in, kIBAN, &m)) {
    // The pattern alone also fits article or order numbers in capitals. Without the check digits
    // those would count as accounts, and since a copy keeps them, they would be reported as leaks.
    if (check::ValidIBAN(std::string_view(m.data(), m.size()))) add("IBAN", std::string_view(m.data(), m.size()));
  }
  in = re2::StringPiece(text.data(), text.size());
  while (RE2::FindAndConsume(&in, kNamedIBAN, &m)) add("IBAN", std::string_view(m.data(), m.size()));
  in = re2::StringPiece(text.data(), text.size());
  while (RE2::FindAndConsume(&in, kBIC, &m)) add("BIC", std::string_view(m.data(), m.size()));
  in = re2::StringPiece(text.data(), text.size());
  while (RE2::FindAndConsume(&in, kURL, &m)) {
    std::string_view url(m.data(), m.size());
    // Closing punctuation is taken off one character at a time, so an address followed by a
    // bracket and a full stop loses both. With them the searched text would be longer than the
    // address, and an address left in the copy before other punctuation would be missed.
    while (!url.empty() && std::string_view(".,;:!?)]}").find(url.back()) != std::string_view::npos) {
      url.remove_suffix(1);
    }
    add("URL", url);
  }
}

// The texts of the original XML that tell who traded with whom: every element text below a
// party, contact, person, address, account or card (but those kKept names), the buyer reference,
// every IBAN, BIC and web address in any text, and the start of every embedded file.
std::vector<Secret> secrets(xmlx::Node* root) {
  std::vector<Secret> out;
  // Equal texts are stored once per field, since each is searched in the whole copy anyway. The
  // same text under another field stays a separate entry, because kAllowed may excuse it in one
  // field and not in the other.
  auto add = [&](const std::string& field, std::string_view value) {
    std::string v(TrimSpace(value));
    bool seen = std::any_of(out.begin(), out.end(), [&](const Secret& s) { return s.field == field && s.value == v; });
    if (!v.empty() && !seen) out.push_back({field, v});
  };
  // Walks the tree from the top; below says whether some element above n is personal, not whether
  // n itself is. It is a std::function because the lambda has to call itself.
  std::function<void(xmlx::Node*, bool)> walk = [&](xmlx::Node* n, bool below) {
    std::string_view local = n->Local();
    // The root has no parent and gets an empty name, which no entry of kKept with a parent
    // matches.
    std::string_view parent = n->Parent() ? n->Parent()->Local() : std::string_view{};
    std::string_view text = xmlx::Text(n);
    // Embedded files come first and take neither of the other paths, even below a party: Base64 is
    // no readable text, and the patterns for accounts and addresses could match in it by chance.
    // Contents under 12 characters are left out as too short to tell anything.
    if (embeddedFile(local)) {
      // The start of the file's Base64, short enough to stand before any line break.
      if (text.size() >= 12) add("embedded file", text.substr(0, 48));
    } else if (!text.empty()) {
      // The element rule and the patterns work side by side. An account number below an account is
      // stored under its element and possibly as "IBAN" too, while one written into the payment
      // terms, which stand outside any party, is found by the patterns alone.
      if ((below && !keptBelowParty(local, parent)) || local == "BuyerReference")
        add(std::string(parent) + "/" + std::string(local), text);
      moneyAndWeb(xmlx::RawText(n), add);
    }
    // Once true, below stays true for the whole subtree. In Party/PostalAddress/CityName the town
    // is already covered because of Party, however the elements between are named.
    for (xmlx::Node* c : n->Children()) walk(c, below || personal(local));
  };
  walk(root, false);
  return out;
}

// The structured cash-discount lines in the texts below n.
void skontoLines(xmlx::Node* n, std::vector<std::string>& out) {
  // Splits the text into lines, since such a line may stand among free text in one note. Trimming
  // takes off indentation and a carriage return, so only the content of the line is compared
  // later.
  std::string_view text = xmlx::RawText(n);
  for (std::size_t at = 0; at < text.size();) {
    // The last line has no line feed; min turns the npos of find into the end of the text. Then at
    // becomes size + 1 and the loop stops.
    std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = TrimSpace(text.substr(at, end - at));
    if (line.starts_with("#SKONTO#")) out.emplace_back(line);
    at = end + 1;
  }
  for (xmlx::Node* c : n->Children()) skontoLines(c, out);
}

// ASCII letters and digits only. The bytes of an umlaut in UTF-8 are none of these, so they count
// as the edge of a word.
bool wordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Where bytes hold value as a whole word (not next to a letter or digit), or npos.
std::size_t wordAt(std::string_view bytes, std::string_view value) {
  // After a find inside a longer word the search goes on one byte later, not behind the find, so
  // overlapping places are tried as well. The value must not be empty, as its first and last
  // characters are read.
  for (std::size_t at = bytes.find(value); at != std::string_view::npos; at = bytes.find(value, at + 1)) {
    std::size_t end = at + value.size();
    // An edge counts only where the value itself has a letter or digit there. "4711" is not alone
    // in "471102", because a digit follows, but is alone in "4711-1"; a value ending in a full
    // stop may be followed by anything.
    bool alone = (at == 0 || !wordChar(bytes[at - 1]) || !wordChar(value.front())) &&
                 (end == bytes.size() || !wordChar(bytes[end]) || !wordChar(value.back()));
    if (alone) return at;
  }
  return std::string_view::npos;
}

// Texts an original shares with its copy for a reason other than a leak: the fields, the text,
// why, and the files (relative to the corpus folder) where that holds. With wholeWord the text is
// still looked for, but only as a whole word, since it also stands inside a longer kept text.
struct Allowed {
  // The exception holds for each of these fields, spelled like Secret::field; CII and UBL name the
  // same detail differently, so there are often several.
  std::vector<std::string> fields;
  // The whole trimmed text, not a part of it: an exception for "12345" does not excuse "12345
  // Berlin".
  std::string value;
  const char* reason;
  // An exception is tied to its files, so the same text in another document is still reported.
  std::vector<std::string> files;
  // When false, the text is not looked for at all in those files, so a real leak of it there would
  // go unnoticed; true is the stricter choice where it suffices.
  bool wholeWord = false;
};
// The files of the XRechnung test suite's comprehensive cases, which share their placeholders.
const std::vector<std::string> kComprehensive = {
    "xrechnung-testsuite/business-cases/standard/03.07a-INVOICE_ubl.xml",
    "xrechnung-testsuite/business-cases/standard/03.07a-INVOICE_uncefact.xml",
    "xrechnung-testsuite/technical-cases/cius/01.01_comprehensive_test_ubl.xml",
    "xrechnung-testsuite/technical-cases/cius/01.01_comprehensive_test_uncefact.xml",
    "xrechnung-testsuite/technical-cases/cius/01.02_comprehensive_test_ubl.xml",
    "xrechnung-testsuite/technical-cases/cius/01.02_comprehensive_test_uncefact.xml",
    "xrechnung-testsuite/technical-cases/cius/01.03_comprehensive_test_ubl.xml",
    "xrechnung-testsuite/technical-cases/cius/01.03_comprehensive_test_uncefact.xml",
    "xrechnung-testsuite/technical-cases/cius/01.04_comprehensive_test_ubl.xml",
    "xrechnung-testsuite/technical-cases/cius/01.04_comprehensive_test_uncefact.xml",
    "xrechnung-testsuite/technical-cases/cvd/02.01a-cvd_INVOICE_ubl.xml",
    "xrechnung-testsuite/technical-cases/cvd/02.01a-cvd_INVOICE_uncefact.xml"};
// The files of the XRechnung test suite whose payment reference is "Deb. 12345 / Fact. 9876543".
const std::vector<std::string> kPaymentReference = {
    "xrechnung-testsuite/business-cases/standard/01.14a-INVOICE_ubl.xml",
    "xrechnung-testsuite/business-cases/standard/01.14a-INVOICE_uncefact.xml",
    "xrechnung-testsuite/business-cases/standard/02.01a-INVOICE_ubl.xml",
    "xrechnung-testsuite/business-cases/standard/02.01a-INVOICE_uncefact.xml",
    "xrechnung-testsuite/business-cases/standard/02.02a-INVOICE_ubl.xml",
    "xrechnung-testsuite/business-cases/standard/02.02a-INVOICE_uncefact.xml",
    "xrechnung-testsuite/business-cases/standard/02.03a-INVOICE_ubl.xml",
    "xrechnung-testsuite/business-cases/standard/02.03a-INVOICE_uncefact.xml",
    "xrechnung-testsuite/business-cases/standard/02.04a-INVOICE_ubl.xml",
    "xrechnung-testsuite/business-cases/standard/02.04a-INVOICE_uncefact.xml",
    "xrechnung-testsuite/business-cases/standard/02.05a-INVOICE_ubl.xml",
    "xrechnung-testsuite/business-cases/standard/02.05a-INVOICE_uncefact.xml",
    "xrechnung-testsuite/business-cases/standard/02.06a-INVOICE_ubl.xml",
    "xrechnung-testsuite/business-cases/standard/02.06a-INVOICE_uncefact.xml"};

// The rendering samples numbered 1234567890, whose placeholders stand inside that number.
const std::vector<std::string> kNumbered = {"visualization-instances/direct-debit-bt-90-payee_creditnote.xml",
                                            "visualization-instances/direct-debit-bt-90-payee_ubl.xml",
                                            "visualization-instances/direct-debit-bt-90-seller_creditnote.xml",
                                            "visualization-instances/direct-debit-bt-90-seller_ubl.xml",
                                            "visualization-instances/maxRechnung_creditnote.xml",
                                            "visualization-instances/maxRechnung_ubl.xml"};

// Joins named lists and single paths into one, so that a shared list can be used in several
// entries. The lists used in kAllowed have to be defined above it: globals of one source file are
// initialised in order, and a later one would not be ready yet.
std::vector<std::string> files(std::initializer_list<std::vector<std::string>> lists) {
  std::vector<std::string> out;
  for (const auto& l : lists) out.insert(out.end(), l.begin(), l.end());
  return out;
}

// The first entry that fits field, text and file decides. Some texts have two entries with
// different file lists: "12345" is skipped altogether in 01.14a-INVOICE_ubl.xml, where it stands
// alone in the payment reference, but is searched as a whole word in 01.01a-INVOICE_ubl.xml. A
// file named in both lists would get the milder first one.
const std::vector<Allowed> kAllowed = {
    {{"CreditNote/BuyerReference"},
     "018304 / 28865",
     "the same text is the document's number, which stays",
     {"en16931-examples/ubl/examples/ubl-tc434-creditnote1.xml",
      "zugferd-corpus/XML-Rechnung/UBL/ubl-tc434-creditnote1.xml"},
     false},
    {{"BuyerTradeParty/ID", "PartyIdentification/ID"},
     "10202",
     "the customer number also stands in the payment reference, which the payment needs",
     {"en16931-examples/cii/examples/CII_example1.xml", "en16931-examples/ubl/examples/guide-example1.xml",
      "en16931-examples/ubl/examples/ubl-tc434-example1.xml", "en16931-examples/ubl/examples/ubl-tc434-example10.xml"},
     false},
    {{"ApplicableTradeSettlementFinancialCard/ID"},
     "1234",
     "the card's last digits stand inside a longer placeholder line id",
     {"zugferd-corpus/XML-Rechnung/CII/not_validating_full_invoice_based_onTest_EeISI_300_CENfullmodel.cii.xml"},
     true},
    {{"PostalAddress/PostalZone", "PostalTradeAddress/PostcodeCode"},
     "12345",
     "the placeholder postal code is also the document's number, a line id or the debtor number in the payment "
     "reference, which stay",
     files(
         {kComprehensive,
          kPaymentReference,
          {"visualization-instances/sub-invoice-lines_ubl.xml",
           "xrechnung-testsuite/business-cases/extension/04.01a-INVOICE_ubl.xml",
           "xrechnung-testsuite/business-cases/extension/04.02a-INVOICE_ubl.xml",
           "xrechnung-testsuite/business-cases/extension/04.03a-INVOICE_ubl.xml",
           "zugferd-corpus/XML-Rechnung/CII/not_validating_full_invoice_based_onTest_EeISI_300_CENfullmodel.cii.xml",
           "zugferd-corpus/XML-Rechnung/UBL/not_validating_full_invoice_based_onTest_EeISI_300_CENfullmodel.ubl.xml"}}),
     false},
    {{"Address/PostalZone", "PostalAddress/PostalZone", "PostalTradeAddress/PostcodeCode"},
     "12345",
     "the placeholder postal code stands inside longer placeholder numbers of the document, which stay",
     {"visualization-instances/direct-debit-bt-90-payee_creditnote.xml",
      "visualization-instances/direct-debit-bt-90-payee_ubl.xml",
      "visualization-instances/direct-debit-bt-90-seller_creditnote.xml",
      "visualization-instances/direct-debit-bt-90-seller_ubl.xml",
      "visualization-instances/embedded-documents-bt-125_ubl.xml",
      "visualization-instances/embedded-documents-with-newline-and-whitespace_ubl.xml",
      "visualization-instances/included-notes-bg-1-uncefact.xml",
      "visualization-instances/itemAttributes_ubl.xml",
      "visualization-instances/maxRechnung_creditnote.xml",
      "visualization-instances/maxRechnung_ubl.xml",
      "visualization-instances/wrong-date-with-text-uncefact.xml",
      "visualization-instances/wrong-date-with-zeros-uncefact.xml",
      "xrechnung-testsuite/business-cases/extension/05.01a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/01.01a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/01.01a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/business-cases/standard/01.02a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/01.02a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/business-cases/standard/01.03a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/01.03a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/business-cases/standard/01.06a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/01.06a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/business-cases/standard/01.07a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/01.07a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/business-cases/standard/01.08a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/01.08a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/business-cases/standard/01.09a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/01.09a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/business-cases/standard/01.13a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/01.13a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/business-cases/standard/01.15a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/01.15a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/business-cases/standard/01.17a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/01.17a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/business-cases/standard/01.20a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/01.20a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/business-cases/standard/03.01a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/03.01a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/business-cases/standard/03.02a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/03.02a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/business-cases/standard/03.03a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/03.03a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/business-cases/standard/03.04a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/03.04a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/business-cases/standard/03.05a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/03.05a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/technical-cases/cius/01.05_minimal_test_ubl.xml",
      "xrechnung-testsuite/technical-cases/cius/01.05_minimal_test_uncefact.xml",
      "xrechnung-testsuite/technical-cases/cius/01.06_minimal_test_ubl.xml",
      "xrechnung-testsuite/technical-cases/cius/01.06_minimal_test_uncefact.xml",
      "zugferd-corpus/XML-Rechnung/CII/EN16931_Betriebskostenabrechnung.cii.xml",
      "zugferd-corpus/XML-Rechnung/CII/EN16931_Kraftfahrversicherung_Bruttopreise.cii.xml",
      "zugferd-corpus/XML-Rechnung/CII/XRECHNUNG_Betriebskostenabrechnung.cii.xml",
      "zugferd-corpus/XML-Rechnung/FX/EN16931_Betriebskostenabrechnung.pdf",
      "zugferd-corpus/XML-Rechnung/FX/EN16931_Kraftfahrversicherung_Bruttopreise.pdf",
      "zugferd-corpus/XML-Rechnung/FX/XRECHNUNG_Betriebskostenabrechnung.pdf",
      "zugferd-corpus/XML-Rechnung/UBL/EN16931_Betriebskostenabrechnung.ubl.xml",
      "zugferd-corpus/XML-Rechnung/UBL/XRECHNUNG_Betriebskostenabrechnung.ubl.xml"},
     true},
    {{"PartyLegalEntity/CompanyID", "SpecifiedLegalOrganization/ID"},
     "123456789",
     "the same placeholder number is an item's standard id, which stays",
     files({kComprehensive}),
     false},
    {{"PartyLegalEntity/CompanyID", "SpecifiedLegalOrganization/ID"},
     "123456789",
     "the placeholder number stands inside an item's GTIN or the document's number, which stay",
     files({kNumbered,
            {"en16931-examples/cii/examples/CII_business_example_01.xml",
             "en16931-examples/cii/examples/CII_example2.xml", "en16931-examples/ubl/examples/guide-example2.xml",
             "en16931-examples/ubl/examples/ubl-tc434-example2.xml"}}),
     true},
    {{"Address/PostalZone"},
     "45678",
     "the placeholder postal code stands inside the document's number, which stays",
     kNumbered,
     true},
    {{"PartyIdentification/ID", "PayeeTradeParty/ID"},
     "4711",
     "the payee's id begins the document's number, which stays",
     {"zugferd-corpus/XML-Rechnung/CII/EN16931_AbweichenderZahlungsempf.cii.xml",
      "zugferd-corpus/XML-Rechnung/FX/EN16931_AbweichenderZahlungsempf.pdf",
      "zugferd-corpus/XML-Rechnung/UBL/EN16931_AbweichenderZahlungsempf.ubl.xml"},
     true},
    {{"PostalAddress/PostalZone"},
     "54321",
     "the placeholder postal code stands inside the id of a referenced document, which stays",
     {"visualization-instances/sub-invoice-lines_ubl.xml"},
     true},
    {{"ApplicableTradeSettlementFinancialCard/ID", "CardAccount/PrimaryAccountNumberID"},
     "6789",
     "the card's last digits stand inside the order number, which stays",
     {"xrechnung-testsuite/technical-cases/cius/01.03_comprehensive_test_ubl.xml",
      "xrechnung-testsuite/technical-cases/cius/01.03_comprehensive_test_uncefact.xml"},
     true},
    {{"PostalAddress/PostalZone"},
     "67890",
     "the placeholder postal code stands inside the document's number, which stays",
     kNumbered,
     true},
    {{"BuyerTradeParty/ID"},
     "843312",
     "the customer number begins the id of a referenced document, which stays",
     {"en16931-examples/cii/examples/huf_example_cii.xml"},
     false},
    {{"BuyerTradeParty/ID", "PartyIdentification/ID"},
     "9314110911",
     "the customer number begins the document's number, which stays",
     {"zugferd-corpus/XML-Rechnung/CII/EN16931_ElektronischeAdresse.cii.xml",
      "zugferd-corpus/XML-Rechnung/CII/EN16931_Miete.cii.xml",
      "zugferd-corpus/XML-Rechnung/CII/EN16931_RechnungsUebertragung.cii.xml",
      "zugferd-corpus/XML-Rechnung/FX/EN16931_ElektronischeAdresse.pdf",
      "zugferd-corpus/XML-Rechnung/FX/EN16931_Miete.pdf",
      "zugferd-corpus/XML-Rechnung/FX/EN16931_RechnungsUebertragung.pdf",
      "zugferd-corpus/XML-Rechnung/UBL/EN16931_ElektronischeAdresse.ubl.xml",
      "zugferd-corpus/XML-Rechnung/UBL/EN16931_Miete.ubl.xml",
      "zugferd-corpus/XML-Rechnung/UBL/EN16931_RechnungsUebertragung.ubl.xml"},
     false},
    {{"Address/PostalZone", "PostalAddress/PostalZone", "PostalTradeAddress/PostcodeCode"},
     "98765",
     "the placeholder postal code stands inside the invoice number of the payment reference, which stays",
     files({kComprehensive, kPaymentReference}),
     true},
    {{"PartyIdentification/ID", "SellerTradeParty/GlobalID", "SellerTradeParty/ID"},
     "987654321",
     "the placeholder id stands inside the id of a referenced document, which stays",
     files({kComprehensive}),
     true},
    {{"PostalAddress/CityName", "PostalTradeAddress/CityName"},
     "Berlin",
     "the city also names a line item, which stays",
     {"zugferd-corpus/XML-Rechnung/CII/EN16931_OEPNV.cii.xml", "zugferd-corpus/XML-Rechnung/FX/EN16931_OEPNV.pdf",
      "zugferd-corpus/XML-Rechnung/UBL/EN16931_OEPNV.ubl.xml"},
     false},
    {{"PartyName/Name", "SpecifiedLegalOrganization/TradingBusinessName"},
     "Enexis",
     "the name is also part of a product property's value, which stays",
     {"en16931-examples/cii/examples/CII_example8.xml", "en16931-examples/ubl/examples/ubl-tc434-example8.xml"},
     false},
    {{"PayeePartyCreditorFinancialAccount/IBANID"},
     "IBAN",
     "a placeholder that is part of an element name, and element names stay",
     {"en16931-examples/cii/examples/CII-BR-CO-10-RoundingIssue.xml"},
     true},
    {{"PostalTradeAddress/CityName"},
     "Musterstadt",
     "the city is part of the bank's name in the payment terms, which stay",
     {"zugferd-corpus/XML-Rechnung/CII/EN16931_Haftpflichtversicherung_Versicherungssteuer.cii.xml",
      "zugferd-corpus/XML-Rechnung/CII/EN16931_Kraftfahrversicherung_Bruttopreise.cii.xml",
      "zugferd-corpus/XML-Rechnung/CII/EN16931_Sachversicherung_berechneter_Steuersatz.cii.xml",
      "zugferd-corpus/XML-Rechnung/FX/EN16931_Haftpflichtversicherung_Versicherungssteuer.pdf",
      "zugferd-corpus/XML-Rechnung/FX/EN16931_Kraftfahrversicherung_Bruttopreise.pdf",
      "zugferd-corpus/XML-Rechnung/FX/EN16931_Sachversicherung_berechneter_Steuersatz.pdf"},
     false},
    {{"Address/CityName", "PostalTradeAddress/CityName"},
     "Nürnberg",
     "the city also names a line item, which stays",
     {"zugferd-corpus/XML-Rechnung/CII/EN16931_Reisekostenabrechnung.cii.xml",
      "zugferd-corpus/XML-Rechnung/CII/XRECHNUNG_Reisekostenabrechnung.cii.xml",
      "zugferd-corpus/XML-Rechnung/FX/EN16931_Reisekostenabrechnung.pdf",
      "zugferd-corpus/XML-Rechnung/FX/XRECHNUNG_Reisekostenabrechnung.pdf",
      "zugferd-corpus/XML-Rechnung/UBL/EN16931_Reisekostenabrechnung.ubl.xml",
      "zugferd-corpus/XML-Rechnung/UBL/XRECHNUNG_Reisekostenabrechnung.ubl.xml"},
     false},
    {{"PayeeTradeParty/Name"},
     "Payee",
     "a placeholder that is part of an element name, and element names stay",
     {"xrechnung-testsuite/business-cases/extension/04.05a-INVOICE_uncefact.xml"},
     true},
    {{"DefinedTradeContact/PersonName"},
     "PersonName",
     "a placeholder that is the name of the element holding it, and element names stay",
     {"en16931-examples/cii/examples/CII-BR-CO-10-RoundingIssue.xml"},
     false},
    {{"RegistrationAddress/CountrySubentity"},
     "RegionA",
     "the same text is the address's region code, which stays",
     {"ubl/examples/UBL-CreditNote-2.1-Example.xml", "ubl/examples/UBL-Invoice-2.1-Example.xml"},
     false},
    {{"Address/CityName", "PostalTradeAddress/CityName"},
     "Schulungsort",
     "the place also names a line item, which stays",
     {"xrechnung-testsuite/business-cases/standard/01.05a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/01.05a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/business-cases/standard/01.18a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/01.18a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/business-cases/standard/01.19a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/01.19a-INVOICE_uncefact.xml"},
     false},
    {{"Address/StreetName", "PostalAddress/StreetName"},
     "Street",
     "a placeholder that is part of an element name, and element names stay",
     {"en16931-examples/ubl/examples/BIS3_Invoice_negativ.XML",
      "en16931-examples/ubl/examples/BIS3_Invoice_positive.XML"},
     true},
    {{"ApplicableHeaderTradeAgreement/BuyerReference"},
     "XXX-XXXXX-XX",
     "a placeholder of capitals and hyphens, which its shape keeps as it is",
     {"en16931-examples/cii/examples/CII-BR-CO-10-RoundingIssue.xml"},
     false},
};

// How the text of field in file may stand in the copy: nullptr when not at all.
const Allowed* allowed(const std::string& file, const Secret& s) {
  // Field, text and file must all agree. The pointer leads into kAllowed, which lives as long as
  // the program, so the caller may keep it and read wholeWord from it.
  auto it = std::find_if(kAllowed.begin(), kAllowed.end(), [&](const Allowed& a) {
    return s.value == a.value && std::find(a.fields.begin(), a.fields.end(), s.field) != a.fields.end() &&
           std::find(a.files.begin(), a.files.end(), file) != a.files.end();
  });
  return it == kAllowed.end() ? nullptr : &*it;
}

// A shared document the readers accept: its path below the corpus folder, its file name and the
// invoice XML it is or holds.
struct CorpusDoc {
  // The key for the files of kAllowed and the name shown in failures.
  std::string file;
  // Handed to the reader together with the XML, for the original and the copy alike; for an
  // invoice out of a PDF it still ends in ".pdf".
  std::string name;
  std::string xml;
};

// The accepted documents of the corpus; unread counts the files the readers refuse.
std::vector<CorpusDoc> corpusDocs(int& unread) {
  // Without a corpus the list stays empty, which the tests take as the sign to skip instead of
  // passing with nothing checked.
  fs::path root = testsupport::CorpusRoot();
  std::vector<CorpusDoc> out;
  unread = 0;
  for (const fs::path& path : testsupport::CorpusFiles(root, true, testsupport::ExtensionIn({".xml", ".pdf"}))) {
    // The corpus also holds files that are no readable invoices. They are counted and passed over,
    // since the copies are to be compared with what the readers make of the original.
    auto original = parse::File(path.string());
    if (!original) {
      ++unread;
      continue;
    }
    CorpusDoc d{fs::relative(path, root).string(), path.filename().string(), original->SourceXML};
    // SourceXML holds the invoice where the reader supplies it, as for one inside a PDF; where it
    // is empty, the file itself is the XML.
    if (d.xml.empty()) {
      auto bytes = ReadFile(path.string());
      // A file that was parsed a moment ago but cannot be read now fails the test, yet the others
      // are still gathered.
      if (!bytes) {
        ADD_FAILURE() << d.file << ": " << bytes.error().Message();
        continue;
      }
      d.xml = *bytes;
    }
    out.push_back(std::move(d));
  }
  return out;
}

// Collects the telling texts from the parsed original and looks for them in the bytes of the copy,
// not in its tree. So a text left behind in an attribute or a comment is found as well. The price
// is that element names are searched too, which is why kAllowed excuses placeholders such as
// "Street".
TEST(AnonCorpus, CopiesHoldNoTextThatTellsWhoTradedWithWhom) {
  int unread = 0;
  auto docs = corpusDocs(unread);
  if (docs.empty()) GTEST_SKIP() << "no shared documents at " << testsupport::CorpusRoot() << " (set BLV_CORPUS)";
  int copies = 0, looked = 0, discounts = 0;
  for (const CorpusDoc& d : docs) {
    const std::string& file = d.file;
    auto original = xmlx::Parse(d.xml);
    // The ASSERT lines end the whole test at the first document that cannot be parsed or copied,
    // while a leak only adds a failure, so one run lists the leaks of all documents.
    ASSERT_TRUE(original) << file << ": " << original.error().Message();
    auto copy = XML(d.xml);
    ASSERT_TRUE(copy) << file << ": " << copy.error().Message();
    auto tree = xmlx::Parse(copy->Data);
    ASSERT_TRUE(tree) << file << ": " << tree.error().Message();
    for (const Secret& s : secrets(original->Root)) {
      // Very short texts such as a country code turn up by chance almost anywhere. Characters are
      // counted, not bytes: "Köl" has four bytes but three characters and is skipped, "Köln" is
      // looked for.
      if (CutRunes(s.value, 3).size() == s.value.size()) continue;  // under 4 characters
      const Allowed* a = allowed(file, s);
      // An exception without wholeWord ends the matter here, before looked is raised, so the count
      // printed at the end covers only texts that were really searched.
      if (a && !a->wholeWord) continue;
      ++looked;
      // An exception reaching this line asks for whole words; every other text may not occur even
      // inside a longer one.
      std::size_t at = a ? wordAt(copy->Data, s.value) : copy->Data.find(s.value);
      if (at != std::string::npos) {
        // Shows the find with its surroundings: up to 40 bytes before it and 40 after, at most 160
        // in all. A find of 10 bytes at 100 gives 90 bytes from position 60. Starting at 0 for an
        // early find avoids going below zero in an unsigned number.
        std::size_t from = at > 40 ? at - 40 : 0;
        ADD_FAILURE() << file << ": " << s.field << " \"" << s.value.substr(0, 80) << "\" is in the copy, in \""
                      << copy->Data.substr(from, std::min<std::size_t>(at - from + s.value.size(), 120) + 40) << "\"";
      }
    }
    // Each discount line of the original must be among those of the copy, character for character.
    // Their order and number are not compared: two equal lines are satisfied by one in the copy.
    std::vector<std::string> before, after;
    skontoLines(original->Root, before);
    skontoLines(tree->Root, after);
    for (const std::string& line : before) {
      ++discounts;
      EXPECT_NE(std::find(after.begin(), after.end(), line), after.end()) << file << ": \"" << line << "\" is gone";
    }
    // The copy goes through the invoice reader as well, because the attachments it returns are
    // already decoded and can be compared as plain text.
    auto read = parse::Bytes(d.name, copy->Data);
    ASSERT_TRUE(read) << file << ": " << read.error().Message();
    for (const auto& a : read->Attachments) {
      if (a.Data && !a.Data->empty()) {  // an empty file stays empty
        EXPECT_EQ(*a.Data, "Anhang entfernt\n") << file << ": embedded file " << a.Filename;
      }
    }
    ++copies;
  }
  // The counts show how much was really examined; a run that looked for few texts would otherwise
  // pass just as quietly.
  std::cout << copies << " copies searched for " << looked << " texts of their originals; " << discounts
            << " cash-discount lines kept\n";
}

// Reads original and copy with the same reader and under the same name, so that a difference can
// only come from the anonymising, then compares the parts gathered by kept().
TEST(AnonCorpus, CopiesReadLikeTheirOriginals) {
  int unread = 0;
  auto docs = corpusDocs(unread);
  if (docs.empty()) GTEST_SKIP() << "no shared documents at " << testsupport::CorpusRoot() << " (set BLV_CORPUS)";
  int copies = 0;
  for (const CorpusDoc& d : docs) {
    SCOPED_TRACE(d.file);
    auto before = parse::Bytes(d.name, d.xml);
    ASSERT_TRUE(before) << before.error().Message();

    auto copy = XML(d.xml);
    ASSERT_TRUE(copy) << copy.error().Message();
    // Every document of the corpus names someone, so a copy without a replaced text would mean its
    // personal elements were not recognised.
    EXPECT_GT(copy->Replaced, 0);
    auto after = parse::Bytes(d.name, copy->Data);
    ASSERT_TRUE(after) << after.error().Message();
    EXPECT_EQ(kept(*after), kept(*before));
    // The kept parts could also agree if nothing had been changed, so the seller's name has to
    // differ. An invoice without one has nothing to compare.
    if (!before->Seller.Name.empty()) {
      EXPECT_NE(after->Seller.Name, before->Seller.Name);
    }
    ++copies;
  }
  std::cout << copies << " documents anonymised and read back, " << unread << " files not read\n";
}

// Rules whose findings a copy may lose where the original's value was invalid: the pseudonyms of
// IBANs and e-mail addresses are valid by design.
const std::vector<std::string> kPseudonymValid = {"BR-DE-19", "BR-DE-20", "BR-DE-28"};

// Takes all XML files, also those the invoice readers refuse, and leaves out PDFs. Original and
// copy are checked in one run of the oracle, then their findings are compared in both directions:
// a copy may gain none and may lose only those explained by its pseudonyms or replaced files.
TEST(AnonCorpus, OfficialRulesFindNothingNewInCopies) {
  fs::path root = testsupport::CorpusRoot();
  auto files = testsupport::CorpusFiles(root, true, testsupport::ExtensionIn({".xml"}));
  if (files.empty()) GTEST_SKIP() << "no shared documents at " << root << " (set BLV_CORPUS)";
  // An empty answer means the oracle can be used; otherwise it is the reason shown for skipping.
  if (auto why = testsupport::OracleMissing(); !why.empty()) GTEST_SKIP() << why << " (set BLV_ORACLE)";

  testsupport::TempDir tmp("blv-anon");
  std::vector<fs::path> both;
  std::map<std::string, std::string> originalOf;  // copy path -> original path
  for (const fs::path& f : files) {
    auto bytes = ReadFile(f.string());
    ASSERT_TRUE(bytes) << f;
    auto copy = XML(*bytes);
    ASSERT_TRUE(copy) << f << ": " << copy.error().Message();
    // The copy keeps its path below the corpus folder, since files of the same name in different
    // folders would otherwise overwrite each other. The folders have to exist before the file is
    // written.
    fs::path out = tmp.path() / fs::relative(f, root);
    fs::create_directories(out.parent_path());
    ASSERT_TRUE(WriteFileAtomic(out.string(), copy->Data, ".anon-*.tmp")) << out;
    both.push_back(f);
    both.push_back(out);  // one by one: from a folder the oracle takes only names ending in ".xml"
    // The same path strings serve later to find the rows of both files in the report, so they must
    // be formed exactly like those given to the oracle.
    originalOf[out.string()] = f.string();
  }
  auto report = testsupport::RunOracle(both);
  ASSERT_TRUE(report) << report.error().Message();

  using Key = std::tuple<std::string, std::string, std::string>;  // check, flag, rule
  // The findings of file, each with whether it points into an embedded file, whose content, type
  // and name the copy replaces.
  auto keys = [&](const std::string& file) {
    // The value is true only while all findings with that key point into an embedded file. A file
    // without rows gives an empty map, which means no findings.
    std::map<Key, bool> s;
    if (auto it = report->Rows.find(file); it != report->Rows.end()) {
      for (const auto& r : it->second) {
        // The oracle picks the schema from the first 4 KiB; where a long comment hides the root
        // element there, it checks the original against the wrong schema. Copies have their
        // comments emptied, so they are checked against the right one.
        if (r.Check == "xsd" &&
            r.Text.find("No matching global declaration available for the validation root") != std::string::npos) {
          // Skipped for originals and copies alike. Kept, it would count as a finding that
          // vanished in the copy and fail the test without the anonymiser having done anything
          // wrong.
          continue;
        }
        bool inFile = r.Location.find("AttachmentBinaryObject") != std::string::npos ||
                      r.Location.find("EmbeddedDocumentBinaryObject") != std::string::npos;
        // Findings are gathered by check, flag and rule, without place or number: three breaches
        // of a rule in the original and two in the copy count as the same.
        auto [at, added] = s.try_emplace({r.Check, r.Flag, r.Rule}, inFile);
        // One finding outside an embedded file turns the value false for good. If a rule fails
        // once in an attachment and once in an invoice line, its disappearance is not excused by
        // the replaced attachment.
        if (!added) at->second = at->second && inFile;
      }
    }
    return s;
  };
  int compared = 0, vanished = 0;
  for (const auto& [copy, original] : originalOf) {
    SCOPED_TRACE(copy);
    std::map<Key, bool> was = keys(original), is = keys(copy);
    // A finding of the check "xml" is refused in a copy even if the original had it too. For the
    // others, the flag is part of the key, so a known rule reported with another flag counts as
    // new.
    for (const auto& [k, inFile] : is) {
      EXPECT_NE(std::get<0>(k), "xml") << "copy not well-formed";
      EXPECT_TRUE(was.contains(k)) << "new in the copy: " << std::get<0>(k) << " " << std::get<1>(k) << " "
                                   << std::get<2>(k);
    }
    // The other direction guards against copies that hide a fault of their original, as they would
    // then be useless for tracing it. A lost finding is excused if it lay wholly in embedded files
    // or belongs to the rules in kPseudonymValid.
    for (const auto& [k, inFile] : was) {
      if (is.contains(k)) continue;
      ++vanished;
      bool valid = std::find(kPseudonymValid.begin(), kPseudonymValid.end(), std::get<2>(k)) != kPseudonymValid.end();
      EXPECT_TRUE(inFile || valid) << "gone in the copy: " << std::get<0>(k) << " " << std::get<1>(k) << " "
                                   << std::get<2>(k);
    }
    // Counts pairs that were compared, whether or not they passed.
    ++compared;
  }
  std::cout << report->Summary << "\n"
            << compared << " copies compared; " << vanished
            << " findings of originals gone in their copies (embedded files, invalid IBANs or e-mail addresses)\n";
}

// A copy of an invoice that the official rules reject for its cash-discount terms is rejected
// for the same reason: the cash-discount lines of the replaced payment note stay.
TEST(AnonCorpus, ACopyOfAnInvoiceWithMalformedCashDiscountIsRejectedLikeIt) {
  // Changes one invoice of the test suite so that its discount line breaks the format, and follows
  // that line through the copy and the official rules.
  fs::path file =
      testsupport::CorpusRoot() / "xrechnung-testsuite" / "business-cases" / "standard" / "01.10a-INVOICE_ubl.xml";
  auto bytes = ReadFile(file.string());
  if (!bytes) GTEST_SKIP() << "no " << file << " (set BLV_CORPUS)";
  if (auto why = testsupport::OracleMissing(); !why.empty()) GTEST_SKIP() << why << " (set BLV_ORACLE)";
  const std::string line = "#SKONTO#TAGE=7#PROZENT=2.00#";
  std::size_t at = bytes->find(line);
  // Stops here if the file no longer holds the line, because replace() with npos as its position
  // would throw.
  ASSERT_NE(at, std::string::npos);
  std::string original = *bytes;
  // Two changes at once: the comma in 2,00 breaks the format, which wants a point, and the
  // sentence before it gives the note a name that must go. So the copy has to replace one line of
  // the note and leave the next as it is, faulty or not.
  original.replace(at, line.size(), "Zahlbar an Max Muster.\n#SKONTO#TAGE=7#PROZENT=2,00#");

  auto copy = XML(original);
  ASSERT_TRUE(copy) << copy.error().Message();
  EXPECT_EQ(copy->Data.find("Max Muster"), std::string::npos);
  // Looks for both discount lines in one piece, the changed one and the unchanged one for 14 days
  // that follows it. The line feeds belong to the check: each line must still stand by itself,
  // with nothing joined to it.
  EXPECT_NE(copy->Data.find("\n#SKONTO#TAGE=7#PROZENT=2,00#\n#SKONTO#TAGE=14#PROZENT=1.00#\n"), std::string::npos);

  testsupport::TempDir tmp("blv-anon");
  // The paths are kept as strings, as the findings are asked for under the same text that went to
  // the oracle.
  const std::string before = (tmp.path() / "original.xml").string(), after = (tmp.path() / "copy.xml").string();
  ASSERT_TRUE(WriteFileAtomic(before, original, ".anon-*.tmp"));
  ASSERT_TRUE(WriteFileAtomic(after, copy->Data, ".anon-*.tmp"));
  auto report = testsupport::RunOracle({before, after});
  ASSERT_TRUE(report) << report.error().Message();
  // The original is tested as well, to show that the comma really triggers the rule; a finding in
  // the copy alone could have come from the anonymising.
  EXPECT_TRUE(report->Has(before, "BR-DE-18")) << testsupport::Describe(report->Failures(before));
  EXPECT_TRUE(report->Has(after, "BR-DE-18")) << testsupport::Describe(report->Failures(after));
}

}  // namespace
}  // namespace blv::anon
