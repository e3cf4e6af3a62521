#include "anon/anon.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

#include "anon/internal.h"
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
    const Names kAccountParents = {"PayeeFinancialAccount",
                                   "PayerFinancialAccount",
                                   "FinancialInstitutionBranch",
                                   "PartyIdentification",
                                   "PartyLegalEntity",
                                   "SpecifiedTaxRegistration",
                                   "SpecifiedLegalOrganization",
                                   "PaymentMandate",
                                   "PayeePartyCreditorFinancialAccount",
                                   "PayerPartyDebtorFinancialAccount"};
    auto* t = new std::unordered_map<std::string_view, Rule>;
    auto add = [&](int kind, const Names& names) {
      for (std::string_view n : names) (*t)[n] = Rule{kind, {}, {}};
    };
    add(kName, {"RegistrationName", "TradingBusinessName", "PersonName", "AccountName", "NAME2", "NAME3", "SURNAME",
                "FIRST_NAME", "ACCOUNT_HOLDER"});
    (*t)["Name"] = Rule{kName, {}, kProducts};
    (*t)["NAME"] = Rule{kName, {}, kProducts};
    add(kText, {"DepartmentName", "StreetName", "AdditionalStreetName", "LineOne", "LineTwo", "LineThree", "CityName",
                "CountrySubentity", "CountrySubDivisionName", "CompanyLegalForm", "Note", "DEPARTMENT", "STREET",
                "CITY", "BANK_NAME", "REMARKS"});
    (*t)["Line"] = Rule{kText, {"AddressLine"}, {}};
    (*t)["Description"] = Rule{kText, {"SpecifiedLegalOrganization"}, {}};
    (*t)["Content"] = Rule{kText, {"IncludedNote"}, {}};
    add(kNumber, {"BuildingNumber", "PostalZone", "PostcodeCode", "Telephone", "Telefax", "CompleteNumber", "CompanyID",
                  "BICID", "ProprietaryID", "ZIP", "BOXNO", "PHONE", "FAX", "PUBLIC_KEY", "VAT_ID", "TAX_NUMBER",
                  "BANK_CODE", "PARTY_ID"});
    (*t)["ID"] = Rule{kNumber, kAccountParents, {}};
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

blv::Result<Anonymized> XML(std::string_view data) {
  struct Repl {
    std::size_t from, to;
    std::string text;
  };
  std::string converted;
  std::string_view in = internal::toUTF8(data, converted);
  internal::Anonymizer a;
  std::vector<Repl> repls;
  std::vector<std::string_view> open;  // local names of the open elements
  xmlx::RawReader reader(in);
  xmlx::RawToken t;
  for (;;) {
    auto more = reader.Next(t);
    if (!more) return Fail(i18n::Errorf("XML nicht lesbar: %w", {more.error()}));
    if (!*more) break;
    switch (t.Kind) {
      case xmlx::RawKind::Start:
        if (!t.SelfClosing) open.push_back(t.Local);
        break;
      case xmlx::RawKind::End:
        if (!open.empty()) open.pop_back();
        break;
      case xmlx::RawKind::Text: {
        // Most texts are the blanks between tags, which no rule replaces.
        if (open.empty() || t.Raw.find_first_not_of(" \t\r\n") == std::string_view::npos) break;
        std::string_view parent = open.size() >= 2 ? open[open.size() - 2] : std::string_view{};
        int kind = internal::kindOf(open.back(), parent);
        if (kind == 0) break;
        std::string decoded = xmlx::Decoded(t);
        std::string_view text = TrimSpace(decoded);
        if (text.empty()) break;
        repls.push_back({t.Begin, t.End, internal::escape(a.replace(kind, text))});
        break;
      }
    }
  }
  if (repls.empty()) {
    return Fail(i18n::MakeError("keine personenbezogenen Angaben gefunden – ist das eine Beleg-XML?"));
  }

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
