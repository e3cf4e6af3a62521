#include "anon/anon.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

#include "anon/internal.h"
#include "base/base64.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "xmlx/encoding.h"
#include "xmlx/raw.h"
#include "xrgen/xml.h"

namespace blv::anon {
namespace internal {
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
    add(kText, {"DepartmentName", "StreetName", "AdditionalStreetName", "LineOne", "LineTwo", "LineThree", "CityName",
                "CountrySubentity", "CountrySubDivisionName", "CompanyLegalForm", "Note", "DEPARTMENT", "STREET",
                "CITY", "BANK_NAME", "REMARKS", "STATE", "ACADEMIC_TITLE", "URL"});
    (*t)["Line"] = Rule{kText, {"AddressLine"}, {}};
    (*t)["Description"] = Rule{kText, descriptionParents, {}};
    (*t)["Content"] = Rule{kText, {"IncludedNote"}, {}};
    add(kNumber, {"BuildingNumber", "PostalZone", "PostcodeCode", "Telephone", "Telefax", "CompleteNumber", "CompanyID",
                  "BICID", "ProprietaryID", "ZIP", "BOXNO", "PHONE", "FAX", "PUBLIC_KEY", "VAT_ID", "TAX_NUMBER",
                  "BANK_CODE", "PARTY_ID", "BuyerReference", "PrimaryAccountNumberID", "CARD_NUM", "CONTACT_ID"});
    // References to a party by its PARTY_ID get the same shape as the id, so they still match.
    add(kNumber, {"BUYER_IDREF", "SUPPLIER_IDREF", "INVOICE_ISSUER_IDREF", "INVOICE_RECIPIENT_IDREF",
                  "DELIVERER_IDREF", "FINAL_DELIVERY_IDREF", "PAYER_IDREF", "REMITTEE_IDREF", "CUSTOMER_IDREF",
                  "DOCUMENT_ISSUER_IDREF", "DOCUMENT_RECIPIENT_IDREF", "PARTY_IDREF"});
    (*t)["DELIVERY_IDREF"] = Rule{kNumber, {"SHIPMENT_PARTIES_REFERENCE"}, {}};  // elsewhere a delivery note
    (*t)["ID"] = Rule{kNumber, idParents, {}};
    (*t)["GlobalID"] = Rule{kNumber, {}, kProducts};
    add(kAddress, {"ElectronicMail", "URIID", "EndpointID", "EMAIL"});
    add(kAccount, {"IBANID", "BANK_ACCOUNT"});
    return t;
  }();
  return *table;
}

// "^[A-Z]{2}[0-9]{2}[A-Z0-9]{11,30}$"
bool ibanShape(std::string_view s) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (s.size() < 15 || s.size() > 34) return false;
  if (!upper(s[0]) || !upper(s[1]) || !digit(s[2]) || !digit(s[3])) return false;
  return std::all_of(s.begin() + 4, s.end(), [&](char c) { return upper(c) || digit(c); });
}

}  // namespace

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
      p = fmt::format("Text {:04X}", hash(text) & 0xFFFF);
      break;
    case kAddress:
      p = text.find('@') != std::string_view::npos ? fmt::format("anonym{:04d}@example.com", hash(text) % 10000)
                                                   : shape(text);
      break;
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
      std::string decoded(v.size(), '\0');
      decoded.resize(xmlx::internal::Decode(v, attr.Flags, decoded.data()));
      std::string_view name = TrimSpace(decoded);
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
        if (kind == 0 && !mimeName && !embeddedName) break;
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
