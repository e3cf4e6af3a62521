/*
 * Checks an XML anonymizer at two levels: whole documents passed through XML(), and the helpers
 * behind it that choose a rule, build a pseudonym, find account numbers in running text and escape
 * the result. The document tests compare output bytes and a replacement count, so a change in
 * hashing, shaping or the order in which names are given out shows up as a changed literal here.
 * Name pseudonyms are lettered by first appearance within one call, while the others expected here
 * follow from the kind and the text, which is why one IBAN yields the same fake in several tests.
 * The interface language is state outside the tests: the ones that compare messages set it
 * themselves, and the one that switches to English sets German again.
 */
#include "anon/anon.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "anon/internal.h"
#include "check/check.h"
#include "i18n/i18n.h"

namespace blv::anon {
namespace {

using namespace internal;

// One document run through XML(). The input is held as raw bytes, since some cases are
// deliberately not valid UTF-8 or carry a byte-order mark.
struct DocCase {
  const char* name;
  std::string in;
  std::string want;
  // Counts replaced places, not distinct pseudonyms: one seller name in three places plus one
  // buyer gives 4, though just Anonym A and Anonym B were handed out. A replaced comment or
  // attribute value counts as one place too.
  int replaced;
};

// Whole documents in, whole documents out: the pseudonyms land exactly on the texts the rules
// name, and every other byte stays as it was.
TEST(AnonXMLTest, PseudonymsReplaceOnlyTheNamedTexts) {
  // Several cases are pairs that must agree. The three spellings of A & B, as CDATA, as an entity
  // between line ends and as a numeric reference, are decoded and trimmed before a pseudonym is
  // chosen, so they share Text DD90. Müller read from UTF-8 and from Windows-1252 bytes gives Text
  // 7FDC both times, which shows that conversion comes before the lookup. Berlin as a name and as
  // a city differs because the kind takes part. A comment inside a note leaves two separate texts,
  // hence a count of 3 with the comment.
  const std::vector<DocCase> cases = {
      {"one seller name in three places, then the buyer; product name stays",
       "<rsm:X xmlns:rsm=\"u\" xmlns:ram=\"v\"><ram:SellerTradeParty><ram:Name>Muster GmbH</ram:Name>"
       "<ram:SpecifiedLegalOrganization><ram:TradingBusinessName>Muster GmbH</ram:TradingBusinessName>"
       "</ram:SpecifiedLegalOrganization></ram:SellerTradeParty><ram:PayeeTradeParty><ram:Name>Muster GmbH</ram:Name>"
       "</ram:PayeeTradeParty><ram:BuyerTradeParty><ram:Name>Käufer AG</ram:Name></ram:BuyerTradeParty>"
       "<ram:SpecifiedTradeProduct><ram:Name>Schrauben</ram:Name></ram:SpecifiedTradeProduct></rsm:X>",
       "<rsm:X xmlns:rsm=\"u\" xmlns:ram=\"v\"><ram:SellerTradeParty><ram:Name>Anonym A</ram:Name>"
       "<ram:SpecifiedLegalOrganization><ram:TradingBusinessName>Anonym A</ram:TradingBusinessName>"
       "</ram:SpecifiedLegalOrganization></ram:SellerTradeParty><ram:PayeeTradeParty><ram:Name>Anonym A</ram:Name>"
       "</ram:PayeeTradeParty><ram:BuyerTradeParty><ram:Name>Anonym B</ram:Name></ram:BuyerTradeParty>"
       "<ram:SpecifiedTradeProduct><ram:Name>Schrauben</ram:Name></ram:SpecifiedTradeProduct></rsm:X>",
       4},
      {"UBL item name stays, party name goes",
       "<Invoice><cac:Party><cac:PartyName><cbc:Name>Firma</cbc:Name></cac:PartyName></cac:Party>"
       "<cac:Item><cbc:Name>Widget</cbc:Name></cac:Item></Invoice>",
       "<Invoice><cac:Party><cac:PartyName><cbc:Name>Anonym A</cbc:Name></cac:PartyName></cac:Party>"
       "<cac:Item><cbc:Name>Widget</cbc:Name></cac:Item></Invoice>",
       1},
      {"Line only under AddressLine, ID only under the listed parents",
       "<I><cac:AddressLine><cbc:Line>Hof 3</cbc:Line></cac:AddressLine><X><cbc:Line>Hof 3</cbc:Line></X>"
       "<cac:PartyIdentification><cbc:ID>12</cbc:ID></cac:PartyIdentification>"
       "<cac:AdditionalDocumentReference><cbc:ID>12</cbc:ID></cac:AdditionalDocumentReference></I>",
       "<I><cac:AddressLine><cbc:Line>Text E397</cbc:Line></cac:AddressLine><X><cbc:Line>Hof 3</cbc:Line></X>"
       "<cac:PartyIdentification><cbc:ID>29</cbc:ID></cac:PartyIdentification>"
       "<cac:AdditionalDocumentReference><cbc:ID>12</cbc:ID></cac:AdditionalDocumentReference></I>",
       2},
      {"an IBAN with blanks becomes one fake IBAN, also as an account ID",
       "<I><ram:IBANID>DE89 3704 0044 0532 0130 00</ram:IBANID>"
       "<cac:PayeeFinancialAccount><cbc:ID>DE89 3704 0044 0532 0130 00</cbc:ID></cac:PayeeFinancialAccount></I>",
       "<I><ram:IBANID>DE25392138303992400195</ram:IBANID>"
       "<cac:PayeeFinancialAccount><cbc:ID>DE25392138303992400195</cbc:ID></cac:PayeeFinancialAccount></I>",
       2},
      {"phone keeps its signs, VAT id its prefix, account number its hyphens",
       "<I><Telephone>+49 (0)30 1234-567</Telephone><VAT_ID>DE123456789</VAT_ID>"
       "<BANK_ACCOUNT>123-456-789</BANK_ACCOUNT></I>",
       "<I><Telephone>+50 (6)16 7569-177</Telephone><VAT_ID>DE058716392</VAT_ID>"
       "<BANK_ACCOUNT>820-406-865</BANK_ACCOUNT></I>",
       3},
      {"mail address at the example domain, routing id shaped",
       "<I><cbc:ElectronicMail>info@muster.de</cbc:ElectronicMail>"
       "<cbc:EndpointID schemeID=\"0204\">0204:991-12345-67</cbc:EndpointID></I>",
       "<I><cbc:ElectronicMail>anonym5250@example.com</cbc:ElectronicMail>"
       "<cbc:EndpointID schemeID=\"0204\">6148:442-51562-24</cbc:EndpointID></I>",
       2},
      {"a comment inside a note splits it in two and is emptied",
       "<I><cbc:Note>vorher<!-- bleibt -->nachher</cbc:Note></I>",
       "<I><cbc:Note>Text 6A2F<!-- -->Text B23A</cbc:Note></I>", 3},
      {"CDATA markers, entities and surrounding blanks are replaced with the text",
       "<I><Note><![CDATA[A & B]]></Note><Note>\n  A &amp; B\r\n</Note><Note>A &#38; B</Note></I>",
       "<I><Note>Text DD90</Note><Note>Text DD90</Note><Note>Text DD90</Note></I>", 3},
      {"same text under two kinds gives two pseudonyms", "<I><Name>Berlin</Name><CityName>Berlin</CityName></I>",
       "<I><Name>Anonym A</Name><CityName>Text FD51</CityName></I>", 2},
      {"an empty-element tag closes itself", "<I><PartyIdentification><Other/><ID>12</ID></PartyIdentification></I>",
       "<I><PartyIdentification><Other/><ID>29</ID></PartyIdentification></I>", 1},
      {"end tags need not match", "<I><PartyIdentification><ID>12</Wrong></PartyIdentification></I>",
       "<I><PartyIdentification><ID>29</Wrong></PartyIdentification></I>", 1},
      {"blank texts and texts outside elements stay",
       "<?xml version=\"1.0\"?>\n<!-- Kopf -->\n<I>\n  <Note>   </Note>\n  <Note>x</Note>\n</I>\n",
       "<?xml version=\"1.0\"?>\n<!-- -->\n<I>\n  <Note>   </Note>\n  <Note>Text 1707</Note>\n</I>\n", 2},
      {"characters of the pseudonym are escaped", "<I><PHONE>1&amp;2 &lt;3&gt;</PHONE></I>",
       "<I><PHONE>0&amp;9 &lt;7&gt;</PHONE></I>", 1},
      {"a valid UTF-8 file loses its byte-order mark and keeps its declaration",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><I><Note>Müller</Note></I>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><I><Note>Text 7FDC</Note></I>", 1},
      {"a Windows-1252 file comes back as UTF-8 declaring UTF-8",
       "<?xml version='1.0' ENCODING = 'ISO-8859-1' standalone='yes'?><I><Note>M\xFCller</Note><Amount>\x80 "
       "5</Amount></I>",
       "<?xml version='1.0' ENCODING = 'UTF-8' standalone='yes'?><I><Note>Text 7FDC</Note><Amount>€ 5</Amount></I>", 1},
      {"only a declaration at the very start is rewritten",
       " <?xml version=\"1.0\" encoding=\"windows-1252\"?><I><Note>\xE4</Note></I>",
       " <?xml version=\"1.0\" encoding=\"windows-1252\"?><I><Note>Text 1582</Note></I>", 1},
  };
  // Cases run in order against fresh calls of XML(), so the lettering starts again at Anonym A in
  // each document and a case can be moved or added without changing the others' expected names.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = XML(c.in);
    // A fatal check, because the lines below dereference the result, which holds no document after
    // an error. It leaves the whole test, so cases after a refused one do not run, whereas a mere
    // mismatch below lets the loop go on.
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Data, c.want);
    // Checked apart from the text because the count can go wrong while the output is right, for
    // instance when equal texts in two places were counted once.
    EXPECT_EQ(r->Replaced, c.replaced);
  }
}

// Embedded files become a one-line CSV under a made-up name, comments are emptied, and new rules
// reach party texts while product and classification data stay.
TEST(AnonXMLTest, EmbeddedFilesCommentsAndPartyTextsGiveNothingAway) {
  // The same content stands in for any attachment that had some, so neither size nor type of the
  // original shows. When a comment splits the encoded data, the first part becomes this string and
  // the later part becomes nothing, yet both count: two attributes, two parts and the comment make
  // the 5 of the UBL case.
  const std::string csv = "QW5oYW5nIGVudGZlcm50Cg==";  // "Anhang entfernt\n"
  // In the openTRANS cases MIME_TYPE and MIME_SOURCE stand before the embedded data that decides
  // their fate, so a replacement cannot rest on what has been read up to that point alone. Without
  // MIME_EMBEDDED beside them, as with the picture, both stay. Made-up file names end in .csv to
  // match the new type and content. An already empty comment stays as it is and is not counted,
  // and text that looks like a comment inside a processing instruction is left alone.
  const std::vector<DocCase> cases = {
      {"CII attachment: content, type and name replaced, only the attribute values touched",
       "<I><ram:AttachmentBinaryObject  mimeCode = \"application/pdf\" filename=\"Rechnung Müller.pdf\">\n"
       "JVBERi0xLjQK\nJVBERi0xLjQK</ram:AttachmentBinaryObject></I>",
       "<I><ram:AttachmentBinaryObject  mimeCode = \"text/csv\" filename=\"Text 5B52.csv\">" + csv +
           "</ram:AttachmentBinaryObject></I>",
       3},
      {"UBL attachment: unquoted value gets quotes, an entity in the name is decoded first",
       "<I><cbc:EmbeddedDocumentBinaryObject mimeCode=application/pdf filename='a&amp;b.pdf'>JVBERi0x<!-- x -->"
       "<![CDATA[JVBERi0x]]></cbc:EmbeddedDocumentBinaryObject></I>",
       "<I><cbc:EmbeddedDocumentBinaryObject mimeCode=\"text/csv\" filename='Text 0E14.csv'>" + csv +
           "<!-- --></cbc:EmbeddedDocumentBinaryObject></I>",
       5},
      {"openTRANS: the embedded file's type and name beside it go, a file only named stays",
       "<I><MIME><MIME_TYPE>application/pdf</MIME_TYPE><MIME_EMBEDDED><MIME_DATA xmime:contentType=\"application/pdf\">"
       "JVBERi0x</MIME_DATA><FILE_NAME>Lieferschein Müller.pdf</FILE_NAME></MIME_EMBEDDED></MIME>"
       "<MIME><MIME_TYPE>image/jpeg</MIME_TYPE><MIME_SOURCE>bilder/foto.jpg</MIME_SOURCE></MIME></I>",
       "<I><MIME><MIME_TYPE>text/csv</MIME_TYPE><MIME_EMBEDDED><MIME_DATA xmime:contentType=\"text/csv\">" + csv +
           "</MIME_DATA><FILE_NAME>Text E18B.csv</FILE_NAME></MIME_EMBEDDED></MIME>"
           "<MIME><MIME_TYPE>image/jpeg</MIME_TYPE><MIME_SOURCE>bilder/foto.jpg</MIME_SOURCE></MIME></I>",
       4},
      {"openTRANS: a source name beside an embedded file goes too",
       "<I><MIME><MIME_SOURCE>Müller.pdf</MIME_SOURCE><MIME_EMBEDDED>JVBERi0x</MIME_EMBEDDED></MIME></I>",
       "<I><MIME><MIME_SOURCE>Text D84C.csv</MIME_SOURCE><MIME_EMBEDDED>" + csv + "</MIME_EMBEDDED></MIME></I>", 2},
      {"an empty attachment keeps its emptiness, its attributes still go",
       "<I><cbc:EmbeddedDocumentBinaryObject mimeCode=\"image/png\" filename=\"Foto.png\"/></I>",
       "<I><cbc:EmbeddedDocumentBinaryObject mimeCode=\"text/csv\" filename=\"Text 789E.csv\"/></I>", 2},
      {"comments holding contact data are emptied, wherever they stand; a processing instruction stays",
       "<?xml version=\"1.0\"?><!--Max Muster--><?pi <!-- x --> ?><I>"
       "<!-- max@muster.de\nIBAN DE89 3704 0044 0532 0130 00 --><cbc:Amount>5</cbc:Amount></I><!---->",
       "<?xml version=\"1.0\"?><!-- --><?pi <!-- x --> ?><I><!-- --><cbc:Amount>5</cbc:Amount></I><!---->", 2},
      {"a reference to a party keeps matching the party's id",
       "<I><PARTY><bme:PARTY_ID>10000735</bme:PARTY_ID></PARTY><INVOICE_PARTIES_REFERENCE>"
       "<INVOICE_ISSUER_IDREF>10000735</INVOICE_ISSUER_IDREF></INVOICE_PARTIES_REFERENCE></I>",
       "<I><PARTY><bme:PARTY_ID>70014602</bme:PARTY_ID></PARTY><INVOICE_PARTIES_REFERENCE>"
       "<INVOICE_ISSUER_IDREF>70014602</INVOICE_ISSUER_IDREF></INVOICE_PARTIES_REFERENCE></I>",
       2},
      {"a comment is the only thing replaced", "<root><!-- Max --><a>1</a></root>",
       "<root><!-- --><a>1</a></root>", 1},
      {"seller's legal text, GLN, id and buyer reference go; product and classification stay",
       "<I><ram:BuyerReference>04011000-12345-34</ram:BuyerReference><ram:SellerTradeParty>"
       "<ram:ID>4711</ram:ID><ram:GlobalID schemeID=\"0088\">4000001123452</ram:GlobalID>"
       "<ram:Description>Müller GmbH, Amtsgericht Berlin HRB 1234, GF: Max Müller</ram:Description>"
       "</ram:SellerTradeParty>"
       "<ram:SpecifiedTradeProduct><ram:GlobalID schemeID=\"0160\">4012345678901</ram:GlobalID>"
       "<ram:Name>Müller Schrauben</ram:Name><ram:DesignatedProductClassification>"
       "<ram:ClassCode listID=\"TST\">12345</ram:ClassCode><ram:ClassName>Schrauben</ram:ClassName>"
       "</ram:DesignatedProductClassification></ram:SpecifiedTradeProduct>"
       "<cac:Item><cbc:Name>Mutter</cbc:Name><cac:CommodityClassification>"
       "<cbc:ItemClassificationCode listID=\"STI\">9873242</cbc:ItemClassificationCode></cac:CommodityClassification>"
       "</cac:Item></I>",
       "<I><ram:BuyerReference>39550649-90665-99</ram:BuyerReference><ram:SellerTradeParty>"
       "<ram:ID>3016</ram:ID><ram:GlobalID schemeID=\"0088\">9732150526956</ram:GlobalID>"
       "<ram:Description>Text D893</ram:Description></ram:SellerTradeParty>"
       "<ram:SpecifiedTradeProduct><ram:GlobalID schemeID=\"0160\">4012345678901</ram:GlobalID>"
       "<ram:Name>Müller Schrauben</ram:Name><ram:DesignatedProductClassification>"
       "<ram:ClassCode listID=\"TST\">12345</ram:ClassCode><ram:ClassName>Schrauben</ram:ClassName>"
       "</ram:DesignatedProductClassification></ram:SpecifiedTradeProduct>"
       "<cac:Item><cbc:Name>Mutter</cbc:Name><cac:CommodityClassification>"
       "<cbc:ItemClassificationCode listID=\"STI\">9873242</cbc:ItemClassificationCode></cac:CommodityClassification>"
       "</cac:Item></I>",
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = XML(c.in);
    ASSERT_TRUE(r) << r.error().Message();
    // An exact comparison also guards the markup around a changed attribute: the two blanks before
    // mimeCode and the blanks around its equals sign must survive, single quotes stay single, and
    // quotes are added just where the value had none.
    EXPECT_EQ(r->Data, c.want);
    EXPECT_EQ(r->Replaced, c.replaced);
  }
}

// Persons, address details, customer numbers, bank codes, external addresses and references to
// parties are replaced; the codes beside them stay.
TEST(AnonXMLTest, PersonsAccountsAndPartyReferencesGiveNothingAway) {
  // References and ids need no link between them to stay consistent: DELIVERY_IDREF comes before
  // the PARTY_ID it points to, and both turn 10000735 into 70014602 because kind and text are the
  // same. Under DELIVERY_REFERENCE the same element name holds a delivery note number and stays.
  // The creditor id looks like an IBAN, so it takes the IBAN route, where the third Z becomes a
  // digit; the mandate id with its blank and hyphen is merely shaped, from REF A-123 to REX X-640.
  const std::vector<DocCase> cases = {
      {"UBL person, contact, address details and customer numbers; tax scheme and item name stay",
       "<I><cac:AccountingSupplierParty><cbc:CustomerAssignedAccountID>CO001</cbc:CustomerAssignedAccountID>"
       "<cac:Party><cac:PostalAddress><cbc:ID schemeID=\"GLN\">1231412341324</cbc:ID><cbc:Postbox>5467</cbc:Postbox>"
       "<cbc:Department>Revenue department</cbc:Department><cbc:BuildingName>Thereabouts</cbc:BuildingName>"
       "</cac:PostalAddress><cac:PartyTaxScheme><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></"
       "cac:PartyTaxScheme>"
       "<cac:Contact><cbc:ID>12345678</cbc:ID><cbc:JobTitle>Einkauf</cbc:JobTitle></cac:Contact>"
       "<cac:Person><cbc:FirstName>Antonio</cbc:FirstName><cbc:MiddleName>M</cbc:MiddleName>"
       "<cbc:FamilyName>Salemacher</cbc:FamilyName><cbc:JobTitle>Sales manager</cbc:JobTitle></cac:Person>"
       "</cac:Party></cac:AccountingSupplierParty>"
       "<cac:DeliveryCustomerParty><cbc:SupplierAssignedAccountID>GT00978567</cbc:SupplierAssignedAccountID>"
       "</cac:DeliveryCustomerParty><cac:Item><cbc:Name>Widget</cbc:Name></cac:Item></I>",
       "<I><cac:AccountingSupplierParty><cbc:CustomerAssignedAccountID>CO937</cbc:CustomerAssignedAccountID>"
       "<cac:Party><cac:PostalAddress><cbc:ID schemeID=\"GLN\">7692297630845</cbc:ID><cbc:Postbox>2143</cbc:Postbox>"
       "<cbc:Department>Text 7F6B</cbc:Department><cbc:BuildingName>Text 871F</cbc:BuildingName>"
       "</cac:PostalAddress><cac:PartyTaxScheme><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></"
       "cac:PartyTaxScheme>"
       "<cac:Contact><cbc:ID>17925210</cbc:ID><cbc:JobTitle>Text 7050</cbc:JobTitle></cac:Contact>"
       "<cac:Person><cbc:FirstName>Anonym A</cbc:FirstName><cbc:MiddleName>Anonym B</cbc:MiddleName>"
       "<cbc:FamilyName>Anonym C</cbc:FamilyName><cbc:JobTitle>Text E31C</cbc:JobTitle></cac:Person>"
       "</cac:Party></cac:AccountingSupplierParty>"
       "<cac:DeliveryCustomerParty><cbc:SupplierAssignedAccountID>GT67167617</cbc:SupplierAssignedAccountID>"
       "</cac:DeliveryCustomerParty><cac:Item><cbc:Name>Widget</cbc:Name></cac:Item></I>",
       12},
      {"BIC of a financial institution and the address of an external document",
       "<I><cac:FinancialInstitutionBranch><cbc:ID>DKDKABCD</cbc:ID><cac:FinancialInstitution><cbc:ID>DKDKABCD</cbc:ID>"
       "</cac:FinancialInstitution></cac:FinancialInstitutionBranch>"
       "<cac:Attachment><cac:ExternalReference><cbc:URI>http://www.suppliersite.eu/sheet001.html</cbc:URI>"
       "</cac:ExternalReference></cac:Attachment></I>",
       "<I><cac:FinancialInstitutionBranch><cbc:ID>DKXXXXXX</cbc:ID><cac:FinancialInstitution><cbc:ID>DKXXXXXX</cbc:ID>"
       "</cac:FinancialInstitution></cac:FinancialInstitutionBranch>"
       "<cac:Attachment><cac:ExternalReference><cbc:URI>http://example.com/6947</cbc:URI></cac:ExternalReference></"
       "cac:Attachment></I>",
       3},
      {"SEPA creditor and mandate ids",
       "<I><ram:ApplicableHeaderTradeSettlement><ram:CreditorReferenceID>DE98ZZZ09999999999</ram:CreditorReferenceID>"
       "<ram:SpecifiedTradePaymentTerms><ram:DirectDebitMandateID>REF A-123</ram:DirectDebitMandateID>"
       "</ram:SpecifiedTradePaymentTerms></ram:ApplicableHeaderTradeSettlement></I>",
       "<I><ram:ApplicableHeaderTradeSettlement><ram:CreditorReferenceID>DE51ZZ092313377493</ram:CreditorReferenceID>"
       "<ram:SpecifiedTradePaymentTerms><ram:DirectDebitMandateID>REX X-640</ram:DirectDebitMandateID>"
       "</ram:SpecifiedTradePaymentTerms></ram:ApplicableHeaderTradeSettlement></I>",
       2},
      {"openTRANS references to a party keep matching its id; a delivery note number stays",
       "<I><INVOICE_INFO><DELIVERY_IDREF>10000735</DELIVERY_IDREF><PARTIES><PARTY>"
       "<bme:PARTY_ID>10000735</bme:PARTY_ID><ADDRESS><CONTACT_DETAILS><TITLE>Herr</TITLE></CONTACT_DETAILS>"
       "</ADDRESS></PARTY></PARTIES></INVOICE_INFO><VERIFICATION><VERIFICATION_PARTY_IDREF>10000735"
       "</VERIFICATION_PARTY_IDREF></VERIFICATION><DELIVERY_REFERENCE><DELIVERY_IDREF>LS-10000735</DELIVERY_IDREF>"
       "</DELIVERY_REFERENCE><TRACKING_TRACING_URL>https://track.example/42</TRACKING_TRACING_URL></I>",
       "<I><INVOICE_INFO><DELIVERY_IDREF>70014602</DELIVERY_IDREF><PARTIES><PARTY>"
       "<bme:PARTY_ID>70014602</bme:PARTY_ID><ADDRESS><CONTACT_DETAILS><TITLE>Text EFBA</TITLE></CONTACT_DETAILS>"
       "</ADDRESS></PARTY></PARTIES></INVOICE_INFO><VERIFICATION><VERIFICATION_PARTY_IDREF>70014602"
       "</VERIFICATION_PARTY_IDREF></VERIFICATION><DELIVERY_REFERENCE><DELIVERY_IDREF>LS-10000735</DELIVERY_IDREF>"
       "</DELIVERY_REFERENCE><TRACKING_TRACING_URL>https://example.com/D2EC</TRACKING_TRACING_URL></I>",
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = XML(c.in);
    ASSERT_TRUE(r) << r.error().Message();
    // First, middle and family name get three letters, A to C, since lettering goes by distinct
    // text and not by person.
    EXPECT_EQ(r->Data, c.want);
    EXPECT_EQ(r->Replaced, c.replaced);
  }
}

// In the payment terms that stay, only account numbers, BICs and web addresses are replaced; in
// notes that are replaced, the structured part of each cash-discount line stays.
TEST(AnonXMLTest, PaymentTermsLoseAccountsButKeepCashDiscountLines) {
  // Builds the kind of element whose text is kept: kindOf gives 0 for a Description under
  // SpecifiedTradePaymentTerms, so changes inside it come from the search for account numbers,
  // BICs and web addresses. The text goes in unescaped, so callers write &amp; themselves.
  auto terms = [](const std::string& text) {
    return "<I><ram:SpecifiedTradePaymentTerms><ram:Description>" + text +
           "</ram:Description></ram:SpecifiedTradePaymentTerms></I>";
  };
  // Builds the opposite case, a note whose text is replaced apart from its cash-discount fields.
  // Nothing is escaped here either, which lets the cases below choose between a literal carriage
  // return and a reference such as &#13;.
  auto ubl = [](const std::string& text) {
    return "<I><cac:PaymentTerms><cbc:Note>" + text + "</cbc:Note></cac:PaymentTerms></I>";
  };
  // Cases in which nothing in the terms may change carry an extra Name element, because XML()
  // refuses a document without any replacement and the case would fail for that reason instead.
  // COBADEFF1 stays since nine characters fit neither the 8 nor the 11 of a BIC. An IBAN written
  // in groups gets the same fake as the compact form, with the blanks put back after every fourth
  // character. A literal carriage return and &#13; both end a line, so the rest becomes Text EE19
  // either way; inside CDATA the same five characters are plain text and join the hidden part,
  // giving Text 1853 instead of Text 24E5.
  const std::vector<DocCase> cases = {
      {"IBAN in groups of four and BIC replaced, the rest and the cash-discount line byte for byte",
       terms("Bitte auf IBAN DE89 3704 0044 0532 0130 00, BIC: COBADEFFXXX &amp; bis 30.6.\n"
             "#SKONTO#TAGE=7#PROZENT=2.00#\n"),
       terms("Bitte auf IBAN DE25 3921 3830 3992 4001 95, BIC: COXXXXXXXXX &amp; bis 30.6.\n"
             "#SKONTO#TAGE=7#PROZENT=2.00#\n"),
       2},
      {"a compact IBAN is found by its check digits, without the word",
       terms("Konto DE89370400440532013000 (Sparkasse)"), terms("Konto DE25392138303992400195 (Sparkasse)"), 1},
      {"after the word IBAN wrong check digits do not matter",
       terms("IBAN DE75123456780000001234, Ref DE75123456780000001234"),
       terms("IBAN DE32931406228985381352, Ref DE75123456780000001234"), 1},
      {"codes that only look like an IBAN or a BIC stay",
       terms("Code XDE89370400440532013000, Kennwort COBADEFFXXX, BIC COBADEFF1, DE89370400440532013001") +
           "<Name>X</Name>",
       terms("Code XDE89370400440532013000, Kennwort COBADEFFXXX, BIC COBADEFF1, DE89370400440532013001") +
           "<Name>Anonym A</Name>",
       1},
      {"a BIC after BIC/SWIFT or SWIFT goes", terms("BIC/SWIFT: COBADEFFXXX, SWIFT COBADEFF"),
       terms("BIC/SWIFT: COXXXXXXXXX, SWIFT COXXXXXX"), 2},
      {"a web address goes, closing punctuation stays", terms("AGB: www.supershopstore.com/agb."),
       terms("AGB: Text BC20."), 1},
      {"openTRANS terms",
       "<I><PAYMENT_TERM type=\"other\">IBAN DE89 3704 0044 0532 0130 00</PAYMENT_TERM>"
       "<TERMS_AND_CONDITIONS>https://shop.example/agb?a=1&amp;b=2</TERMS_AND_CONDITIONS></I>",
       "<I><PAYMENT_TERM type=\"other\">IBAN DE25 3921 3830 3992 4001 95</PAYMENT_TERM>"
       "<TERMS_AND_CONDITIONS>https://example.com/73BE</TERMS_AND_CONDITIONS></I>",
       2},
      {"the same IBAN as an account and in the terms gets one pseudonym",
       "<I><ram:IBANID>DE89370400440532013000</ram:IBANID><ram:SpecifiedTradePaymentTerms><ram:Description>"
       "IBAN DE89370400440532013000</ram:Description></ram:SpecifiedTradePaymentTerms></I>",
       "<I><ram:IBANID>DE25392138303992400195</ram:IBANID><ram:SpecifiedTradePaymentTerms><ram:Description>"
       "IBAN DE25392138303992400195</ram:Description></ram:SpecifiedTradePaymentTerms></I>",
       2},
      {"a replaced note keeps its cash-discount line and the line ends around it",
       ubl("Zahlbar in 30 Tagen.\r\n#SKONTO#TAGE=7#PROZENT=2.00#\r\n  Danke, Max Muster\n"),
       ubl("Text F7E6\r\n#SKONTO#TAGE=7#PROZENT=2.00#\r\n  Text 20D4\n"), 2},
      {"a note of cash-discount lines only stays whole, a malformed one too",
       "<I><cbc:Note>\n  #SKONTO#TAGE=7#PROZENT=2,00#\n#SKONTO#TAGE=14#PROZENT=1.00#\n</cbc:Note><Name>X</Name></I>",
       "<I><cbc:Note>\n  #SKONTO#TAGE=7#PROZENT=2,00#\n#SKONTO#TAGE=14#PROZENT=1.00#\n</cbc:Note>"
       "<Name>Anonym A</Name></I>",
       1},
      {"CII notes: the text after a lone carriage return, and after the fields on the line, goes",
       "<I><ram:IncludedNote><ram:Content>#SKONTO#TAGE=7#PROZENT=2.00#&#13;Zahlbar an Max Geheimname, Geheimweg 5"
       "</ram:Content></ram:IncludedNote><ram:IncludedNote><ram:Content>#SKONTO#TAGE=7#PROZENT=2.00# "
       "Ansprechpartner Max Geheimname, Tel. 0171 5550123</ram:Content></ram:IncludedNote></I>",
       "<I><ram:IncludedNote><ram:Content>#SKONTO#TAGE=7#PROZENT=2.00#&#13;Text EE19"
       "</ram:Content></ram:IncludedNote><ram:IncludedNote><ram:Content>#SKONTO#TAGE=7#PROZENT=2.00# "
       "Text 5E5E</ram:Content></ram:IncludedNote></I>",
       2},
      {"a literal lone carriage return ends a cash-discount line",
       ubl("#SKONTO#TAGE=7#PROZENT=2.00#\rZahlbar an Max Geheimname, Geheimweg 5"),
       ubl("#SKONTO#TAGE=7#PROZENT=2.00#\rText EE19"), 1},
      {"line ends written as references in any form, white space around the runs kept",
       ubl("Max Geheimname&#xD;&#xA;#SKONTO#TAGE=7#PROZENT=2.00#&#10;&#32;Geheimweg 5&#x9;&#xa;"
           "#SKONTO#TAGE=14#PROZENT=1.00#&#x0D;Tel. 0171 5550123"),
       ubl("Text 24E5&#xD;&#xA;#SKONTO#TAGE=7#PROZENT=2.00#&#10;&#32;Text 6D4A&#x9;&#xa;"
           "#SKONTO#TAGE=14#PROZENT=1.00#&#x0D;Text 1842"),
       3},
      {"a note's text right after the last field goes",
       "<I><cbc:Note>#SKONTO#TAGE=7#PROZENT=2.00#Max Geheimname</cbc:Note></I>",
       "<I><cbc:Note>#SKONTO#TAGE=7#PROZENT=2.00#Text 24E5</cbc:Note></I>", 1},
      {"a base amount and a further term stay, any case; a value that is no number goes with the rest",
       ubl("#SKONTO#TAGE=14#PROZENT=2.00#BASISBETRAG=100.00##SKONTO#TAGE=30#PROZENT=1#Max\n"
           "  #skonto# tage = 7 #Basisbetrag=Max Geheimname#"),
       ubl("#SKONTO#TAGE=14#PROZENT=2.00#BASISBETRAG=100.00##SKONTO#TAGE=30#PROZENT=1#Text 2C59\n"
           "  #skonto# tage = 7 #Text C582"),
       2},
      {"in a CDATA section a reference is text, no line end",
       "<I><cbc:Note><![CDATA[#SKONTO#TAGE=7#PROZENT=2.00#&#13;Max Geheimname]]></cbc:Note></I>",
       "<I><cbc:Note><![CDATA[#SKONTO#TAGE=7#PROZENT=2.00#Text 1853]]></cbc:Note></I>", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = XML(c.in);
    ASSERT_TRUE(r) << r.error().Message();
    // The comparison covers line ends as they were written: \r\n, a lone \r and forms such as
    // &#xD;&#xA; must come back unchanged around a cash-discount line, along with the white space
    // next to the replaced runs.
    EXPECT_EQ(r->Data, c.want);
    EXPECT_EQ(r->Replaced, c.replaced);
  }
}

// A URL keeps its scheme and stays a URL, also one with "@"; other texts keep their pseudonyms.
TEST(AnonPiecesTest, URLsStayURLs) {
  // Calls the replacement directly, without a document, so the texts here are plain and not
  // XML-escaped.
  struct Case {
    int kind;
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {kAddress, "mailto:info@test.de", "mailto:anonym8630@example.com"},
      {kAddress, "MAILTO:info@test.de", "MAILTO:anonym0342@example.com"},
      {kAddress, "https://max@muster.de/rechnungen", "https://anonym3147@example.com"},
      {kAddress, "https://xeinkauf.de/xrechnung/", "https://xxxxxxxx.xx/xxxxxxxxx/"},
      {kAddress, "info@test.de", "anonym3676@example.com"},
      {kAddress, "0204:991-12345-67", "6148:442-51562-24"},
      {kText, "https://xeinkauf.de/xrechnung/", "https://example.com/14C6"},
      {kText, "ftp://max@muster.de/", "ftp://anonym7185@example.com"},
      {kText, "www.supershopstore.com/agb", "Text BC20"},
      {kText, "Hinweis: max@muster.de", "Text BA97"},
  };
  for (const auto& c : cases) {
    // A new object per case, so no pseudonym given out for an earlier input can influence the next
    // one.
    Anonymizer a;
    std::string got = a.replace(c.kind, c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_EQ(urlScheme(got), urlScheme(c.in)) << c.in;
  }
}

// Text in groups of four goes on long after any IBAN could end: the search weighs a bounded number
// of possible IBANs at each word, not one more for every further group.
TEST(AnonPiecesTest, IBANSearchWeighsFewCandidatesInLongGroupedText) {
  // Two long texts of 200,000 bytes each. A group AAAA has no digits, so it can continue an IBAN
  // but not start one; DE00 has two letters and two digits, so a possible IBAN starts at each
  // mark.
  std::string groups, marks;
  // The number of rounds is what makes the bound meaningful: if every start were tried against all
  // the groups after it, the marks text would need about 40,000 × 40,000 / 2, or 800 million,
  // candidates instead of at most 280,000.
  for (int i = 0; i < 40000; ++i) {
    groups += " AAAA";
    marks += " DE00";
  }
  using Found = std::vector<std::pair<std::size_t, std::size_t>>;  // at, size
  // In the first case the match starts at byte 5, after the word and a blank. DE00 and seven
  // groups make 4 + 28 = 32 letters and digits, an eighth group would make 36 and pass the limit
  // of 34, and the seven blanks bring the size to 39. With the word IBAN in front the check digits
  // do not matter, so one candidate is enough; without it up to seven lengths are tested against
  // them, and none passes.
  const struct {
    const char* name;
    std::string text;
    // Expected matches as position and size in bytes. No value means that the matches are not
    // checked, which differs from an empty list, where finding one is a failure.
    std::optional<Found> hidden;
    std::size_t most;  // candidates weighed at most
  } cases[] = {
      // 34 letters and digits at most: the country, the check digits and seven groups.
      {"after the word IBAN", "IBAN DE00" + groups, Found{{5, 39}}, 1},
      {"without the word, failing the check digits", "Konto DE00" + groups, Found{}, 7},
      {"control: no IBAN starts", "IBAN X" + groups, Found{}, 0},
      {"every group may start one: seven at each", "IBAN" + marks, std::nullopt, 7 * 40000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter lives outside the search and keeps adding up over calls, so it has to go back to
    // zero here or a case would be charged with the candidates of those before it.
    ibanCandidates = 0;
    Found got;
    // Reduces each match to the pair that the expectation names; other members of a match are not
    // compared.
    for (const Hidden& h : hiddenInText(c.text)) got.emplace_back(h.at, h.size);
    // Skipped for the text made of marks, where the cost alone is of interest.
    if (c.hidden) {
      EXPECT_EQ(got, *c.hidden);
    }
    // An upper limit and not an exact number, so a search that gives up on a candidate earlier
    // still passes.
    EXPECT_LE(ibanCandidates, c.most);
  }
}

// Guards against lettering that outlives a call. If the counter were shared, Andere would have
// used up A and the second document would begin with Anonym B.
TEST(AnonXMLTest, EachCallStartsItsOwnNames) {
  std::string doc = "<I><Name>Erste</Name><Name>Zweite</Name></I>";
  // The result is thrown away; the call must merely succeed, so that a name has really been handed
  // out before the second document is read.
  ASSERT_TRUE(XML("<I><Name>Andere</Name></I>"));
  auto r = XML(doc);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Data, "<I><Name>Anonym A</Name><Name>Anonym B</Name></I>");
}

// Covers two different refusals: input that breaks off or holds a forbidden character, reported
// with its line, and readable input in which nothing was replaced. In either case the caller gets
// an error and no document.
TEST(AnonXMLTest, RefusesWhatTheReaderCannotReadOrWhatHoldsNoPersonalData) {
  // The messages below are German, so the language is set here and the test does not depend on
  // which test ran before it.
  i18n::SetUI("de");
  struct Case {
    const char* name;
    std::string in;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"cut off in an end tag", "<I><Note>abc</No", "XML nicht lesbar: Zeile 1: unerwartetes Dateiende"},
      {"cut off in a comment", "<I><Note>abc</Note><!-- x", "XML nicht lesbar: Zeile 1: unerwartetes Dateiende"},
      {"cut off in CDATA", "<I><Note><![CDATA[abc", "XML nicht lesbar: Zeile 1: unerwartetes Dateiende"},
      {"control character", "<I>\n<Note>a\x01</Note></I>", "XML nicht lesbar: Zeile 2: ungültiges Zeichen U+0001"},
      {"no invoice elements", "<?xml version=\"1.0\"?><root><a>1</a><b>zwei</b></root>",
       "keine personenbezogenen Angaben gefunden – ist das eine Beleg-XML?"},
      {"only empty rule elements", "<I><Name/><Note>  </Note></I>",
       "keine personenbezogenen Angaben gefunden – ist das eine Beleg-XML?"},
      {"no XML at all", "", "keine personenbezogenen Angaben gefunden – ist das eine Beleg-XML?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = XML(c.in);
    // Fatal, because asking a successful result for its error would not be valid.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

// Covers both refusals in the second language, one message with a line number put in and one
// without.
TEST(AnonXMLTest, ErrorsInEnglish) {
  i18n::SetUI("en");
  auto cut = XML("<I><Note>abc</No");
  auto empty = XML("<root/>");
  // Back to German before the first check, since a failing ASSERT leaves the test at once and
  // would otherwise leave English set for whatever runs next. The English messages expected below
  // also show that the wording is fixed when the error is made: changing the language afterwards
  // does not translate it.
  i18n::SetUI("de");
  ASSERT_FALSE(cut);
  ASSERT_FALSE(empty);
  EXPECT_EQ(cut.error().Message(), "Cannot read the XML: line 1: unexpected end of file");
  EXPECT_EQ(empty.error().Message(), "no personal data found – is this a document XML?");
}

// This is the numbering behind Anonym A, Anonym B and so on, so two numbers must not share a
// spelling.
TEST(AnonPiecesTest, LettersCountInBijectiveBase26) {
  // There is no digit for zero, so counting starts at 1 and the length grows right after Z. 53 is
  // 2 × 26 + 1, giving BA; 702 is 26 × 26 + 26, giving ZZ; 703 is then the first with three
  // letters. These pairs sit on both sides of each carry, where a plain base 26 would go wrong.
  const std::vector<std::pair<uint64_t, std::string>> cases = {{1, "A"},   {26, "Z"},  {27, "AA"},  {28, "AB"},
                                                               {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}};
  for (const auto& [n, want] : cases) EXPECT_EQ(letters(n), want) << n;
}

// Fixes the hash by known values, so a slip in the algorithm shows here by itself and not just as
// changed codes in the document tests.
TEST(AnonPiecesTest, HashIsFNV1a64) {
  // With no byte to mix in, the result is the start value of the 64-bit variant. The number is
  // larger than a signed 64-bit integer can hold, hence the unsigned suffix.
  EXPECT_EQ(hash(""), 14695981039346656037ull);
  EXPECT_EQ(hash("a"), 0xaf63dc4c8601ec8cull);
  // Several bytes in a row check the order of the steps, xor first and then multiply, which
  // separates this variant from FNV-1.
  EXPECT_EQ(hash("foobar"), 0x85944171f73967e8ull);
}

// Shaping swaps letters for x or X and digits for other digits, and leaves signs and blanks in
// place, so a number still looks like a number of its sort.
TEST(AnonPiecesTest, ShapeKeepsTheLook) {
  // From five bytes on, capitals in the first two bytes are kept, which saves a prefix such as DE
  // in a VAT id. Positions are counted in bytes but replacement goes by character: the two-byte ß
  // becomes one x, and five Arabic digits of two bytes each become five ASCII digits, so the
  // result can be shorter in bytes than the input. Empty input gives empty output.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"+49 (0)30 1234-567", "+50 (6)16 7569-177"},
      {"DE123456789", "DE058716392"},
      {"ab12", "xx35"},            // shorter than five bytes: no capitals kept
      {"Straße 5b", "Sxxxxx 2x"},  // letters of any script, "i is 0 or 1" in bytes
      {"١٢٣٤٥", "77192"},          // digits of any script become ASCII digits
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(shape(in), want) << in;
}

// The fake must still pass a program that validates IBANs, so its check digits have to be worked
// out anew for the made-up rest.
TEST(AnonPiecesTest, FakeIBANPassesTheCheckAndKeepsCountryAndLength) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DE89 3704 0044 0532 0130 00", "DE25392138303992400195"},
      {"de89370400440532013000", "DE25392138303992400195"},
      {"GB82 WEST 1234 5698 7654 32", "GB88WE0023820886027626"},
      {"\tDE89\u00A03704 0044 0532 0130 00\n", "DE25392138303992400195"},  // any white space goes
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    std::string got = fakeIBAN(in);
    EXPECT_EQ(got, want);
    // A second check that does not rely on the literals above: whoever updates them after a change
    // to the generator still learns whether the new numbers are valid.
    EXPECT_TRUE(check::ValidIBAN(got));
  }
  // Not letters and digits only, too short, or not starting with a letter: shaped.
  EXPECT_EQ(fakeIBAN("DE89-3704"), "DE61-7272");
  // The same result as for BANK_ACCOUNT in the document test, where this value arrives as an
  // element's text: a hyphenated account number is shaped and keeps its hyphens.
  EXPECT_EQ(fakeIBAN("123-456-789"), "820-406-865");
  // Long enough, but without a country at the front, so the expected value is taken from shape()
  // itself instead of a literal.
  EXPECT_EQ(fakeIBAN("12345678901234567"), shape("12345678901234567"));
}

// For numbers the look of an IBAN is tested before fakeIBAN comes into play, and that test is
// stricter than fakeIBAN itself. Numbers that fail it are shaped.
TEST(AnonPiecesTest, NumberKindTurnsOnlyIBANShapesIntoIBANs) {
  Anonymizer a;
  EXPECT_EQ(a.replace(kNumber, "DE89 3704 0044 0532 0130 00"), "DE25392138303992400195");
  // Only blanks are removed before the shape test: a tab keeps it from looking like an IBAN.
  EXPECT_EQ(a.replace(kNumber, "DE89\t3704 0044 0532 0130 00"), shape("DE89\t3704 0044 0532 0130 00"));
  // fakeIBAN would accept these small letters, as the test before shows, but the look test for
  // numbers asks for capitals, so this ends up shaped. Loosening that test would change the
  // pseudonyms of lower-case numbers.
  EXPECT_EQ(a.replace(kNumber, "de89370400440532013000"), shape("de89370400440532013000"));
}

// A pseudonym can still hold special characters, since shaping leaves signs alone: the phone text
// 1&2 <3> becomes 0&9 <7> and has to be escaped before it goes back into the document.
TEST(AnonPiecesTest, EscapeWritesCharacterData) {
  // White space other than the blank is written as a reference because an XML reader would
  // otherwise alter it: a literal carriage return is read as a line feed, and in an attribute
  // value tabs and line ends become blanks.
  EXPECT_EQ(escape("a&b<c>\"'\t\n\r"), "a&amp;b&lt;c&gt;&#34;&#39;&#x9;&#xA;&#xD;");
  // Characters that XML 1.0 forbids cannot be written even as references, so each becomes U+FFFD:
  // the control character, the stray byte that is not UTF-8, and U+FFFE, whose three bytes give
  // one replacement and not three.
  EXPECT_EQ(escape(std::string("x\x01y\xFFz\xEF\xBF\xBE", 8)), "x\uFFFDy\uFFFDz\uFFFD");
  // Letters and signs beyond ASCII pass unchanged, since the output is UTF-8.
  EXPECT_EQ(escape("Grüße €"), "Grüße €");
}

// skontoPart returns how many bytes at the start of a line may stay; the caller hides what
// follows. A result too large would let private text through, and one too small would damage the
// payment terms.
TEST(AnonPiecesTest, SkontoPartEndsAtTheLastField) {
  // A field counts when its name is known, its value is a number and a closing # follows; the
  // first one that fails ends the kept part. So TAGE=7 without the closing sign, TAGE=7 Max and
  // NAME=7 all leave just the opening #SKONTO#, and the valid TAGE after NAME is lost with it.
  // Blanks around name and value, small letters and a decimal comma are accepted. One # may close
  // a term and open the next, or two may stand between them. With text in front of the mark the
  // line has no part to keep, and the length is 0.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"#SKONTO#TAGE=7#PROZENT=2.00#", "#SKONTO#TAGE=7#PROZENT=2.00#"},
      {"  #SKONTO#TAGE=7#PROZENT=2.00# Max", "  #SKONTO#TAGE=7#PROZENT=2.00#"},
      {"#SKONTO#TAGE=7#PROZENT=2,00#BASISBETRAG=-1.5#x", "#SKONTO#TAGE=7#PROZENT=2,00#BASISBETRAG=-1.5#"},
      {"#skonto#Tage = 7 #prozent=2#", "#skonto#Tage = 7 #prozent=2#"},
      {"#SKONTO#TAGE=7#SKONTO#TAGE=14#", "#SKONTO#TAGE=7#SKONTO#TAGE=14#"},
      {"#SKONTO#TAGE=7##SKONTO#PROZENT=1#Max", "#SKONTO#TAGE=7##SKONTO#PROZENT=1#"},
      {"#SKONTO#TAGE=7 Max#", "#SKONTO#"},
      {"#SKONTO#NAME=7#TAGE=7#", "#SKONTO#"},
      {"#SKONTO#TAGE=7", "#SKONTO#"},
      {"#SKONTO#", "#SKONTO#"},
      {"Zahlbar #SKONTO#TAGE=7#", ""},
      {"#SKONT", ""},
      {"", ""},
  };
  // Compares the kept text and not the bare length, which makes a failure readable.
  for (const auto& [line, kept] : cases) EXPECT_EQ(line.substr(0, skontoPart(line)), kept) << line;
}

// The table of rules, tested without a document. Changing an entry here means changing which data
// leaves the program unaltered.
TEST(AnonPiecesTest, RulesLookAtTheParent) {
  struct Case {
    // Names are given without a namespace prefix; the document tests reach the same rules with
    // ram:, cbc: and bme: in front or with none.
    const char* local;
    const char* parent;
    // The kind picks how a pseudonym is made: kName the lettered names, kText a short code,
    // kNumber shaping or a fake IBAN. 0 means that no rule applies and the text is not replaced as
    // a whole.
    int kind;
  };
  // An empty parent stands for none known, and rules differ in how they take that: Name is hidden
  // there and spared just under certain parents such as Item, while ID and Content need a listed
  // parent and stay without one. IBANID is hidden even with no parent. Near misses matter as much
  // as hits: CustomerAssignedAccountID is a number under AccountingSupplierParty but not under
  // Party, HOLDER is a name under ACCOUNT but not under CARD, and DELIVERY_IDREF changes between
  // INVOICE_INFO and DELIVERY_REFERENCE.
  const std::vector<Case> cases = {
      {"Name", "SellerTradeParty", kName},
      {"Name", "", kName},
      {"Name", "Item", 0},
      {"NAME", "FEATURE", 0},
      {"Line", "AddressLine", kText},
      {"Line", "InvoiceLine", 0},
      {"Description", "SpecifiedLegalOrganization", kText},
      {"Description", "SellerTradeParty", kText},
      {"Description", "SpecifiedTradeProduct", 0},
      {"HolderName", "SpecifiedTradeSettlementFinancialCard", kName},
      {"HolderName", "CardAccount", kName},
      {"CardholderName", "ApplicableTradeSettlementFinancialCard", kName},
      {"CARD_HOLDER_NAME", "CARD", kName},
      {"ID", "ApplicableTradeSettlementFinancialCard", kNumber},
      {"CARD_NUM", "CARD", kNumber},
      {"CONTACT_NAME", "CONTACT_DETAILS", kName},
      {"HOLDER", "ACCOUNT", kName},
      {"HOLDER", "CARD", 0},
      {"KeyName", "KeyInfo", kName},
      {"Description", "ShipToTradeParty", kText},
      {"Description", "SellerTaxRepresentativeTradeParty", kText},
      {"STATE", "ADDRESS", kText},
      {"ACADEMIC_TITLE", "CONTACT_DETAILS", kText},
      {"URL", "ADDRESS", kText},
      {"GlobalID", "SellerTradeParty", kNumber},
      {"GlobalID", "SpecifiedTradeProduct", 0},
      {"GlobalID", "DesignatedProductClassification", 0},
      {"ID", "BuyerTradeParty", kNumber},
      {"ID", "UltimateShipToTradeParty", kNumber},
      {"ID", "DeliveryLocation", kNumber},
      {"ID", "PhysicalLocation", kNumber},
      {"ID", "SpecifiedTradeProduct", 0},
      {"ID", "InvoiceReferencedDocument", 0},
      {"BuyerReference", "ApplicableHeaderTradeAgreement", kNumber},
      {"PrimaryAccountNumberID", "SpecifiedTradeSettlementFinancialCard", kNumber},
      {"PrimaryAccountNumberID", "CardAccount", kNumber},
      {"CONTACT_ID", "CONTACT_DETAILS", kNumber},
      {"INVOICE_RECIPIENT_IDREF", "INVOICE_PARTIES_REFERENCE", kNumber},
      {"DELIVERY_IDREF", "SHIPMENT_PARTIES_REFERENCE", kNumber},
      {"DELIVERY_IDREF", "DELIVERY_REFERENCE", 0},
      {"ItemClassificationCode", "CommodityClassification", 0},
      {"ClassCode", "DesignatedProductClassification", 0},
      {"Content", "IncludedNote", kText},
      {"Content", "", 0},
      {"ID", "PayeeFinancialAccount", kNumber},
      {"ID", "", 0},
      {"IBANID", "", kAccount},
      {"EMAIL", "PARTY", kAddress},
      {"Amount", "", 0},
      {"FirstName", "Person", kName},
      {"MiddleName", "Person", kName},
      {"FamilyName", "Person", kName},
      {"FamilyName", "Item", 0},
      {"JobTitle", "Person", kText},
      {"JobTitle", "Contact", kText},
      {"Department", "PostalAddress", kText},
      {"Department", "Contact", kText},
      {"Department", "Item", 0},
      {"BuildingName", "PostalAddress", kText},
      {"BuildingName", "DeliveryAddress", kText},
      {"Postbox", "PostalAddress", kNumber},
      {"ID", "PostalAddress", kNumber},
      {"ID", "Address", kNumber},
      {"ID", "Contact", kNumber},
      {"ID", "FinancialInstitution", kNumber},
      {"ID", "TaxScheme", 0},
      {"ID", "ReceivableSpecifiedTradeAccountingAccount", 0},
      {"CustomerAssignedAccountID", "AccountingSupplierParty", kNumber},
      {"CustomerAssignedAccountID", "DeliveryCustomerParty", kNumber},
      {"SupplierAssignedAccountID", "AccountingCustomerParty", kNumber},
      {"CustomerAssignedAccountID", "Party", 0},
      {"URI", "ExternalReference", kText},
      {"URI", "ClassificationScheme", 0},
      {"TITLE", "CONTACT_DETAILS", kText},
      {"TITLE", "MIME", 0},
      {"TRACKING_TRACING_URL", "DISPATCHNOTIFICATION_INFO", kText},
      {"CreditorReferenceID", "ApplicableHeaderTradeSettlement", kNumber},
      {"DirectDebitMandateID", "SpecifiedTradePaymentTerms", kNumber},
      {"DirectDebitMandateID", "", 0},
      {"Description", "SpecifiedTradePaymentTerms", 0},
      {"DELIVERY_IDREF", "INVOICE_INFO", kNumber},
      {"VERIFICATION_PARTY_IDREF", "VERIFICATION", kNumber},
  };
  // Both names are printed on failure, since the element alone would not tell which row of the
  // table broke.
  for (const auto& c : cases) EXPECT_EQ(kindOf(c.local, c.parent), c.kind) << c.local << " in " << c.parent;
}

// Runs four elements against ten kinds of party, so a party that is missing from just one of the
// rules is noticed.
TEST(AnonPiecesTest, EveryTradePartyHidesItsIdsAndLegalText) {
  const char* parties[] = {"SellerTradeParty",         "BuyerTradeParty",         "PayeeTradeParty",
                           "ShipToTradeParty",         "ShipFromTradeParty",      "InvoiceeTradeParty",
                           "InvoicerTradeParty",       "UltimateShipToTradeParty", "ProductEndUserTradeParty",
                           "SellerTaxRepresentativeTradeParty"};
  for (const char* p : parties) {
    EXPECT_EQ(kindOf("ID", p), kNumber) << p;
    EXPECT_EQ(kindOf("GlobalID", p), kNumber) << p;
    EXPECT_EQ(kindOf("Description", p), kText) << p;
    EXPECT_EQ(kindOf("Name", p), kName) << p;
  }
  // A party's product or line keeps its ids and description.
  for (const char* p : {"SpecifiedTradeProduct", "IncludedSupplyChainTradeLineItem", "AssociatedDocumentLineDocument",
                        "ApplicableProductCharacteristic"}) {
    // The counterpart to the loop above: SpecifiedTradeProduct and
    // IncludedSupplyChainTradeLineItem also have Trade in their names, so a rule that matched on
    // that word instead of on the party would hide article numbers and fail here.
    EXPECT_EQ(kindOf("ID", p), 0) << p;
    EXPECT_EQ(kindOf("Description", p), 0) << p;
  }
}

}  // namespace
}  // namespace blv::anon
