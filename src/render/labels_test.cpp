/*
 * Checks the labels and formatters mostly from tables that give one input and its expected German
 * and English text, so that both languages are held against the same value. Edge cases sit beside
 * the ordinary ones: unset decimals and dates, impossible dates, number limits and the byte counts
 * where a unit changes. Expected English words come from the real translation catalogue, so a
 * changed translation there shows up here as well.
 */
#include "render/labels.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace blv::render {
namespace {

const i18n::Lang& DE() { return i18n::Get("de"); }
const i18n::Lang& EN() { return i18n::Get("en"); }

model::Dec D(std::string_view s) { return model::MustDec(s); }

model::Date Day(int y, unsigned m, unsigned d) {
  return model::Date::FromYMD(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
}

TEST(Labels, AreTranslatedIntoTheDocumentLanguage) {
  labels de = newLabels(DE());
  EXPECT_EQ(de.Pos, "Pos.");
  EXPECT_EQ(de.Unit, "Einheit");
  EXPECT_EQ(de.GiroCaption, "GiroCode – mit der Banking-App scannen");
  // The placeholders have to come out unfilled; replacing them with numbers is left to the page.
  EXPECT_EQ(de.CarryFrom, "Übertrag von Seite {0}");
  EXPECT_EQ(de.PageOf, "Seite {0} von {1}");
  EXPECT_EQ(de.Locale, "de-DE");

  labels en = newLabels(EN());
  // Every English label is listed, because a text missing from the catalogue would come back in
  // German without any error.
  const std::pair<std::string, std::string> cases[] = {
      {en.Pos, "Line"},
      {en.ItemID, "Item no."},
      {en.Name, "Description"},
      {en.Qty, "Qty"},
      {en.Unit, "Unit"},
      {en.Price, "Unit price"},
      {en.Tax, "VAT"},
      {en.Total, "Total"},
      {en.Optional, "(optional)"},
      {en.Attachment, "Attachment"},
      {en.TaxRate, "VAT rate"},
      {en.TaxCategory, "Category"},
      {en.TaxBase, "Taxable amount"},
      {en.TaxAmount, "VAT amount"},
      {en.Payment, "Payment"},
      {en.GiroCaption, "GiroCode (EPC QR code) – scan with your banking app"},
      {en.Delivery, "Delivery"},
      {en.Attachments, "Attachments"},
      {en.Extras, "Further details from the file"},
      {en.Carry, "Carried forward"},
      {en.CarryFrom, "Carried forward from page {0}"},
      {en.PageOf, "Page {0} of {1}"},
      {en.Locale, "en-GB"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(LocLabel, TranslatesLabelsAndKeepsThePartyRole) {
  EXPECT_EQ(locLabel(EN(), "Beteiligte Partei (Spediteur)"), "Involved party (Spediteur)");
  // The role itself contains "%s". If it were ever used as part of the format, the output would
  // change or the formatting would fail.
  EXPECT_EQ(locLabel(EN(), "Beteiligte Partei (50 %s)"), "Involved party (50 %s)");
  EXPECT_EQ(locLabel(DE(), "Beteiligte Partei (Spediteur)"), "Beteiligte Partei (Spediteur)");
  EXPECT_EQ(locLabel(EN(), "Zahlung"), "Payment");
  // A text unknown to the catalogue is returned as it is. The next line lacks the parentheses, so
  // it misses the party pattern and ends the same way.
  EXPECT_EQ(locLabel(EN(), "Kein Katalogtext"), "Kein Katalogtext");
  EXPECT_EQ(locLabel(EN(), "Beteiligte Partei Spediteur"), "Beteiligte Partei Spediteur");
}

// The input doubles as the expected German result, since locValue must not alter anything for
// German.
struct LocValueCase {
  std::string in;
  std::string en;
};

class LocValueTest : public testing::TestWithParam<LocValueCase> {};

TEST_P(LocValueTest, TranslatesKnownGermanForms) {
  const auto& c = GetParam();
  EXPECT_EQ(locValue(EN(), c.in), c.en);
  EXPECT_EQ(locValue(DE(), c.in), c.in);
}

// Near misses matter as much as hits. "31.02.2026" has the right shape but is no real day, so it
// stays while the words around it are still translated: "LS-1 of 31.02.2026". "Zahlbar innerhalb
// von 30 Tagen netto" lacks its full stop, "1714,80 CHF" its thousands point and "1.714,8 CHF" a
// second decimal, so none of them matches. In "x01.02.2026" the letter touching the first digit
// leaves no word boundary. "Steuer 1.714,80 CHF" stays because an amount has to be the whole text.
INSTANTIATE_TEST_SUITE_P(
    Values, LocValueTest,
    testing::Values(LocValueCase{"LS-4711 vom 05.02.2026", "LS-4711 of 5 Feb 2026"},
                    LocValueCase{"Lieferung am 03.03.2026", "Lieferung on 3 Mar 2026"},
                    LocValueCase{"LS-1 vom 31.02.2026", "LS-1 of 31.02.2026"},
                    LocValueCase{"Zahlbar innerhalb von 30 Tagen netto.", "Payable within 30 days net."},
                    LocValueCase{"Zahlbar innerhalb von 30 Tagen netto", "Zahlbar innerhalb von 30 Tagen netto"},
                    LocValueCase{"Zahlbar bis 15.03.2026.", "Payable by 15 Mar 2026."},
                    LocValueCase{"Zahlbar bis 30.02.2026.", "Payable by 30.02.2026."},
                    LocValueCase{"Charge 7, MHD 01.06.2027", "Charge 7, best before 1 Jun 2027"},
                    LocValueCase{"A, MHD 01.06.2027, MHD 02.06.2027", "A, best before 1 Jun 2027, best before 2 Jun 2027"},
                    LocValueCase{"Stand 01.02.2026 und 29.02.2028", "Stand 1 Feb 2026 und 29 Feb 2028"},
                    LocValueCase{"31.02.2026", "31.02.2026"},
                    LocValueCase{"x01.02.2026 und 01.02.20261", "x01.02.2026 und 01.02.20261"},
                    LocValueCase{"01.02.2026", "1 Feb 2026"},
                    LocValueCase{"1.714,80 CHF", "1,714.80 CHF"},
                    LocValueCase{"12.345.678,90 USD", "12,345,678.90 USD"},
                    LocValueCase{"−183,12 CHF", "−183.12 CHF"},
                    LocValueCase{"0,05 EUR", "0.05 EUR"},
                    LocValueCase{"1714,80 CHF", "1714,80 CHF"},
                    LocValueCase{"1.714,8 CHF", "1.714,8 CHF"},
                    LocValueCase{"1.714,80 chf", "1.714,80 chf"},
                    LocValueCase{"Steuer 1.714,80 CHF", "Steuer 1.714,80 CHF"},
                    LocValueCase{"1,714.80 CHF", "1,714.80 CHF"},
                    LocValueCase{"ohne Datum", "ohne Datum"},
                    LocValueCase{"", ""}));

TEST(LocValue, MegabyteValuesNeitherCrashNorStall) {
  // A megabyte of text in the shapes the patterns look for: no crash, no stall.
  std::string dates;
  while (dates.size() < (1u << 20)) dates += "01.02.2026 ";
  // Some 95,000 dates, each replaced singly by the last step of locValue.
  const std::string out = locValue(EN(), dates);
  // Each result with its blank is 11 bytes long, so 22 bytes cover the first two.
  EXPECT_EQ(out.substr(0, 22), "1 Feb 2026 1 Feb 2026 ");

  std::string ofOn(1u << 20, 'x');
  // Puts " vom" at every seventh byte, always followed by "x" or the end of the text. The "vom"
  // pattern thus finds very many possible starts but no date to finish on; RE2 matches in linear
  // time, where a backtracking engine could stall. The last position, 1048572, leaves exactly four
  // bytes, so the length does not change.
  for (std::size_t i = 0; i < ofOn.size(); i += 7) ofOn.replace(i, 4, " vom");
  EXPECT_EQ(locValue(EN(), ofOn), ofOn);

  std::string mhd;
  while (mhd.size() < (1u << 20)) mhd += ", MHD 01.06.2027";
  // One replacement is 24 bytes long; the three bytes after it show that the directly adjoining
  // second match was found too.
  EXPECT_EQ(locValue(EN(), mhd).substr(0, 27), ", best before 1 Jun 2027, b");

  // A number of a million digits fits no integer type; it passes because the day count is carried
  // as text.
  const std::string terms = "Zahlbar innerhalb von " + std::string(1u << 20, '9') + " Tagen netto.";
  EXPECT_TRUE(locValue(EN(), terms).starts_with("Payable within 999"));
}

TEST(Num, FormatsDecimalsInTheLanguage) {
  struct Case {
    std::string value;
    int32_t places;
    std::string de, en;
  };
  // Places of -1 drop trailing zeros, so 7.50 gives "7,5" and 1000.000 gives "1.000", where the
  // point groups thousands. Negative numbers carry the minus sign U+2212, not a hyphen. 0.005 with
  // two places is an exact half and rounds up to 0,01.
  const Case cases[] = {
      {"1234.5", 2, "1.234,50", "1,234.50"},
      {"-1234.5", 2, "\u22121.234,50", "\u22121,234.50"},
      {"1234567.891", 2, "1.234.567,89", "1,234,567.89"},
      {"7.50", -1, "7,5", "7.5"},
      {"1000.000", -1, "1.000", "1,000"},
      {"0.005", 2, "0,01", "0.01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(num(DE(), D(c.value), c.places), c.de) << c.value;
    EXPECT_EQ(num(EN(), D(c.value), c.places), c.en) << c.value;
  }
  EXPECT_EQ(num(EN(), model::Dec(), 2), "");
}

TEST(Money, HasTwoPlacesAndAnOptionalCurrency) {
  EXPECT_EQ(money(DE(), D("12.5")), "12,50");
  EXPECT_EQ(moneyCur(DE(), D("1234.5"), "EUR"), "1.234,50 EUR");
  EXPECT_EQ(moneyCur(EN(), D("1234.5"), "EUR"), "1,234.50 EUR");
  EXPECT_EQ(moneyCur(DE(), D("12.5"), ""), "12,50");
  // An unset amount must not leave a lone currency code behind.
  EXPECT_EQ(moneyCur(DE(), model::Dec(), "EUR"), "");
  EXPECT_EQ(money(DE(), model::Dec()), "");
}

TEST(Cents, RoundsHalfAwayFromZeroAndSaturates) {
  // -0.005 is exactly minus half a cent and rounds away from zero to -1. 92233720368547758.07 is
  // the int64 maximum in cents, so it still fits; .08 is one cent too many and is held at the
  // maximum, while the same figure with a minus sign is exactly the minimum. The last two values
  // lie far outside both limits.
  const std::pair<model::Dec, int64_t> cases[] = {
      {D("12.345"), 1235},
      {D("-0.005"), -1},
      {D("0.004"), 0},
      {D("19.99"), 1999},
      {D("7"), 700},
      {model::Dec(), 0},
      {D("92233720368547758.07"), std::numeric_limits<int64_t>::max()},
      {D("92233720368547758.08"), std::numeric_limits<int64_t>::max()},
      {D("-92233720368547758.08"), std::numeric_limits<int64_t>::min()},
      {D("1000000000000000000000000000000"), std::numeric_limits<int64_t>::max()},
      {D("-1000000000000000000000000000000"), std::numeric_limits<int64_t>::min()},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(cents(d), want) << d.String();
}

TEST(Pct, DropsTrailingZeros) {
  EXPECT_EQ(pct(DE(), D("19.00")), "19 %");
  EXPECT_EQ(pct(EN(), D("19.00")), "19%");
  EXPECT_EQ(pct(DE(), D("7.50")), "7,5 %");
  EXPECT_EQ(pct(EN(), D("7.50")), "7.5%");
  // Zero is a set value and is shown; only an unset decimal gives an empty text.
  EXPECT_EQ(pct(DE(), D("0")), "0 %");
  EXPECT_EQ(pct(EN(), model::Dec()), "");
}

TEST(DateAndPeriod, UseTheLanguageForm) {
  const model::Date start = Day(2026, 3, 3), end = Day(2026, 3, 31);
  EXPECT_EQ(date(DE(), start), "03.03.2026");
  EXPECT_EQ(date(EN(), start), "3 Mar 2026");
  // Month 13 cannot be read, so the date stays unset but keeps its text, which date() then shows
  // unchanged.
  const model::Date unreadable = model::ParseDate("2026-13-45").first;
  ASSERT_FALSE(unreadable.IsSet());
  EXPECT_EQ(date(EN(), unreadable), "2026-13-45");

  EXPECT_EQ(period(DE(), start, end), "03.03.2026 – 31.03.2026");
  EXPECT_EQ(period(EN(), start, end), "3 Mar 2026 – 31 Mar 2026");
  // An unset date on one side selects the open form with "ab" or "bis" instead of a dash with
  // nothing beside it.
  EXPECT_EQ(period(DE(), start, model::Date()), "ab 03.03.2026");
  EXPECT_EQ(period(EN(), start, model::Date()), "from 3 Mar 2026");
  EXPECT_EQ(period(DE(), model::Date(), end), "bis 31.03.2026");
  EXPECT_EQ(period(EN(), model::Date(), end), "until 31 Mar 2026");
}

TEST(FormatIBAN, GroupsByFour) {
  // Blanks in the wrong place are removed before grouping, so the second input gives the same
  // result as the first. The fourth has 14 characters without its blanks and comes back ungrouped;
  // the fifth has 15, the smallest length that is grouped, and ends in a group of three.
  const std::pair<std::string, std::string> cases[] = {
      {"AT611904300234573201", "AT61 1904 3002 3457 3201"},
      {"AT6 1190430023 4573201", "AT61 1904 3002 3457 3201"},
      {"DE89370400440532013000", "DE89 3704 0044 0532 0130 00"},
      {"AT61 1904 3002 34", "AT611904300234"},
      {"AT6119043002345", "AT61 1904 3002 345"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(formatIBAN(in), want) << in;
}

TEST(Size, ChoosesBytesKilobytesOrMegabytes) {
  struct Case {
    int64_t n;
    std::string de, en;
  };
  // The values sit on both sides of each unit change: 1023 and 1024, 1048575 and 1048576.
  // Kilobytes are cut off, not rounded, so 17 KB plus 1023 bytes stays 17 KB. Megabytes get no
  // thousands separator. The int64_t factor in the last row is needed because 3000 * 1048576
  // exceeds a 32-bit int.
  const Case cases[] = {
      {0, "0 Byte", "0 bytes"},
      {1023, "1023 Byte", "1023 bytes"},
      {1024, "1 KB", "1 KB"},
      {17 * 1024 + 1023, "17 KB", "17 KB"},
      {1048575, "1023 KB", "1023 KB"},
      {1048576, "1,0 MB", "1.0 MB"},
      {2621440, "2,5 MB", "2.5 MB"},
      {1153434, "1,1 MB", "1.1 MB"},
      {int64_t{3000} * 1048576, "3000,0 MB", "3000.0 MB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(size(DE(), c.n), c.de) << c.n;
    EXPECT_EQ(size(EN(), c.n), c.en) << c.n;
  }
}

TEST(NonEmpty, TrimsAndDropsBlankEntries) {
  EXPECT_EQ(nonEmpty({" a ", "", " \t\n", "b", "\u00a0c\u3000"}), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(nonEmpty({}).empty());
  EXPECT_EQ(firstNonEmpty({"", " \u00a0", " x ", "y"}), " x ");
  EXPECT_EQ(firstNonEmpty({"", "  "}), "");
  EXPECT_EQ(firstNonEmpty({}), "");
}

TEST(AttName, TakesTheFirstOfNameIdDescriptionAndKey) {
  model::Attachment a;
  // The fields are filled from the lowest rank to the highest, so each new one has to displace the
  // name found before.
  a.Key = "A1";
  EXPECT_EQ(attName(a), "A1");
  a.Description = "Stundenzettel";
  EXPECT_EQ(attName(a), "Stundenzettel");
  // A blank id is passed over, not shown as an empty name.
  a.ID = " ";
  EXPECT_EQ(attName(a), "Stundenzettel");
  a.ID = "ANL-7";
  EXPECT_EQ(attName(a), "ANL-7");
  a.Filename = "zettel.pdf";
  EXPECT_EQ(attName(a), "zettel.pdf");
}

// The name field also becomes part of the test's name; data without a value stands for an
// attachment that has no content.
struct MimeCase {
  std::string name;
  std::string declared;
  std::string filename;
  std::optional<std::string> data;
  std::string want;
};

class MimeOfTest : public testing::TestWithParam<MimeCase> {};

TEST_P(MimeOfTest, FindsTheMediaType) {
  const auto& c = GetParam();
  model::Attachment a;
  a.MimeType = c.declared;
  a.Filename = c.filename;
  a.Data = c.data;
  EXPECT_EQ(MimeOf(a), c.want);
}

// The JPEG bytes are given with their length because a string built from the literal alone would
// stop at the zero byte. Four bytes of "%PDF" are not recognised, as guessMime wants more than
// four. "a.bin" has an extension that is not in the table, so the search goes on to the bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, MimeOfTest,
    testing::Values(
        MimeCase{"declared", "Application/PDF", "x.png", std::nullopt, "Application/PDF"},
        MimeCase{"url by extension", "url", "LIEFERSCHEIN.PDF", std::nullopt, "application/pdf"},
        MimeCase{"nothing known", "", "", std::string("hello world"), "application/octet-stream"},
        MimeCase{"four bytes are not enough", "", "", std::string("%PDF"), "application/octet-stream"},
        MimeCase{"pdf bytes", "", "", std::string("%PDF-1.7"), "application/pdf"},
        MimeCase{"jpeg bytes", "", "", std::string("\xFF\xD8\xFF\xE0\x00", 5), "image/jpeg"},
        MimeCase{"png bytes", "", "", std::string("\x89PNG\r\n"), "image/png"},
        MimeCase{"csv", "", "a.csv", std::nullopt, "text/csv"},
        MimeCase{"gif", "", "a.Gif", std::nullopt, "image/gif"},
        MimeCase{"jpg", "", "a.jpg", std::nullopt, "image/jpeg"},
        MimeCase{"jpeg", "", "a.JPEG", std::nullopt, "image/jpeg"},
        MimeCase{"txt", "", "a.txt", std::nullopt, "text/plain"},
        MimeCase{"xml", "", "dir/a.xml", std::nullopt, "application/xml"},
        MimeCase{"png", "", "a.png", std::nullopt, "image/png"},
        MimeCase{"unknown extension falls back to bytes", "", "a.bin", std::string("%PDF-1.4"), "application/pdf"},
        MimeCase{"dot before the last slash", "", "ordner.pdf/datei", std::nullopt, "application/octet-stream"},
        MimeCase{"dot after the last slash", "", "ordner.v2/datei.png", std::nullopt, "image/png"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in parameter names, so blanks are
      // replaced. The names must still differ from one another afterwards.
      std::string n = info.param.name;
      for (char& c : n) {
        // std::isalnum is undefined for negative values, which a plain char may hold; hence the
        // cast.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return n;
    });

TEST(PreviewKind, NamesImagesAndPDFs) {
  // Letter case is ignored, but other image types such as SVG and TIFF, and a type with
  // parameters, give no preview.
  const std::pair<std::string, std::string> cases[] = {
      {"IMAGE/PNG", "image"},   {"image/png", "image"},   {"image/jpeg", "image"},     {"image/gif", "image"},
      {"image/bmp", "image"},   {"image/webp", "image"},  {"Application/PDF", "pdf"},  {"image/svg+xml", ""},
      {"image/tiff", ""},       {"image/png; q=1", ""},   {"", ""},
  };
  for (const auto& [mime, want] : cases) EXPECT_EQ(PreviewKind(mime), want) << mime;
}

}  // namespace
}  // namespace blv::render
