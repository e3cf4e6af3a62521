// UBL parties, addresses, measures and additional document references with their attachments.
#include <strings.h>

#include <utility>

#include "base/base64.h"
#include "i18n/i18n.h"
#include "parse/ubl.h"

namespace blv::parse::internal {

using xmlx::All;
using xmlx::Child;
using xmlx::Node;

namespace {

// The scheme of a SEPA creditor identifier among a party's identifications.
constexpr std::string_view kSEPA = "SEPA";

// The company ID lands in VATID when the scheme says VAT or the ID itself has the form of a VAT
// ID, otherwise in TaxNumber. Under scheme FC, 214/5678/0 becomes the tax number but DE123456789
// the VAT ID. Each call assigns its target anew, so a later scheme replaces an earlier one, even
// with an empty string.
void readTaxScheme(mapper& m, Node* scheme, model::Party& p) {
  std::string company = m.str(scheme, "CompanyID");
  std::string id = m.str(scheme, "TaxScheme/ID");
  // The results are thrown away on purpose: reading these elements marks them as known, so they do
  // not appear among the document's extras.
  for (std::string_view dropped : {"ExemptionReason", "RegistrationName", "TaxScheme/TaxTypeCode", "TaxScheme/Name"}) {
    m.str(scheme, dropped);
  }
  // The length is compared first, because strncasecmp looks at three bytes alone and would also
  // accept a longer ID that begins with VAT.
  bool vat = (id.size() == 3 && ::strncasecmp(id.data(), "VAT", 3) == 0) || looksLikeVATID(company);
  (vat ? p.VATID : p.TaxNumber) = std::move(company);
}

void readContact(mapper& m, Node* contact, model::Contact& c) {
  c.Name = m.str(contact, "Name");
  c.Phone = m.str(contact, "Telephone");
  c.Email = m.str(contact, "ElectronicMail");
  m.str(contact, "Telefax");
  m.str(contact, "ID");
}

// The embedded object of an attachment: its type, name and decoded bytes, with a warning when the
// content is no valid Base64 (the bytes before the fault are kept).
void readEmbedded(mapper& m, Node* bin, model::Attachment& a) {
  a.MimeType = m.attr(bin, "mimeCode");
  a.Filename = m.attr(bin, "filename");
  // White space must go before decoding, since the content may be wrapped over several indented
  // lines.
  Base64Decoded d = DecodeBase64(stripSpace(xmlx::RawText(bin)), Base64Mode::KeepDecoded);
  if (!d.ok) {
    m.find(model::Severity::Warning, "BLV-ATT",
           i18n::T("Anhang „%s“ ist nicht korrekt Base64-kodiert und kann nicht geöffnet werden.", {a.ID}), bin);
  }
  // Data is set even when the content is empty or faulty, so its presence tells an embedded object
  // from a mere link or description.
  a.Data = std::move(d.data);
}

// creditNote: the document is a CreditNote, which has no ProjectReference and names its project
// as a reference of type 50.
void readReference(mapper& m, Node* ref, bool creditNote, model::Document& doc) {
  std::string id = m.str(ref, "ID");
  std::string code = m.str(ref, "DocumentTypeCode");
  // This returns before the description and the attachment are read, so for type 130 both remain
  // visible as extras.
  if (code == "130") {
    addRef(doc.References, MsgKey("Objektkennung"), id, "BT-18");
    return;
  }
  model::Attachment a;
  a.ID = std::move(id);
  a.Description = m.str(ref, "DocumentDescription");
  a.Source = "AdditionalDocumentReference";
  bool embedded = false;
  if (Node* att = Child(ref, "Attachment")) {
    if (Node* bin = Child(att, "EmbeddedDocumentBinaryObject")) {
      readEmbedded(m, bin, a);
      embedded = true;
    }
    a.URI = m.str(att, "ExternalReference/URI");
  }
  // The flag is tested rather than the decoded bytes, so that an empty embedded object still
  // counts as an attachment.
  if (embedded || !a.URI.empty() || !a.Description.empty()) {
    doc.Attachments.push_back(std::move(a));
  } else if (creditNote && code == "50" && doc.ProjectRef.empty() && !a.ID.empty()) {
    doc.ProjectRef = std::move(a.ID);
  } else {
    addRef(doc.References, MsgKey("Weiteres Dokument"), a.ID, "BT-122");
  }
}

// Appends the ID of every line, parents before their sub-lines, to each attachment whose ID equals
// one of the line's reference values.
void linkByReference(model::Document& doc) {
  for (const model::Line* line : std::as_const(doc).AllLines()) {
    for (const model::LabeledValue& ref : line->References) {
      for (model::Attachment& a : doc.Attachments) {
        // Without the check for an empty ID, an attachment that has none would match a reference
        // with an empty value.
        if (!a.ID.empty() && a.ID == ref.Value) a.LineIDs.push_back(line->ID);
      }
    }
  }
}

}  // namespace

// The length is checked before the two indexes are used, so short and empty texts are harmless. "
// D E 1 2 " shrinks to DE12 and passes, while "D E1" shrinks to three bytes and fails.
bool looksLikeVATID(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (c != ' ') s.push_back(c);
  }
  auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  return s.size() >= 4 && capital(s[0]) && capital(s[1]);
}

// The first match wins. Later SEPA identifiers stay unread and end up as extras, because ublParty
// passes over them too.
std::string sepaCreditorID(mapper& m, Node* party) {
  for (Node* ident : All(party, "PartyIdentification")) {
    Node* id = Child(ident, "ID");
    if (id != nullptr && xmlx::AttrValue(id, "schemeID") == kSEPA) return m.str(id, "");
  }
  return {};
}

model::Party ublParty(mapper& m, Node* party) {
  model::Party p;
  if (party == nullptr) return p;

  p.ElectronicAddr = electronicAddr(m, Child(party, "EndpointID"));
  for (Node* ident : All(party, "PartyIdentification")) {
    Node* id = Child(ident, "ID");
    // Skipped before any read, so that the element is left to sepaCreditorID.
    if (xmlx::AttrValue(id, "schemeID") == kSEPA) continue;  // the creditor identifier's
    std::string v = m.str(id, "");
    if (!v.empty()) p.IDs.push_back(std::move(v));
  }

  Node* legal = Child(party, "PartyLegalEntity");
  std::string registration = m.str(legal, "RegistrationName");
  std::string name = m.str(party, "PartyName/Name");
  p.Name = firstNonEmpty({registration, name});
  // The name is moved away last, after both comparisons. With no registration name, the party name
  // has become p.Name and no trading name is set.
  if (!name.empty() && name != p.Name) p.TradingName = std::move(name);
  p.LegalID = m.str(legal, "CompanyID");
  p.LegalInfo = m.str(legal, "CompanyLegalForm");

  p.Address = ublAddress(m, Child(party, "PostalAddress"));
  for (Node* scheme : All(party, "PartyTaxScheme")) readTaxScheme(m, scheme, p);
  if (Node* contact = Child(party, "Contact")) readContact(m, contact, p.Contact);
  return p;
}

model::Address ublAddress(mapper& m, Node* addr) {
  model::Address a;
  if (addr == nullptr) return a;
  auto add = [&a](std::string line) {
    if (!line.empty()) a.Lines.push_back(std::move(line));
  };
  std::string street = m.str(addr, "StreetName");
  std::string number = m.str(addr, "BuildingNumber");
  // Joining leaves out empty parts, so a building number without a street gives "12" with no
  // leading blank.
  add(joinNonEmpty(" ", {street, number}));
  add(m.str(addr, "AdditionalStreetName"));
  add(m.str(addr, "BuildingName"));
  for (Node* line : All(addr, "AddressLine")) add(m.str(line, "Line"));
  a.City = m.str(addr, "CityName");
  a.Zip = m.str(addr, "PostalZone");
  a.Subdivision = m.str(addr, "CountrySubentity");
  a.Country = m.str(addr, "Country/IdentificationCode");
  m.str(addr, "AddressFormatCode");
  return a;
}

std::string decText(mapper& m, Node* el) { return m.dec(el, "", "").FormatDE(-1); }

void ublAttachments(mapper& m, Node* root, model::Document& doc) {
  const bool creditNote = root->Local() == "CreditNote";
  for (Node* ref : All(root, "AdditionalDocumentReference")) readReference(m, ref, creditNote, doc);
  // Linking has to wait until every reference has been read, and it needs the document's lines to
  // be in place already.
  linkByReference(doc);
}

}  // namespace blv::parse::internal
