/*
 * Pins down how typed form text becomes money amounts, tax groups, payment terms and JSON. The
 * tests climb from small steps to whole results: decimal reading, money rounding and the rate and
 * category of a line come first, then the totals, which depend on those rules. Most tests walk a
 * table of inputs and expected texts, and numbers are compared through String(), so a lost or
 * added trailing zero fails just as a wrong value does. The JSON tests share one sample invoice,
 * first held against a stored file, then written and read back, before malformed and partial input
 * is tried.
 */
#include "xrgen/invoice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "i18n/i18n.h"

namespace blv::xrgen {
namespace {

// Binary mode keeps the bytes as stored, with no line-end conversion. A missing file raises no
// error here: the result is an empty string, and the comparison in the calling test fails instead.
std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(BLV_TESTDATA_DIR) + "/xrgen/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(FormDecimalInput, ReadsGermanAndPlainFormsKeepingTheTypedScale) {
  struct Case {
    const char* in;
    const char* want;  // "" = not readable
  };
  // The comma decides what a point means. "1.234" has none, so its point is the decimal point and
  // the value stays 1.234; "1.234,5" has one, so the point is dropped and 1234.5 results. In
  // "1,2,3" the first comma becomes the decimal point and the second leaves the text unreadable.
  // Blanks go even inside the number, the no-break space included, and "2,500" keeps its three
  // decimals.
  const Case cases[] = {
      {"1.234", "1.234"},       {"1.234,5", "1234.5"},   {"1 234,50", "1234.50"}, {"1234.56", "1234.56"},
      {"1.234,56", "1234.56"},  {"19,00", "19.00"},      {" -3 ", "-3"},          {"2,500", "2.500"},
      {"0,125", "0.125"},       {"\u00a012,5\t", "12.5"}, {"", ""},               {"   ", ""},
      {"abc", ""},              {"1,2,3", ""},           {"1.2.3", ""},           {"12%", ""},
      {"+7", "7"},              {"1.000.000,00", "1000000.00"},
  };
  for (const Case& c : cases) {
    auto d = dec(c.in);
    // An empty expected text marks input that must be refused, which is different from input that
    // reads as zero.
    if (*c.want == 0) {
      EXPECT_FALSE(d.has_value()) << c.in;
    } else {
      // Must stop the test here, because the next line dereferences the optional.
      ASSERT_TRUE(d.has_value()) << c.in;
      EXPECT_EQ(d->String(), c.want) << c.in;
    }
  }
}

TEST(FormMoneyForm, RoundsHalfAwayFromZeroAndPadsToTwoDecimals) {
  // 0.005 and -0.005 are the exact ties: they move away from zero to 0.01 and -0.01, where
  // rounding half to even would give zero. "2" and "19.9" need padding, not rounding.
  const std::pair<const char*, const char*> cases[] = {
      {"2", "2.00"},     {"0.4995", "0.50"}, {"-0.4995", "-0.50"}, {"7.5962", "7.60"},
      {"0.005", "0.01"}, {"-0.005", "-0.01"}, {"19.9", "19.90"},   {"0.004", "0.00"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(amt(model::MustDec(in)).String(), want) << in;
  // The explicit optional selects the overload for an absent number; the next line covers a
  // default-constructed Dec through the other one.
  EXPECT_EQ(amt(std::optional<Dec>()).String(), "0.00");
  EXPECT_EQ(amt(Dec()).String(), "0.00");
}

TEST(FormLineRate, StandardAndEmptyModesReadTheRateOthersGiveZero) {
  struct Case {
    const char* mode;
    const char* rate;
    const char* want;
    const char* category;
  };
  // A single "%" is taken off, so "19%%" leaves "19%", which is unreadable and gives 0. The mode
  // is matched as it stands: " standard" with its leading blank counts as unknown and ends at rate
  // 0, category Z. A negative rate is still S, since under "standard" just a zero rate turns into
  // Z.
  const Case cases[] = {
      {"standard", "19", "19", "S"},      {"standard", " 19 % ", "19", "S"}, {"", "7,5", "7.5", "S"},
      {"standard", "0", "0", "Z"},        {"standard", "", "0", "Z"},        {"standard", "abc", "0", "Z"},
      {"standard", "19%%", "0", "Z"},     {"standard", "-5", "-5", "S"},     {"intra", "19", "0", "K"},
      {"exempt", "19", "0", "E"},         {"export", "7", "0", "G"},         {"outside", "19", "0", "O"},
      {"reverse", "19", "0", "AE"},       {"smallcompany", "19", "0", "E"},  {"unknown", "19", "0", "Z"},
      {" standard", "19", "0", "Z"},
  };
  for (const Case& c : cases) {
    const Dec r = lineRate(c.mode, c.rate);
    EXPECT_EQ(r.String(), c.want) << c.mode << "/" << c.rate;
    // The category is derived from the computed rate, not the typed text, which is why an empty or
    // unreadable rate under "standard" lands in Z.
    EXPECT_EQ(Category(c.mode, r), c.category) << c.mode << "/" << c.rate;
  }
}

TEST(FormDefaultReason, GermanTextPerExemptMode) {
  EXPECT_EQ(DefaultReason("standard"), "");
  EXPECT_EQ(DefaultReason(""), "");
  EXPECT_EQ(DefaultReason("nonsense"), "");
  EXPECT_EQ(DefaultReason("intra"), "Steuerfreie innergemeinschaftliche Lieferung (§ 4 Nr. 1b UStG).");
  EXPECT_EQ(DefaultReason("exempt"), "Steuerfreie Leistung gemäß § 4 UStG.");
  EXPECT_EQ(DefaultReason("export"), "Steuerfreie Ausfuhrlieferung (§ 4 Nr. 1a UStG).");
  EXPECT_EQ(DefaultReason("outside"), "Nicht im Inland steuerbare Leistung.");
  EXPECT_EQ(DefaultReason("reverse"), "Steuerschuldnerschaft des Leistungsempfängers (§ 13b UStG).");
  EXPECT_EQ(DefaultReason("smallcompany"), "Gemäß § 19 UStG wird keine Umsatzsteuer berechnet.");
}

TEST(FormTables, InvoiceTypesAndAttachmentTypesInOrder) {
  std::vector<std::string> codes;
  for (const auto& t : InvoiceTypes()) codes.push_back(t.Code);
  EXPECT_EQ(codes, (std::vector<std::string>{"380", "381", "384", "326", "875", "876", "877"}));
  // Label is a C string, so the text has to be compared; EXPECT_EQ would compare the pointers.
  EXPECT_STREQ(InvoiceTypes()[2].Label, "Korrigierte Rechnung");
  EXPECT_EQ(AttachmentTypes().size(), 7u);
  EXPECT_EQ(AttachmentTypes().at(".jpeg"), "image/jpeg");
  EXPECT_EQ(AttachmentTypes().at(".ods"), "application/vnd.oasis.opendocument.spreadsheet");
}

struct GroupWant {
  const char* category;
  const char* rate;
  const char* basis;
  const char* tax;
  const char* reason;
};

// Inputs first, then the expected results. The amounts are texts so that "0.00" and "0" count as
// different.
struct TotalsCase {
  const char* name;
  std::string mode;
  std::vector<Line> lines;
  std::string prepaid;
  std::string exemptReason;
  std::vector<const char*> nets;
  const char* lineSum;
  const char* tax;
  const char* grand;
  const char* prepaidWant;
  const char* due;
  std::vector<GroupWant> groups;
};

// Fills a Line by position: quantity, price and rate come from the caller, the rest is fixed. A
// change to the member order in Line has to be followed here.
Line L(const char* q, const char* p, const char* rate) { return Line{"x", "", "", q, "C62", p, rate}; }

TEST(FormTotals, GroupsRoundOncePerGroupInOrderOfFirstAppearance) {
  const TotalsCase cases[] = {
      {"no lines", "standard", {}, "10", "", {}, "0.00", "0.00", "0.00", "10.00", "-10.00", {}},
      {"one line at 19 %",
       "standard",
       {L("2", "19,99", "19")},
       "",
       "",
       {"39.98"},
       "39.98",
       "7.60",
       "47.58",
       "0.00",
       "47.58",
       {{"S", "19", "39.98", "7.60", ""}}},
      {"tax once per group, not per line",
       "standard",
       {L("1", "0.13", "19"), L("1", "0.13", "19")},
       "",
       "",
       {"0.13", "0.13"},
       "0.26",
       "0.05",
       "0.31",
       "0.00",
       "0.31",
       {{"S", "19", "0.26", "0.05", ""}}},
      {"half away from zero on products",
       "standard",
       {L("1.5", "0.333", "0"), L("-1.5", "0.333", "0")},
       "",
       "",
       {"0.50", "-0.50"},
       "0.00",
       "0.00",
       "0.00",
       "0.00",
       "0.00",
       {{"Z", "0", "0.00", "0.00", ""}}},
      {"rate texts 19, 19,00 and 19.0 % in one group with the first line's rate",
       "standard",
       {L("1", "10", "19,00"), L("1", "10", "19"), L("1", "10", "19.0 %")},
       "",
       "",
       {"10.00", "10.00", "10.00"},
       "30.00",
       "5.70",
       "35.70",
       "0.00",
       "35.70",
       {{"S", "19.00", "30.00", "5.70", ""}}},
      {"intra ignores the line rates",
       "intra",
       {L("1", "100", "19"), L("2", "50", "7")},
       "",
       "",
       {"100.00", "100.00"},
       "200.00",
       "0.00",
       "200.00",
       "0.00",
       "200.00",
       {{"K", "0", "200.00", "0.00", "Steuerfreie innergemeinschaftliche Lieferung (§ 4 Nr. 1b UStG)."}}},
      {"own exemption text, trimmed",
       "exempt",
       {L("1", "100", "")},
       "",
       "  Befreit nach § 4 Nr. 14 UStG. ",
       {"100.00"},
       "100.00",
       "0.00",
       "100.00",
       "0.00",
       "100.00",
       {{"E", "0", "100.00", "0.00", "Befreit nach § 4 Nr. 14 UStG."}}},
      {"groups S/19, Z/0, S/7 in order",
       "standard",
       {L("1", "100", "19"), L("1", "50", "0"), L("1", "10", "7"), L("1", "100", "19")},
       "",
       "",
       {"100.00", "50.00", "10.00", "100.00"},
       "260.00",
       "38.70",
       "298.70",
       "0.00",
       "298.70",
       {{"S", "19", "200.00", "38.00", ""}, {"Z", "0", "50.00", "0.00", ""}, {"S", "7", "10.00", "0.70", ""}}},
      {"prepaid above the total leaves a negative due amount",
       "standard",
       {L("1", "10", "19")},
       "20,00",
       "",
       {"10.00"},
       "10.00",
       "1.90",
       "11.90",
       "20.00",
       "-8.10",
       {{"S", "19", "10.00", "1.90", ""}}},
      {"unreadable quantity, price and prepaid count as nothing",
       "standard",
       {L("", "10", "19"), L("2", "x", "19")},
       "viel",
       "",
       {"0.00", "0.00"},
       "0.00",
       "0.00",
       "0.00",
       "0.00",
       "0.00",
       {{"S", "19", "0.00", "0.00", ""}}},
      {"negative group tax rounds half away from zero",
       "standard",
       {L("-1", "321,50", "19")},
       "",
       "",
       {"-321.50"},
       "-321.50",
       "-61.09",
       "-382.59",
       "0.00",
       "-382.59",
       {{"S", "19", "-321.50", "-61.09", ""}}},
      {"unknown mode: rate 0, category Z, no reason",
       "sonstwas",
       {L("1", "10", "19")},
       "",
       "",
       {"10.00"},
       "10.00",
       "0.00",
       "10.00",
       "0.00",
       "10.00",
       {{"Z", "0", "10.00", "0.00", ""}}},
  };
  for (const TotalsCase& c : cases) {
    // Adds the case name to any failure below, where the messages alone carry at most a group
    // index.
    SCOPED_TRACE(c.name);
    Invoice inv;
    inv.TaxMode = c.mode;
    inv.Lines = c.lines;
    inv.Prepaid = c.prepaid;
    inv.ExemptReason = c.exemptReason;
    const Totals t = inv.Compute();
    std::vector<std::string> nets;
    for (const Dec& d : t.LineNets) nets.push_back(d.String());
    // The expected nets are turned into strings first, so that contents are compared and not
    // pointers.
    EXPECT_EQ(nets, std::vector<std::string>(c.nets.begin(), c.nets.end()));
    EXPECT_EQ(t.Lines.String(), c.lineSum);
    EXPECT_EQ(t.Tax.String(), c.tax);
    EXPECT_EQ(t.Grand.String(), c.grand);
    EXPECT_EQ(t.Prepaid.String(), c.prepaidWant);
    EXPECT_EQ(t.Due.String(), c.due);
    // Guards the indexing below; a differing group count ends the whole test, so later cases don't
    // run.
    ASSERT_EQ(t.Groups.size(), c.groups.size());
    for (std::size_t i = 0; i < c.groups.size(); ++i) {
      EXPECT_EQ(t.Groups[i].Category, c.groups[i].category) << i;
      EXPECT_EQ(t.Groups[i].Rate.String(), c.groups[i].rate) << i;
      EXPECT_EQ(t.Groups[i].Basis.String(), c.groups[i].basis) << i;
      EXPECT_EQ(t.Groups[i].Tax.String(), c.groups[i].tax) << i;
      EXPECT_EQ(t.Groups[i].Reason, c.groups[i].reason) << i;
    }
  }
}

TEST(FormPaymentTerms, DiscountLineEndsWithALineFeed) {
  struct Case {
    const char* terms;
    int64_t days;
    const char* percent;
    const char* want;
  };
  // The discount line needs positive days and a positive, readable percentage; otherwise the
  // trimmed terms stand alone without a line feed. Blank terms add no empty line in front of it.
  // Terms that already end in a line feed are trimmed before one is added, so none is doubled. The
  // percentage takes the money form: "2,555" is written as 2.56.
  const Case cases[] = {
      {"Zahlbar in 30 Tagen.", 10, "2", "Zahlbar in 30 Tagen.\n#SKONTO#TAGE=10#PROZENT=2.00#\n"},
      {"", 10, "2", "#SKONTO#TAGE=10#PROZENT=2.00#\n"},
      {"  ", 14, "2,555", "#SKONTO#TAGE=14#PROZENT=2.56#\n"},
      {" Zahlbar sofort. ", 10, "0", "Zahlbar sofort."},
      {"Zahlbar sofort.", 10, "zwei", "Zahlbar sofort."},
      {"Zahlbar sofort.", 0, "2", "Zahlbar sofort."},
      {"Zahlbar sofort.", -3, "2", "Zahlbar sofort."},
      {"Zahlbar sofort.", 10, "-2", "Zahlbar sofort."},
      {"Zeile 1\nZeile 2\n", 7, "3", "Zeile 1\nZeile 2\n#SKONTO#TAGE=7#PROZENT=3.00#\n"},
  };
  for (const Case& c : cases) {
    Invoice inv;
    inv.Payment.Terms = c.terms;
    inv.Payment.SkontoDays = c.days;
    inv.Payment.SkontoPercent = c.percent;
    EXPECT_EQ(inv.PaymentTerms(), c.want) << c.terms << "/" << c.days << "/" << c.percent;
  }
}

TEST(FormBuyerRefAndCredit, EmptyReferenceIsNaAndOnlyExact381IsACredit) {
  Invoice inv;
  EXPECT_EQ(inv.BuyerRef(), "n/a");
  inv.BuyerReference = "  ";
  EXPECT_EQ(inv.BuyerRef(), "n/a");
  inv.BuyerReference = " 04011000-12345-67 ";
  EXPECT_EQ(inv.BuyerRef(), "04011000-12345-67");
  // Unlike the buyer reference above, the type code is not trimmed, so a stray blank makes it an
  // ordinary invoice.
  for (const auto& [code, credit] : std::vector<std::pair<const char*, bool>>{
           {"381", true}, {" 381", false}, {"381 ", false}, {"380", false}, {"", false}}) {
    inv.TypeCode = code;
    EXPECT_EQ(inv.IsCredit(), credit) << "'" << code << "'";
  }
}

// The stored JSON file mirrors these values, so a change here needs the same change there. Members
// left empty show that their keys are omitted.
Invoice goldenForm() {
  Invoice inv;
  inv.Syntax = "cii";
  inv.TypeCode = "380";
  inv.Number = "RE-2026-7";
  inv.IssueDate = "2026-03-01";
  inv.DeliveryDate = "2026-02-27";
  inv.Currency = "EUR";
  // The last byte is not valid UTF-8, which makes the writer put U+FFFD in its place.
  inv.Note = "Danke!\n\xff";
  inv.Seller = Party{"Muster GmbH", "Hauptstr. 1", "", "10115", "Berlin", "DE", "DE123456789", "", "", "", "rechnung@muster.de",
                     "Eva Muster", "030 123456", "eva@muster.de", ""};
  inv.Buyer.Name = "Kunde AG";
  inv.Buyer.Country = "DE";
  inv.Lines = {Line{"Beratung", "", "A-1", "2,5", "HUR", "120,00", "19"}};
  inv.TaxMode = "standard";
  inv.Payment.Means = "58";
  inv.Payment.IBAN = "DE89 3704 0044 0532 0130 00";
  inv.Payment.SkontoDays = 10;
  inv.Payment.SkontoPercent = "2";
  inv.Attachments = {Attachment{"a1b2c3d4e5f60718", "Aufmass.pdf", "application/pdf", "", 4, "%PDF"}};
  // This is 2^53 + 1, the first positive integer a double cannot hold, so a detour through
  // floating point would change the last digit.
  inv.BookID = 9007199254740993;
  return inv;
}

TEST(FormJSON, WritesKeysInOrderLeavesOutEmptyOnesAndNeverTheBytes) {
  std::string want = readFixture("form-record.json");
  while (!want.empty() && want.back() == '\n') want.pop_back();
  EXPECT_EQ(JSONText(goldenForm()), want);
}

TEST(FormJSON, ReadsBackWhatItWritesWithTheLargestBookIdExact) {
  Invoice inv = goldenForm();
  // The invalid byte is taken out because its replacement character would not read back as the
  // original.
  inv.Note = "Danke!";
  inv.BookID = INT64_MAX;
  auto back = ParseJSON(JSONText(inv));
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  // The attachment bytes are not part of the JSON, so they must be cleared before comparing; Size
  // is written and stays at 4.
  inv.Attachments[0].Data.clear();
  EXPECT_EQ(*back, inv);
}

TEST(FormJSON, WrongTypesFailNamingTheKeyAndTheRestIsStillRead) {
  // The expected messages below are the German ones, so the language is set before anything is
  // read.
  i18n::SetUI("de");
  struct Case {
    const char* json;
    const char* msg;
  };
  // Paths count array elements from 0, so "lines.1.quantity" is in the second line.
  // 9223372036854775808 is one above the int64_t maximum and is refused rather than wrapped. 1e999
  // is too large for a double and therefore fails as unparseable text, not as a wrong type; byte
  // 16 is its last digit. For the cut-off object, byte 12 lies just past its 11 characters.
  const Case cases[] = {
      {R"({"number": "R1", "payment": {"skontoDays": "10", "terms": "t"}})",
       "ungültiger Wert für \"payment.skontoDays\""},
      {R"({"number": "R1", "bookId": 1.5})", "ungültiger Wert für \"bookId\""},
      {R"({"number": "R1", "bookId": 9223372036854775808})", "ungültiger Wert für \"bookId\""},
      {R"({"number": "R1", "lines": [{"name": "a"}, {"quantity": 3}]})", "ungültiger Wert für \"lines.1.quantity\""},
      {R"({"number": "R1", "lines": {"name": "a"}})", "ungültiger Wert für \"lines\""},
      {R"({"number": "R1", "seller": "Muster"})", "ungültiger Wert für \"seller\""},
      {R"({"number": "R1", "attachments": [{"size": "12"}]})", "ungültiger Wert für \"attachments.0.size\""},
      {R"([1])", "kein JSON-Objekt"},
      {R"({"number": )", "kein gültiges JSON (Byte 12)"},
      {R"({"bookId": 1e999})", "kein gültiges JSON (Byte 16)"},
  };
  for (const Case& c : cases) {
    auto r = ParseJSON(c.json);
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error().Message(), c.msg) << c.json;
  }
  // The members around a wrong one are read all the same.
  Invoice inv;
  inv.Currency = "CHF";
  // Two members are wrong here. skontoDays comes first in the text, yet the lines are reported,
  // because Lines precedes Payment in the record.
  auto err = ReadJSON(nlohmann::ordered_json::parse(
                          R"({"number": "R1", "payment": {"skontoDays": "10", "terms": "t"}, "lines": [{"name": "a"}, 7],
                              "note": null})"),
                      inv);
  ASSERT_TRUE(err.has_value());
  // The first wrong member in the record's order is named.
  EXPECT_EQ(err->Message(), "ungültiger Wert für \"lines.1\"");
  EXPECT_EQ(inv.Number, "R1");
  EXPECT_EQ(inv.Payment.Terms, "t");
  // The refused text "10" leaves the default in place.
  EXPECT_EQ(inv.Payment.SkontoDays, 0);
  // The element 7 is dropped without leaving an empty line behind.
  ASSERT_EQ(inv.Lines.size(), 1u);
  EXPECT_EQ(inv.Lines[0].Name, "a");
  // The currency is absent from the JSON, so the value set beforehand survives.
  EXPECT_EQ(inv.Currency, "CHF");
}

TEST(FormJSON, PartyAndPaymentDecodeOverDefaults) {
  Party seller;
  seller.Country = "DE";
  // No error means an empty optional, hence EXPECT_FALSE. The last argument is the prefix for
  // paths in messages, as "payment.iban" shows below.
  EXPECT_FALSE(ReadJSON(nlohmann::ordered_json::parse(R"({"name": "Muster GmbH"})"), seller, "seller"));
  EXPECT_EQ(seller.Name, "Muster GmbH");
  EXPECT_EQ(seller.Country, "DE");
  Payment pay;
  pay.Means = "58";
  auto err = ReadJSON(nlohmann::ordered_json::parse(R"({"iban": 5, "bic": "COBADEFFXXX"})"), pay, "payment");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(), "ungültiger Wert für \"payment.iban\"");
  EXPECT_EQ(pay.Means, "58");
  EXPECT_EQ(pay.BIC, "COBADEFFXXX");
}

}  // namespace
}  // namespace blv::xrgen
