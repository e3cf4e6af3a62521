#include "anon/anon.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "anon/internal.h"
#include "base/base64.h"
#include "base/text.h"
#include "check/check.h"
#include "i18n/i18n.h"
#include "xmlx/encoding.h"
#include "xmlx/raw.h"
#include "xrgen/xml.h"

namespace blv::anon {
namespace internal {

thread_local std::size_t ibanCandidates = 0;

namespace {

using Names = std::vector<std::string_view>;

struct Rule {
  int kind = 0;
  Names parent;  // when not empty: the rule applies only below one of these
  Names notIn;   // the rule does not apply below one of these
};

bool contains(const Names& set, std::string_view name) { return std::find(set.begin(), set.end(), name) != set.end(); }

const std::unordered_map<std::string_view, Rule>& rules() {
  static const auto* table = [] {
    const Names kProducts = {"Item",
                             "SpecifiedTradeProduct",
                             "ApplicableProductCharacteristic",
                             "AdditionalItemProperty",
                             "CommodityClassification",
                             "DesignatedProductClassification",
                             "PRODUCT_DETAILS",
                             "ITEM_UDX",
                             "FEATURE"};
    const Names kTradeParties = {"SellerTradeParty",
                                 "BuyerTradeParty",
                                 "PayeeTradeParty",
                                 "ShipToTradeParty",
                                 "ShipFromTradeParty",
                                 "InvoiceeTradeParty",
                                 "InvoicerTradeParty",
                                 "UltimateShipToTradeParty",
                                 "ProductEndUserTradeParty",
                                 "SellerTaxRepresentativeTradeParty"};
    Names idParents = {"PayeeFinancialAccount",
                       "PayerFinancialAccount",
                       "FinancialInstitutionBranch",
                       "PartyIdentification",
                       "PartyLegalEntity",
                       "SpecifiedTaxRegistration",
                       "SpecifiedLegalOrganization",
                       "PaymentMandate",
                       "PayeePartyCreditorFinancialAccount",
                       "PayerPartyDebtorFinancialAccount",
                       "DeliveryLocation",
                       "PhysicalLocation",
                       "ApplicableTradeSettlementFinancialCard"};
    idParents.insert(idParents.end(), kTradeParties.begin(), kTradeParties.end());
    // UBL addresses, persons and customer or supplier parties.
    const Names kAddresses = {"PostalAddress",   "Address",         "DeliveryAddress",
                              "DespatchAddress", "OriginAddress",   "RegistrationAddress",
                              "ReturnAddress",   "LocationAddress", "ResidenceAddress"};
    const Names kAccountHolders = {"AccountingCustomerParty", "BuyerCustomerParty",    "ContractorCustomerParty",
                                   "CustomerParty",           "DeliveryCustomerParty", "OriginatorCustomerParty",
                                   "RecipientCustomerParty",  "RetailerCustomerParty", "AccountingSupplierParty",
                                   "DespatchSupplierParty",   "SellerSupplierParty",   "SupplierParty"};
    idParents.insert(idParents.end(), kAddresses.begin(), kAddresses.end());
    idParents.insert(idParents.end(), {"Contact", "FinancialInstitution"});
    Names departmentParents = kAddresses;
    departmentParents.push_back("Contact");
    Names descriptionParents = {"SpecifiedLegalOrganization"};
    descriptionParents.insert(descriptionParents.end(), kTradeParties.begin(), kTradeParties.end());

    auto* t = new std::unordered_map<std::string_view, Rule>;
    auto add = [&](int kind, const Names& names) {
      for (std::string_view n : names) (*t)[n] = Rule{kind, {}, {}};
    };
    add(kName, {"RegistrationName", "TradingBusinessName", "PersonName", "AccountName", "NAME2", "NAME3", "SURNAME",
                "FIRST_NAME", "ACCOUNT_HOLDER", "HolderName", "CardholderName", "CARD_HOLDER_NAME", "CONTACT_NAME",
                "KeyName"});
    (*t)["Name"] = Rule{kName, {}, kProducts};
    (*t)["NAME"] = Rule{kName, {}, kProducts};
    (*t)["HOLDER"] = Rule{kName, {"ACCOUNT"}, {}};
    for (std::string_view n : {"FirstName", "MiddleName", "FamilyName"}) (*t)[n] = Rule{kName, {"Person"}, {}};
    add(kText, {"DepartmentName", "StreetName", "AdditionalStreetName", "LineOne", "LineTwo", "LineThree", "CityName",
                "CountrySubentity", "CountrySubDivisionName", "CompanyLegalForm", "Note", "DEPARTMENT", "STREET",
                "CITY", "BANK_NAME", "REMARKS", "STATE", "ACADEMIC_TITLE", "URL"});
    (*t)["Line"] = Rule{kText, {"AddressLine"}, {}};
    (*t)["Description"] = Rule{kText, descriptionParents, {}};
    (*t)["Content"] = Rule{kText, {"IncludedNote"}, {}};
    (*t)["JobTitle"] = Rule{kText, {"Person", "Contact"}, {}};
    (*t)["Department"] = Rule{kText, departmentParents, {}};
    (*t)["BuildingName"] = Rule{kText, kAddresses, {}};
    (*t)["URI"] = Rule{kText, {"ExternalReference"}, {}};
    (*t)["TITLE"] = Rule{kText, {"CONTACT_DETAILS"}, {}};
    (*t)["TRACKING_TRACING_URL"] = Rule{kText, {}, {}};
    add(kNumber, {"BuildingNumber", "PostalZone", "PostcodeCode", "Telephone", "Telefax", "CompleteNumber", "CompanyID",
                  "BICID", "ProprietaryID", "ZIP", "BOXNO", "PHONE", "FAX", "PUBLIC_KEY", "VAT_ID", "TAX_NUMBER",
                  "BANK_CODE", "PARTY_ID", "BuyerReference", "PrimaryAccountNumberID", "CARD_NUM", "CONTACT_ID"});
    // References to a party by its PARTY_ID get the same shape as the id, so they still match.
    add(kNumber, {"BUYER_IDREF", "SUPPLIER_IDREF", "INVOICE_ISSUER_IDREF", "INVOICE_RECIPIENT_IDREF",
                  "DELIVERER_IDREF", "FINAL_DELIVERY_IDREF", "PAYER_IDREF", "REMITTEE_IDREF", "CUSTOMER_IDREF",
                  "DOCUMENT_ISSUER_IDREF", "DOCUMENT_RECIPIENT_IDREF", "PARTY_IDREF"});
    (*t)["DELIVERY_IDREF"] =
        Rule{kNumber, {"SHIPMENT_PARTIES_REFERENCE", "INVOICE_INFO"}, {}};  // elsewhere a delivery note
    (*t)["VERIFICATION_PARTY_IDREF"] = Rule{kNumber, {"VERIFICATION"}, {}};
    (*t)["Postbox"] = Rule{kNumber, kAddresses, {}};
    (*t)["CustomerAssignedAccountID"] = Rule{kNumber, kAccountHolders, {}};
    (*t)["SupplierAssignedAccountID"] = Rule{kNumber, kAccountHolders, {}};
    (*t)["CreditorReferenceID"] = Rule{kNumber, {"ApplicableHeaderTradeSettlement"}, {}};
    (*t)["DirectDebitMandateID"] = Rule{kNumber, {"SpecifiedTradePaymentTerms"}, {}};
    (*t)["ID"] = Rule{kNumber, idParents, {}};
    (*t)["GlobalID"] = Rule{kNumber, {}, kProducts};
    add(kAddress, {"ElectronicMail", "URIID", "EndpointID", "EMAIL"});
    add(kAccount, {"IBANID", "BANK_ACCOUNT"});
    return t;
  }();
  return *table;
}

bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool upperOrDigit(char c) { return upper(c) || digit(c); }
bool asciiAlnum(char c) { return upperOrDigit(c) || (c >= 'a' && c <= 'z'); }

// "^[A-Z]{2}[0-9]{2}[A-Z0-9]{11,30}$"
bool ibanShape(std::string_view s) {
  if (s.size() < 15 || s.size() > 34) return false;
  if (!upper(s[0]) || !upper(s[1]) || !digit(s[2]) || !digit(s[3])) return false;
  return std::all_of(s.begin() + 4, s.end(), upperOrDigit);
}

// Whether text at i starts with word, ignoring ASCII case.
bool startsWithNoCase(std::string_view text, std::size_t i, std::string_view word) {
  if (text.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char c = text[i + k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[k]) return false;
  }
  return true;
}

// The longest IBAN, in letters and digits.
constexpr std::size_t kMaxIBAN = 34;

// The length of the IBAN at text[i], written compact or with single blanks between groups of four,
// that passes the check digits, or that follows the word IBAN (named says so) whatever they are;
// 0 when there is none. It reads at most 34 letters and digits and their blanks, however long the
// text goes on in groups of four.
std::size_t ibanAt(std::string_view text, std::size_t i, bool named) {
  if (text.size() - i < 4 || !upper(text[i]) || !upper(text[i + 1]) || !digit(text[i + 2]) || !digit(text[i + 3])) {
    return 0;
  }
  // The places where the IBAN may end with at most 34 letters and digits, shortest first.
  std::vector<std::size_t> ends;
  std::size_t j = i + 4;
  if (j < text.size() && upperOrDigit(text[j])) {
    while (j < text.size() && j - i <= kMaxIBAN && upperOrDigit(text[j])) ++j;
    if (j < text.size() && asciiAlnum(text[j])) return 0;
    ends.push_back(j);
  } else {
    std::size_t count = 4;  // letters and digits up to j
    while (j + 1 < text.size() && text[j] == ' ' && upperOrDigit(text[j + 1])) {
      std::size_t k = j + 1;
      while (k < text.size() && k - j <= 4 && upperOrDigit(text[k])) ++k;
      if (k < text.size() && asciiAlnum(text[k])) break;
      count += k - j - 1;
      if (count > kMaxIBAN) break;
      ends.push_back(k);
      if (k - j < 5) break;  // a short group ends the IBAN
      j = k;
    }
  }
  for (auto e = ends.rbegin(); e != ends.rend(); ++e) {
    ++ibanCandidates;
    std::string compact;
    for (char c : text.substr(i, *e - i)) {
      if (c != ' ') compact += c;
    }
    if (compact.size() < 15 || compact.size() > kMaxIBAN) continue;
    if (named || check::ValidIBAN(compact)) return *e - i;
  }
  return 0;
}

// The length of the BIC at text[i] (eight or eleven capitals and digits, the first six letters);
// 0 when there is none.
std::size_t bicAt(std::string_view text, std::size_t i) {
  std::size_t n = 0;
  while (i + n < text.size() && upperOrDigit(text[i + n])) ++n;
  if (n != 8 && n != 11) return 0;
  if (i + n < text.size() && asciiAlnum(text[i + n])) return 0;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(i + 6),
                     upper)
             ? n
             : 0;
}

// The length of the web address at text[i] (http://, https://, ftp:// or www.), up to white
// space or markup, without closing punctuation; 0 when there is none.
std::size_t urlAt(std::string_view text, std::size_t i) {
  bool start = false;
  for (std::string_view p : {"HTTP://", "HTTPS://", "FTP://", "WWW."}) start = start || startsWithNoCase(text, i, p);
  if (!start) return 0;
  std::size_t j = i;
  while (j < text.size() && std::string_view(" \t\r\n<\"'").find(text[j]) == std::string_view::npos) ++j;
  while (j > i && std::string_view(".,;:!?)]}").find(text[j - 1]) != std::string_view::npos) --j;
  return j - i;
}

}  // namespace

std::string_view urlScheme(std::string_view text) {
  if (startsWithNoCase(text, 0, "MAILTO:")) return text.substr(0, 7);
  if (text.empty() || !asciiAlnum(text[0]) || digit(text[0])) return {};
  std::size_t n = 1;
  while (n < text.size() && (asciiAlnum(text[n]) || text[n] == '+' || text[n] == '-' || text[n] == '.')) ++n;
  return text.substr(n).starts_with("://") ? text.substr(0, n + 3) : std::string_view{};
}

std::vector<Hidden> hiddenInText(std::string_view text) {
  std::vector<Hidden> out;
  std::string label;  // the last word, when only separators stand between it and i
  for (std::size_t i = 0; i < text.size();) {
    if (!asciiAlnum(text[i])) {
      if (std::string_view(" \t\r\n:-/").find(text[i]) == std::string_view::npos) label.clear();
      ++i;
      continue;
    }
    // i starts a word: words are passed over whole.
    int kind = kText;
    std::size_t n = urlAt(text, i);
    if (n == 0) {
      kind = kNumber;
      n = ibanAt(text, i, label == "IBAN");
      if (n == 0 && (label == "BIC" || label == "SWIFT")) n = bicAt(text, i);
    }
    if (n > 0) {
      out.push_back({i, n, kind});
      label.clear();
      i += n;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && asciiAlnum(text[end])) ++end;
    std::string word = AsciiUpper(text.substr(i, end - i));
    if (word != "SWIFT" || label != "BIC") label = word;  // "BIC/SWIFT:" names the BIC too
    i = end;
  }
  return out;
}

namespace {

// The length of the field "KEY=VALUE#" at line[at] with the key TAGE, PROZENT or BASISBETRAG (any
// case, blanks around it) and a value written as a number (digits, signs, points, commas, blanks);
// 0 when there is none.
std::size_t skontoFieldAt(std::string_view line, std::size_t at) {
  std::size_t eq = line.find('=', at);
  if (eq == std::string_view::npos) return 0;
  std::string_view key = line.substr(at, eq - at);
  key.remove_prefix(std::min(key.find_first_not_of(" \t"), key.size()));
  key.remove_suffix(key.size() - std::min(key.find_last_not_of(" \t") + 1, key.size()));
  bool known = false;
  for (std::string_view k : {"TAGE", "PROZENT", "BASISBETRAG"}) {
    known = known || (key.size() == k.size() && startsWithNoCase(key, 0, k));
  }
  if (!known) return 0;
  std::size_t end = line.find_first_not_of("0123456789+-., \t", eq + 1);
  if (end == std::string_view::npos || line[end] != '#') return 0;
  return end + 1 - at;
}

}  // namespace

std::size_t skontoPart(std::string_view line) {
  constexpr std::string_view kMark = "#SKONTO#";
  std::size_t i = line.find_first_not_of(" \t");
  if (i == std::string_view::npos || !startsWithNoCase(line, i, kMark)) return 0;
  // at stands just after a "#"; a further term's mark may start with that "#" or after it.
  std::size_t at = i + kMark.size();
  for (;;) {
    std::size_t n = 0;
    if (startsWithNoCase(line, at - 1, kMark)) {
      n = kMark.size() - 1;
    } else if (startsWithNoCase(line, at, kMark)) {
      n = kMark.size();
    } else {
      n = skontoFieldAt(line, at);
    }
    if (n == 0) return at;
    at += n;
  }
}

int kindOf(std::string_view local, std::string_view parent) {
  const auto& t = rules();
  auto it = t.find(local);
  if (it == t.end()) return 0;
  const Rule& r = it->second;
  if (r.parent.size() > 0 && !contains(r.parent, parent)) return 0;
  if (contains(r.notIn, parent)) return 0;
  return r.kind;
}

std::string_view toUTF8(std::string_view data, std::string& storage) {
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  if (ValidUTF8(data)) return data;
  std::string& out = storage;
  out = xmlx::internal::DecodeWindows1252(data);
  static const RE2 kDeclared(R"((?i)\A<\?xml[^>]*?encoding\s*=\s*["']([^"']*)["'])");
  re2::StringPiece name;
  if (RE2::PartialMatch(re2::StringPiece(out.data(), out.size()), kDeclared, &name)) {
    out.replace(static_cast<std::size_t>(name.data() - out.data()), name.size(), "UTF-8");
  }
  return out;
}

std::string escape(std::string_view text) {
  // Character data escaped as in an attribute, so that line feeds are references too.
  std::string out;
  xrgen::escapeAttr(out, text);
  return out;
}

uint64_t hash(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string letters(uint64_t n) {
  std::string out;
  while (n > 0) {
    out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
    n = (n - 1) / 26;
  }
  return out;
}

std::string shape(std::string_view text) {
  uint64_t state = hash(text);
  std::string out;
  out.reserve(text.size());
  const auto* b = reinterpret_cast<const uint8_t*>(text.data());
  int32_t n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    auto pos = static_cast<std::size_t>(i);
    UChar32 c;
    U8_NEXT(b, i, n, c);
    std::string_view ch = text.substr(pos, static_cast<std::size_t>(i) - pos);
    int8_t type = c < 0 ? int8_t{U_UNASSIGNED} : u_charType(c);
    if (text.size() >= 5 && pos <= 1 && type == U_UPPERCASE_LETTER) {
      out += ch;
    } else if (type == U_DECIMAL_DIGIT_NUMBER) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      out += static_cast<char>('0' + (state >> 33) % 10);
    } else if (c >= 0 && u_isalpha(c)) {
      out += type == U_LOWERCASE_LETTER ? 'x' : 'X';
    } else {
      out += ch;
    }
  }
  return out;
}

std::string fakeIBAN(std::string_view text) {
  std::string t;
  for (std::string_view w : Words(text)) t += w;
  t = UpperEach(t);
  bool alnum = std::all_of(t.begin(), t.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
  if (t.size() <= 14 || !alnum || t[0] < 'A' || t[0] > 'Z') return shape(text);

  std::string body = shape(std::string_view(t).substr(4));
  std::replace(body.begin(), body.end(), 'X', '0');
  std::string check = body + t.substr(0, 2) + "00";
  unsigned mod = 0;
  for (char c : check) {
    if (c >= 'A' && c <= 'Z') {
      mod = (mod * 100 + static_cast<unsigned>(c - 'A' + 10)) % 97;
    } else {
      mod = (mod * 10 + static_cast<unsigned>(c - '0')) % 97;
    }
  }
  return fmt::format("{}{:02d}{}", t.substr(0, 2), 98 - mod, body);
}

std::string Anonymizer::replace(int kind, std::string_view text) {
  std::string key = std::to_string(kind);
  key += '\0';
  key += text;
  if (auto it = memo_.find(key); it != memo_.end()) return it->second;
  std::string p;
  switch (kind) {
    case kName:
      p = "Anonym " + letters(++names_);
      break;
    case kText:
    case kAddress: {
      // A URL keeps its scheme, so it stays a URL.
      std::string_view scheme = urlScheme(text);
      std::string hex = fmt::format("{:04X}", hash(text) & 0xFFFF);
      p = scheme;
      if (text.find('@') != std::string_view::npos && (kind == kAddress || !scheme.empty())) {
        p += fmt::format("anonym{:04d}@example.com", hash(text) % 10000);
      } else if (kind == kAddress) {
        p += shape(text.substr(scheme.size()));
      } else {
        p += scheme.empty() ? "Text " + hex : "example.com/" + hex;
      }
      break;
    }
    case kAccount:
      p = fakeIBAN(text);
      break;
    default:
      p = ibanShape(xrgen::withoutBlanks(text)) ? fakeIBAN(text) : shape(text);
      break;
  }
  memo_.emplace(std::move(key), p);
  return p;
}

}  // namespace internal

namespace {

struct Repl {
  std::size_t from, to;
  std::string text;
};

// An embedded file takes the place of the original: a one-line CSV of this text, typed as CSV.
constexpr std::string_view kRemovedFile = "Anhang entfernt\n";
constexpr std::string_view kRemovedType = "text/csv";

// Elements whose character data is an embedded file in Base64.
bool fileContent(std::string_view local, std::string_view parent) {
  return local == "AttachmentBinaryObject" || local == "EmbeddedDocumentBinaryObject" || local == "MIME_EMBEDDED" ||
         (local == "MIME_DATA" && parent == "MIME_EMBEDDED");
}

// Free texts that stay, apart from the IBANs, BICs and web addresses in them: the payment terms.
bool termsText(std::string_view local, std::string_view parent) {
  return (local == "Description" && parent == "SpecifiedTradePaymentTerms") || local == "PAYMENT_TERM" ||
         local == "TERMS_AND_CONDITIONS";
}

// The text of raw character data needing the decoding flags.
std::string decodeRaw(std::string_view raw, unsigned flags) {
  std::string out(raw.size(), '\0');
  out.resize(xmlx::internal::Decode(raw, flags, out.data()));
  return out;
}

// Replacements for the IBANs, BICs and web addresses in the text token t of in; an IBAN written
// in groups of four gets a pseudonym in groups of four.
void hideInTerms(std::string_view in, const xmlx::RawToken& t, internal::Anonymizer& a, std::vector<Repl>& out) {
  std::size_t base = static_cast<std::size_t>(t.Raw.data() - in.data());
  for (const internal::Hidden& h : internal::hiddenInText(t.Raw)) {
    std::string text = decodeRaw(t.Raw.substr(h.at, h.size), t.Flags);
    std::string p = a.replace(h.kind, text);
    if (h.kind == internal::kNumber && text.find(' ') != std::string::npos && p.find(' ') == std::string::npos) {
      std::string grouped;
      for (std::size_t i = 0; i < p.size(); i += 4) grouped += (i > 0 ? " " : "") + p.substr(i, 4);
      p = grouped;
    }
    out.push_back({base + h.at, base + h.at + h.size, internal::escape(p)});
  }
}

// The byte that the reference at raw[i] stands for ("&#13;", "&#xA;", "&amp;"), and the
// reference's length; a length of 0 when no reference to a single byte starts there or when the
// decoding flags of raw say it holds none (a CDATA section).
std::pair<char, std::size_t> byteRefAt(std::string_view raw, unsigned flags, std::size_t i) {
  constexpr std::size_t kLongest = 16;  // "&#x", the eight digits the reader takes, ";"
  if (raw[i] != '&' || (flags & xmlx::internal::kEntities) == 0) return {0, 0};
  std::string_view ref = raw.substr(i, kLongest);
  std::size_t semi = ref.find(';');
  if (semi == std::string_view::npos) return {0, 0};
  ref = ref.substr(0, semi + 1);
  char out[kLongest];
  if (xmlx::internal::Decode(ref, xmlx::internal::kEntities, out) != 1) return {0, 0};
  return {out[0], ref.size()};
}

// The length of the line end at raw[i]: a line feed, a carriage return or both, each written
// literally or as a character reference; 0 when none starts there.
std::size_t lineEndAt(std::string_view raw, unsigned flags, std::size_t i) {
  auto one = [&](std::size_t at, char c) -> std::size_t {
    if (at >= raw.size()) return 0;
    if (raw[at] == c) return 1;
    auto [b, n] = byteRefAt(raw, flags, at);
    return b == c ? n : 0;
  };
  if (std::size_t cr = one(i, '\r'); cr > 0) return cr + one(i + cr, '\n');
  return one(i, '\n');
}

// The length of the white space (blank, tab, line feed, carriage return, literal or as a character
// reference) at raw[i]; 0 when none starts there.
std::size_t blankAt(std::string_view raw, unsigned flags, std::size_t i) {
  if (raw[i] == ' ' || raw[i] == '\t' || raw[i] == '\r' || raw[i] == '\n') return 1;
  auto [b, n] = byteRefAt(raw, flags, i);
  return b == ' ' || b == '\t' || b == '\r' || b == '\n' ? n : 0;
}

// Replacements for a free text token t of in that holds cash-discount lines: of each such line the
// structured part stays (see internal::skontoPart), the rest of the line and each run of other lines
// get their pseudonyms, and the white space and line ends around them stay. Lines end at a line
// feed, a carriage return or both, written literally or as character references. False, with
// nothing added, when t holds no such line.
bool replaceAroundSkonto(std::string_view in, const xmlx::RawToken& t, internal::Anonymizer& a,
                         std::vector<Repl>& out) {
  std::string_view raw = t.Raw;
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // replaced: [from, to) in raw
  bool found = false;
  std::size_t runFrom = 0;
  for (std::size_t at = 0; at < raw.size();) {
    std::size_t end = at, n = 0;
    while (end < raw.size() && (n = lineEndAt(raw, t.Flags, end)) == 0) ++end;
    if (std::size_t kept = internal::skontoPart(raw.substr(at, end - at)); kept > 0) {
      found = true;
      runs.push_back({runFrom, at});
      runs.push_back({at + kept, end});
      runFrom = end + n;
    }
    at = end + n;
  }
  if (!found) return false;
  runs.push_back({runFrom, raw.size()});
  std::size_t base = static_cast<std::size_t>(raw.data() - in.data());
  for (auto [from, to] : runs) {
    // The run without the white space around it.
    std::size_t first = to, last = from;
    for (std::size_t i = from; i < to;) {
      if (std::size_t n = blankAt(raw, t.Flags, i); n > 0) {
        i += n;
        continue;
      }
      first = std::min(first, i);
      last = ++i;
    }
    if (first >= last) continue;
    std::string text = decodeRaw(raw.substr(first, last - first), t.Flags);
    std::string_view trimmed = TrimSpace(text);
    if (trimmed.empty()) continue;
    out.push_back({base + first, base + last, internal::escape(a.replace(internal::kText, trimmed))});
  }
  return true;
}

// The name given to a removed file called name.
std::string fileName(internal::Anonymizer& a, std::string_view name) {
  return a.replace(internal::kText, name) + ".csv";
}

// Replacements for the type and name attributes of an embedded file's start tag, tag being its
// bytes within in; only the values' bytes are replaced, an unquoted value gets quotes.
void fileAttrs(std::string_view in, std::string_view tag, internal::Anonymizer& a, std::vector<Repl>& out) {
  xmlx::internal::Tokenizer tok(tag);
  xmlx::internal::Token t;
  tok.Next(t);
  if (t.Kind != xmlx::internal::TokKind::Start) return;
  for (const auto& attr : tok.Attrs()) {
    std::string_view local = attr.Name.Local, v = attr.Value;
    if (v.data() == local.data()) continue;  // an attribute without value
    std::string text;
    if (local == "mimeCode" || local == "contentType") {
      text = kRemovedType;
    } else if (local == "filename") {
      std::string written = decodeRaw(v, attr.Flags);
      std::string_view name = TrimSpace(written);
      if (name.empty()) continue;
      text = fileName(a, name);
    } else {
      continue;
    }
    auto from = static_cast<std::size_t>(v.data() - in.data());
    std::string value = internal::escape(text);
    bool quoted = from > 0 && (in[from - 1] == '"' || in[from - 1] == '\'');
    out.push_back({from, from + v.size(), quoted ? value : "\"" + value + "\""});
  }
}

// Empties the comments among the bytes in[from, to), which the reader passed over: comments,
// processing instructions and a document type declaration. A comment that holds only white space
// stays.
void emptyComments(std::string_view in, std::size_t from, std::size_t to, std::vector<Repl>& out) {
  std::string_view gap = in.substr(0, to);
  std::size_t i = from;
  while ((i = gap.find('<', i)) != std::string_view::npos) {
    std::string_view rest = gap.substr(i);
    if (rest.starts_with("<?")) {
      std::size_t end = gap.find("?>", i + 2);
      if (end == std::string_view::npos) return;
      i = end + 2;
    } else if (rest.starts_with("<!--")) {
      std::size_t end = gap.find("-->", i + 4);
      if (end == std::string_view::npos) return;
      std::string_view text = gap.substr(i + 4, end - i - 4);
      if (text.find_first_not_of(" \t\r\n") != std::string_view::npos) out.push_back({i + 4, end, " "});
      i = end + 3;
    } else {
      ++i;
    }
  }
}

}  // namespace

blv::Result<Anonymized> XML(std::string_view data) {
  static const std::string kRemovedBase64 = EncodeBase64(kRemovedFile);
  std::string converted;
  std::string_view in = internal::toUTF8(data, converted);
  internal::Anonymizer a;
  std::vector<Repl> repls;
  std::vector<std::string_view> open;  // local names of the open elements
  // An openTRANS MIME element: its depth on the stack (0 outside one), whether it holds an embedded
  // file, and the replacements of its type and name, made only when it does.
  std::size_t mime = 0;
  bool mimeEmbedded = false;
  std::vector<Repl> mimePending;
  auto closeMime = [&] {
    if (mimeEmbedded) repls.insert(repls.end(), mimePending.begin(), mimePending.end());
    mime = 0;
    mimeEmbedded = false;
    mimePending.clear();
  };
  bool fileWritten = false;  // the current embedded file's content has been replaced
  std::size_t passed = 0;    // end of the last token
  xmlx::RawReader reader(in);
  xmlx::RawToken t;
  for (;;) {
    auto more = reader.Next(t);
    if (!more) return Fail(i18n::Errorf("XML nicht lesbar: %w", {more.error()}));
    if (!*more) break;
    emptyComments(in, passed, t.Begin, repls);
    passed = t.End;
    switch (t.Kind) {
      case xmlx::RawKind::Start: {
        fileWritten = false;
        std::string_view parent = open.empty() ? std::string_view{} : open.back();
        if (fileContent(t.Local, parent)) fileAttrs(in, in.substr(t.Begin, t.End - t.Begin), a, repls);
        if (t.Local == "MIME_EMBEDDED" && mime > 0) mimeEmbedded = true;
        if (t.SelfClosing) break;
        open.push_back(t.Local);
        if (t.Local == "MIME") {
          closeMime();
          mime = open.size();
        }
        break;
      }
      case xmlx::RawKind::End:
        fileWritten = false;
        if (!open.empty()) open.pop_back();
        if (mime > 0 && open.size() < mime) closeMime();
        break;
      case xmlx::RawKind::Text: {
        // Most texts are the blanks between tags, which no rule replaces.
        if (open.empty() || t.Raw.find_first_not_of(" \t\r\n") == std::string_view::npos) break;
        std::string_view local = open.back();
        std::string_view parent = open.size() >= 2 ? open[open.size() - 2] : std::string_view{};
        if (fileContent(local, parent)) {
          // A content split by comments or CDATA sections is replaced once as a whole.
          repls.push_back({t.Begin, t.End, fileWritten ? std::string() : kRemovedBase64});
          fileWritten = true;
          break;
        }
        bool mimeName = mime > 0 && open.size() == mime + 1 && (local == "MIME_SOURCE" || local == "MIME_TYPE");
        bool embeddedName = local == "FILE_NAME" && parent == "MIME_EMBEDDED";
        int kind = internal::kindOf(local, parent);
        if (kind == 0 && !mimeName && !embeddedName) {
          if (termsText(local, parent)) hideInTerms(in, t, a, repls);
          break;
        }
        if (kind == internal::kText && replaceAroundSkonto(in, t, a, repls)) break;
        std::string decoded = xmlx::Decoded(t);
        std::string_view text = TrimSpace(decoded);
        if (text.empty()) break;
        if (mimeName) {
          std::string p = local == "MIME_TYPE" ? std::string(kRemovedType) : internal::escape(fileName(a, text));
          mimePending.push_back({t.Begin, t.End, std::move(p)});
        } else if (embeddedName) {
          repls.push_back({t.Begin, t.End, internal::escape(fileName(a, text))});
        } else {
          repls.push_back({t.Begin, t.End, internal::escape(a.replace(kind, text))});
        }
        break;
      }
    }
  }
  emptyComments(in, passed, in.size(), repls);
  if (mime > 0) closeMime();
  if (repls.empty()) {
    return Fail(i18n::MakeError("keine personenbezogenen Angaben gefunden – ist das eine Beleg-XML?"));
  }
  std::stable_sort(repls.begin(), repls.end(), [](const Repl& x, const Repl& y) { return x.from < y.from; });

  Anonymized out;
  out.Replaced = static_cast<int>(repls.size());
  std::size_t size = in.size();
  for (const Repl& r : repls) size = size - (r.to - r.from) + r.text.size();
  out.Data.reserve(size);
  std::size_t at = 0;
  for (const Repl& r : repls) {
    out.Data.append(in.substr(at, r.from - at));
    out.Data += r.text;
    at = r.to;
  }
  out.Data.append(in.substr(at));
  return out;
}

}  // namespace blv::anon
