/*
 * Writes small sheets with WriteCSV into memory and compares the complete output bytes, so the
 * byte order mark, separators, quoting and CR LF line ends are checked together. German output is
 * expected by default; a test that wants the English form builds a UILang object first and then
 * writes the same sheet again or its own. The last tests swap the memory stream for ones that fail
 * at a chosen point and check that the error comes back as the result.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sheet/readback.h"
#include "sheet/sheet.h"

namespace blv::sheet {
namespace {

using testing::UILang;

// The expectation does not stop the test, so after a failed write the bytes that got through are
// still returned and compared.
std::string csv(const Sheet& s) {
  std::ostringstream out;
  auto r = WriteCSV(out, s);
  EXPECT_TRUE(r) << r.error().Message();
  return out.str();
}

// The second row has an empty date and an empty amount, which must come out as empty fields and
// not as a zero.
Sheet sample() {
  Sheet s;
  s.Name = "Rechnungsbuch";
  s.Header = {"Nummer", "Datum", "Betrag", "Menge", "Notiz"};
  s.Rows = {
      {Text("R-1"), Date("2025-03-05"), Money("1.234,50", 123450), Num("2.5"), Text("")},
      {Text("R-2"), Date(""), Money("", 0), Int(-3), Text("ok")},
  };
  return s;
}

TEST(WriteCSV, GermanUsesSemicolonsAndGermanForms) {
  EXPECT_EQ(csv(sample()),
            "\xEF\xBB\xBF"
            "Nummer;Datum;Betrag;Menge;Notiz\r\n"
            "R-1;05.03.2025;1.234,50;2,5;\r\n"
            "R-2;;;-3;ok\r\n");
}

// The amount is built from the second argument here: 123450 gives 1234.50, and the grouped text
// "1.234,50" is not used.
TEST(WriteCSV, EnglishUsesCommasAndMachineForms) {
  UILang en("en");
  EXPECT_EQ(csv(sample()),
            "\xEF\xBB\xBF"
            "Nummer,Datum,Betrag,Menge,Notiz\r\n"
            "R-1,2025-03-05,1234.50,2.5,\r\n"
            "R-2,,,-3,ok\r\n");
}

struct QuoteCase {
  const char* name;
  std::string field;
  std::string de;  // the field as written in a German CSV
  std::string en;
};

class Quoting : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(Quoting, FollowsTheSeparator) {
  const auto& c = GetParam();
  Sheet s;
  s.Rows = {{Text(c.field), Text("x")}};
  // The sheet has no header, and an empty record is still a record: the mark is followed by a bare
  // CR LF.
  std::string body = "\xEF\xBB\xBF\r\n";
  EXPECT_EQ(csv(s), body + c.de + ";x\r\n");
  UILang en("en");
  EXPECT_EQ(csv(s), body + c.en + ",x\r\n");
}

// The apostrophe goes in front of a formula before the quoting check. In the tab case the field
// then starts with the apostrophe, not with white space, so it needs no quotes.
INSTANTIATE_TEST_SUITE_P(
    Fields, Quoting,
    ::testing::Values(QuoteCase{"Semicolon", "a;b", "\"a;b\"", "a;b"},
                      QuoteCase{"Comma", "a,b", "a,b", "\"a,b\""},
                      QuoteCase{"Quote", "say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
                      QuoteCase{"LeadingBlank", " a", "\" a\"", "\" a\""},
                      QuoteCase{"LeadingNoBreakSpace", "\xC2\xA0" "a", "\"\xC2\xA0" "a\"", "\"\xC2\xA0" "a\""},
                      QuoteCase{"TrailingBlank", "a ", "a ", "a "},
                      QuoteCase{"LineBreakBecomesCRLF", "one\ntwo", "\"one\r\ntwo\"", "\"one\r\ntwo\""},
                      QuoteCase{"CRLFStaysOneBreak", "one\r\ntwo", "\"one\r\ntwo\"", "\"one\r\ntwo\""},
                      QuoteCase{"BackslashPoint", "\\.", "\"\\.\"", "\"\\.\""},
                      QuoteCase{"FormulaGetsApostrophe", "=1+2", "'=1+2", "'=1+2"},
                      QuoteCase{"TabFormulaApostropheThenNoQuotes", "\t=1", "'\t=1", "'\t=1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Headers go to the record writer unchanged, so "=Kopf" gets no apostrophe, and neither do
// negative numbers.
TEST(WriteCSV, HeaderTextsAndNumbersStayAsTheyAre) {
  Sheet s;
  s.Header = {"=Kopf", "-Betrag"};
  s.Rows = {{Money("-1.234,50", -123450), Num("-2.5")}};
  EXPECT_EQ(csv(s), "\xEF\xBB\xBF=Kopf;-Betrag\r\n-1.234,50;-2,5\r\n");
  UILang en("en");
  EXPECT_EQ(csv(s), "\xEF\xBB\xBF=Kopf,-Betrag\r\n-1234.50,-2.5\r\n");
}

// Rows are neither padded nor cut to the header's three columns; a row without cells is a bare CR
// LF.
TEST(WriteCSV, RowsOfAnyLengthAreWrittenAsTheyAre) {
  Sheet s;
  s.Header = {"a", "b", "c"};
  s.Rows = {{Text("1")}, {}, {Text("1"), Text("2"), Text("3"), Text("4")}};
  EXPECT_EQ(csv(s), "\xEF\xBB\xBF" "a;b;c\r\n1\r\n\r\n1;2;3;4\r\n");
}

// A stream buffer that accepts limit bytes and then fails.
class FailingBuf : public std::streambuf {
 public:
  explicit FailingBuf(std::size_t limit) : limit_(limit) {}
  std::string got;

 protected:
  // Returning less than n makes the ostream set badbit. With a limit of 10 and 3 bytes already
  // taken, the next write stores 7 bytes and fails. The stored size never passes the limit, so the
  // subtraction cannot wrap.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::size_t room = limit_ - got.size();
    std::size_t take = std::min<std::size_t>(room, static_cast<std::size_t>(n));
    got.append(s, take);
    return static_cast<std::streamsize>(take);
  }
  int_type overflow(int_type c) override {
    if (got.size() >= limit_ || traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
    got += traits_type::to_char_type(c);
    return c;
  }

 private:
  std::size_t limit_;
};

// WriteCSV flushes the mark by itself and returns on failure before it builds a record.
TEST(WriteCSV, FailingByteOrderMarkWritesNothingMore) {
  FailingBuf buf(0);
  std::ostream out(&buf);
  EXPECT_FALSE(WriteCSV(out, sample()));
  EXPECT_EQ(buf.got, "");
}

TEST(WriteCSV, FailingStreamReportsTheError) {
  FailingBuf buf(10);
  std::ostream out(&buf);
  EXPECT_FALSE(WriteCSV(out, sample()));
  // 3 bytes of the mark plus the first 7 of the records, which arrive as one block at the final
  // flush.
  EXPECT_EQ(buf.got.size(), 10u);
}

// Opening the device works and writing to it fails, so errno carries ENOSPC and the result must
// hold that code instead of the general stream error.
TEST(WriteCSV, FullDiskReportsTheSystemError) {
  std::ofstream out("/dev/full", std::ios::binary);
  if (!out) GTEST_SKIP() << "/dev/full is not available";
  auto r = WriteCSV(out, sample());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code(), std::error_code(ENOSPC, std::generic_category())) << r.error().Message();
}

}  // namespace
}  // namespace blv::sheet
