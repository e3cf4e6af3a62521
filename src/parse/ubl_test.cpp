/*
 * Runs small UBL invoices and credit notes through the reader and checks the model that comes
 * back. Most tests write the children of the root as an XML string, let readUBL wrap and parse it,
 * and then compare typed fields, the ordered reference list, the findings and the extras. Extras
 * hold values the reader left unread, so an empty list means that the body was consumed
 * completely. The parameterised suites cover choices that depend on a code or root name, and the
 * last test calls Bytes directly because it needs a root in a foreign namespace. Tests share
 * constant XML text but no changing state.
 */
#include "parse/ubl.h"

#include <gtest/gtest.h>

#include "parse/ubl_test_doc.h"

namespace blv::parse {
namespace {

// The UBL test helpers.
using namespace testing;

using UBLReader = UBLTest;

// With no second argument readUBL uses an Invoice root. This pins the defaults: syntax, standard
// and kind are set without any child element, everything else stays empty or unset, and missing
// elements raise no finding at this stage.
TEST_F(UBLReader, EmptyInvoiceRootGivesAnEmptyInvoice) {
  model::Document doc = readUBL("");
  EXPECT_EQ(doc.Syntax, "UBL");
  EXPECT_EQ(doc.Standard, "EN 16931 (UBL)");
  EXPECT_EQ(doc.Kind, model::Kind::Invoice);
  // Without a version element the text is empty, not a lone "UBL" prefix.
  EXPECT_EQ(doc.Version, "");
  EXPECT_FALSE(doc.Seller.IsSet());
  EXPECT_FALSE(doc.Buyer.IsSet());
  EXPECT_FALSE(doc.Totals.Payable.IsSet());
  EXPECT_TRUE(doc.Lines.empty());
  EXPECT_TRUE(doc.Findings.empty());
  EXPECT_TRUE(doc.Extras.empty());
}

// One row pairs a root with a type code. The code may be empty, in which case the element is still
// written but has no text.
struct KindCase {
  const char* root;
  const char* code;  // of the root's type-code element
  model::Kind kind;
};

class UBLKind : public UBLReader, public ::testing::WithParamInterface<KindCase> {};

// The root decides first: CreditNote gives a credit note even with code 380. Under an Invoice root
// the code decides, so 381 turns it into a credit note and 380 or an empty code leaves it an
// invoice.
TEST_P(UBLKind, CreditNoteRootOrCreditTypeGivesACreditNote) {
  const auto& c = GetParam();
  const std::string root = c.root;
  // The two roots name their type code and line elements differently. Both names have to follow
  // the root, or the code and the line would not be read.
  const std::string codeElement = root == "CreditNote" ? "CreditNoteTypeCode" : "InvoiceTypeCode";
  const std::string lineElement = root == "CreditNote" ? "CreditNoteLine" : "InvoiceLine";
  model::Document doc = readUBL("<cbc:" + codeElement + ">" + c.code + "</cbc:" + codeElement + ">" + "<cac:" +
                                    lineElement + "><cbc:ID>1</cbc:ID></cac:" + lineElement + ">",
                                root);
  EXPECT_EQ(doc.Kind, c.kind);
  // The code is passed on as written, even where it disagrees with the kind, as for CreditNote
  // with 380.
  EXPECT_EQ(doc.TypeCode, c.code);
  // Lines depend on the root and not on the kind: an Invoice with code 381 is a credit note but
  // still has InvoiceLine elements.
  ASSERT_EQ(doc.Lines.size(), 1u);
  EXPECT_EQ(doc.Lines[0].ID, "1");
}

INSTANTIATE_TEST_SUITE_P(Roots, UBLKind,
                         ::testing::Values(KindCase{"Invoice", "380", model::Kind::Invoice},
                                           KindCase{"Invoice", "381", model::Kind::CreditNote},
                                           KindCase{"Invoice", "", model::Kind::Invoice},
                                           KindCase{"CreditNote", "381", model::Kind::CreditNote},
                                           KindCase{"CreditNote", "380", model::Kind::CreditNote}));

// The line element is chosen by the root. A line of the other type is not mixed in; its values
// remain visible as extras.
TEST_F(UBLReader, LinesOfTheOtherRootAreNotReadAndBecomeExtras) {
  model::Document doc = readUBL(
      "<cac:CreditNoteLine><cbc:ID>1</cbc:ID></cac:CreditNoteLine>"
      "<cac:InvoiceLine><cbc:ID>2</cbc:ID></cac:InvoiceLine>",
      "CreditNote");
  ASSERT_EQ(doc.Lines.size(), 1u);
  EXPECT_EQ(doc.Lines[0].ID, "1");
  EXPECT_EQ(extrasOf(doc), Strings{"InvoiceLine/ID = 2"});
}

// A null pointer leaves the element out, while " " writes an element with blank text. The two are
// different inputs and both are covered.
struct VersionCase {
  const char* ublVersion;      // nullptr: no element
  const char* customization;   // nullptr: no element
  const char* version;
  const char* standard;
};

class UBLVersion : public UBLReader, public ::testing::WithParamInterface<VersionCase> {};

// A customization ID is taken over whole as the version and pushes the UBL version aside. The
// standard changes to XRechnung only if the ID contains the name in lower case; the mixed and
// upper case spellings stay with EN 16931.
TEST_P(UBLVersion, CustomizationNamesTheVersionAndOnlyLowerCaseXRechnungTheStandard) {
  const auto& c = GetParam();
  std::string body;
  if (c.ublVersion) body += std::string("<cbc:UBLVersionID>") + c.ublVersion + "</cbc:UBLVersionID>";
  if (c.customization) body += std::string("<cbc:CustomizationID>") + c.customization + "</cbc:CustomizationID>";
  model::Document doc = readUBL(body);
  // For the row with two blanks this must be empty: blank text counts as missing, so no "UBL "
  // prefix is left standing.
  EXPECT_EQ(doc.Version, c.version);
  EXPECT_EQ(doc.Standard, c.standard);
  // UBLVersionID counts as read even when the customization ID wins.
  EXPECT_TRUE(doc.Extras.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Versions, UBLVersion,
    ::testing::Values(
        VersionCase{"2.1", nullptr, "UBL 2.1", "EN 16931 (UBL)"},
        VersionCase{"2.1", "urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0",
                    "urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0", "XRechnung (UBL)"},
        VersionCase{nullptr, "urn:cen.eu:en16931:2017#compliant#urn:XRechnung_3.0",
                    "urn:cen.eu:en16931:2017#compliant#urn:XRechnung_3.0", "EN 16931 (UBL)"},
        VersionCase{nullptr, "urn:cen.eu:en16931:2017#compliant#urn:XRECHNUNG", "urn:cen.eu:en16931:2017#compliant#urn:XRECHNUNG",
                    "EN 16931 (UBL)"},
        VersionCase{" ", " ", "", "EN 16931 (UBL)"}));

// One invoice fills the head, the header references and the delivery. Repeated elements are
// included on purpose, because the reader treats them differently: every BillingReference is read,
// but just the first DespatchDocumentReference and the first Delivery.
TEST_F(UBLReader, HeadAndHeaderFillTheirFieldsAndReferencesInOrder) {
  model::Document doc = readUBL(
      "<cbc:ProfileID>urn:fdc:peppol.eu:2017:poacc:billing:01:1.0</cbc:ProfileID>"
      "<cbc:ID>R-2024-1</cbc:ID><cbc:IssueDate>2024-03-05</cbc:IssueDate><cbc:IssueTime>12:00:00</cbc:IssueTime>"
      "<cbc:UUID>0b6f</cbc:UUID><cbc:CopyIndicator>false</cbc:CopyIndicator>"
      "<cbc:DueDate>2024-04-04</cbc:DueDate><cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>"
      "<cbc:Note>#ADU#Lieferung frei Haus</cbc:Note><cbc:Note> </cbc:Note><cbc:Note>Danke</cbc:Note>"
      "<cbc:TaxPointDate>2024-03-01</cbc:TaxPointDate><cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>"
      "<cbc:TaxCurrencyCode>USD</cbc:TaxCurrencyCode><cbc:AccountingCost>4711</cbc:AccountingCost>"
      "<cbc:BuyerReference>04011000-12345-34</cbc:BuyerReference>"
      "<cac:InvoicePeriod><cbc:StartDate>2024-02-01</cbc:StartDate><cbc:EndDate>2024-02-29</cbc:EndDate>"
      "<cbc:DescriptionCode>3</cbc:DescriptionCode></cac:InvoicePeriod>"
      "<cac:OrderReference><cbc:ID>B-77</cbc:ID><cbc:SalesOrderID>A-88</cbc:SalesOrderID></cac:OrderReference>"
      "<cac:BillingReference><cac:InvoiceDocumentReference><cbc:ID>R-1</cbc:ID>"
      "<cbc:IssueDate>2024-03-01</cbc:IssueDate></cac:InvoiceDocumentReference></cac:BillingReference>"
      "<cac:BillingReference><cac:InvoiceDocumentReference><cbc:IssueDate>2024-01-02</cbc:IssueDate>"
      "</cac:InvoiceDocumentReference></cac:BillingReference>"
      "<cac:BillingReference/>"
      "<cac:DespatchDocumentReference><cbc:ID>VA-1</cbc:ID></cac:DespatchDocumentReference>"
      "<cac:DespatchDocumentReference><cbc:ID>VA-2</cbc:ID></cac:DespatchDocumentReference>"
      "<cac:ReceiptDocumentReference><cbc:ID>WE-1</cbc:ID></cac:ReceiptDocumentReference>"
      "<cac:OriginatorDocumentReference><cbc:ID>LOS-1</cbc:ID></cac:OriginatorDocumentReference>"
      "<cac:ContractDocumentReference><cbc:ID>V-1</cbc:ID></cac:ContractDocumentReference>"
      "<cac:ProjectReference><cbc:ID>P-1</cbc:ID></cac:ProjectReference>"
      "<cac:Delivery><cbc:ActualDeliveryDate>2024-02-20</cbc:ActualDeliveryDate>"
      "<cac:DeliveryLocation><cbc:ID schemeID=\"0088\">4000001000005</cbc:ID><cac:Address>"
      "<cbc:StreetName>Lagerweg</cbc:StreetName><cbc:BuildingNumber>3</cbc:BuildingNumber>"
      "<cbc:CityName>Bonn</cbc:CityName><cbc:PostalZone>53111</cbc:PostalZone>"
      "<cac:Country><cbc:IdentificationCode>DE</cbc:IdentificationCode></cac:Country></cac:Address>"
      "</cac:DeliveryLocation><cac:DeliveryParty><cac:PartyName><cbc:Name>Lager Bonn</cbc:Name></cac:PartyName>"
      "</cac:DeliveryParty></cac:Delivery>"
      "<cac:Delivery><cbc:ActualDeliveryDate>2024-02-21</cbc:ActualDeliveryDate></cac:Delivery>");
  EXPECT_EQ(doc.Number, "R-2024-1");
  EXPECT_EQ(doc.IssueDate.FormatDE(), "05.03.2024");
  EXPECT_EQ(doc.DueDate.FormatDE(), "04.04.2024");
  // The subject code #ADU# is cut off the front of the first note, and the blank second note is
  // dropped.
  EXPECT_EQ(doc.Notes, (Strings{"Lieferung frei Haus", "Danke"}));
  EXPECT_EQ(doc.Currency, "EUR");
  EXPECT_EQ(doc.BuyerReference, "04011000-12345-34");
  EXPECT_EQ(doc.Period.Start.FormatDE(), "01.02.2024");
  EXPECT_EQ(doc.Period.End.FormatDE(), "29.02.2024");
  // The order number has a field of its own, while the sales order number from the same element
  // becomes a reference. The project ID likewise goes to a field and not to the list.
  EXPECT_EQ(doc.OrderRef, "B-77");
  EXPECT_EQ(doc.ProjectRef, "P-1");
  // The first Delivery sets both dates. The second one, dated 2024-02-21, must not overwrite them
  // and is expected in the extras.
  EXPECT_EQ(doc.DeliveryDate.FormatDE(), "20.02.2024");
  EXPECT_EQ(doc.Delivery.Date.FormatDE(), "20.02.2024");
  EXPECT_EQ(doc.Delivery.PartyName, "Lager Bonn");
  // Street and building number are joined into one address line.
  EXPECT_EQ(doc.Delivery.Address.Lines, Strings{"Lagerweg 3"});
  EXPECT_EQ(doc.Delivery.Address.City, "Bonn");
  // The order of this list is part of the check. Each entry ends with its EN 16931 business term
  // number. The second preceding invoice has no ID and is shown by its date alone, and the empty
  // BillingReference adds no entry.
  EXPECT_EQ(refsOf(doc.References), (Strings{
                                         "Geschäftsprozess = urn:fdc:peppol.eu:2017:poacc:billing:01:1.0 (BT-23)",
                                         "Steuerdatum = 01.03.2024 (BT-7)",
                                         "Steuerwährung = USD (BT-6)",
                                         "Kontierungshinweis = 4711 (BT-19)",
                                         "Steuerfälligkeit = Rechnungsdatum (BT-8)",
                                         "Auftragsnummer = A-88 (BT-14)",
                                         "Vorausgegangene Rechnung = R-1 vom 01.03.2024 (BT-25)",
                                         "Vorausgegangene Rechnung = 02.01.2024 (BT-25)",
                                         "Versandanzeige = VA-1 (BT-16)",
                                         "Wareneingang = WE-1 (BT-15)",
                                         "Ausschreibung/Los = LOS-1 (BT-17)",
                                         "Vertrag = V-1 (BT-12)",
                                         "Lieferort-Kennung = 4000001000005 (BT-71)",
                                     }));
  // IssueTime, UUID and CopyIndicator are read; further references and deliveries are not.
  EXPECT_EQ(extrasOf(doc), (Strings{"DespatchDocumentReference/ID = VA-2", "Delivery/ActualDeliveryDate = 2024-02-21"}));
  EXPECT_TRUE(doc.Findings.empty());
}

// One row maps a code to the text shown for it; the test adds the label and the business term
// around that text.
struct DescriptionCase {
  const char* code;
  const char* reference;  // "" for none
};

class UBLVatPoint : public UBLReader, public ::testing::WithParamInterface<DescriptionCase> {};

// The three known codes are translated, an unknown one such as 99 is passed through so that it is
// not lost, and an empty one makes no reference.
TEST_P(UBLVatPoint, DescriptionCodeBecomesTheTaxPointReference) {
  const auto& c = GetParam();
  model::Document doc = readUBL(std::string("<cac:InvoicePeriod><cbc:DescriptionCode>") + c.code +
                                "</cbc:DescriptionCode></cac:InvoicePeriod>");
  Strings want;
  // The check on the first character lets "" stand for an empty list, not for an entry without a
  // value.
  if (*c.reference) want.push_back(std::string("Steuerfälligkeit = ") + c.reference + " (BT-8)");
  EXPECT_EQ(refsOf(doc.References), want);
}

INSTANTIATE_TEST_SUITE_P(Codes, UBLVatPoint,
                         ::testing::Values(DescriptionCase{"3", "Rechnungsdatum"},
                                           DescriptionCase{"35", "Liefer-/Leistungsdatum"},
                                           DescriptionCase{"432", "Zahlungsdatum"}, DescriptionCase{"99", "99"},
                                           DescriptionCase{"", ""}));

// A bad date must not take the whole reference with it: the ID stays, without "vom", and the date
// is reported.
TEST_F(UBLReader, PrecedingInvoiceWithAnInvalidDateKeepsItsIdAndReportsTheDate) {
  model::Document doc = readUBL(
      "<cac:BillingReference><cac:InvoiceDocumentReference><cbc:ID>R-1</cbc:ID>"
      "<cbc:IssueDate>gestern</cbc:IssueDate></cac:InvoiceDocumentReference></cac:BillingReference>");
  EXPECT_EQ(refsOf(doc.References), Strings{"Vorausgegangene Rechnung = R-1 (BT-25)"});
  auto dates = findingsOf(doc, "BLV-DATE");
  ASSERT_EQ(dates.size(), 1u);
  EXPECT_EQ(dates[0].Message, "„gestern“ ist kein gültiges Datum (BT-26).");
  EXPECT_EQ(dates[0].Path, "/Invoice/BillingReference/InvoiceDocumentReference/IssueDate");
  // The body contains no line breaks, so the 4 comes from where readUBL places it in the document.
  // A change to that wrapper's layout changes this number.
  EXPECT_EQ(dates[0].Line, 4);
}

// Here the reference consists of the date alone, so nothing is left to show once the date fails.
// The original text survives in the finding.
TEST_F(UBLReader, InvalidTaxPointDateAddsNoReference) {
  model::Document doc = readUBL("<cbc:TaxPointDate>01.13.2024</cbc:TaxPointDate>");
  EXPECT_TRUE(doc.References.empty());
  EXPECT_EQ(messagesOf(doc, "BLV-DATE"), Strings{"„01.13.2024“ ist kein gültiges Datum (BT-7)."});
}

// Seller and buyer sit inside a Party element, whereas payee and tax representative carry their
// names directly. Both shapes must lead to the same kind of result.
TEST_F(UBLReader, PartiesAreReadWherePresent) {
  model::Document doc = readUBL(
      "<cac:AccountingSupplierParty><cac:Party><cac:PartyName><cbc:Name>Muster GmbH</cbc:Name></cac:PartyName>"
      "</cac:Party></cac:AccountingSupplierParty>"
      "<cac:AccountingCustomerParty><cac:Party><cac:PartyName><cbc:Name>Kunde AG</cbc:Name></cac:PartyName>"
      "</cac:Party></cac:AccountingCustomerParty>"
      "<cac:PayeeParty><cac:PartyName><cbc:Name>Factoring KG</cbc:Name></cac:PartyName></cac:PayeeParty>");
  EXPECT_EQ(doc.Seller.Name, "Muster GmbH");
  EXPECT_EQ(doc.Buyer.Name, "Kunde AG");
  EXPECT_EQ(doc.Payee.Name, "Factoring KG");
  EXPECT_FALSE(doc.TaxRep.IsSet());

  // A second document with nothing but a representative shows that its name does not spill over
  // into the seller or the payee.
  model::Document rep = readUBL(
      "<cac:TaxRepresentativeParty><cac:PartyName><cbc:Name>Vertreter</cbc:Name></cac:PartyName>"
      "</cac:TaxRepresentativeParty>");
  EXPECT_EQ(rep.TaxRep.Name, "Vertreter");
  EXPECT_FALSE(rep.Seller.IsSet());
  EXPECT_FALSE(rep.Payee.IsSet());
}

// The first payment means fills the payment itself and each later one is appended as an
// alternative, in document order. The remittance text is handled apart from that and belongs to
// the payment as a whole.
TEST_F(UBLReader, FirstPaymentMeansFillsThePaymentAndTheNextBecomeAlternatives) {
  model::Document doc = readUBL(
      "<cac:PaymentMeans><cbc:PaymentMeansCode name=\"SEPA-Überweisung\">58</cbc:PaymentMeansCode>"
      "<cbc:PaymentID> </cbc:PaymentID>"
      "<cac:PayeeFinancialAccount><cbc:ID>DE02120300000000202051</cbc:ID><cbc:Name>Muster GmbH</cbc:Name>"
      "<cac:FinancialInstitutionBranch><cbc:ID>BYLADEM1001</cbc:ID></cac:FinancialInstitutionBranch>"
      "</cac:PayeeFinancialAccount></cac:PaymentMeans>"
      "<cac:PaymentMeans><cbc:PaymentMeansCode>30</cbc:PaymentMeansCode><cbc:PaymentID>VZ-1</cbc:PaymentID>"
      "<cac:PayeeFinancialAccount><cbc:ID>DE89370400440532013000</cbc:ID></cac:PayeeFinancialAccount>"
      "</cac:PaymentMeans>"
      "<cac:PaymentMeans><cbc:PaymentMeansCode>31</cbc:PaymentMeansCode><cbc:PaymentID>VZ-2</cbc:PaymentID>"
      "</cac:PaymentMeans>");
  const auto& p = doc.Payment;
  EXPECT_EQ(p.MeansCode, "58");
  // The text comes from the name attribute of the code element, not from a table of codes.
  EXPECT_EQ(p.MeansText, "SEPA-Überweisung");
  EXPECT_EQ(p.IBAN, "DE02120300000000202051");
  EXPECT_EQ(p.AccountName, "Muster GmbH");
  EXPECT_EQ(p.BIC, "BYLADEM1001");
  // The first payment ID is blank and is skipped, so the one of the second payment means is used.
  // VZ-2 comes too late and does not replace it.
  EXPECT_EQ(p.Remittance, "VZ-1");
  ASSERT_EQ(p.Alternatives.size(), 2u);
  EXPECT_EQ(p.Alternatives[0].MeansCode, "30");
  EXPECT_EQ(p.Alternatives[0].IBAN, "DE89370400440532013000");
  // A payment means without an account still becomes an alternative, with an empty IBAN.
  EXPECT_EQ(p.Alternatives[1].MeansCode, "31");
  EXPECT_EQ(p.Alternatives[1].IBAN, "");
}

// A payment means without a code does not count as the first one. The next takes its place
// completely, so the old IBAN does not end up among the alternatives.
TEST_F(UBLReader, PaymentMeansWithoutCodeIsOverwrittenByTheNext) {
  model::Document doc = readUBL(
      "<cac:PaymentMeans><cac:PayeeFinancialAccount><cbc:ID>DE02120300000000202051</cbc:ID>"
      "<cbc:Name>Alt</cbc:Name></cac:PayeeFinancialAccount></cac:PaymentMeans>"
      "<cac:PaymentMeans><cbc:PaymentMeansCode>58</cbc:PaymentMeansCode>"
      "<cac:PayeeFinancialAccount><cbc:ID>DE89370400440532013000</cbc:ID></cac:PayeeFinancialAccount>"
      "</cac:PaymentMeans>");
  EXPECT_EQ(doc.Payment.MeansCode, "58");
  EXPECT_EQ(doc.Payment.IBAN, "DE89370400440532013000");
  // The second account has no name. "Alt" must be cleared, or it would be shown beside an IBAN it
  // does not belong to.
  EXPECT_EQ(doc.Payment.AccountName, "");
  EXPECT_TRUE(doc.Payment.Alternatives.empty());
}

// The three payment means hold an unreadable date, a valid one and a later valid one. The first is
// reported and skipped, the second is taken, and the third changes nothing.
TEST_F(UBLReader, DueDateOfTheRootWinsElseTheFirstValidPaymentDueDate) {
  const std::string means =
      "<cac:PaymentMeans><cbc:PaymentMeansCode>58</cbc:PaymentMeansCode><cbc:PaymentDueDate>bald</cbc:PaymentDueDate>"
      "</cac:PaymentMeans>"
      "<cac:PaymentMeans><cbc:PaymentMeansCode>30</cbc:PaymentMeansCode>"
      "<cbc:PaymentDueDate>2024-05-02</cbc:PaymentDueDate></cac:PaymentMeans>"
      "<cac:PaymentMeans><cbc:PaymentMeansCode>31</cbc:PaymentMeansCode>"
      "<cbc:PaymentDueDate>2024-06-01</cbc:PaymentDueDate></cac:PaymentMeans>";
  model::Document fromMeans = readUBL(means);
  EXPECT_EQ(fromMeans.DueDate.FormatDE(), "02.05.2024");
  EXPECT_EQ(messagesOf(fromMeans, "BLV-DATE"), Strings{"„bald“ ist kein gültiges Datum (BT-9)."});

  // The same payment means with a due date on the root: 01.04.2024 stays, although 02.05.2024
  // would be valid too.
  model::Document fromRoot = readUBL("<cbc:DueDate>2024-04-01</cbc:DueDate>" + means);
  EXPECT_EQ(fromRoot.DueDate.FormatDE(), "01.04.2024");
}

// Card and mandate are replaced as whole blocks, and only if the later payment means contains that
// block. The second one here has a mandate but no card.
TEST_F(UBLReader, LaterCardAndMandateReplaceEarlierOnesAlsoWithEmptyValues) {
  model::Document doc = readUBL(
      "<cac:PaymentMeans><cbc:PaymentMeansCode>48</cbc:PaymentMeansCode>"
      "<cac:CardAccount><cbc:PrimaryAccountNumberID>1234</cbc:PrimaryAccountNumberID>"
      "<cbc:NetworkID>VISA</cbc:NetworkID><cbc:HolderName>Max Muster</cbc:HolderName></cac:CardAccount>"
      "<cac:PaymentMandate><cbc:ID>M-1</cbc:ID><cac:PayerFinancialAccount><cbc:ID>DE75512108001245126199</cbc:ID>"
      "</cac:PayerFinancialAccount></cac:PaymentMandate></cac:PaymentMeans>"
      "<cac:PaymentMeans><cbc:PaymentMeansCode>59</cbc:PaymentMeansCode>"
      "<cac:PaymentMandate><cbc:ID>M-2</cbc:ID></cac:PaymentMandate></cac:PaymentMeans>");
  // Number, network and holder are joined by commas. The card of the first payment means is still
  // there because the second has none.
  EXPECT_EQ(doc.Payment.CardInfo, "1234, VISA, Max Muster");
  EXPECT_EQ(doc.Payment.MandateRef, "M-2");
  // The new mandate names no payer account, so the old IBAN is emptied. Keeping it would pair M-2
  // with the account of M-1.
  EXPECT_EQ(doc.Payment.DebitIBAN, "");
}

// Notes from all PaymentTerms are put together first, and the #SKONTO# line is split off from the
// result. The empty note leaves no trace in the remaining text.
TEST_F(UBLReader, PaymentTermNotesAreJoinedBeforeTheCashDiscountIsSplitOff) {
  model::Document doc = readUBL(
      "<cac:PaymentTerms><cbc:Note>Zahlbar innerhalb 30 Tagen</cbc:Note><cbc:Note/></cac:PaymentTerms>"
      "<cac:PaymentTerms><cbc:Note>#SKONTO#TAGE=14#PROZENT=2.00#</cbc:Note>"
      "<cbc:PaymentDueDate>2024-04-01</cbc:PaymentDueDate></cac:PaymentTerms>");
  EXPECT_EQ(doc.Payment.TermsText, "Zahlbar innerhalb 30 Tagen");
  ASSERT_EQ(doc.Payment.Skonto.size(), 1u);
  EXPECT_EQ(doc.Payment.Skonto[0].Days, 14);
  // The percentage keeps its decimals as written.
  EXPECT_EQ(doc.Payment.Skonto[0].Percent.String(), "2.00");
  // The due date inside PaymentTerms is not a source for the document's due date and stays unread.
  EXPECT_EQ(extrasOf(doc), Strings{"PaymentTerms/PaymentDueDate = 2024-04-01"});
}

// An ID with the scheme SEPA is a creditor identifier and not a party ID. The seller's is
// preferred; the payee's is used when the seller has none.
TEST_F(UBLReader, CreditorIdComesFromTheSellerElseThePayee) {
  const std::string payee =
      "<cac:PayeeParty><cac:PartyIdentification><cbc:ID schemeID=\"SEPA\">DE98ZZZ09999999999</cbc:ID>"
      "</cac:PartyIdentification></cac:PayeeParty>";
  model::Document fromPayee = readUBL(payee);
  EXPECT_EQ(fromPayee.Payment.CreditorID, "DE98ZZZ09999999999");
  // Once used as creditor ID it must not be listed a second time among the payee's own IDs.
  EXPECT_TRUE(fromPayee.Payee.IDs.empty());

  model::Document fromSeller = readUBL(
      "<cac:AccountingSupplierParty><cac:Party><cac:PartyIdentification>"
      "<cbc:ID schemeID=\"SEPA\">DE11ZZZ00000000001</cbc:ID></cac:PartyIdentification></cac:Party>"
      "</cac:AccountingSupplierParty>" +
      payee);
  EXPECT_EQ(fromSeller.Payment.CreditorID, "DE11ZZZ00000000001");
  // The payee's identifier is then not read.
  EXPECT_EQ(extrasOf(fromSeller), Strings{"PayeeParty/PartyIdentification/ID = DE98ZZZ09999999999"});
}

// Two tax totals, one in USD and one in EUR, followed by the monetary total. The amounts fit
// together: 100.00 - 15.00 + 5.00 gives 90.00 net, 19 % of that is 17.10, the gross is 107.10, and
// less 7.10 prepaid 100.00 is payable. The EUR subtotals cover a taxed rate, an exemption and one
// without a category.
constexpr std::string_view kTaxTotals =
    "<cac:TaxTotal><cbc:TaxAmount currencyID=\"USD\">19.00</cbc:TaxAmount>"
    "<cac:TaxSubtotal><cbc:TaxableAmount currencyID=\"USD\">100.00</cbc:TaxableAmount></cac:TaxSubtotal>"
    "</cac:TaxTotal>"
    "<cac:TaxTotal><cbc:TaxAmount currencyID=\"EUR\">17.10</cbc:TaxAmount><cbc:RoundingAmount>0</cbc:RoundingAmount>"
    "<cac:TaxSubtotal><cbc:TaxableAmount currencyID=\"EUR\">90.00</cbc:TaxableAmount>"
    "<cbc:TaxAmount currencyID=\"EUR\">17.10</cbc:TaxAmount>"
    "<cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>19</cbc:Percent>"
    "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory></cac:TaxSubtotal>"
    "<cac:TaxSubtotal><cbc:TaxableAmount currencyID=\"EUR\">10.00</cbc:TaxableAmount>"
    "<cbc:TaxAmount currencyID=\"EUR\">0</cbc:TaxAmount>"
    "<cac:TaxCategory><cbc:ID>E</cbc:ID><cbc:Percent>0</cbc:Percent>"
    "<cbc:TaxExemptionReasonCode>VATEX-EU-132</cbc:TaxExemptionReasonCode>"
    "<cbc:TaxExemptionReason>Steuerfrei</cbc:TaxExemptionReason></cac:TaxCategory></cac:TaxSubtotal>"
    "<cac:TaxSubtotal><cbc:TaxableAmount>5</cbc:TaxableAmount></cac:TaxSubtotal>"
    "</cac:TaxTotal>"
    "<cac:LegalMonetaryTotal><cbc:LineExtensionAmount currencyID=\"EUR\">100.00</cbc:LineExtensionAmount>"
    "<cbc:TaxExclusiveAmount currencyID=\"EUR\">90.00</cbc:TaxExclusiveAmount>"
    "<cbc:TaxInclusiveAmount currencyID=\"EUR\">107.10</cbc:TaxInclusiveAmount>"
    "<cbc:AllowanceTotalAmount currencyID=\"EUR\">15.00</cbc:AllowanceTotalAmount>"
    "<cbc:ChargeTotalAmount currencyID=\"EUR\">5.00</cbc:ChargeTotalAmount>"
    "<cbc:PrepaidAmount currencyID=\"EUR\">7.10</cbc:PrepaidAmount>"
    "<cbc:PayableRoundingAmount currencyID=\"EUR\">0.00</cbc:PayableRoundingAmount>"
    "<cbc:PayableAmount currencyID=\"EUR\">100.00</cbc:PayableAmount></cac:LegalMonetaryTotal>";

// A tax total whose currency differs from the document currency is shown as a reference and kept
// out of the totals. The body has no TaxCurrencyCode, so the currencyID of the amount is enough to
// tell the two apart.
TEST_F(UBLReader, TaxTotalInTheTaxCurrencyBecomesAReference) {
  model::Document doc = readUBL("<cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>" + std::string(kTaxTotals));
  EXPECT_EQ(refsOf(doc.References), Strings{"Umsatzsteuer in Steuerwährung = 19,00 USD (BT-111)"});
  EXPECT_EQ(doc.Totals.TaxTotal.String(), "17.10");
  // Just the three EUR subtotals count. The USD subtotal would add a fourth entry in the wrong
  // currency.
  ASSERT_EQ(doc.Taxes.size(), 3u);
  EXPECT_EQ(doc.Taxes[0].Category, "S");
  EXPECT_EQ(doc.Taxes[0].Percent.String(), "19");
  EXPECT_EQ(doc.Taxes[0].Taxable.String(), "90.00");
  EXPECT_EQ(doc.Taxes[0].Tax.String(), "17.10");
  EXPECT_EQ(doc.Taxes[1].Category, "E");
  EXPECT_EQ(doc.Taxes[1].ExemptionCode, "VATEX-EU-132");
  EXPECT_EQ(doc.Taxes[1].ExemptionText, "Steuerfrei");
  // A subtotal without category still counts.
  EXPECT_EQ(doc.Taxes[2].Category, "");
  // A missing rate is unset, which differs from the rate of 0 in the exempt subtotal.
  EXPECT_FALSE(doc.Taxes[2].Percent.IsSet());
  EXPECT_EQ(doc.Taxes[2].Taxable.String(), "5");

  // Every amount has a different source element, and most values differ, so swapped fields would
  // be noticed.
  const model::Totals& t = doc.Totals;
  EXPECT_EQ(t.LineTotal.String(), "100.00");
  EXPECT_EQ(t.TaxExclusive.String(), "90.00");
  EXPECT_EQ(t.TaxInclusive.String(), "107.10");
  EXPECT_EQ(t.AllowanceTotal.String(), "15.00");
  EXPECT_EQ(t.ChargeTotal.String(), "5.00");
  EXPECT_EQ(t.Prepaid.String(), "7.10");
  EXPECT_EQ(t.Rounding.String(), "0.00");
  EXPECT_EQ(t.Payable.String(), "100.00");
  // The subtotal in the tax currency and the rounding amount stay unread.
  EXPECT_EQ(extrasOf(doc),
            (Strings{"TaxTotal/TaxSubtotal/TaxableAmount = 100.00", "TaxTotal/RoundingAmount = 0"}));
}

// Without a document currency there is nothing to compare the tax totals with, so both are taken:
// one USD subtotal and three EUR subtotals make four. The EUR on the document comes from the
// payable amount and does not sort out the USD total afterwards.
TEST_F(UBLReader, WithoutDocumentCurrencyEveryTaxTotalCountsAndThePayableAmountNamesTheCurrency) {
  model::Document doc = readUBL(std::string(kTaxTotals));
  EXPECT_EQ(doc.Currency, "EUR");
  EXPECT_TRUE(doc.References.empty());
  EXPECT_EQ(doc.Totals.TaxTotal.String(), "17.10");  // the later one replaces the first
  EXPECT_EQ(doc.Taxes.size(), 4u);
}

// The decimal comma is tolerated: 1,50 is stored as 1.50 and reported.
TEST_F(UBLReader, WithoutMonetaryTotalOnlyTheTaxTotalIsSet) {
  model::Document doc = readUBL("<cac:TaxTotal><cbc:TaxAmount currencyID=\"EUR\">1,50</cbc:TaxAmount></cac:TaxTotal>");
  EXPECT_EQ(doc.Totals.TaxTotal.String(), "1.50");
  EXPECT_FALSE(doc.Totals.Payable.IsSet());
  // The currencyID of a tax amount does not name the document currency; the fallback looks at the
  // payable amount, which is absent here.
  EXPECT_EQ(doc.Currency, "");
  EXPECT_EQ(messagesOf(doc, "BLV-NUM"), Strings{"Zahl „1,50“ verwendet ein Komma statt eines Punkts (BT-110)."});
}

// A number with both point and comma is rejected, in contrast to the single comma above. The
// amount stays unset and is not guessed.
TEST_F(UBLReader, InvalidAmountIsReportedWithItsBusinessTerm) {
  model::Document doc =
      readUBL("<cac:LegalMonetaryTotal><cbc:PayableAmount currencyID=\"EUR\">1.234,50</cbc:PayableAmount>"
              "</cac:LegalMonetaryTotal>");
  EXPECT_FALSE(doc.Totals.Payable.IsSet());
  // The currency is still taken from the attribute, even though the amount beside it could not be
  // read.
  EXPECT_EQ(doc.Currency, "EUR");
  auto nums = findingsOf(doc, "BLV-NUM");
  ASSERT_EQ(nums.size(), 1u);
  EXPECT_EQ(nums[0].Message, "„1.234,50“ ist keine gültige Zahl (BT-115).");
  EXPECT_EQ(nums[0].Path, "/Invoice/LegalMonetaryTotal/PayableAmount");
}

// The root's local name selects the UBL reader, and the unexpected namespace costs no more than a
// warning. The ID inherits the same foreign default namespace and is read all the same.
TEST_F(UBLReader, RootInAnotherNamespaceIsReadWithAWarning) {
  auto doc = Bytes("x.xml",
                   "<Invoice xmlns=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\"><ID>R-9</ID>"
                   "</Invoice>");
  // The result holds either a document or an error. The assertion has to come before the first
  // access through it and prints the error's message if parsing failed.
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->Syntax, "UBL");
  EXPECT_EQ(doc->Number, "R-9");
  auto ns = findingsOf(*doc, "BLV-NS");
  ASSERT_EQ(ns.size(), 1u);
  EXPECT_EQ(ns[0].Message,
            "Unbekannter Namespace „urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100“; die Datei wird als "
            "UBL gelesen.");
}

}  // namespace
}  // namespace blv::parse
