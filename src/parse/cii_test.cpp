/*
 * Checks how the parts of a CII invoice outside its lines are read into model::Document: standard
 * and type, dates, notes, parties, payment, taxes, attachments and references. Apart from one
 * direct call of vatPointCodeCII(), a test writes an XML fragment, wraps it with agreement(),
 * settlement() or transaction() where the group needs it, and hands it to readCII(). It then
 * compares the document fields and often also Findings, for values that could not be taken as
 * written, and Extras, for elements nobody read. Messages and labels depend on the UI language,
 * which the shared fixture sets to German.
 */
#include "parse/cii.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "i18n/i18n.h"
#include "parse/cii_test_doc.h"

namespace blv::parse {
namespace {

using testing::agreement;
using testing::findingsOf;
using testing::readCII;
using testing::settlement;
using testing::transaction;

// Base of the fixtures in this file, so the parameterised ones inherit the language setting too.
// Inside blv::parse a plain testing means the helper namespace, hence the leading ::.
class CIIReader : public ::testing::Test {
 protected:
  // Runs before each test, so a test that switches the language, like the last one here, does not
  // depend on being the only one to do so.
  void SetUp() override { i18n::SetUI("de"); }
};

// States the defaults of a document with nothing in it: a reader that finds no type code or
// guideline still reports an invoice under EN 16931, and absence alone causes no finding.
TEST_F(CIIReader, EmptyRootGivesAnEmptyInvoice) {
  model::Document doc = readCII("");
  EXPECT_EQ(doc.Syntax, "CII");
  EXPECT_EQ(doc.Standard, "EN 16931 (CII)");
  EXPECT_EQ(doc.Kind, model::Kind::Invoice);
  EXPECT_FALSE(doc.Seller.IsSet());
  EXPECT_FALSE(doc.Buyer.IsSet());
  EXPECT_TRUE(doc.Lines.empty());
  EXPECT_TRUE(doc.Findings.empty());
  EXPECT_TRUE(doc.Extras.empty());
}

// A guideline id as it stands in the XML and the standard name to be shown for it.
struct StandardCase {
  const char* guideline;
  const char* standard;
};

class CIIStandard : public CIIReader, public ::testing::WithParamInterface<StandardCase> {};

// Version keeps the guideline id unchanged, while Standard is a display name worked out from parts
// of it.
TEST_P(CIIStandard, FollowsTheGuidelineIdWithRegardToCase) {
  const auto& c = GetParam();
  model::Document doc = readCII(std::string("<rsm:ExchangedDocumentContext><ram:GuidelineSpecifiedDocumentContextParameter>"
                                            "<ram:ID>") +
                                c.guideline +
                                "</ram:ID></ram:GuidelineSpecifiedDocumentContextParameter>"
                                "</rsm:ExchangedDocumentContext>");
  EXPECT_EQ(doc.Version, c.guideline);
  EXPECT_EQ(doc.Standard, c.standard);
}

// Lower-case "xrechnung" is recognised, "XRechnung" is not and falls back to the plain EN 16931
// name. Where an id contains both xrechnung and factur-x, the XRechnung name wins, so the order in
// which the parts are tested matters. Ids with factur-x or zugferd share one name.
INSTANTIATE_TEST_SUITE_P(
    Guidelines, CIIStandard,
    ::testing::Values(
        StandardCase{"urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0", "XRechnung (CII)"},
        StandardCase{"urn:cen.eu:en16931:2017#compliant#urn:XRechnung_3.0", "EN 16931 (CII)"},
        StandardCase{"urn:xrechnung+urn:factur-x.eu:1p0:en16931", "XRechnung (CII)"},
        StandardCase{"urn:cen.eu:en16931:2017#conformant#urn:factur-x.eu:1p0:extended", "ZUGFeRD / Factur-X"},
        StandardCase{"urn:cen.eu:en16931:2017#conformant#urn:zugferd.de:2p0:extended", "ZUGFeRD / Factur-X"},
        StandardCase{"urn:cen.eu:en16931:2017", "EN 16931 (CII)"}));

// A type code together with the kind of document it must lead to.
struct KindCase {
  const char* typeCode;
  model::Kind kind;
};

class CIIKind : public CIIReader, public ::testing::WithParamInterface<KindCase> {};

// The code itself is kept in TypeCode even when it is unknown or empty, so nothing is lost by
// mapping it to one of two kinds.
TEST_P(CIIKind, CreditTypesGiveACreditNoteAndEveryOtherCodeAnInvoice) {
  const auto& c = GetParam();
  model::Document doc = readCII(std::string("<rsm:ExchangedDocument><ram:TypeCode>") + c.typeCode +
                                "</ram:TypeCode></rsm:ExchangedDocument>");
  EXPECT_EQ(doc.TypeCode, c.typeCode);
  EXPECT_EQ(doc.Kind, c.kind);
}

// Of these codes only 381 gives a credit note. The made-up 999 and the empty element show that the
// fallback is an invoice.
INSTANTIATE_TEST_SUITE_P(TypeCodes, CIIKind,
                         ::testing::Values(KindCase{"381", model::Kind::CreditNote},
                                           KindCase{"380", model::Kind::Invoice},
                                           KindCase{"999", model::Kind::Invoice}, KindCase{"", model::Kind::Invoice}));

// One way of writing the issue date. A row with an empty finding expects none, and its severity is
// then not looked at.
struct IssueDateCase {
  const char* text;
  bool set;
  const char* finding;  // "" for none
  model::Severity severity;
};

class CIIIssueDate : public CIIReader, public ::testing::WithParamInterface<IssueDateCase> {};

// The attribute says format 102 in each row, yet "2024-03-05" is accepted without a finding, so
// the text decides and not the attribute.
TEST_P(CIIIssueDate, ReadsTheAllowedFormsAndReportsTheOthers) {
  const auto& c = GetParam();
  // The two line breaks are there for the line number checked at the end: they put DateTimeString
  // on the third line of this fragment.
  model::Document doc = readCII(std::string("<rsm:ExchangedDocument>\n<ram:IssueDateTime>\n"
                                            "<udt:DateTimeString format=\"102\">") +
                                c.text + "</udt:DateTimeString></ram:IssueDateTime></rsm:ExchangedDocument>");
  EXPECT_EQ(doc.IssueDate.IsSet(), c.set);
  if (c.set) {
    // The readable rows all write the same day in different forms, so one expected text serves
    // them all.
    EXPECT_EQ(doc.IssueDate.FormatDE(), "05.03.2024");
  }
  auto found = findingsOf(doc, "BLV-DATE");
  // The finding is a char pointer; going through string_view compares its text and not its
  // address.
  if (std::string_view(c.finding).empty()) {
    EXPECT_TRUE(found.empty());
    return;
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Message, c.finding);
  // A date in another form that can still be understood is a note, while text that gives no date
  // is a warning and leaves the field unset.
  EXPECT_EQ(found[0].Severity, c.severity);
  EXPECT_EQ(found[0].Path, "/CrossIndustryInvoice/ExchangedDocument/IssueDateTime/DateTimeString");
  EXPECT_EQ(found[0].Line, 7);
}

// "05.03.2024" is the in-between case: the value is taken and the form is still reported. "im
// März" gives a finding and no value.
INSTANTIATE_TEST_SUITE_P(
    Forms, CIIIssueDate,
    ::testing::Values(IssueDateCase{"2024-03-05", true, "", model::Severity::Note},
                      IssueDateCase{"20240305", true, "", model::Severity::Note},
                      IssueDateCase{"05.03.2024", true,
                                    "Datum „05.03.2024“ ist nicht im vorgeschriebenen Format JJJJ-MM-TT (BT-2).",
                                    model::Severity::Note},
                      IssueDateCase{"im März", false, "„im März“ ist kein gültiges Datum (BT-2).",
                                    model::Severity::Warning}));

// "#ADU#Lieferung frei Haus" loses the code between the hashes, the blank note is dropped, and
// "Danke" stays as it is. Notes of a line are treated differently: there the prefix is kept. The
// SubjectCode element counts as read and gives no extra.
TEST_F(CIIReader, HeaderNotesDropASubjectCodeBetweenHashes) {
  model::Document doc = readCII(
      "<rsm:ExchangedDocument><ram:ID>R-1</ram:ID><ram:Name>RECHNUNG</ram:Name>"
      "<ram:IncludedNote><ram:Content>#ADU#Lieferung frei Haus</ram:Content><ram:SubjectCode>ADU</ram:SubjectCode>"
      "</ram:IncludedNote><ram:IncludedNote><ram:Content>  </ram:Content></ram:IncludedNote>"
      "<ram:IncludedNote><ram:Content>Danke</ram:Content></ram:IncludedNote></rsm:ExchangedDocument>");
  EXPECT_EQ(doc.Number, "R-1");
  EXPECT_EQ(doc.Notes, (std::vector<std::string>{"Lieferung frei Haus", "Danke"}));
  EXPECT_TRUE(doc.Extras.empty());
}

// Payment has room for one set of account data. The first payment means goes into its own fields
// and a further one is appended to Alternatives, so the order in the XML decides which account is
// the main one.
TEST_F(CIIReader, FirstPaymentMeansFillsThePaymentAndTheNextBecomeAlternatives) {
  model::Document doc = readCII(settlement(
      "<ram:SpecifiedTradeSettlementPaymentMeans><ram:TypeCode>58</ram:TypeCode><ram:Information>SEPA</ram:Information>"
      "<ram:PayeePartyCreditorFinancialAccount><ram:IBANID>DE02120300000000202051</ram:IBANID>"
      "<ram:AccountName>Muster GmbH</ram:AccountName></ram:PayeePartyCreditorFinancialAccount>"
      "<ram:PayeeSpecifiedCreditorFinancialInstitution><ram:BICID>BYLADEM1001</ram:BICID>"
      "</ram:PayeeSpecifiedCreditorFinancialInstitution></ram:SpecifiedTradeSettlementPaymentMeans>"
      "<ram:SpecifiedTradeSettlementPaymentMeans><ram:TypeCode>30</ram:TypeCode>"
      "<ram:PayeePartyCreditorFinancialAccount><ram:IBANID>DE89370400440532013000</ram:IBANID>"
      "</ram:PayeePartyCreditorFinancialAccount></ram:SpecifiedTradeSettlementPaymentMeans>"));
  const auto& p = doc.Payment;
  EXPECT_EQ(p.MeansCode, "58");
  EXPECT_EQ(p.MeansText, "SEPA");
  EXPECT_EQ(p.IBAN, "DE02120300000000202051");
  EXPECT_EQ(p.AccountName, "Muster GmbH");
  EXPECT_EQ(p.BIC, "BYLADEM1001");
  // The first payment means must not be repeated in this list; it holds the second one only.
  ASSERT_EQ(p.Alternatives.size(), 1u);
  EXPECT_EQ(p.Alternatives[0].MeansCode, "30");
  EXPECT_EQ(p.Alternatives[0].IBAN, "DE89370400440532013000");
}

// A first payment means without a type code does not count as filling the payment. The next one
// takes its place, its IBAN replaces the earlier one, and no alternative is created.
TEST_F(CIIReader, FirstPaymentMeansWithoutTypeCodeIsOverwrittenByTheNext) {
  model::Document doc = readCII(settlement(
      "<ram:SpecifiedTradeSettlementPaymentMeans><ram:PayeePartyCreditorFinancialAccount>"
      "<ram:IBANID>DE02120300000000202051</ram:IBANID></ram:PayeePartyCreditorFinancialAccount>"
      "</ram:SpecifiedTradeSettlementPaymentMeans>"
      "<ram:SpecifiedTradeSettlementPaymentMeans><ram:TypeCode>58</ram:TypeCode>"
      "<ram:PayeePartyCreditorFinancialAccount><ram:IBANID>DE89370400440532013000</ram:IBANID>"
      "</ram:PayeePartyCreditorFinancialAccount></ram:SpecifiedTradeSettlementPaymentMeans>"));
  EXPECT_EQ(doc.Payment.MeansCode, "58");
  EXPECT_EQ(doc.Payment.IBAN, "DE89370400440532013000");
  EXPECT_TRUE(doc.Payment.Alternatives.empty());
}

// An account without an IBANID is still shown: its ProprietaryID goes into the IBAN field as it
// is. Code that uses this field can therefore not assume a well-formed IBAN.
TEST_F(CIIReader, ProprietaryAccountIdStandsInForAMissingIBAN) {
  model::Document doc = readCII(settlement(
      "<ram:SpecifiedTradeSettlementPaymentMeans><ram:TypeCode>30</ram:TypeCode>"
      "<ram:PayeePartyCreditorFinancialAccount><ram:ProprietaryID>123456789</ram:ProprietaryID>"
      "</ram:PayeePartyCreditorFinancialAccount></ram:SpecifiedTradeSettlementPaymentMeans>"));
  EXPECT_EQ(doc.Payment.IBAN, "123456789");
}

// Card, debited account and mandate are kept once per payment, not per payment means. The second
// means has a blank debtor IBAN, which must not wipe the value taken from the first.
TEST_F(CIIReader, CardAndDebitedAccountBelongToThePaymentWhicheverMeansCarriesThem) {
  model::Document doc = readCII(settlement(
      "<ram:SpecifiedTradeSettlementPaymentMeans><ram:TypeCode>48</ram:TypeCode>"
      "<ram:ApplicableTradeSettlementFinancialCard><ram:ID>1234</ram:ID>"
      "<ram:CardholderName>Max Muster</ram:CardholderName></ram:ApplicableTradeSettlementFinancialCard>"
      "<ram:PayerPartyDebtorFinancialAccount><ram:IBANID>DE75512108001245126199</ram:IBANID>"
      "</ram:PayerPartyDebtorFinancialAccount></ram:SpecifiedTradeSettlementPaymentMeans>"
      "<ram:SpecifiedTradeSettlementPaymentMeans><ram:TypeCode>59</ram:TypeCode>"
      "<ram:PayerPartyDebtorFinancialAccount><ram:IBANID> </ram:IBANID></ram:PayerPartyDebtorFinancialAccount>"
      "</ram:SpecifiedTradeSettlementPaymentMeans>"
      "<ram:SpecifiedTradePaymentTerms><ram:DirectDebitMandateID>M-1</ram:DirectDebitMandateID>"
      "</ram:SpecifiedTradePaymentTerms><ram:SpecifiedTradePaymentTerms>"
      "<ram:DirectDebitMandateID>M-2</ram:DirectDebitMandateID></ram:SpecifiedTradePaymentTerms>"
      "<ram:SpecifiedTradePaymentTerms><ram:DirectDebitMandateID/></ram:SpecifiedTradePaymentTerms>"));
  // Card number and holder are joined with a comma into one text.
  EXPECT_EQ(doc.Payment.CardInfo, "1234, Max Muster");
  EXPECT_EQ(doc.Payment.DebitIBAN, "DE75512108001245126199");
  // Three terms carry a mandate. M-2 replaces M-1, and the empty element after it leaves M-2 in
  // place, so the last one with content wins.
  EXPECT_EQ(doc.Payment.MandateRef, "M-2");
}

// The descriptions of several terms are put together line by line before they are split into plain
// text and cash discount. The structured line between two ordinary ones has to end up in Skonto
// and disappear from the text.
TEST_F(CIIReader, PaymentTermsAreJoinedForTheTermsReaderAndTheLastDueDateWins) {
  model::Document doc = readCII(settlement(
      "<ram:SpecifiedTradePaymentTerms><ram:Description>Zahlbar sofort</ram:Description></ram:SpecifiedTradePaymentTerms>"
      "<ram:SpecifiedTradePaymentTerms><ram:Description>#SKONTO#TAGE=14#PROZENT=2.00#</ram:Description>"
      "<ram:DueDateDateTime><udt:DateTimeString format=\"102\">20240401</udt:DateTimeString></ram:DueDateDateTime>"
      "</ram:SpecifiedTradePaymentTerms>"
      "<ram:SpecifiedTradePaymentTerms><ram:Description>ohne Abzug</ram:Description>"
      "<ram:DueDateDateTime><udt:DateTimeString format=\"102\">20240415</udt:DateTimeString></ram:DueDateDateTime>"
      "</ram:SpecifiedTradePaymentTerms>"
      "<ram:SpecifiedTradePaymentTerms><ram:DueDateDateTime><udt:DateTimeString>bald</udt:DateTimeString>"
      "</ram:DueDateDateTime></ram:SpecifiedTradePaymentTerms>"));
  // The fourth terms element has no description and adds no blank line to the text.
  EXPECT_EQ(doc.Payment.TermsText, "Zahlbar sofort\nohne Abzug");
  ASSERT_EQ(doc.Payment.Skonto.size(), 1u);
  EXPECT_EQ(doc.Payment.Skonto[0].Days, 14);
  EXPECT_EQ(doc.Payment.Skonto[0].Percent.String(), "2.00");
  // 15 April replaces 1 April because it comes later in the XML. The unreadable "bald" after it is
  // reported but does not erase the date.
  EXPECT_EQ(doc.DueDate.FormatDE(), "15.04.2024");
  auto dates = findingsOf(doc, "BLV-DATE");
  ASSERT_EQ(dates.size(), 1u);
  EXPECT_EQ(dates[0].Message, "„bald“ ist kein gültiges Datum (BT-9).");
}

// A null scheme leaves the attribute out, while a blank one writes it with a blank value; both
// have to give the bare identifier.
struct GlobalIDCase {
  const char* scheme;  // nullptr: no attribute
  const char* id;
};

class CIIGlobalID : public CIIReader, public ::testing::WithParamInterface<GlobalIDCase> {};

TEST_P(CIIGlobalID, SchemeIsShownBehindTheIdentifier) {
  const auto& c = GetParam();
  // The null test comes first because a null pointer must not be joined to a std::string.
  std::string attr = c.scheme ? std::string(" schemeID=\"") + c.scheme + "\"" : "";
  model::Document doc = readCII(agreement("<ram:SellerTradeParty><ram:GlobalID" + attr +
                                          ">4000001000005</ram:GlobalID></ram:SellerTradeParty>"));
  EXPECT_EQ(doc.Seller.IDs, std::vector<std::string>{c.id});
}

// Scheme 0088 is shown by its name GLN, while 0060 is shown as the bare code.
INSTANTIATE_TEST_SUITE_P(Schemes, CIIGlobalID,
                         ::testing::Values(GlobalIDCase{"0088", "4000001000005 (GLN)"},
                                           GlobalIDCase{"0060", "4000001000005 (0060)"},
                                           GlobalIDCase{nullptr, "4000001000005"},
                                           GlobalIDCase{" ", "4000001000005"}));

// As above, a null scheme means no attribute. The address is what should be displayed, with the
// scheme behind it where one is shown.
struct ElectronicAddrCase {
  const char* scheme;  // nullptr: no attribute
  const char* uri;
  const char* addr;
};

class CIIElectronicAddr : public CIIReader, public ::testing::WithParamInterface<ElectronicAddrCase> {};

// EM marks a mail address, which is recognisable without its scheme; 0204 is appended in
// parentheses.
TEST_P(CIIElectronicAddr, SchemeOtherThanMailIsShownInParentheses) {
  const auto& c = GetParam();
  std::string attr = c.scheme ? std::string(" schemeID=\"") + c.scheme + "\"" : "";
  model::Document doc = readCII(agreement(std::string("<ram:BuyerTradeParty><ram:URIUniversalCommunication><ram:URIID") +
                                          attr + ">" + c.uri +
                                          "</ram:URIID></ram:URIUniversalCommunication></ram:BuyerTradeParty>"));
  EXPECT_EQ(doc.Buyer.ElectronicAddr, c.addr);
}

INSTANTIATE_TEST_SUITE_P(Schemes, CIIElectronicAddr,
                         ::testing::Values(ElectronicAddrCase{"EM", "rechnung@example.de", "rechnung@example.de"},
                                           ElectronicAddrCase{"0204", "991-12345-67", "991-12345-67 (0204)"},
                                           ElectronicAddrCase{nullptr, "991-12345-67", "991-12345-67"},
                                           // A scheme alone names no address.
                                           ElectronicAddrCase{"0204", " ", ""}));

// The seller has repeated, blank and empty elements among the full ones, and the buyer has the
// leftovers: a different trading name and a tax registration with nothing in it. Together they
// show what is collected in a list, what is overwritten and what is skipped.
TEST_F(CIIReader, PartyReadsEveryRowOfItsTable) {
  model::Document doc = readCII(agreement(
      "<ram:SellerTradeParty>"
      "<ram:GlobalID schemeID=\"0088\">4000001000005</ram:GlobalID><ram:ID>L-1</ram:ID><ram:ID> </ram:ID>"
      "<ram:ID>L-2</ram:ID><ram:Name>Muster GmbH</ram:Name><ram:Description>Amtsgericht Köln HRB 1</ram:Description>"
      "<ram:SpecifiedLegalOrganization><ram:ID schemeID=\"0002\">HRB 1</ram:ID>"
      "<ram:TradingBusinessName>Muster GmbH</ram:TradingBusinessName></ram:SpecifiedLegalOrganization>"
      "<ram:DefinedTradeContact><ram:PersonName>Erika Muster</ram:PersonName>"
      "<ram:DepartmentName>Buchhaltung</ram:DepartmentName>"
      "<ram:TelephoneUniversalCommunication><ram:CompleteNumber>0221 1</ram:CompleteNumber>"
      "</ram:TelephoneUniversalCommunication><ram:EmailURIUniversalCommunication><ram:URIID>e@muster.de</ram:URIID>"
      "</ram:EmailURIUniversalCommunication></ram:DefinedTradeContact>"
      "<ram:PostalTradeAddress><ram:PostcodeCode>50667</ram:PostcodeCode><ram:LineOne>Hauptstraße 1</ram:LineOne>"
      "<ram:LineTwo></ram:LineTwo><ram:LineThree>Hof</ram:LineThree><ram:CityName>Köln</ram:CityName>"
      "<ram:CountryID>DE</ram:CountryID><ram:CountrySubDivisionName>NRW</ram:CountrySubDivisionName>"
      "</ram:PostalTradeAddress>"
      "<ram:SpecifiedTaxRegistration><ram:ID schemeID=\"VA\">DE111</ram:ID></ram:SpecifiedTaxRegistration>"
      "<ram:SpecifiedTaxRegistration><ram:ID schemeID=\"FC\">214/5678/0</ram:ID></ram:SpecifiedTaxRegistration>"
      "<ram:SpecifiedTaxRegistration><ram:ID schemeID=\"VA\">DE222</ram:ID></ram:SpecifiedTaxRegistration>"
      "</ram:SellerTradeParty>"
      "<ram:BuyerTradeParty><ram:Name>Kunde AG</ram:Name>"
      "<ram:SpecifiedLegalOrganization><ram:TradingBusinessName>Kunde</ram:TradingBusinessName>"
      "</ram:SpecifiedLegalOrganization>"
      "<ram:SpecifiedTaxRegistration><ram:ID schemeID=\"VA\">DE333</ram:ID></ram:SpecifiedTaxRegistration>"
      "<ram:SpecifiedTaxRegistration/></ram:BuyerTradeParty>"));
  const model::Party& s = doc.Seller;
  // The plain IDs come before the global one, although GlobalID stands first in the XML. The blank
  // ID between L-1 and L-2 is dropped.
  EXPECT_EQ(s.IDs, (std::vector<std::string>{"L-1", "L-2", "4000001000005 (GLN)"}));
  EXPECT_EQ(s.Name, "Muster GmbH");
  EXPECT_EQ(s.LegalInfo, "Amtsgericht Köln HRB 1");
  EXPECT_EQ(s.LegalID, "HRB 1");
  EXPECT_EQ(s.TradingName, "");  // equal to the name
  // Contact has a single name field, so person and department are joined with a comma.
  EXPECT_EQ(s.Contact.Name, "Erika Muster, Buchhaltung");
  EXPECT_EQ(s.Contact.Phone, "0221 1");
  EXPECT_EQ(s.Contact.Email, "e@muster.de");
  // The empty second address line leaves no gap in the list: line three follows directly after
  // line one.
  EXPECT_EQ(s.Address.Lines, (std::vector<std::string>{"Hauptstraße 1", "Hof"}));
  EXPECT_EQ(s.Address.Zip, "50667");
  EXPECT_EQ(s.Address.City, "Köln");
  EXPECT_EQ(s.Address.Country, "DE");
  EXPECT_EQ(s.Address.Subdivision, "NRW");
  // Of the two registrations with scheme VA the later one wins. The FC registration between them
  // goes to TaxNumber and touches neither.
  EXPECT_EQ(s.VATID, "DE222");
  EXPECT_EQ(s.TaxNumber, "214/5678/0");
  // The trading name is kept here because "Kunde" differs from the name "Kunde AG"; the seller's
  // equal one is left empty above.
  EXPECT_EQ(doc.Buyer.TradingName, "Kunde");
  EXPECT_EQ(doc.Buyer.VATID, "");  // a registration without ID writes an empty one
  EXPECT_FALSE(doc.Buyer.Contact.IsSet());
  // Parties that do not occur in the XML stay unset, so a display can tell them from parties with
  // empty fields.
  EXPECT_FALSE(doc.TaxRep.IsSet());
  EXPECT_FALSE(doc.Payee.IsSet());
  EXPECT_TRUE(doc.Extras.empty());
}

// Only the amount in the invoice currency may become the tax total. The one in GBP would otherwise
// overwrite 190.00, so it is turned into a reference with its currency.
TEST_F(CIIReader, TaxTotalInAnotherCurrencyBecomesAReference) {
  model::Document doc = readCII(settlement(
      "<ram:InvoiceCurrencyCode>EUR</ram:InvoiceCurrencyCode>"
      "<ram:SpecifiedTradeSettlementHeaderMonetarySummation>"
      "<ram:TaxTotalAmount currencyID=\"EUR\">190.00</ram:TaxTotalAmount>"
      "<ram:TaxTotalAmount currencyID=\"GBP\">1234.5</ram:TaxTotalAmount>"
      "</ram:SpecifiedTradeSettlementHeaderMonetarySummation>"));
  EXPECT_EQ(doc.Totals.TaxTotal.String(), "190.00");
  ASSERT_EQ(doc.References.size(), 1u);
  EXPECT_EQ(doc.References[0].Label, "Umsatzsteuer in Steuerwährung");
  // The reference holds display text, not a number: 1234.5 is written the German way with a
  // thousands dot, a decimal comma and two decimals.
  EXPECT_EQ(doc.References[0].Value, "1.234,50 GBP");
  EXPECT_EQ(doc.References[0].BT, "BT-111");
}

// With no InvoiceCurrencyCode there is nothing to compare GBP with, so both amounts count as the
// tax total and none becomes a reference.
TEST_F(CIIReader, TaxTotalWithoutDocumentCurrencyIsTheTaxTotal) {
  model::Document doc = readCII(settlement(
      "<ram:SpecifiedTradeSettlementHeaderMonetarySummation>"
      "<ram:TaxTotalAmount currencyID=\"GBP\">12</ram:TaxTotalAmount>"
      "<ram:TaxTotalAmount currencyID=\"GBP\">x</ram:TaxTotalAmount>"
      "</ram:SpecifiedTradeSettlementHeaderMonetarySummation>"));
  // A later one overwrites an earlier one, also when it cannot be read.
  EXPECT_FALSE(doc.Totals.TaxTotal.IsSet());
  auto nums = findingsOf(doc, "BLV-NUM");
  ASSERT_EQ(nums.size(), 1u);
  EXPECT_EQ(nums[0].Message, "„x“ ist keine gültige Zahl (BT-110).");
}

// Each tax group can add two references besides its entry in Taxes: one for the due date code and
// one for the tax point date. With two groups that makes four, in the order of the groups.
TEST_F(CIIReader, VATBreakdownAddsDueDateAndTaxPointReferencesPerGroup) {
  model::Document doc = readCII(settlement(
      "<ram:ApplicableTradeTax><ram:CalculatedAmount>19.00</ram:CalculatedAmount><ram:TypeCode>VAT</ram:TypeCode>"
      "<ram:BasisAmount>100.00</ram:BasisAmount><ram:CategoryCode>S</ram:CategoryCode>"
      "<ram:DueDateTypeCode>29</ram:DueDateTypeCode><ram:RateApplicablePercent>19</ram:RateApplicablePercent>"
      "<ram:TaxPointDate><udt:DateString format=\"102\">20240301</udt:DateString></ram:TaxPointDate>"
      "</ram:ApplicableTradeTax>"
      "<ram:ApplicableTradeTax><ram:CalculatedAmount>0</ram:CalculatedAmount><ram:BasisAmount>50</ram:BasisAmount>"
      "<ram:CategoryCode>E</ram:CategoryCode><ram:ExemptionReason>steuerfrei</ram:ExemptionReason>"
      "<ram:ExemptionReasonCode>VATEX-EU-132</ram:ExemptionReasonCode><ram:DueDateTypeCode>3</ram:DueDateTypeCode>"
      "<ram:RateApplicablePercent>0</ram:RateApplicablePercent>"
      "<ram:TaxPointDate><udt:DateString>20240302</udt:DateString></ram:TaxPointDate></ram:ApplicableTradeTax>"));
  // The second group has no TypeCode element and is still read as a tax group.
  ASSERT_EQ(doc.Taxes.size(), 2u);
  EXPECT_EQ(doc.Taxes[0].Category, "S");
  EXPECT_EQ(doc.Taxes[0].Percent.String(), "19");
  EXPECT_EQ(doc.Taxes[0].Taxable.String(), "100.00");
  EXPECT_EQ(doc.Taxes[0].Tax.String(), "19.00");
  EXPECT_EQ(doc.Taxes[1].ExemptionText, "steuerfrei");
  EXPECT_EQ(doc.Taxes[1].ExemptionCode, "VATEX-EU-132");
  ASSERT_EQ(doc.References.size(), 4u);
  EXPECT_EQ(doc.References[0].Label, "Steuerfälligkeit");
  EXPECT_EQ(doc.References[0].Value, "Liefer-/Leistungsdatum");
  EXPECT_EQ(doc.References[0].BT, "BT-8");
  EXPECT_EQ(doc.References[1].Label, "Steuerdatum");
  EXPECT_EQ(doc.References[1].Value, "01.03.2024");
  // Code 3 has no name and is passed through as it stands, whereas 29 in the first group was
  // replaced by its name.
  EXPECT_EQ(doc.References[2].Value, "3");
  EXPECT_EQ(doc.References[3].Value, "02.03.2024");
}

// Calls the naming function directly, without a document. A code it does not know comes back
// unchanged, and so does the empty string, so a caller does not need to check the code beforehand.
TEST(CIIVatPointCode, NamesTheThreeCodesAndKeepsOthers) {
  EXPECT_EQ(internal::vatPointCodeCII("5"), "Rechnungsdatum");
  EXPECT_EQ(internal::vatPointCodeCII("29"), "Liefer-/Leistungsdatum");
  EXPECT_EQ(internal::vatPointCodeCII("72"), "Zahlungsdatum");
  EXPECT_EQ(internal::vatPointCodeCII("432"), "432");
  EXPECT_EQ(internal::vatPointCodeCII(""), "");
}

// A document that is merely named has no content to open, yet it must still be listed. Data is an
// optional for this reason: no value means that nothing was embedded, while an empty string means
// an embedded file of zero bytes.
TEST_F(CIIReader, AttachmentWithoutContentOrAddressIsStillAnAttachment) {
  model::Document doc = readCII(agreement(
      "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>LS-1</ram:IssuerAssignedID>"
      "<ram:TypeCode>916</ram:TypeCode><ram:Name>Lieferschein</ram:Name></ram:AdditionalReferencedDocument>"));
  ASSERT_EQ(doc.Attachments.size(), 1u);
  const auto& a = doc.Attachments[0];
  EXPECT_EQ(a.ID, "LS-1");
  EXPECT_EQ(a.Description, "Lieferschein");
  EXPECT_EQ(a.URI, "");
  EXPECT_FALSE(a.Data.has_value());
  EXPECT_EQ(a.Source, "AdditionalReferencedDocument");
}

// The type code decides where an additional document goes: 50 and 130 give references, while the
// 916 of the test above gives an attachment.
TEST_F(CIIReader, TenderAndObjectDocumentsBecomeReferencesNotAttachments) {
  model::Document doc = readCII(agreement(
      "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>LOS-7</ram:IssuerAssignedID>"
      "<ram:TypeCode>50</ram:TypeCode></ram:AdditionalReferencedDocument>"
      "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>OBJ-1</ram:IssuerAssignedID>"
      "<ram:TypeCode>130</ram:TypeCode><ram:ReferenceTypeCode>AAG</ram:ReferenceTypeCode>"
      "</ram:AdditionalReferencedDocument>"));
  EXPECT_TRUE(doc.Attachments.empty());
  ASSERT_EQ(doc.References.size(), 2u);
  EXPECT_EQ(doc.References[0].Label, "Ausschreibung/Los");
  EXPECT_EQ(doc.References[0].Value, "LOS-7");
  EXPECT_EQ(doc.References[0].BT, "BT-17");
  EXPECT_EQ(doc.References[1].Label, "Objektkennung");
  EXPECT_EQ(doc.References[1].Value, "OBJ-1");
  EXPECT_EQ(doc.References[1].BT, "BT-18");
  // ReferenceTypeCode has no place in the reference, but it counts as read and must not turn up as
  // an extra.
  EXPECT_TRUE(doc.Extras.empty());
}

TEST_F(CIIReader, EmbeddedContentBrokenIntoLinesDecodes) {
  std::string content(200, '\0');
  // Multiplying by 7 and cutting to one byte gives 200 different values, zero and values above 127
  // among them, so treating the content as text or as a C string would show. Index 37, for
  // example, gives 259 and is stored as 3.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  std::string b64 = EncodeBase64(content);
  std::string wrapped;
  // 200 bytes make 268 Base64 characters, so this gives three pieces of 76 and one of 40. Each is
  // followed by a line break, a tab and a blank, which the decoder has to skip.
  for (std::size_t i = 0; i < b64.size(); i += 76) wrapped += b64.substr(i, 76) + "\r\n\t ";
  model::Document doc = readCII(agreement(
      "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>A-1</ram:IssuerAssignedID>"
      "<ram:AttachmentBinaryObject mimeCode=\" application/pdf \" filename=\"a.pdf\">" +
      wrapped + "</ram:AttachmentBinaryObject></ram:AdditionalReferencedDocument>"));
  ASSERT_EQ(doc.Attachments.size(), 1u);
  EXPECT_EQ(doc.Attachments[0].MimeType, "application/pdf");
  EXPECT_EQ(doc.Attachments[0].Filename, "a.pdf");
  // The comparison holds only if the optional has a value and that value matches in length and in
  // each byte.
  EXPECT_EQ(doc.Attachments[0].Data, content);
  EXPECT_TRUE(doc.Findings.empty());
}

// The line break and the blank between the groups are allowed; the exclamation mark in the third
// group is the fault. What was decoded before it is kept, and the attachment stays in the list
// with a warning.
TEST_F(CIIReader, BadEmbeddedContentKeepsTheGroupsBeforeTheFault) {
  model::Document doc = readCII(agreement(
      "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>A-2</ram:IssuerAssignedID>\n"
      "<ram:AttachmentBinaryObject filename=\"a.txt\">QUJD\nREVG R!==</ram:AttachmentBinaryObject>"
      "</ram:AdditionalReferencedDocument>"));
  ASSERT_EQ(doc.Attachments.size(), 1u);
  // Two complete groups of four characters stand before the fault and give three bytes each. The
  // faulty group adds nothing.
  EXPECT_EQ(doc.Attachments[0].Data, "ABCDEF");
  auto att = findingsOf(doc, "BLV-ATT");
  ASSERT_EQ(att.size(), 1u);
  EXPECT_EQ(att[0].Severity, model::Severity::Warning);
  // The message names the attachment by its identifier, although a file name is given too.
  EXPECT_EQ(att[0].Message, "Anhang „A-2“ ist nicht korrekt Base64-kodiert und kann nicht geöffnet werden.");
  EXPECT_EQ(att[0].Path,
            "/CrossIndustryInvoice/SupplyChainTradeTransaction/ApplicableHeaderTradeAgreement/"
            "AdditionalReferencedDocument/AttachmentBinaryObject");
  EXPECT_EQ(att[0].Line, 6);
}

// The counterpart to the attachment without content: here the element exists but is empty. That is
// a valid file of zero bytes and no decoding fault.
TEST_F(CIIReader, EmptyEmbeddedObjectGivesZeroBytes) {
  model::Document doc = readCII(agreement(
      "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>A-3</ram:IssuerAssignedID>"
      "<ram:AttachmentBinaryObject mimeCode=\"text/plain\" filename=\"leer.txt\"/>"
      "</ram:AdditionalReferencedDocument>"));
  ASSERT_EQ(doc.Attachments.size(), 1u);
  // An assertion that ends the test is needed here, because the next line dereferences the
  // optional.
  ASSERT_TRUE(doc.Attachments[0].Data.has_value());
  EXPECT_EQ(*doc.Attachments[0].Data, "");
  EXPECT_TRUE(doc.Findings.empty());
}

// Five elements cover the combinations: identifier with date in two spellings, identifier alone,
// date alone, and a blank identifier without a date. The last one gives no reference.
TEST_F(CIIReader, PrecedingInvoicesGiveOneReferenceEach) {
  model::Document doc = readCII(settlement(
      "<ram:InvoiceReferencedDocument><ram:IssuerAssignedID>R-1</ram:IssuerAssignedID>"
      "<ram:FormattedIssueDateTime><udt:DateTimeString format=\"102\">20240102</udt:DateTimeString>"
      "</ram:FormattedIssueDateTime></ram:InvoiceReferencedDocument>"
      "<ram:InvoiceReferencedDocument><ram:IssuerAssignedID>R-2</ram:IssuerAssignedID>"
      "<ram:FormattedIssueDateTime><udt:DateTimeString>2024-02-03</udt:DateTimeString>"
      "</ram:FormattedIssueDateTime></ram:InvoiceReferencedDocument>"
      "<ram:InvoiceReferencedDocument><ram:IssuerAssignedID>R-3</ram:IssuerAssignedID>"
      "</ram:InvoiceReferencedDocument>"
      "<ram:InvoiceReferencedDocument><ram:FormattedIssueDateTime><udt:DateTimeString>20240304</udt:DateTimeString>"
      "</ram:FormattedIssueDateTime></ram:InvoiceReferencedDocument>"
      "<ram:InvoiceReferencedDocument><ram:IssuerAssignedID> </ram:IssuerAssignedID></ram:InvoiceReferencedDocument>"));
  std::vector<std::string> values;
  for (const auto& r : doc.References) {
    EXPECT_EQ(r.Label, "Vorausgegangene Rechnung");
    EXPECT_EQ(r.BT, "BT-25");
    values.push_back(r.Value);
  }
  // "vom" joins the two parts only when both exist, so R-3 and the lone date appear without it.
  EXPECT_EQ(values, (std::vector<std::string>{"R-1 vom 02.01.2024", "R-2 vom 03.02.2024", "R-3", "04.03.2024"}));
}

// Covers optional header groups with one document that has most of them and a second that has only
// a buyer reference.
TEST_F(CIIReader, ProjectAndShipToAndPeriodAreReadOnlyWhenPresent) {
  model::Document doc = readCII(transaction(
      "<ram:ApplicableHeaderTradeAgreement><ram:SpecifiedProcuringProject><ram:ID>P-1</ram:ID>"
      "<ram:Name>Neubau</ram:Name></ram:SpecifiedProcuringProject></ram:ApplicableHeaderTradeAgreement>"
      "<ram:ApplicableHeaderTradeDelivery><ram:ShipToTradeParty><ram:ID>LO-9</ram:ID><ram:ID>LO-10</ram:ID>"
      "<ram:Name>Lager</ram:Name><ram:PostalTradeAddress><ram:CityName>Bonn</ram:CityName></ram:PostalTradeAddress>"
      "<ram:SpecifiedTaxRegistration><ram:ID>DE1</ram:ID></ram:SpecifiedTaxRegistration>"
      "</ram:ShipToTradeParty><ram:ActualDeliverySupplyChainEvent><ram:OccurrenceDateTime>"
      "<udt:DateTimeString format=\"102\">20240228</udt:DateTimeString></ram:OccurrenceDateTime>"
      "</ram:ActualDeliverySupplyChainEvent></ram:ApplicableHeaderTradeDelivery>"));
  // Project id and name share one field and are joined by a dash.
  EXPECT_EQ(doc.ProjectRef, "P-1 – Neubau");
  EXPECT_EQ(doc.Delivery.PartyName, "Lager");
  EXPECT_EQ(doc.Delivery.Address.City, "Bonn");
  EXPECT_EQ(doc.Delivery.Date.FormatDE(), "28.02.2024");
  // The delivery date is kept in two places of the document, and both have to be filled from the
  // one element.
  EXPECT_EQ(doc.DeliveryDate.FormatDE(), "28.02.2024");
  ASSERT_EQ(doc.References.size(), 1u);
  EXPECT_EQ(doc.References[0].Label, "Lieferort-Kennung");
  // Two identifiers are given for the ship-to party, but only the first becomes a reference.
  EXPECT_EQ(doc.References[0].Value, "LO-9");
  // No billing period is in the XML, so Period must stay unset even though a delivery date exists.
  EXPECT_FALSE(doc.Period.IsSet());
  EXPECT_TRUE(doc.Extras.empty());  // the whole ship-to party counts as read

  // Without a project group the field has to stay wholly empty; the dash alone must not appear.
  model::Document none = readCII(agreement("<ram:BuyerReference>04011000-1</ram:BuyerReference>"));
  EXPECT_EQ(none.BuyerReference, "04011000-1");
  EXPECT_EQ(none.ProjectRef, "");
}

// An element with content that the reader did not use is kept as an extra with its path and value.
// Elements that were used, such as ID and InvoiceCurrencyCode, must not show up. The two extras
// follow the order of the document.
TEST_F(CIIReader, UnreadElementsBecomeExtras) {
  model::Document doc = readCII(
      "<rsm:ExchangedDocument><ram:ID>R-1</ram:ID><ram:LanguageID>de</ram:LanguageID></rsm:ExchangedDocument>" +
      settlement("<ram:InvoiceCurrencyCode>EUR</ram:InvoiceCurrencyCode>"
                 "<ram:SpecifiedTradeSettlementHeaderMonetarySummation>"
                 "<ram:TotalAllowanceChargeAmount>0</ram:TotalAllowanceChargeAmount>"
                 "</ram:SpecifiedTradeSettlementHeaderMonetarySummation>"));
  ASSERT_EQ(doc.Extras.size(), 2u);
  EXPECT_EQ(doc.Extras[0].Path, "ExchangedDocument/LanguageID");
  EXPECT_EQ(doc.Extras[0].Value, "de");
  EXPECT_EQ(doc.Extras[1].Path,
            "SupplyChainTradeTransaction/ApplicableHeaderTradeSettlement/"
            "SpecifiedTradeSettlementHeaderMonetarySummation/TotalAllowanceChargeAmount");
}

// The text of a finding is fixed while the document is read: it stays English although German is
// set again before it is looked at.
TEST_F(CIIReader, FindingsAreTranslatedIntoTheUILanguage) {
  i18n::SetUI("en");
  model::Document doc = readCII(agreement(
      "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>A-2</ram:IssuerAssignedID>"
      "<ram:AttachmentBinaryObject>%%%%</ram:AttachmentBinaryObject></ram:AdditionalReferencedDocument>"));
  // Switched back before the assertions, since a failing ASSERT leaves the test at once and would
  // skip a reset placed at the end.
  i18n::SetUI("de");
  auto att = findingsOf(doc, "BLV-ATT");
  ASSERT_EQ(att.size(), 1u);
  // The identifier is checked in place of the full English wording; that the German word "Anhang"
  // is absent shows that the sentence around it was translated.
  EXPECT_NE(att[0].Message.find("A-2"), std::string::npos);
  EXPECT_EQ(att[0].Message.find("Anhang"), std::string::npos);
}

}  // namespace
}  // namespace blv::parse
