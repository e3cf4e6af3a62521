/*
 * Parses small openTRANS fragments and checks the model::Document that results, from line items
 * through taxes and totals to attachments. Helpers such as otItems, otInfo and otSummary build the
 * sections, readOT parses them, and otRefs, otExtras and otFindings reduce the result to something
 * that compares easily. Expected labels and messages are German text, so the UI language has to be
 * set before a document is read. Tables of cases drive the parameterised suites, which with one
 * exception share that language setup. The last tests write real files to a temporary folder and
 * go through File(), because looking up a referenced attachment needs the folder of the document.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "i18n/i18n.h"
#include "parse/opentrans.h"
#include "parse/opentrans_test_doc.h"

namespace blv::parse {
namespace {

using testing::otExtras;
using testing::otFindings;
using testing::otInfo;
using testing::otItems;
using testing::otRefs;
using testing::otSummary;
using testing::readOT;
using Strings = std::vector<std::string>;

// Sets German before every test instead of once, because one test switches the language to English
// and would otherwise change the labels and messages the following tests compare with.
class OpenTRANSItems : public ::testing::Test {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

// The one line of an invoice with one item.
model::Line readItem(const std::string& item) {
  model::Document doc = readOT(otItems({item}));
  // This has to be EXPECT, since a fatal ASSERT can only be used in a function returning void.
  // Execution therefore goes on after a failure, and the next line returns an empty Line instead
  // of indexing an empty list.
  EXPECT_EQ(doc.Lines.size(), 1u);
  return doc.Lines.empty() ? model::Line{} : doc.Lines[0];
}

// One item with nearly everything an item can state, so that the order of the collected attributes
// and references is tested along with their values. The closing check on Extras also proves that
// elements which show up in no field, such as ORDER_DESCR or FDESCR, still count as read.
TEST_F(OpenTRANSItems, ItemFillsTheLineWithAttributesAndReferencesInOrder) {
  model::Document doc = readOT(otItems({
      "<LINE_ITEM_ID>10</LINE_ITEM_ID>"
      "<PRODUCT_ID><bme:SUPPLIER_PID>A-100</bme:SUPPLIER_PID><bme:BUYER_PID>K-5</bme:BUYER_PID>"
      "<bme:DESCRIPTION_SHORT>Akkuschrauber</bme:DESCRIPTION_SHORT>"
      "<bme:DESCRIPTION_LONG>18 V, zwei Akkus</bme:DESCRIPTION_LONG><LOT_NUMBER>L-1</LOT_NUMBER>"
      "<SERIAL_NUMBER>SN-1</SERIAL_NUMBER><SERIAL_NUMBER>SN-2</SERIAL_NUMBER>"
      "<MANUFACTURER_INFO><bme:MANUFACTURER_IDREF>9</bme:MANUFACTURER_IDREF>"
      "<bme:MANUFACTURER_NAME>Werk AG</bme:MANUFACTURER_NAME><bme:MANUFACTURER_PID>W-1</bme:MANUFACTURER_PID>"
      "</MANUFACTURER_INFO><bme:SUPPLIER_IDREF>2</bme:SUPPLIER_IDREF><PRODUCT_TYPE>physical</PRODUCT_TYPE>"
      "</PRODUCT_ID>"
      "<PRODUCT_FEATURES><FEATURE><bme:FNAME>Farbe</bme:FNAME><bme:FVALUE>grün</bme:FVALUE>"
      "<bme:FDESCR>x</bme:FDESCR></FEATURE></PRODUCT_FEATURES>"
      "<PRODUCT_COMPONENTS><PRODUCT_COMPONENT><PRODUCT_ID><bme:SUPPLIER_PID>B-1</bme:SUPPLIER_PID>"
      "<bme:DESCRIPTION_SHORT>Bit-Satz</bme:DESCRIPTION_SHORT><bme:BUYER_PID>z</bme:BUYER_PID></PRODUCT_ID>"
      "<QUANTITY>1.50</QUANTITY><bme:ORDER_UNIT>SET</bme:ORDER_UNIT></PRODUCT_COMPONENT>"
      "<PRODUCT_COMPONENT><PRODUCT_ID/></PRODUCT_COMPONENT></PRODUCT_COMPONENTS>"
      "<QUANTITY>2</QUANTITY><bme:ORDER_UNIT>C62</bme:ORDER_UNIT>"
      "<PRODUCT_PRICE_FIX><bme:PRICE_AMOUNT>49.90</bme:PRICE_AMOUNT><bme:PRICE_QUANTITY>1</bme:PRICE_QUANTITY>"
      "<bme:PRICE_FLAG type=\"incl_freight\">false</bme:PRICE_FLAG><PRICE_BASE_FIX><PRICE_UNIT_VALUE>1"
      "</PRICE_UNIT_VALUE></PRICE_BASE_FIX></PRODUCT_PRICE_FIX>"
      "<PRICE_LINE_AMOUNT>99.80</PRICE_LINE_AMOUNT>"
      "<DELIVERY_DATE type=\"optional\"><DELIVERY_START_DATE>2024-03-01</DELIVERY_START_DATE>"
      "<DELIVERY_END_DATE>2024-03-02</DELIVERY_END_DATE></DELIVERY_DATE>"
      "<ORDER_REFERENCE><ORDER_ID>B-1</ORDER_ID><LINE_ITEM_ID>3</LINE_ITEM_ID><ORDER_DATE>2024-02-01</ORDER_DATE>"
      "<ORDER_DESCR>Rahmen</ORDER_DESCR></ORDER_REFERENCE>"
      "<DELIVERY_REFERENCE><DELIVERY_IDREF>LS-4</DELIVERY_IDREF><LINE_ITEM_ID>1</LINE_ITEM_ID>"
      "<DELIVERY_DATE>2024-03-02</DELIVERY_DATE></DELIVERY_REFERENCE>"
      "<SUPPLIER_ORDER_REFERENCE><SUPPLIER_ORDER_ID>A-7</SUPPLIER_ORDER_ID></SUPPLIER_ORDER_REFERENCE>"
      "<CUSTOMER_ORDER_REFERENCE><ORDER_ID>K-9</ORDER_ID></CUSTOMER_ORDER_REFERENCE>"
      "<PARTIAL_DELIVERY_LIST><PARTIAL_DELIVERY><QUANTITY>5</QUANTITY><DELIVERY_DATE>"
      "<DELIVERY_START_DATE>2024-03-01</DELIVERY_START_DATE></DELIVERY_DATE></PARTIAL_DELIVERY>"
      "<PARTIAL_DELIVERY><QUANTITY>1.5</QUANTITY></PARTIAL_DELIVERY></PARTIAL_DELIVERY_LIST>"
      "<SHIPMENT_PARTIES_REFERENCE><DELIVERY_IDREF>3</DELIVERY_IDREF></SHIPMENT_PARTIES_REFERENCE>"
      "<DELIVERY_COMPLETED>TRUE</DELIVERY_COMPLETED>"
      "<bme:ACCOUNTING_INFO><bme:COST_CATEGORY_ID>KST 4711</bme:COST_CATEGORY_ID><bme:COST_TYPE>Material"
      "</bme:COST_TYPE><bme:COST_ACCOUNT>6000</bme:COST_ACCOUNT></bme:ACCOUNTING_INFO>"
      "<LOGISTIC_DETAILS><bme:COUNTRY_OF_ORIGIN>DE</bme:COUNTRY_OF_ORIGIN><PACKAGE_INFO><PACKAGE>"
      "<PACKAGE_ID>P1</PACKAGE_ID><PACKAGE_DESCR>Karton</PACKAGE_DESCR><bme:PACKING_UNIT_CODE>CT"
      "</bme:PACKING_UNIT_CODE></PACKAGE><PACKAGE/></PACKAGE_INFO><bme:PRODUCT_DIMENSIONS>"
      "<bme:WEIGHT>1.250</bme:WEIGHT><bme:WIDTH>30</bme:WIDTH><bme:LENGTH>1200.5</bme:LENGTH>"
      "</bme:PRODUCT_DIMENSIONS></LOGISTIC_DETAILS>"
      "<REMARKS>Bitte pfleglich behandeln</REMARKS><REMARKS> </REMARKS>"}));
  ASSERT_EQ(doc.Lines.size(), 1u);
  const model::Line& l = doc.Lines[0];
  EXPECT_EQ(l.ID, "10");
  EXPECT_EQ(l.SellerItemID, "A-100");
  EXPECT_EQ(l.BuyerItemID, "K-5");
  EXPECT_EQ(l.Name, "Akkuschrauber");
  EXPECT_EQ(l.Description, "18 V, zwei Akkus");
  // LOT_NUMBER and SERIAL_NUMBER both go into lists; the two serial numbers keep the order of the
  // document.
  EXPECT_EQ(l.Lots, Strings{"L-1"});
  EXPECT_EQ(l.Serials, (Strings{"SN-1", "SN-2"}));
  // The order is fixed by the parser, not by the XML: the country of origin opens LOGISTIC_DETAILS
  // but comes last here, and the weight precedes the package that was written before it. Numbers
  // are shown in German form without trailing zeros, so 1.50 becomes "1,5" and 1200.5 becomes
  // "1.200,5". The height is missing, so only two values follow the label. An empty component or
  // package still gives an entry, made of the bare separators.
  EXPECT_EQ(otRefs(l.Attributes),
            (Strings{"Hersteller=Werk AG, W-1", "Farbe=grün", "Bestandteil=1,5 SET × Bit-Satz (B-1)",
                     "Bestandteil=× ()", "Gewicht=1,25", "Maße (B × T × H)=30 × 1.200,5", "Verpackung=Karton (CT)",
                     "Verpackung=()", "Ursprungsland=DE"}));
  EXPECT_EQ(l.Quantity.String(), "2");
  EXPECT_EQ(l.Unit, "C62");
  // The model keeps the decimals as written, "49.90", unlike the quantities inside attribute
  // texts, which lose their trailing zeros.
  EXPECT_EQ(l.Price.String(), "49.90");
  EXPECT_EQ(l.PriceBaseQty.String(), "1");
  EXPECT_EQ(l.NetAmount.String(), "99.80");
  // Order number and position are joined into one text; the order's date and description are not
  // part of it.
  EXPECT_EQ(l.OrderLineRef, "B-1 / Pos. 3");
  // The three cost fields are joined with " / " in the order category, type, account.
  EXPECT_EQ(l.AccountingRef, "KST 4711 / Material / 6000");
  // Partial deliveries state no unit of their own and take the item's C62. The second one has no
  // date, so its text ends after the unit. DELIVERY_COMPLETED is recognised although it is written
  // in capitals, and SHIPMENT_PARTIES_REFERENCE adds no entry.
  EXPECT_EQ(otRefs(l.References),
            (Strings{"Liefertermin=01.03.2024 – 02.03.2024", "Lieferschein=LS-4 / Pos. 1", "Lieferantenauftrag=A-7",
                     "Kundenauftrag=K-9", "Teillieferung=5 C62 am 01.03.2024", "Teillieferung=1,5 C62",
                     "Lieferung=vollständig"}));
  for (const auto& a : l.Attributes) EXPECT_TRUE(a.BT.empty());
  // The second REMARKS holds just a blank and must not turn into an empty note.
  EXPECT_EQ(l.Notes, Strings{"Bitte pfleglich behandeln"});
  // The country appears as the attribute "Ursprungsland=DE" and is not stored in this field as
  // well.
  EXPECT_TRUE(l.OriginCountry.empty());
  EXPECT_TRUE(l.Classifications.empty());
  EXPECT_TRUE(l.Sub.empty());
  // Only the component's product id is marked whole; nothing else of the item is left unread.
  EXPECT_TRUE(doc.Extras.empty()) << ::testing::PrintToString(otExtras(doc));
}

// pids is the content of PRODUCT_ID; want is the number, followed by its type in parentheses if it
// has one.
struct StandardIDCase {
  const char* pids;
  const char* want;
};

// WithParamInterface adds the parameter to the existing fixture, so the SetUp of OpenTRANSItems
// still runs for each case. The other parameterised suites built on that fixture work the same
// way.
class OpenTRANSStandardID : public OpenTRANSItems, public ::testing::WithParamInterface<StandardIDCase> {};

// The first INTERNATIONAL_PID wins. The types EAN and gtin are both shown as GTIN, other types
// keep their spelling, as in "(upc)", and without a type the parentheses are left out.
TEST_P(OpenTRANSStandardID, FirstInternationalIDWithItsType) {
  model::Document doc = readOT(otItems({std::string("<PRODUCT_ID>") + GetParam().pids + "</PRODUCT_ID>"}));
  ASSERT_EQ(doc.Lines.size(), 1u);
  EXPECT_EQ(doc.Lines[0].StandardItemID, GetParam().want);
  // Holds for the case with two ids as well: the second one is passed over without being reported
  // as unread.
  EXPECT_TRUE(doc.Extras.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Types, OpenTRANSStandardID,
    ::testing::Values(
        StandardIDCase{"<bme:INTERNATIONAL_PID type=\"EAN\">4012345678901</bme:INTERNATIONAL_PID>"
                       "<bme:INTERNATIONAL_PID type=\"upc\">999</bme:INTERNATIONAL_PID>",
                       "4012345678901 (GTIN)"},
        StandardIDCase{"<bme:INTERNATIONAL_PID type=\"gtin\">4012345678901</bme:INTERNATIONAL_PID>",
                       "4012345678901 (GTIN)"},
        StandardIDCase{"<bme:INTERNATIONAL_PID type=\"upc\">4012345678901</bme:INTERNATIONAL_PID>",
                       "4012345678901 (upc)"},
        StandardIDCase{"<bme:INTERNATIONAL_PID type=\"ISBN\">978-3</bme:INTERNATIONAL_PID>", "978-3 (ISBN)"},
        StandardIDCase{"<bme:INTERNATIONAL_PID>4012345678901</bme:INTERNATIONAL_PID>", "4012345678901"}));

struct FeatureCase {
  const char* feature;
  const char* want;  // label=value, "" for no attribute
};

class OpenTRANSFeature : public OpenTRANSItems, public ::testing::WithParamInterface<FeatureCase> {};

// Several values are joined with ", ", the unit follows after a blank and the details after a
// dash: rot, blau and matt give "rot, blau – matt". An empty FUNIT adds nothing, not even the
// blank. A missing name still gives an attribute with an empty label, whereas a blank value gives
// none.
TEST_P(OpenTRANSFeature, ValuesUnitAndDetails) {
  model::Line l = readItem(std::string("<PRODUCT_FEATURES><FEATURE>") + GetParam().feature +
                           "</FEATURE></PRODUCT_FEATURES>");
  std::string want = GetParam().want;
  // An empty want has to become an empty list, because Strings{""} would demand one attribute with
  // an empty text.
  EXPECT_EQ(otRefs(l.Attributes), want.empty() ? Strings{} : Strings{want});
}

INSTANTIATE_TEST_SUITE_P(
    Features, OpenTRANSFeature,
    ::testing::Values(
        FeatureCase{"<bme:FNAME>Farbe</bme:FNAME><bme:FVALUE>rot</bme:FVALUE><bme:FVALUE>blau</bme:FVALUE>"
                    "<bme:FUNIT/>",
                    "Farbe=rot, blau"},
        FeatureCase{"<bme:FNAME>Farbe</bme:FNAME><bme:FVALUE>rot</bme:FVALUE><bme:FVALUE>blau</bme:FVALUE>"
                    "<bme:FVALUE_DETAILS>matt</bme:FVALUE_DETAILS>",
                    "Farbe=rot, blau – matt"},
        FeatureCase{"<bme:FNAME>Länge</bme:FNAME><bme:FVALUE>2,5</bme:FVALUE><bme:FUNIT>MTR</bme:FUNIT>",
                    "Länge=2,5 MTR"},
        FeatureCase{"<bme:FVALUE>ohne Namen</bme:FVALUE>", "=ohne Namen"},
        FeatureCase{"<bme:FNAME>Leer</bme:FNAME><bme:FVALUE> </bme:FVALUE>", ""}));

// percent and category are what String() and TaxCategory return; an empty string means that the
// element was not stated.
struct TaxCase {
  const char* tax;  // inside TAX_DETAILS_FIX
  const char* percent;
  const char* category;
};

class OpenTRANSLineTax : public OpenTRANSItems, public ::testing::WithParamInterface<TaxCase> {};

TEST_P(OpenTRANSLineTax, RateIsScaledToAPercentage) {
  model::Line l = readItem(std::string("<PRODUCT_PRICE_FIX><TAX_DETAILS_FIX>") + GetParam().tax +
                           "</TAX_DETAILS_FIX></PRODUCT_PRICE_FIX>");
  EXPECT_EQ(l.TaxPercent.String(), GetParam().percent);
  EXPECT_EQ(l.TaxCategory, GetParam().category);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, OpenTRANSLineTax,
    ::testing::Values(TaxCase{"<bme:TAX>0.19</bme:TAX>", "19", ""}, TaxCase{"<bme:TAX>0.070</bme:TAX>", "7", ""},
                      TaxCase{"<bme:TAX>19</bme:TAX>", "1900", ""}, TaxCase{"<bme:TAX>0.055</bme:TAX>", "5.5", ""},
                      TaxCase{"<bme:TAX_CATEGORY>standard_rate</bme:TAX_CATEGORY>", "", "S"},
                      TaxCase{"<bme:TAX_TYPE>vat</bme:TAX_TYPE><bme:TAX_CATEGORY>Outside_Scope</bme:TAX_CATEGORY>"
                              "<bme:TAX>0</bme:TAX><TAX_AMOUNT>0</TAX_AMOUNT><bme:EXEMPTION_REASON>x"
                              "</bme:EXEMPTION_REASON>",
                              "0", "O"}));

struct CategoryCase {
  const char* text;
  const char* code;
};

// Calls the mapping function directly and parses nothing, so the fixture with the language setup
// is not needed.
class OpenTRANSCategory : public ::testing::TestWithParam<CategoryCase> {};

// Known words are matched regardless of case, and several may share a code: standard_rate and
// Reduced_Rate both give S. Unknown text comes back exactly as written, capitals included, which
// is why parking_rate is listed in two spellings.
TEST_P(OpenTRANSCategory, MapsToUNCL5305InAnyCase) {
  EXPECT_EQ(internal::taxCategoryOT(GetParam().text), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Categories, OpenTRANSCategory,
    ::testing::Values(CategoryCase{"standard_rate", "S"}, CategoryCase{"Reduced_Rate", "S"},
                      CategoryCase{"zero_rate", "Z"}, CategoryCase{"exempt", "E"}, CategoryCase{"EXEMPTION", "E"},
                      CategoryCase{"reverse_charge", "AE"}, CategoryCase{"intra_community", "K"},
                      CategoryCase{"export", "G"}, CategoryCase{"Outside_Scope", "O"},
                      CategoryCase{"parking_rate", "parking_rate"}, CategoryCase{"Parking_Rate", "Parking_Rate"},
                      CategoryCase{"", ""}));

// want holds one entry for each expected allowance or charge, in document order. Values that are
// not set leave their place between the bars empty, as in "allowance|Rabatt||".
struct AllowanceCase {
  const char* name;
  const char* fix;  // inside ALLOW_OR_CHARGES_FIX
  std::vector<std::string> want;  // charge|reason|percent|amount
};

// GoogleTest finds this overload through the namespace of the type, so it must stay next to
// AllowanceCase. Failure output then shows the name of the case instead of a dump of the bytes of
// the struct.
void PrintTo(const AllowanceCase& c, std::ostream* os) { *os << c.name; }

class OpenTRANSAllowance : public OpenTRANSItems, public ::testing::WithParamInterface<AllowanceCase> {};

TEST_P(OpenTRANSAllowance, TypeReasonAndValues) {
  model::Document doc = readOT(otItems({std::string("<PRODUCT_PRICE_FIX><ALLOW_OR_CHARGES_FIX>") + GetParam().fix +
                                        "</ALLOW_OR_CHARGES_FIX></PRODUCT_PRICE_FIX>"}));
  ASSERT_EQ(doc.Lines.size(), 1u);
  Strings got;
  for (const auto& a : doc.Lines[0].Allowances) {
    // Neither a base amount nor a reason code may be set in any case; the type of the allowance
    // ends up as plain text in Reason.
    EXPECT_FALSE(a.BaseAmount.IsSet());
    EXPECT_TRUE(a.ReasonCode.empty());
    got.push_back(std::string(a.Charge ? "charge" : "allowance") + "|" + a.Reason + "|" + a.Percent.String() + "|" +
                  a.Amount.String());
  }
  EXPECT_EQ(got, GetParam().want);
  // Stays empty even in the cases where the total amount is dropped, so a total that is not used
  // is not reported as unread either.
  EXPECT_TRUE(doc.Extras.empty()) << ::testing::PrintToString(otExtras(doc));
}

// The type attribute is compared exactly: "surcharge" makes a charge, while "Surcharge" or no
// attribute makes an allowance. The same goes for type words, so freight becomes "Fracht" but
// Freight stays. A stated name takes precedence over the type. The percentage 3 is kept as 3,
// unlike TAX, which is scaled. The total of 5 is used when there is exactly one entry and that
// entry has no amount; with two entries, or with a stated amount of 2, it is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenTRANSAllowance,
    ::testing::Values(
        AllowanceCase{"SurchargeOfTypeFreight",
                      "<ALLOW_OR_CHARGE type=\"surcharge\"><ALLOW_OR_CHARGE_SEQUENCE>1</ALLOW_OR_CHARGE_SEQUENCE>"
                      "<ALLOW_OR_CHARGE_TYPE>freight</ALLOW_OR_CHARGE_TYPE><ALLOW_OR_CHARGE_VALUE>"
                      "<AOC_MONETARY_AMOUNT>4.90</AOC_MONETARY_AMOUNT></ALLOW_OR_CHARGE_VALUE></ALLOW_OR_CHARGE>",
                      {"charge|Fracht||4.90"}},
        AllowanceCase{"CapitalSurchargeIsAnAllowance",
                      "<ALLOW_OR_CHARGE type=\"Surcharge\"><ALLOW_OR_CHARGE_TYPE>freight</ALLOW_OR_CHARGE_TYPE>"
                      "</ALLOW_OR_CHARGE>",
                      {"allowance|Fracht||"}},
        AllowanceCase{"NameBeforeTypeAndPercentUnscaled",
                      "<ALLOW_OR_CHARGE type=\"allowance\"><ALLOW_OR_CHARGE_NAME>Treuerabatt</ALLOW_OR_CHARGE_NAME>"
                      "<ALLOW_OR_CHARGE_TYPE>rebate</ALLOW_OR_CHARGE_TYPE><ALLOW_OR_CHARGE_VALUE>"
                      "<AOC_PERCENTAGE_FACTOR>3</AOC_PERCENTAGE_FACTOR></ALLOW_OR_CHARGE_VALUE></ALLOW_OR_CHARGE>",
                      {"allowance|Treuerabatt|3|"}},
        AllowanceCase{"TypesInGermanAndOthersAsWritten",
                      "<ALLOW_OR_CHARGE><ALLOW_OR_CHARGE_TYPE>discount</ALLOW_OR_CHARGE_TYPE></ALLOW_OR_CHARGE>"
                      "<ALLOW_OR_CHARGE><ALLOW_OR_CHARGE_TYPE>shipping</ALLOW_OR_CHARGE_TYPE></ALLOW_OR_CHARGE>"
                      "<ALLOW_OR_CHARGE><ALLOW_OR_CHARGE_TYPE>packing</ALLOW_OR_CHARGE_TYPE></ALLOW_OR_CHARGE>"
                      "<ALLOW_OR_CHARGE><ALLOW_OR_CHARGE_TYPE>insurance</ALLOW_OR_CHARGE_TYPE></ALLOW_OR_CHARGE>"
                      "<ALLOW_OR_CHARGE><ALLOW_OR_CHARGE_TYPE>small_order_fee</ALLOW_OR_CHARGE_TYPE>"
                      "</ALLOW_OR_CHARGE><ALLOW_OR_CHARGE><ALLOW_OR_CHARGE_TYPE>Freight</ALLOW_OR_CHARGE_TYPE>"
                      "</ALLOW_OR_CHARGE>",
                      {"allowance|Rabatt||", "allowance|Fracht||", "allowance|Verpackung||",
                       "allowance|Versicherung||", "allowance|Mindermengenzuschlag||", "allowance|Freight||"}},
        AllowanceCase{"TotalFillsTheOneAmountMissing",
                      "<ALLOW_OR_CHARGE><ALLOW_OR_CHARGE_TYPE>rebate</ALLOW_OR_CHARGE_TYPE></ALLOW_OR_CHARGE>"
                      "<ALLOW_OR_CHARGES_TOTAL_AMOUNT>5</ALLOW_OR_CHARGES_TOTAL_AMOUNT>",
                      {"allowance|Rabatt||5"}},
        AllowanceCase{"TotalDroppedForTwo",
                      "<ALLOW_OR_CHARGE><ALLOW_OR_CHARGE_TYPE>rebate</ALLOW_OR_CHARGE_TYPE></ALLOW_OR_CHARGE>"
                      "<ALLOW_OR_CHARGE><ALLOW_OR_CHARGE_TYPE>freight</ALLOW_OR_CHARGE_TYPE></ALLOW_OR_CHARGE>"
                      "<ALLOW_OR_CHARGES_TOTAL_AMOUNT>5</ALLOW_OR_CHARGES_TOTAL_AMOUNT>",
                      {"allowance|Rabatt||", "allowance|Fracht||"}},
        AllowanceCase{"TotalDroppedWhenTheAmountIsStated",
                      "<ALLOW_OR_CHARGE><ALLOW_OR_CHARGE_VALUE><AOC_MONETARY_AMOUNT>2</AOC_MONETARY_AMOUNT>"
                      "</ALLOW_OR_CHARGE_VALUE></ALLOW_OR_CHARGE>"
                      "<ALLOW_OR_CHARGES_TOTAL_AMOUNT>5</ALLOW_OR_CHARGES_TOTAL_AMOUNT>",
                      {"allowance|||2"}}));

// Here the allowances and the tax sit directly under the item instead of inside PRODUCT_PRICE_FIX.
// They are not picked up from there and have to appear among the unread elements, as does the
// content of ITEM_UDX.
TEST_F(OpenTRANSItems, WithoutPriceElementNeitherAllowancesNorTaxAreRead) {
  model::Document doc = readOT(otItems({"<ALLOW_OR_CHARGES_FIX><ALLOW_OR_CHARGE><ALLOW_OR_CHARGE_TYPE>rebate"
                                        "</ALLOW_OR_CHARGE_TYPE></ALLOW_OR_CHARGE></ALLOW_OR_CHARGES_FIX>"
                                        "<TAX_DETAILS_FIX><bme:TAX>0.19</bme:TAX></TAX_DETAILS_FIX>"
                                        "<ITEM_UDX><UDX.EDX>frei</UDX.EDX></ITEM_UDX>"}));
  ASSERT_EQ(doc.Lines.size(), 1u);
  EXPECT_TRUE(doc.Lines[0].Allowances.empty());
  EXPECT_FALSE(doc.Lines[0].TaxPercent.IsSet());
  // Paths of unread elements start below the root and drop the namespace prefix, so bme:TAX is
  // listed as TAX. Paths of findings, in contrast, begin with "/INVOICE".
  EXPECT_EQ(otExtras(doc), (Strings{"INVOICE_ITEM_LIST/INVOICE_ITEM/ALLOW_OR_CHARGES_FIX/ALLOW_OR_CHARGE/"
                                    "ALLOW_OR_CHARGE_TYPE=rebate",
                                    "INVOICE_ITEM_LIST/INVOICE_ITEM/TAX_DETAILS_FIX/TAX=0.19",
                                    "INVOICE_ITEM_LIST/INVOICE_ITEM/ITEM_UDX/UDX.EDX=frei"}));
}

// Two degrees of a bad number: "zwei" cannot be read and leaves the quantity unset, whereas "1,5"
// is taken as 1.5. Both are reported under the same code, in the order quantity, then amount.
TEST_F(OpenTRANSItems, ItemNumbersThatAreNoNumbersAreReportedWithoutTermId) {
  model::Document doc = readOT(otItems({"<QUANTITY>zwei</QUANTITY><PRICE_LINE_AMOUNT>1,5</PRICE_LINE_AMOUNT>"}));
  ASSERT_EQ(doc.Lines.size(), 1u);
  EXPECT_FALSE(doc.Lines[0].Quantity.IsSet());
  EXPECT_EQ(doc.Lines[0].NetAmount.String(), "1.5");
  auto found = otFindings(doc, "BLV-NUM");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].Message, "„zwei“ ist keine gültige Zahl.");
  EXPECT_EQ(found[0].Path, "/INVOICE/INVOICE_ITEM_LIST/INVOICE_ITEM/QUANTITY");
  EXPECT_EQ(found[1].Message, "Zahl „1,5“ verwendet ein Komma statt eines Punkts.");
}

// Totals

// An item with a net amount and a rate (empty for none).
std::string netItem(const std::string& net, const std::string& tax, const std::string& category = "") {
  std::string price;
  // Without a rate and a category no price element is written at all, so such an item tests a
  // missing element and not an empty one.
  if (!tax.empty() || !category.empty()) {
    price = "<PRODUCT_PRICE_FIX><TAX_DETAILS_FIX>";
    if (!tax.empty()) price += "<bme:TAX>" + tax + "</bme:TAX>";
    if (!category.empty()) price += "<bme:TAX_CATEGORY>" + category + "</bme:TAX_CATEGORY>";
    price += "</TAX_DETAILS_FIX></PRODUCT_PRICE_FIX>";
  }
  return price + "<PRICE_LINE_AMOUNT>" + net + "</PRICE_LINE_AMOUNT>";
}

// The breakdown as "category|percent|taxable|tax".
Strings taxes(const model::Document& doc) {
  Strings out;
  for (const auto& t : doc.Taxes) {
    // Decimals that are not set print as empty text, so "S||12|" is a group with neither a rate
    // nor a tax amount.
    out.push_back(t.Category + "|" + t.Percent.String() + "|" + t.Taxable.String() + "|" + t.Tax.String());
  }
  return out;
}

// The lines at 19 % add up to 150 and give 28.50, the one at 7 % gives 0.70; together with the net
// sum of 160 that makes 29.20 tax and 189.20 payable. The first item states no category and its
// group gets S. The fourth item has no net amount and opens no group.
TEST_F(OpenTRANSItems, GroupsWithoutStatedTaxAreComputedInFirstSeenOrder) {
  model::Document doc =
      readOT(otItems({netItem("100", "0.19"), netItem("10", "0.07", "reduced_rate"), netItem("50", "0.19"),
                      "<QUANTITY>1</QUANTITY>"}));
  EXPECT_EQ(taxes(doc), (Strings{"S|19|150|28.50", "S|7|10|0.70"}));
  const auto& t = doc.Totals;
  EXPECT_EQ(t.LineTotal.String(), "160");
  EXPECT_EQ(t.TaxExclusive.String(), "160");
  EXPECT_EQ(t.TaxTotal.String(), "29.20");
  EXPECT_EQ(t.TaxInclusive.String(), "189.20");
  EXPECT_EQ(t.Payable.String(), "189.20");
  // Amounts the document does not state stay unset and are not filled with zero.
  EXPECT_FALSE(t.AllowanceTotal.IsSet());
  EXPECT_FALSE(t.ChargeTotal.IsSet());
  EXPECT_FALSE(t.Prepaid.IsSet());
  EXPECT_FALSE(t.Rounding.IsSet());
}

// Groups are formed by rate alone. The items of 10 and 20 share rate 0 and become one group of 30
// with the category of the first, Z, although the second says exempt. The items of 5 and 7 have no
// rate and form a group of 12; its first line has no category, so the group gets S and the later
// export is ignored. No tax is computed for a group without a rate.
TEST_F(OpenTRANSItems, GroupKeepsTheCategoryOfItsFirstLineAndLinesWithoutRateGroupTogether) {
  model::Document doc = readOT(otItems({netItem("10", "0", "zero_rate"), netItem("20", "0", "exempt"),
                                        netItem("5", ""), netItem("7", "", "export")}) +
                               otSummary("<TOTAL_AMOUNT>42</TOTAL_AMOUNT>"));
  EXPECT_EQ(taxes(doc), (Strings{"Z|0|30|0.00", "S||12|"}));
  EXPECT_EQ(doc.Totals.TaxTotal.String(), "0.00");
  // The stated TOTAL_AMOUNT supplies both the payable amount and the total including tax.
  EXPECT_EQ(doc.Totals.Payable.String(), "42");
  EXPECT_EQ(doc.Totals.TaxInclusive.String(), "42");
}

// Stated tax details replace the computed groups, so the line at 7 % has no entry. The taxable
// amount still comes from the lines: 100 + 50 at 19 %, and nothing at 16 %, where no line matches.
// A missing category stays empty here, while computed groups get S. Tax is 28.5 + 1 = 29.5, and
// with the net sum of 160 the payable amount is 189.5.
TEST_F(OpenTRANSItems, StatedTaxTakesTheTaxableAmountOfTheLinesAtItsRate) {
  model::Document doc = readOT(
      otItems({netItem("100", "0.19"), netItem("50", "0.19"), netItem("10", "0.07")}) +
      otSummary("<TOTAL_ITEM_NUM>3</TOTAL_ITEM_NUM><TOTAL_TAX><TAX_DETAILS_FIX><bme:TAX_TYPE>vat</bme:TAX_TYPE>"
                "<bme:TAX>0.19</bme:TAX><TAX_AMOUNT>28.5</TAX_AMOUNT></TAX_DETAILS_FIX><TAX_DETAILS_FIX>"
                "<bme:TAX>0.16</bme:TAX><bme:TAX_CATEGORY>Standard_Rate</bme:TAX_CATEGORY><TAX_AMOUNT>1</TAX_AMOUNT>"
                "<bme:EXEMPTION_REASON>keine</bme:EXEMPTION_REASON></TAX_DETAILS_FIX></TOTAL_TAX>"));
  EXPECT_EQ(taxes(doc), (Strings{"|19|150|28.5", "S|16||1"}));
  EXPECT_EQ(doc.Totals.TaxTotal.String(), "29.5");
  EXPECT_EQ(doc.Totals.Payable.String(), "189.5");
  EXPECT_EQ(otExtras(doc), Strings{"INVOICE_SUMMARY/TOTAL_TAX/TAX_DETAILS_FIX/EXEMPTION_REASON=keine"});
}

// The mere presence of TOTAL_TAX switches off the computed breakdown, even if it is empty. The tax
// total then stays unset and the payable amount is the plain net sum of 100.
TEST_F(OpenTRANSItems, StatedTaxWithoutDetailsLeavesTheBreakdownEmpty) {
  model::Document doc = readOT(otItems({netItem("100", "0.19")}) + otSummary("<TOTAL_TAX/>"));
  EXPECT_TRUE(doc.Taxes.empty());
  EXPECT_FALSE(doc.Totals.TaxTotal.IsSet());
  EXPECT_EQ(doc.Totals.Payable.String(), "100");
}

// The stated 140 replaces the line sum of 150 in the totals, but the breakdown still works on the
// lines: 19 % of 150 is 28.50. The payable amount mixes the two, 140 + 28.50 = 168.50.
TEST_F(OpenTRANSItems, NetValueOfGoodsReplacesTheLineSumButNotTheGroups) {
  model::Document doc = readOT(otItems({netItem("100", "0.19"), netItem("50", "0.19")}) +
                               otSummary("<NET_VALUE_GOODS>140</NET_VALUE_GOODS><NET_VALUE_EXTRA>3</NET_VALUE_EXTRA>"));
  EXPECT_EQ(doc.Totals.LineTotal.String(), "140");
  EXPECT_EQ(doc.Totals.TaxExclusive.String(), "140");
  EXPECT_EQ(taxes(doc), Strings{"S|19|150|28.50"});
  EXPECT_EQ(doc.Totals.Payable.String(), "168.50");
  EXPECT_EQ(otExtras(doc), Strings{"INVOICE_SUMMARY/NET_VALUE_EXTRA=3"});
}

TEST_F(OpenTRANSItems, QuotationGetsTotalsLikeAnInvoice) {
  // The same root name has to go to otItems, otSummary and readOT, since together they make up one
  // document.
  const std::string r = "QUOTATION";
  model::Document doc =
      readOT(otItems({netItem("10", "0.07")}, r) + otSummary("<TOTAL_AMOUNT>10.70</TOTAL_AMOUNT>", r), r);
  EXPECT_EQ(taxes(doc), Strings{"S|7|10|0.70"});
  EXPECT_EQ(doc.Totals.Payable.String(), "10.70");
}

// Attachments

TEST_F(OpenTRANSItems, MimeSourceIsAWebAddressOrAReferencedFile) {
  model::Document doc = readOT(otInfo(
      "<MIME_INFO><MIME><bme:MIME_TYPE>application/pdf</bme:MIME_TYPE>"
      "<bme:MIME_SOURCE>HTTPS://Example.com/AGB.pdf</bme:MIME_SOURCE><bme:MIME_DESCR>AGB</bme:MIME_DESCR></MIME>"
      "<MIME><bme:MIME_SOURCE>datenblatt.pdf</bme:MIME_SOURCE><bme:MIME_ALT>Datenblatt</bme:MIME_ALT>"
      "<MIME_PURPOSE>data_sheet</MIME_PURPOSE><bme:MIME_ORDER>2</bme:MIME_ORDER>"
      "<FILE_HASH_VALUE>abc</FILE_HASH_VALUE></MIME><MIME/></MIME_INFO>"));
  ASSERT_EQ(doc.Attachments.size(), 3u);
  const auto& web = doc.Attachments[0];
  EXPECT_EQ(web.URI, "HTTPS://Example.com/AGB.pdf");
  EXPECT_TRUE(web.Filename.empty());
  EXPECT_EQ(web.MimeType, "application/pdf");
  EXPECT_EQ(web.Description, "AGB");
  EXPECT_FALSE(web.Data.has_value());
  const auto& file = doc.Attachments[1];
  EXPECT_EQ(file.Filename, "datenblatt.pdf");
  EXPECT_TRUE(file.URI.empty());
  EXPECT_EQ(file.Description, "Datenblatt");
  EXPECT_FALSE(file.Data.has_value());
  EXPECT_EQ(doc.Attachments[2].Source, "MIME_INFO");
  for (const auto& a : doc.Attachments) {
    EXPECT_EQ(a.Source, "MIME_INFO");
    EXPECT_TRUE(a.ID.empty());
    EXPECT_TRUE(a.LineIDs.empty());
  }
  // Keys count the attachments from 1 in document order, and the empty third element takes a
  // number too.
  EXPECT_EQ(doc.Attachments[2].Key, "A3");
  EXPECT_TRUE(doc.Extras.empty());
}

TEST_F(OpenTRANSItems, EmbeddedDataWithLineBreaksDecodes) {
  // The 200 bytes run from 0 to 199, so they include a zero byte, line breaks and values beyond
  // ASCII. Any treatment as text on the way would change the result.
  std::string data;
  for (int i = 0; i < 200; ++i) data += static_cast<char>(i);
  std::string b64 = EncodeBase64(data), wrapped;
  // 200 bytes make 268 Base64 characters, split here into three pieces of 76 and one of 40. Each
  // piece is preceded by a line break, a tab and blanks, all of which the decoder has to skip.
  for (std::size_t i = 0; i < b64.size(); i += 76) wrapped += "\r\n\t  " + b64.substr(i, 76);
  model::Document doc = readOT(otInfo(
      "<MIME_INFO><MIME><bme:MIME_TYPE>application/octet-stream</bme:MIME_TYPE><MIME_EMBEDDED>"
      "<MIME_DATA contentType=\"image/png\">" +
      wrapped + "\n</MIME_DATA><FILE_NAME>bild.png</FILE_NAME></MIME_EMBEDDED></MIME></MIME_INFO>"));
  ASSERT_EQ(doc.Attachments.size(), 1u);
  EXPECT_EQ(doc.Attachments[0].Data, data);
  // The contentType of the embedded data takes precedence over MIME_TYPE, which says
  // application/octet-stream.
  EXPECT_EQ(doc.Attachments[0].MimeType, "image/png");
  // FILE_NAME is not used as the name of the attachment and is reported as unread instead.
  EXPECT_TRUE(doc.Attachments[0].Filename.empty());
  EXPECT_TRUE(otFindings(doc, "BLV-ATT").empty());
  EXPECT_EQ(otExtras(doc), Strings{"INVOICE_HEADER/INVOICE_INFO/MIME_INFO/MIME/MIME_EMBEDDED/FILE_NAME=bild.png"});
}

struct BrokenDataCase {
  const char* data;
};

class OpenTRANSBrokenData : public OpenTRANSItems, public ::testing::WithParamInterface<BrokenDataCase> {};

// Each case breaks the encoding differently: a character after the padding, a foreign character in
// the middle, one padding character too few, and a "-", which standard Base64 does not contain.
// Even where the beginning could be decoded, no partial data may be kept, and the attachment
// itself stays in the list.
TEST_P(OpenTRANSBrokenData, GivesOneWarningAndNoDataAtAll) {
  model::Document doc = readOT(otInfo(std::string("<MIME_INFO>\n<MIME><MIME_EMBEDDED>\n<MIME_DATA>") +
                                      GetParam().data + "</MIME_DATA></MIME_EMBEDDED></MIME></MIME_INFO>"));
  ASSERT_EQ(doc.Attachments.size(), 1u);
  EXPECT_FALSE(doc.Attachments[0].Data.has_value());
  auto found = otFindings(doc, "BLV-ATT");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Severity, model::Severity::Warning);
  EXPECT_EQ(found[0].Message, "Eingebetteter Anhang ist nicht korrekt Base64-kodiert.");
  EXPECT_EQ(found[0].Path, "/INVOICE/INVOICE_HEADER/INVOICE_INFO/MIME_INFO/MIME/MIME_EMBEDDED/MIME_DATA");
  // Two line breaks precede MIME_DATA within the fragment. The number refers to the start of the
  // element: one case has a line break inside its data and must still report 5, not 6.
  EXPECT_EQ(found[0].Line, 5);
}

INSTANTIATE_TEST_SUITE_P(Data, OpenTRANSBrokenData,
                         ::testing::Values(BrokenDataCase{"SGFsbG8gV2VsdA==!"}, BrokenDataCase{"SGFsbG8*V2VsdA=="},
                                           BrokenDataCase{"SGFsbG8gV2VsdA="}, BrokenDataCase{"SGFs\nbG8-"}));

TEST_F(OpenTRANSItems, EmptyEmbeddedDataIsZeroBytes) {
  model::Document doc = readOT(otInfo("<MIME_INFO><MIME><MIME_EMBEDDED><MIME_DATA> </MIME_DATA></MIME_EMBEDDED>"
                                      "</MIME></MIME_INFO>"));
  ASSERT_EQ(doc.Attachments.size(), 1u);
  // Data has to be set and empty here. That keeps blank content apart from broken content, which
  // leaves Data without a value and raises a warning.
  EXPECT_EQ(doc.Attachments[0].Data, "");
}

TEST_F(OpenTRANSItems, WarningInEnglishFollowsTheUILanguage) {
  // Has to come after SetUp, which chose German, and before readOT, during which the warning is
  // raised.
  i18n::SetUI("en");
  model::Document doc = readOT(otInfo("<MIME_INFO><MIME><MIME_EMBEDDED><MIME_DATA>%%</MIME_DATA></MIME_EMBEDDED>"
                                      "</MIME></MIME_INFO>"));
  auto found = otFindings(doc, "BLV-ATT");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Message, "The embedded attachment is not correctly Base64-encoded.");
}

// Header attachments come before those of the items, and the keys run on across both: the header
// has A1, the second item A2 and A3. The link is recorded on both sides, as LineIDs in the
// attachment and as AttachmentKeys in the line, so the two must agree. The first item has no
// attachments and gets no keys.
TEST_F(OpenTRANSItems, ItemAttachmentsCarryTheLineAndFollowTheHeaders) {
  model::Document doc = readOT(
      otInfo("<MIME_INFO><MIME><bme:MIME_SOURCE>agb.pdf</bme:MIME_SOURCE></MIME></MIME_INFO>") +
      otItems({"<LINE_ITEM_ID>1</LINE_ITEM_ID>",
               "<LINE_ITEM_ID>2</LINE_ITEM_ID><MIME_INFO><MIME><bme:MIME_SOURCE>foto.jpg</bme:MIME_SOURCE></MIME>"
               "<MIME><bme:MIME_SOURCE>https://example.com/2</bme:MIME_SOURCE></MIME></MIME_INFO>"}));
  ASSERT_EQ(doc.Attachments.size(), 3u);
  EXPECT_EQ(doc.Attachments[0].Filename, "agb.pdf");
  EXPECT_TRUE(doc.Attachments[0].LineIDs.empty());
  EXPECT_EQ(doc.Attachments[1].Filename, "foto.jpg");
  EXPECT_EQ(doc.Attachments[1].LineIDs, Strings{"2"});
  EXPECT_FALSE(doc.Attachments[1].AutoLinked);
  EXPECT_EQ(doc.Attachments[2].LineIDs, Strings{"2"});
  ASSERT_EQ(doc.Lines.size(), 2u);
  EXPECT_TRUE(doc.Lines[0].AttachmentKeys.empty());
  EXPECT_EQ(doc.Lines[1].AttachmentKeys, (Strings{"A2", "A3"}));
}

// A file with a broken embedded copy that names a file: the warning stands, and the file beside the
// document supplies the data, or the lookup adds its note.
class OpenTRANSFiles : public OpenTRANSItems {
 protected:
  void SetUp() override {
    // This override hides the SetUp of the base class, which has to be called explicitly or the
    // German language would not be set.
    OpenTRANSItems::SetUp();
    // mkdtemp replaces the X characters in place with a unique ending, so this must be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/blv-opentrans-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Deletes the folder with everything in it, including the subfolders a test has created.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // name is relative to dir_ and may contain subfolders, but these must already exist because
  // ofstream does not create them. The temporary stream is closed at the end of the statement, so
  // the file is complete before File() reads it.
  void write(const std::string& name, const std::string& data) {
    std::ofstream(dir_ / name, std::ios::binary) << data;
  }
  std::filesystem::path dir_;
};

// The "!" does not belong to the Base64 alphabet, so the embedded copy fails to decode and only
// the name in MIME_SOURCE is left to find the data.
const std::string kBrokenWithSource = otItems({"<LINE_ITEM_ID>1</LINE_ITEM_ID><MIME_INFO><MIME>"
                                               "<bme:MIME_SOURCE>zeichnung.pdf</bme:MIME_SOURCE><MIME_EMBEDDED>"
                                               "<MIME_DATA>kaputt!</MIME_DATA></MIME_EMBEDDED></MIME></MIME_INFO>"});

// The file beside the document fills Data, yet the warning about the broken copy remains. It is
// the only finding with this code, so a successful lookup adds no note.
TEST_F(OpenTRANSFiles, BrokenEmbeddedCopyIsReplacedByTheFileBesideTheDocument) {
  write("rechnung.xml", testing::otXML(kBrokenWithSource));
  write("zeichnung.pdf", "%PDF-Zeichnung");
  auto doc = File((dir_ / "rechnung.xml").string());
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  ASSERT_EQ(doc->Attachments.size(), 1u);
  EXPECT_EQ(doc->Attachments[0].Data, "%PDF-Zeichnung");
  auto att = otFindings(*doc, "BLV-ATT");
  ASSERT_EQ(att.size(), 1u);
  EXPECT_EQ(att[0].Severity, model::Severity::Warning);
}

// Same document, but zeichnung.pdf is never written. Data stays without a value and both findings
// are kept: first the warning from reading the XML, then the note from the lookup.
TEST_F(OpenTRANSFiles, BrokenEmbeddedCopyWithoutTheFileGetsTheLookupNoteAfterTheWarning) {
  write("rechnung.xml", testing::otXML(kBrokenWithSource));
  auto doc = File((dir_ / "rechnung.xml").string());
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  ASSERT_EQ(doc->Attachments.size(), 1u);
  EXPECT_FALSE(doc->Attachments[0].Data.has_value());
  auto att = otFindings(*doc, "BLV-ATT");
  ASSERT_EQ(att.size(), 2u);
  EXPECT_EQ(att[0].Severity, model::Severity::Warning);
  EXPECT_EQ(att[0].Message, "Eingebetteter Anhang ist nicht korrekt Base64-kodiert.");
  EXPECT_EQ(att[1].Severity, model::Severity::Note);
  EXPECT_EQ(att[1].Message, "Der Anhang „zeichnung.pdf“ wird im Beleg erwähnt, liegt aber nicht neben der Datei.");
  // The note must be the last of all findings and not just the last with this code, so the lookup
  // runs after everything else that reports.
  EXPECT_EQ(doc->Findings.back().Message, att[1].Message);
}

TEST_F(OpenTRANSFiles, ReferencedFilesAreLookedUpInsideTheFolderOnly) {
  // The parent folder comes first, since create_directory makes a single level and fails if the
  // parent is missing.
  std::filesystem::create_directory(dir_ / "beleg");
  std::filesystem::create_directory(dir_ / "beleg" / "anlagen");
  write("beleg/anlagen/plan.pdf", "Plan");
  // This file really exists, one level above the document. That the second and third attachments
  // get no data is therefore due to their place outside the folder and not to a missing file.
  write("geheim.txt", "geheim");
  write("beleg/rechnung.xml",
        testing::otXML(otInfo("<MIME_INFO><MIME><bme:MIME_SOURCE>anlagen\\plan.pdf</bme:MIME_SOURCE></MIME>"
                              "<MIME><bme:MIME_SOURCE>../geheim.txt</bme:MIME_SOURCE></MIME>"
                              "<MIME><bme:MIME_SOURCE>" +
                              (dir_ / "geheim.txt").string() +
                              "</bme:MIME_SOURCE></MIME>"
                              "<MIME><bme:MIME_SOURCE>http://example.com/plan.pdf</bme:MIME_SOURCE></MIME>"
                              "</MIME_INFO>")));
  auto doc = File((dir_ / "beleg" / "rechnung.xml").string());
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  ASSERT_EQ(doc->Attachments.size(), 4u);
  // On Linux "\" separates folders like the "/" of the document's own system.
  EXPECT_EQ(doc->Attachments[0].Data, "Plan");
  // Neither the relative path with ".." nor the absolute path to the same file is followed,
  // because both lead out of the folder "beleg".
  EXPECT_FALSE(doc->Attachments[1].Data.has_value());
  EXPECT_FALSE(doc->Attachments[2].Data.has_value());
  EXPECT_FALSE(doc->Attachments[3].Data.has_value());
  // The two findings belong to the paths outside the folder. The first attachment was found and
  // adds none.
  EXPECT_EQ(otFindings(*doc, "BLV-ATT").size(), 2u);  // a web address is never looked up
}

}  // namespace
}  // namespace blv::parse
