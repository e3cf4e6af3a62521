/*
 * Checks how parties, addresses, tax schemes, attachments and measures are taken from UBL into the
 * model. Apart from the VAT form test, which calls its function directly, the tests wrap a
 * fragment of XML in a document, parse it with readUBL and compare the resulting fields. Many also
 * compare the extras, the values that no reader asked for, which shows whether an element was read
 * and dropped or was overlooked. Parameterized suites pair a small case struct with a table of
 * inputs and expected results, so a new case is usually one more row.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "parse/ubl.h"
#include "parse/ubl_test_doc.h"

namespace blv::parse {
namespace {

// The UBL test helpers.
using namespace testing;

using UBLParties = UBLTest;

// The seller read from a Party element with the given children.
model::Party seller(const std::string& inner, model::Document* out = nullptr) {
  // The fragment goes through the complete parser, not straight into ublParty, so the effects on
  // extras and payment data can be observed as well.
  model::Document doc =
      readUBL("<cac:AccountingSupplierParty><cac:Party>" + inner + "</cac:Party></cac:AccountingSupplierParty>");
  // The whole document is copied out for tests that need more than the seller, such as its extras.
  if (out != nullptr) *out = doc;
  return doc.Seller;
}

// One party carries nearly all the elements the reader knows, plus a blank identification, a
// second contact and a website. The last two have no place in the model and must surface as extras
// instead of vanishing.
TEST_F(UBLParties, PartyReadsEveryRowOfItsTable) {
  model::Document doc;
  model::Party p = seller(
      "<cbc:EndpointID schemeID=\"EM\">rechnung@muster.de</cbc:EndpointID>"
      "<cac:PartyIdentification><cbc:ID schemeID=\"0088\">4000001000005</cbc:ID></cac:PartyIdentification>"
      "<cac:PartyIdentification><cbc:ID> </cbc:ID></cac:PartyIdentification>"
      "<cac:PartyIdentification><cbc:ID>L-2</cbc:ID></cac:PartyIdentification>"
      "<cac:PartyName><cbc:Name>Muster</cbc:Name></cac:PartyName>"
      "<cac:PostalAddress><cbc:StreetName>Hauptstraße</cbc:StreetName><cbc:BuildingNumber>1</cbc:BuildingNumber>"
      "<cbc:CityName>Köln</cbc:CityName><cbc:PostalZone>50667</cbc:PostalZone>"
      "<cbc:CountrySubentity>NRW</cbc:CountrySubentity>"
      "<cac:Country><cbc:IdentificationCode>DE</cbc:IdentificationCode></cac:Country></cac:PostalAddress>"
      "<cac:PartyTaxScheme><cbc:CompanyID>DE123456789</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID>"
      "</cac:TaxScheme></cac:PartyTaxScheme>"
      "<cac:PartyTaxScheme><cbc:CompanyID>214/5678/0</cbc:CompanyID>"
      "<cbc:RegistrationName>Muster GmbH</cbc:RegistrationName><cbc:ExemptionReason>keine</cbc:ExemptionReason>"
      "<cac:TaxScheme><cbc:ID>FC</cbc:ID><cbc:Name>Steuernummer</cbc:Name><cbc:TaxTypeCode>X</cbc:TaxTypeCode>"
      "</cac:TaxScheme></cac:PartyTaxScheme>"
      "<cac:PartyLegalEntity><cbc:RegistrationName>Muster GmbH</cbc:RegistrationName>"
      "<cbc:CompanyID schemeID=\"0002\">HRB 1</cbc:CompanyID>"
      "<cbc:CompanyLegalForm>Amtsgericht Köln</cbc:CompanyLegalForm></cac:PartyLegalEntity>"
      "<cac:Contact><cbc:ID>7</cbc:ID><cbc:Name>Erika Muster</cbc:Name><cbc:Telephone>0221 1</cbc:Telephone>"
      "<cbc:Telefax>0221 2</cbc:Telefax><cbc:ElectronicMail>e@muster.de</cbc:ElectronicMail></cac:Contact>"
      "<cac:Contact><cbc:Name>Zweiter</cbc:Name></cac:Contact>"
      "<cbc:WebsiteURI>https://muster.de</cbc:WebsiteURI>",
      &doc);
  EXPECT_EQ(p.ElectronicAddr, "rechnung@muster.de");
  // The identification that holds just a blank is dropped, and the scheme 0088 leaves no trace in
  // the value.
  EXPECT_EQ(p.IDs, (Strings{"4000001000005", "L-2"}));
  EXPECT_EQ(p.Name, "Muster GmbH");
  // The party name differs from the registration name, so it is kept as the trading name.
  EXPECT_EQ(p.TradingName, "Muster");
  EXPECT_EQ(p.LegalID, "HRB 1");
  EXPECT_EQ(p.LegalInfo, "Amtsgericht Köln");
  // Street and building number share one line. City, postal code and region have fields of their
  // own and do not show up here.
  EXPECT_EQ(p.Address.Lines, Strings{"Hauptstraße 1"});
  EXPECT_EQ(p.Address.City, "Köln");
  EXPECT_EQ(p.Address.Zip, "50667");
  EXPECT_EQ(p.Address.Subdivision, "NRW");
  EXPECT_EQ(p.Address.Country, "DE");
  // Both tax schemes are read in one pass. The first has the ID VAT, and the second, with FC and a
  // number that lacks the VAT form, fills the tax number without touching this field.
  EXPECT_EQ(p.VATID, "DE123456789");
  EXPECT_EQ(p.TaxNumber, "214/5678/0");
  EXPECT_EQ(p.Contact.Name, "Erika Muster");
  EXPECT_EQ(p.Contact.Phone, "0221 1");
  EXPECT_EQ(p.Contact.Email, "e@muster.de");
  // The list is compared in full, so it also proves what was read and dropped: the telefax, the
  // contact's ID and the exemption reason, names and type code of the tax scheme are absent from
  // it.
  EXPECT_EQ(extrasOf(doc), (Strings{"AccountingSupplierParty/Party/Contact/Name = Zweiter",
                                    "AccountingSupplierParty/Party/WebsiteURI = https://muster.de"}));
}

// addr is the expected text after the scheme has been applied, in parentheses where it is shown.
struct EndpointCase {
  const char* scheme;  // nullptr: no attribute
  const char* text;
  const char* addr;
};

class UBLEndpoint : public UBLParties, public ::testing::WithParamInterface<EndpointCase> {};

TEST_P(UBLEndpoint, SchemeOtherThanMailIsShownInParentheses) {
  const auto& c = GetParam();
  // A null scheme leaves the attribute out altogether, while an empty one writes schemeID="", so
  // that both forms are tried.
  std::string attr = c.scheme ? std::string(" schemeID=\"") + c.scheme + "\"" : "";
  model::Party p = seller("<cbc:EndpointID" + attr + ">" + c.text + "</cbc:EndpointID>");
  EXPECT_EQ(p.ElectronicAddr, c.addr);
}

// EM marks a mail address and is not shown, whereas 0204 is appended to the address. A missing and
// an empty scheme both leave the text as it is. In the last row the text is blank, so the result
// must be empty and not " (0204)".
INSTANTIATE_TEST_SUITE_P(Schemes, UBLEndpoint,
                         ::testing::Values(EndpointCase{"EM", "rechnung@muster.de", "rechnung@muster.de"},
                                           EndpointCase{"0204", "991-12345-67", "991-12345-67 (0204)"},
                                           EndpointCase{nullptr, "991-12345-67", "991-12345-67"},
                                           EndpointCase{"", "991-12345-67", "991-12345-67"},
                                           // A scheme alone names no address.
                                           EndpointCase{"0204", " ", ""}));

// The two inputs may each be null to leave out their element; name and trading are the results,
// with "" for an unset field.
struct NameCase {
  const char* registration;  // nullptr: no legal entity
  const char* partyName;     // nullptr: no party name
  const char* name;
  const char* trading;
};

class UBLPartyName : public UBLParties, public ::testing::WithParamInterface<NameCase> {};

TEST_P(UBLPartyName, RegistrationNameFirstAndADifferentPartyNameAsTradingName) {
  const auto& c = GetParam();
  std::string inner;
  // The party name is written before the legal entity, yet the registration name has to win, so
  // the order in the document cannot decide the outcome.
  if (c.partyName) inner += std::string("<cac:PartyName><cbc:Name>") + c.partyName + "</cbc:Name></cac:PartyName>";
  if (c.registration) {
    inner += std::string("<cac:PartyLegalEntity><cbc:RegistrationName>") + c.registration +
             "</cbc:RegistrationName></cac:PartyLegalEntity>";
  }
  model::Party p = seller(inner);
  EXPECT_EQ(p.Name, c.name);
  EXPECT_EQ(p.TradingName, c.trading);
}

// The rows cover two different names, a party name alone, two equal names, a blank registration
// name and a registration name alone. Equal names must not be repeated as a trading name, and a
// blank registration name counts as none, so the party name moves up to the name and the trading
// name stays empty.
INSTANTIATE_TEST_SUITE_P(Names, UBLPartyName,
                         ::testing::Values(NameCase{"Muster GmbH", "Muster", "Muster GmbH", "Muster"},
                                           NameCase{nullptr, "Muster", "Muster", ""},
                                           NameCase{"Muster GmbH", "Muster GmbH", "Muster GmbH", ""},
                                           NameCase{" ", "Muster", "Muster", ""},
                                           NameCase{"Muster GmbH", nullptr, "Muster GmbH", ""}));

// Exactly one of vatID and taxNumber is filled in each row, since one scheme writes to one field.
struct TaxSchemeCase {
  const char* company;
  const char* scheme;
  const char* vatID;
  const char* taxNumber;
};

class UBLTaxScheme : public UBLParties, public ::testing::WithParamInterface<TaxSchemeCase> {};

TEST_P(UBLTaxScheme, VATSchemeOrVATFormGoesToTheVATIdElseToTheTaxNumber) {
  const auto& c = GetParam();
  // The scheme element is written even when its ID is empty, so in that row the form of the
  // company ID has to decide alone.
  model::Party p = seller(std::string("<cac:PartyTaxScheme><cbc:CompanyID>") + c.company +
                          "</cbc:CompanyID><cac:TaxScheme><cbc:ID>" + c.scheme +
                          "</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>");
  // Both fields are checked, because a value stored in the right place could still have been
  // stored in the other one too.
  EXPECT_EQ(p.VATID, c.vatID);
  EXPECT_EQ(p.TaxNumber, c.taxNumber);
}

// The form wins over scheme FC for DE123456789, and the scheme VAT, in whatever case, wins over a
// form such as 214/5678/0. Blanks are ignored for the test of the form but kept in the stored
// value. Small letters do not count as a country prefix, and DE1 has three bytes where four are
// needed, so both become tax numbers.
INSTANTIATE_TEST_SUITE_P(
    Schemes, UBLTaxScheme,
    ::testing::Values(TaxSchemeCase{"DE123456789", "FC", "DE123456789", ""},
                      TaxSchemeCase{"DE 123 456 789", "", "DE 123 456 789", ""},
                      TaxSchemeCase{"214/5678/0", "VAT", "214/5678/0", ""},
                      TaxSchemeCase{"214/5678/0", "vat", "214/5678/0", ""},
                      TaxSchemeCase{"214/5678/0", "Vat", "214/5678/0", ""},
                      TaxSchemeCase{"214/5678/0", "FC", "", "214/5678/0"},
                      TaxSchemeCase{"de123456789", "FC", "", "de123456789"},
                      TaxSchemeCase{"DE1", "FC", "", "DE1"}));

// Pins down that the last VAT scheme decides. The second one has no company ID, so its empty
// string replaces the number read from the first.
TEST_F(UBLParties, LaterVATSchemeWithoutCompanyIdEmptiesTheVATId) {
  model::Party p = seller(
      "<cac:PartyTaxScheme><cbc:CompanyID>DE123456789</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID>"
      "</cac:TaxScheme></cac:PartyTaxScheme>"
      "<cac:PartyTaxScheme><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>");
  EXPECT_EQ(p.VATID, "");
}

// vat is the expected answer for text taken on its own, without regard to a tax scheme.
struct VATFormCase {
  const char* text;
  bool vat;
};

class UBLVATForm : public UBLParties, public ::testing::WithParamInterface<VATFormCase> {};

TEST_P(UBLVATForm, TwoCapitalsAndFourBytesWithoutBlanks) {
  // The text is added to the failure message, since the comparison itself would report nothing but
  // two truth values.
  EXPECT_EQ(internal::looksLikeVATID(GetParam().text), GetParam().vat) << GetParam().text;
}

// ATU1 is the shortest form accepted, with four bytes. "D E1" looks long enough but has three
// bytes once the blank is gone. The umlaut in ÄB123 takes two bytes in UTF-8, neither of them
// between A and Z, so the first position fails. The digit in front of 1DE23456 fails there as
// well.
INSTANTIATE_TEST_SUITE_P(Texts, UBLVATForm,
                         ::testing::Values(VATFormCase{"DE123456789", true}, VATFormCase{"ATU1", true},
                                           VATFormCase{" D E 1 2 ", true}, VATFormCase{"DE1", false},
                                           VATFormCase{"D E1", false}, VATFormCase{"de123456789", false},
                                           VATFormCase{"1DE23456", false}, VATFormCase{"ÄB123", false},
                                           VATFormCase{"", false}));

// Of four identifications, two carry the scheme SEPA, one has no scheme and one spells it in small
// letters. Together they show which reader takes which, and that the comparison is exact.
TEST_F(UBLParties, SEPAIdentifierIsTheCreditorIdAndNotAPartyId) {
  model::Document doc;
  model::Party p = seller(
      "<cac:PartyIdentification><cbc:ID schemeID=\"SEPA\">DE98ZZZ09999999999</cbc:ID></cac:PartyIdentification>"
      "<cac:PartyIdentification><cbc:ID>L-1</cbc:ID></cac:PartyIdentification>"
      "<cac:PartyIdentification><cbc:ID schemeID=\"SEPA\">DE11ZZZ00000000001</cbc:ID></cac:PartyIdentification>"
      "<cac:PartyIdentification><cbc:ID schemeID=\"sepa\">DE22ZZZ00000000002</cbc:ID></cac:PartyIdentification>",
      &doc);
  // The scheme "sepa" is not the creditor scheme, so its value stays an ordinary party ID. The
  // order is that of the document.
  EXPECT_EQ(p.IDs, (Strings{"L-1", "DE22ZZZ00000000002"}));
  // The first of the two SEPA identifiers is taken.
  EXPECT_EQ(doc.Payment.CreditorID, "DE98ZZZ09999999999");
  // The second SEPA identifier is claimed by neither reader, so it is reported as an extra and not
  // silently lost.
  EXPECT_EQ(extrasOf(doc), Strings{"AccountingSupplierParty/Party/PartyIdentification/ID = DE11ZZZ00000000001"});
}

// lines holds the complete expected list, so a stray empty line would fail the comparison.
struct AddressCase {
  const char* inner;
  std::vector<std::string> lines;
};

class UBLAddressLines : public UBLParties, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(UBLAddressLines, FixedLinesThenAddressLinesLeavingOutEmptyOnes) {
  model::Party p = seller(std::string("<cac:PostalAddress>") + GetParam().inner + "</cac:PostalAddress>");
  EXPECT_EQ(p.Address.Lines, GetParam().lines);
}

// A number or a street alone gives a line without a stray blank, and the blank AddressLine between
// two filled ones leaves no gap. The fourth row lists its elements in reverse to show that the
// order of the lines is fixed by the reader: additional street, building name, then the free
// lines. The format code is read but is no line, so the last row expects none.
INSTANTIATE_TEST_SUITE_P(
    Addresses, UBLAddressLines,
    ::testing::Values(
        AddressCase{"<cbc:BuildingNumber>12</cbc:BuildingNumber>", {"12"}},
        AddressCase{"<cbc:StreetName>Hauptstraße</cbc:StreetName>", {"Hauptstraße"}},
        AddressCase{"<cbc:StreetName>Hauptstraße</cbc:StreetName><cbc:BuildingNumber>12</cbc:BuildingNumber>"
                    "<cbc:AdditionalStreetName>Hinterhaus</cbc:AdditionalStreetName>"
                    "<cac:AddressLine><cbc:Line>2. Etage</cbc:Line></cac:AddressLine>"
                    "<cac:AddressLine><cbc:Line> </cbc:Line></cac:AddressLine>"
                    "<cac:AddressLine><cbc:Line>Raum 7</cbc:Line></cac:AddressLine>",
                    {"Hauptstraße 12", "Hinterhaus", "2. Etage", "Raum 7"}},
        AddressCase{"<cac:AddressLine><cbc:Line>Postfach 1</cbc:Line></cac:AddressLine>"
                    "<cbc:BuildingName>Turm</cbc:BuildingName><cbc:AdditionalStreetName>Hof</cbc:AdditionalStreetName>",
                    {"Hof", "Turm", "Postfach 1"}},
        AddressCase{"<cbc:AddressFormatCode>StructuredDE</cbc:AddressFormatCode>", {}}));

TEST_F(UBLParties, UnlistedAddressElementsAreExtras) {
  model::Document doc;
  // The two elements differ in one point: the reader asks for AddressFormatCode and drops it,
  // while it does not know Postbox.
  seller("<cac:PostalAddress><cbc:Postbox>12 34</cbc:Postbox><cbc:AddressFormatCode>x</cbc:AddressFormatCode>"
         "</cac:PostalAddress>",
         &doc);
  EXPECT_EQ(extrasOf(doc), Strings{"AccountingSupplierParty/Party/PostalAddress/Postbox = 12 34"});
}

// ---- additional document references and attachments ----

TEST_F(UBLParties, ObjectReferenceIsAHeaderReferenceEvenWithAnEmbeddedObject) {
  // The reference has a description and an embedded object, either of which would make it an
  // attachment under another type code. Type 130 has to take precedence over both.
  model::Document doc = readUBL(
      "<cac:AdditionalDocumentReference><cbc:ID>OBJ-1</cbc:ID><cbc:DocumentTypeCode>130</cbc:DocumentTypeCode>"
      "<cbc:DocumentDescription>Zähler</cbc:DocumentDescription><cac:Attachment>"
      "<cbc:EmbeddedDocumentBinaryObject mimeCode=\"text/plain\" filename=\"a.txt\">SGFsbG8=</cbc:EmbeddedDocumentBinaryObject>"
      "</cac:Attachment></cac:AdditionalDocumentReference>");
  EXPECT_EQ(refsOf(doc.References), Strings{"Objektkennung = OBJ-1 (BT-18)"});
  EXPECT_TRUE(doc.Attachments.empty());
  // The description and the content were not taken over, so they must remain visible here. The
  // embedded content is listed as the raw Base64 text, not decoded.
  EXPECT_EQ(extrasOf(doc),
            (Strings{"AdditionalDocumentReference/DocumentDescription = Zähler",
                     "AdditionalDocumentReference/Attachment/EmbeddedDocumentBinaryObject = SGFsbG8="}));
}

// A credit note names its project as a reference of type 50; an invoice has ProjectReference for
// that, so there the type changes nothing.
TEST_F(UBLParties, CreditNotesFirstPlainTypeFiftyReferenceIsTheProject) {
  // All three references have type 50, but P-9 also has a description and so does not qualify as
  // plain. It stands first to show that it does not use up the place of the project.
  const std::string refs =
      "<cac:AdditionalDocumentReference><cbc:ID>P-9</cbc:ID><cbc:DocumentTypeCode>50</cbc:DocumentTypeCode>"
      "<cbc:DocumentDescription>Plan</cbc:DocumentDescription></cac:AdditionalDocumentReference>"
      "<cac:AdditionalDocumentReference><cbc:ID>P-1</cbc:ID><cbc:DocumentTypeCode>50</cbc:DocumentTypeCode>"
      "</cac:AdditionalDocumentReference>"
      "<cac:AdditionalDocumentReference><cbc:ID>P-2</cbc:ID><cbc:DocumentTypeCode>50</cbc:DocumentTypeCode>"
      "</cac:AdditionalDocumentReference>";

  model::Document credit = readUBL(refs, "CreditNote");
  // P-1 is the first one without description, content or address.
  EXPECT_EQ(credit.ProjectRef, "P-1");
  // Once the project is set, P-2 is treated like any other plain reference.
  EXPECT_EQ(refsOf(credit.References), Strings{"Weiteres Dokument = P-2 (BT-122)"});
  ASSERT_EQ(credit.Attachments.size(), 1u);
  EXPECT_EQ(credit.Attachments[0].ID, "P-9");
  // The type code is read for each reference, so not even the 50 of P-9 is left over.
  EXPECT_TRUE(extrasOf(credit).empty());

  // The same references read as an invoice: P-1 now joins P-2 among the header references and the
  // project stays empty.
  model::Document invoice = readUBL(refs);
  EXPECT_EQ(invoice.ProjectRef, "");
  EXPECT_EQ(refsOf(invoice.References),
            (Strings{"Weiteres Dokument = P-1 (BT-122)", "Weiteres Dokument = P-2 (BT-122)"}));
}

TEST_F(UBLParties, ReferenceIsAnAttachmentOnlyWithContentAddressOrDescription) {
  // Five references, one for each outcome: an ID alone, a description, an address, nothing at all,
  // and an embedded object without content.
  model::Document doc = readUBL(
      "<cac:AdditionalDocumentReference><cbc:ID>LS-1</cbc:ID></cac:AdditionalDocumentReference>"
      "<cac:AdditionalDocumentReference><cbc:ID>ZEIT-1</cbc:ID>"
      "<cbc:DocumentDescription>Stundenzettel</cbc:DocumentDescription></cac:AdditionalDocumentReference>"
      "<cac:AdditionalDocumentReference><cbc:ID>WEB-1</cbc:ID><cac:Attachment><cac:ExternalReference>"
      "<cbc:URI>https://muster.de/a.pdf</cbc:URI></cac:ExternalReference></cac:Attachment>"
      "</cac:AdditionalDocumentReference>"
      "<cac:AdditionalDocumentReference><cbc:ID/></cac:AdditionalDocumentReference>"
      "<cac:AdditionalDocumentReference><cbc:ID>LEER</cbc:ID><cac:Attachment>"
      "<cbc:EmbeddedDocumentBinaryObject mimeCode=\"application/pdf\" filename=\"leer.pdf\"/>"
      "</cac:Attachment></cac:AdditionalDocumentReference>");
  // LS-1 has nothing to open or describe, so it becomes a header reference. The reference with the
  // empty ID leaves no entry, neither here nor among the attachments.
  EXPECT_EQ(refsOf(doc.References), Strings{"Weiteres Dokument = LS-1 (BT-122)"});
  ASSERT_EQ(doc.Attachments.size(), 3u);
  const model::Attachment& desc = doc.Attachments[0];
  EXPECT_EQ(desc.ID, "ZEIT-1");
  EXPECT_EQ(desc.Description, "Stundenzettel");
  EXPECT_EQ(desc.Source, "AdditionalDocumentReference");
  // Without an embedded object Data has no value, which differs from the empty string expected of
  // the third attachment below.
  EXPECT_FALSE(desc.Data.has_value());
  EXPECT_EQ(doc.Attachments[1].URI, "https://muster.de/a.pdf");
  EXPECT_FALSE(doc.Attachments[1].Data.has_value());
  const model::Attachment& empty = doc.Attachments[2];
  // The assertion must come before the dereference, since reading an optional without a value is
  // undefined behaviour.
  ASSERT_TRUE(empty.Data.has_value());
  EXPECT_EQ(*empty.Data, "");
  EXPECT_EQ(empty.MimeType, "application/pdf");
  EXPECT_EQ(empty.Filename, "leer.pdf");
  // Empty content is valid Base64 and must not cause a warning.
  EXPECT_TRUE(findingsOf(doc, "BLV-ATT").empty());
  // Keys count the attachments alone: LS-1 comes first in the document but takes no number, so
  // ZEIT-1 is A1 and LEER is A3.
  EXPECT_EQ(doc.Attachments[0].Key, "A1");
  EXPECT_EQ(doc.Attachments[2].Key, "A3");
}

// data is what has to be kept after decoding, which for faulty content is the part before the
// fault.
struct Base64Case {
  const char* content;
  const char* data;
  bool warning;
};

class UBLEmbedded : public UBLParties, public ::testing::WithParamInterface<Base64Case> {};

TEST_P(UBLEmbedded, ContentIsStandardBase64AfterWhiteSpaceIsRemoved) {
  const auto& c = GetParam();
  // The line break after the Attachment tag puts the embedded object on a line of its own, so the
  // line number in the finding can be told from that of the reference around it.
  model::Document doc = readUBL(
      std::string("<cac:AdditionalDocumentReference><cbc:ID>Anlage 1</cbc:ID><cac:Attachment>\n"
                  "<cbc:EmbeddedDocumentBinaryObject mimeCode=\"text/plain\" filename=\"a.txt\">") +
      c.content + "</cbc:EmbeddedDocumentBinaryObject></cac:Attachment></cac:AdditionalDocumentReference>");
  ASSERT_EQ(doc.Attachments.size(), 1u);
  ASSERT_TRUE(doc.Attachments[0].Data.has_value());
  // Checked before the branch below, so faulty content has to deliver its decoded beginning too.
  EXPECT_EQ(*doc.Attachments[0].Data, c.data);
  auto att = findingsOf(doc, "BLV-ATT");
  if (!c.warning) {
    EXPECT_TRUE(att.empty());
    return;
  }
  ASSERT_EQ(att.size(), 1u);
  EXPECT_EQ(att[0].Severity, model::Severity::Warning);
  EXPECT_EQ(att[0].Message, "Anhang „Anlage 1“ ist nicht korrekt Base64-kodiert und kann nicht geöffnet werden.");
  EXPECT_EQ(att[0].Path, "/Invoice/AdditionalDocumentReference/Attachment/EmbeddedDocumentBinaryObject");
  // The finding points at the embedded object, not at the reference that starts one line earlier.
  EXPECT_EQ(att[0].Line, 5);
}

// The second row is the first one broken up by blanks, tabs and both kinds of line ending, and
// must decode to the same text. Without its padding, the third row loses the incomplete last group
// dA and with it the final t. An asterisk ends decoding where it stands: after one group "Hal" is
// left, after two "Hallo ", and at the very start nothing.
INSTANTIATE_TEST_SUITE_P(Contents, UBLEmbedded,
                         ::testing::Values(Base64Case{"SGFsbG8gV2VsdA==", "Hallo Welt", false},
                                           Base64Case{"\n  SGFs bG8g\n\tV2Vs\r\ndA==\n", "Hallo Welt", false},
                                           Base64Case{"SGFsbG8gV2VsdA", "Hallo Wel", true},
                                           Base64Case{"SGFs*bG8g", "Hal", true},
                                           Base64Case{"*SGFs", "", true},
                                           Base64Case{"SGFsbG8g*V2Vs", "Hallo ", true}));

TEST_F(UBLParties, AttachmentTakesTheLinesWhoseReferencesNameIt) {
  // Two attachments whose IDs differ in case alone, a line with a sub-line that both name the
  // first, and a second line without references. The sub-line's reference also has a type code,
  // which must not hinder the match.
  model::Document doc = readUBL(
      "<cac:AdditionalDocumentReference><cbc:ID>Plan-1</cbc:ID>"
      "<cbc:DocumentDescription>Plan</cbc:DocumentDescription></cac:AdditionalDocumentReference>"
      "<cac:AdditionalDocumentReference><cbc:ID>plan-1</cbc:ID>"
      "<cbc:DocumentDescription>Klein</cbc:DocumentDescription></cac:AdditionalDocumentReference>"
      "<cac:InvoiceLine><cbc:ID>1</cbc:ID>"
      "<cac:DocumentReference><cbc:ID>Plan-1</cbc:ID></cac:DocumentReference>"
      "<cac:SubInvoiceLine><cbc:ID>1.1</cbc:ID><cac:DocumentReference><cbc:ID>Plan-1</cbc:ID>"
      "<cbc:DocumentTypeCode>916</cbc:DocumentTypeCode></cac:DocumentReference></cac:SubInvoiceLine>"
      "</cac:InvoiceLine>"
      "<cac:InvoiceLine><cbc:ID>2</cbc:ID></cac:InvoiceLine>");
  ASSERT_EQ(doc.Attachments.size(), 2u);
  // The parent line comes before its sub-line, and each is entered by its own ID.
  EXPECT_EQ(doc.Attachments[0].LineIDs, (Strings{"1", "1.1"}));
  // A link that comes from an explicit reference does not count as an automatic one.
  EXPECT_FALSE(doc.Attachments[0].AutoLinked);
  EXPECT_TRUE(doc.Attachments[1].LineIDs.empty());  // matched with regard to case
  // The link is recorded in both directions: the attachment lists line IDs, and the lines list
  // attachment keys.
  EXPECT_EQ(doc.Lines[0].AttachmentKeys, Strings{"A1"});
  EXPECT_EQ(doc.Lines[0].Sub[0].AttachmentKeys, Strings{"A1"});
  EXPECT_TRUE(doc.Lines[1].AttachmentKeys.empty());
}

// element is the complete XML of the measure, so that a row can also leave out the unit, the
// content or the whole element.
struct WeightCase {
  const char* element;
  const char* weight;
  const char* finding;  // "" for none
};

class UBLDecText : public UBLParties, public ::testing::WithParamInterface<WeightCase> {};

TEST_P(UBLDecText, GrossWeightInGermanFormWithItsUnit) {
  const auto& c = GetParam();
  model::Document doc = readUBL(std::string("<cac:Shipment><cbc:ID>1</cbc:ID>") + c.element + "</cac:Shipment>",
                                "DespatchAdvice");
  EXPECT_EQ(doc.Delivery.GrossWeight, c.weight);
  // An empty finding must give an empty list, not a list with one empty message, so the text is
  // added just when there is one.
  Strings want;
  if (*c.finding != '\0') want.push_back(c.finding);
  EXPECT_EQ(messagesOf(doc, "BLV-NUM"), want);
}

// 1234.50 gets a dot for the thousands, a comma for the decimals and loses its trailing zero,
// while 2.000 becomes 2, since its dot is a decimal point. A comma in the input is accepted, with
// a finding. KGM is shown as kg, but TNE appears as it stands. When the number is missing or
// unreadable the unit remains alone, and without the element there is no text at all.
INSTANTIATE_TEST_SUITE_P(
    Measures, UBLDecText,
    ::testing::Values(
        WeightCase{"<cbc:GrossWeightMeasure unitCode=\"KGM\">1234.50</cbc:GrossWeightMeasure>", "1.234,5 kg", ""},
        WeightCase{"<cbc:GrossWeightMeasure unitCode=\"KGM\">1234,50</cbc:GrossWeightMeasure>", "1.234,5 kg",
                   "Zahl „1234,50“ verwendet ein Komma statt eines Punkts."},
        WeightCase{"<cbc:GrossWeightMeasure unitCode=\"TNE\">2.000</cbc:GrossWeightMeasure>", "2 TNE", ""},
        WeightCase{"<cbc:GrossWeightMeasure>17</cbc:GrossWeightMeasure>", "17", ""},
        WeightCase{"<cbc:GrossWeightMeasure unitCode=\"KGM\"/>", "kg", ""},
        WeightCase{"<cbc:GrossWeightMeasure unitCode=\"KGM\">schwer</cbc:GrossWeightMeasure>", "kg",
                   "„schwer“ ist keine gültige Zahl."},
        WeightCase{"", "", ""}));

}  // namespace
}  // namespace blv::parse
