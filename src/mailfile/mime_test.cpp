/*
 * Checks the mail parsers and decoders against literal inputs, mostly in tables whose rows pair an
 * input with its expected result. A loop runs each table, usually printing the input when a row
 * fails. Two helpers turn part lists and decoded bodies into plain strings, so that rows can be
 * compared directly. ASSERT guards a result before it is dereferenced and ends the test at once;
 * EXPECT lets the remaining rows run.
 */
#include "mailfile/mime.h"

#include <gtest/gtest.h>

#include <random>

#include "base/base64.h"

namespace blv::mailfile::internal {
namespace {

// Only the line break of the fold goes, so both blanks before "für" survive in the value. The body
// has an empty line of its own, which shows that just the first one splits.
TEST(ReadEntityTest, UnfoldsFieldsAndSplitsOffTheBody) {
  auto e = ReadEntity("Subject: Rechnung\r\n  f\xC3\xBCr M\xC3\xA4rz\r\nFrom : a@b.de\r\nX-Empty:\r\n\r\nBody\r\n\r\nmore");
  ASSERT_TRUE(e.has_value());
  // Must hold before the fixed indexes 0 to 2 are used below.
  ASSERT_EQ(e->Header.size(), 3u);
  EXPECT_EQ(e->Header[0].Value, "Rechnung  f\xC3\xBCr M\xC3\xA4rz");
  EXPECT_EQ(e->Header[1].Name, "From");  // blanks before the colon are allowed
  EXPECT_EQ(e->Header[2].Value, "");
  EXPECT_EQ(e->Body, "Body\r\n\r\nmore");
  EXPECT_EQ(FieldValue(e->Header, "SUBJECT"), "Rechnung  f\xC3\xBCr M\xC3\xA4rz");
  // An absent field reads the same as the empty X-Empty; only the Header list tells them apart.
  EXPECT_EQ(FieldValue(e->Header, "Date"), "");
}

// The tab of the folded line stays, giving "2\tx". The second input opens with an empty line, so
// its header has no fields and the rest is body.
TEST(ReadEntityTest, AcceptsLineFeedsAndAHeaderWithoutBody) {
  auto e = ReadEntity("A: 1\nB: 2\n\tx\n");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(FieldValue(e->Header, "b"), "2\tx");
  EXPECT_EQ(e->Body, "");
  auto lone = ReadEntity("\r\nonly body");
  ASSERT_TRUE(lone.has_value());
  EXPECT_TRUE(lone->Header.empty());
  EXPECT_EQ(lone->Body, "only body");
}

// The names differ in case yet count as the same field, so this covers both the order and the
// comparison of names.
TEST(ReadEntityTest, FirstValueOfARepeatedFieldCounts) {
  auto e = ReadEntity("Subject: one\r\nsubject: two\r\n\r\n");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(FieldValue(e->Header, "Subject"), "one");
}

// Line numbers start at 1 and name the line that failed, hence 2 for the missing colon after a
// good Subject. The PDF row shows that a file which is no mail fails on its first line, as that
// line has no colon.
TEST(ReadEntityTest, RejectsLinesThatAreNoFields) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {" folded first\r\n\r\n", "Kopfzeile 1 ist ungültig"},
      {"Subject: x\r\nno colon here\r\n\r\n", "Kopfzeile 2 ist ungültig"},
      {"Bad Name: x\r\n\r\n", "Kopfzeile 1 ist ungültig"},
      {": no name\r\n\r\n", "Kopfzeile 1 ist ungültig"},
      {"%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", "Kopfzeile 1 ist ungültig"},
  };
  for (const auto& c : cases) {
    auto e = ReadEntity(c.text);
    ASSERT_FALSE(e.has_value()) << c.text;
    EXPECT_EQ(e.error().Message(), c.message) << c.text;
  }
}

TEST(DecodeWordsTest, DecodesTheThreeCharsetsAndLeavesOthersAsRead) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Rechnung 4711", "Rechnung 4711"},
      {"=?UTF-8?B?UmVjaG51bmcgZsO8ciBNw6Ryeg==?=", "Rechnung f\xC3\xBCr M\xC3\xA4rz"},
      {"=?iso-8859-1?Q?Gr=FC=DFe_aus_K=F6ln?=", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln"},
      {"=?us-ascii?q?plain?=", "plain"},
      {"=?us-ascii?q?a=FFb?=", "a\xEF\xBF\xBD" "b"},  // not ASCII: replacement character
      {"=?utf-8?q?=FF?=", "\xEF\xBF\xBD"},              // not UTF-8: replacement character
      {"=?UTF-8*de?Q?Hallo?=", "Hallo"},                 // RFC 2231 language suffix
      {"Re: =?utf-8?q?Rechnung?= Nr. 5", "Re: Rechnung Nr. 5"},
      {"=?utf-8?q?a?= =?utf-8?q?b?=\t =?utf-8?b?Yw==?=", "abc"},  // space between words dropped
      {"=?utf-8?q?a?= x =?utf-8?q?b?=", "a x b"},
      {"=?utf-8?q?a?==?utf-8?q?b?=", "ab"},
      {"=?utf-8?b?abc?= =?utf-8?q?ok?=", "=?utf-8?b?abc?= ok"},  // broken Base64 stays as written
      {"=?utf-8?q?=ZZ?= rest", "=?utf-8?q?=ZZ?= rest"},
      {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},  // unknown encoding: no encoded word
      {"=?utf-8?q?" "?=", "=?utf-8?q?" "?="},
      {"a =? b ?= c", "a =? b ?= c"},
      {"=?windows-1252?q?Gr=FC=DFe?=", "=?windows-1252?q?Gr=FC=DFe?="},
      {"=?utf-8?q?Gr=C3=BC=C3=9Fe?= =?windows-1252?q?Gr=FC=DFe?=",
       "=?utf-8?q?Gr=C3=BC=C3=9Fe?= =?windows-1252?q?Gr=FC=DFe?="},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeWords(c.in), c.out) << c.in;
}

// The rows without a result each break one rule: no zone, a zone of two digits, 60 offset minutes,
// hour 24, an unknown weekday or month name, text after the zone, an open comment. Both +0000 and
// -0000 come out as Z. In "+0100 (CET)" the comment turns into a blank, which is skipped at the
// end.
TEST(FormatDateTest, WritesRFC3339InTheMailsOwnOffset) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Tue, 5 Mar 2024 14:07:09 +0100", "2024-03-05T14:07:09+01:00"},
      {"5 Mar 2024 14:07:09 +0000", "2024-03-05T14:07:09Z"},
      {"Tue, 05 Mar 2024 14:07:09 -0000", "2024-03-05T14:07:09Z"},
      {"tue,05 MAR 2024 14:07 -0530", "2024-03-05T14:07:00-05:30"},
      {"Tue, 5 Mar 2024 14:07:09 +0100 (CET)", "2024-03-05T14:07:09+01:00"},
      {"Tue, 5 Mar 24 14:07:09 GMT", "2024-03-05T14:07:09Z"},
      {"Fri, 31 Dec 99 23:59:59 EST", "1999-12-31T23:59:59-05:00"},
      {"Sun, 1 Jan 100 00:00:00 PDT", "2000-01-01T00:00:00-07:00"},
      {"31 Dec 2016 23:59:60 +0000", "2016-12-31T23:59:60Z"},
      {"  29 Feb 2024  08 : 15 : 00   +1400  ", "2024-02-29T08:15:00+14:00"},
      {"29 Feb 2024 08:15:00 +2400", ""},  // no RFC 3339 offset
      {"29 Feb 2024 08 : 15 : 00 +0930", "2024-02-29T08:15:00+09:30"},
      {"", ""},
      {"gestern", ""},
      {"29 Feb 2023 10:00:00 +0000", ""},
      {"5 Mar 2024 24:00:00 +0000", ""},
      {"5 Mar 2024 14:07:09", ""},
      {"5 Mar 2024 14:07:09 +01", ""},
      {"5 Mar 2024 14:07:09 +0160", ""},
      {"Xyz, 5 Mar 2024 14:07:09 +0000", ""},
      {"5 Mrz 2024 14:07:09 +0100", ""},
      {"2024-03-05T14:07:09Z", ""},
      {"5 Mar 2024 14:07:09 +0100 trailing", ""},
      {"5 Mar 2024 14:07:09 +0100 (unclosed", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDate(c.in), c.out) << c.in;
}

// Disposition values such as "attachment" go through the same parser, as the part after the slash
// is optional. Numbered pieces are joined by number, not by position, and stop at the first gap:
// with *0 and *2 only "a" remains, and with *1 alone there is no value. An extended value in
// iso-8859-1 is refused, so the plain filename stands if there is one.
TEST(ParseMediaTypeTest, ReadsTypesAndParameters) {
  struct Case {
    const char* in;
    const char* type;
    const char* param;  // name of the parameter checked
    const char* value;  // nullptr: absent
  };
  const Case cases[] = {
      {"text/plain", "text/plain", "charset", nullptr},
      {"Text/HTML; Charset=UTF-8", "text/html", "charset", "UTF-8"},
      {"application/pdf; name=\"Rechnung 1.pdf\";", "application/pdf", "name", "Rechnung 1.pdf"},
      {"attachment; filename=\"a\\\"b.pdf\"", "attachment", "filename", "a\"b.pdf"},
      {"attachment;\r\n filename=Rechnung.pdf", "attachment", "filename", "Rechnung.pdf"},
      {"attachment; filename=\"R\xC3\xA4tsel.pdf\"", "attachment", "filename", "R\xC3\xA4tsel.pdf"},
      {"attachment; filename*=UTF-8''Rechnung%20M%C3%A4rz.pdf", "attachment", "filename", "Rechnung M\xC3\xA4rz.pdf"},
      {"attachment; filename*=us-ascii'en'a%20b", "attachment", "filename", "a b"},
      {"attachment; filename*=iso-8859-1''M%E4rz.pdf", "attachment", "filename", nullptr},
      {"attachment; filename*=''x.pdf", "attachment", "filename", nullptr},
      {"attachment; filename=\"plain.pdf\"; filename*=iso-8859-1''M%E4rz.pdf", "attachment", "filename", "plain.pdf"},
      {"attachment; filename=\"plain.pdf\"; filename*=utf-8''ext.pdf", "attachment", "filename", "ext.pdf"},
      {"attachment; filename*=utf-8''bad%zz.pdf", "attachment", "filename", nullptr},
      {"attachment; filename*=utf-8'x.pdf", "attachment", "filename", nullptr},
      {"attachment; filename*0=\"Rech\"; filename*1=\"nung.pdf\"", "attachment", "filename", "Rechnung.pdf"},
      {"attachment; filename*1=\"nung.pdf\"; filename*0=\"Rech\"", "attachment", "filename", "Rechnung.pdf"},
      {"attachment; filename*0*=utf-8''R%C3%A4; filename*1*=%C3%B6.pdf; filename*2=\".bak\"", "attachment",
       "filename", "R\xC3\xA4\xC3\xB6.pdf.bak"},
      {"attachment; filename*0*=iso-8859-1''R%E4; filename*1=\".pdf\"", "attachment", "filename", nullptr},
      {"attachment; filename*0=\"a\"; filename*2=\"c\"", "attachment", "filename", "a"},
      {"attachment; filename*1=\"b\"", "attachment", "filename", nullptr},
      {"multipart/mixed; boundary=\"=_next part_=\"", "multipart/mixed", "boundary", "=_next part_="},
  };
  for (const auto& c : cases) {
    auto mt = ParseMediaType(c.in);
    ASSERT_TRUE(mt.has_value()) << c.in;
    EXPECT_EQ(mt->Type, c.type) << c.in;
    auto it = mt->Params.find(c.param);
    if (c.value == nullptr) {
      // A refused extended value must leave no entry at all, not an empty one.
      EXPECT_EQ(it, mt->Params.end()) << c.in;
    } else {
      // The end iterator must not be dereferenced by the next check.
      ASSERT_NE(it, mt->Params.end()) << c.in;
      EXPECT_EQ(it->second, c.value) << c.in;
    }
  }
}

// Names are lowered before they are stored, so name and NAME collide. Repeated pieces collide by
// number in the same way, and *01 is refused for its leading zero. In "name=a b" the token ends at
// the blank, and the b that follows is not the required semicolon. One trailing semicolon is fine,
// but ";;" leaves an empty name.
TEST(ParseMediaTypeTest, RejectsMalformedAndRepeatedParameters) {
  const char* cases[] = {
      "",
      "/pdf",
      "application/",
      "application/pdf name=x",
      "application/pdf; name",
      "application/pdf; name=",
      "application/pdf; name=\"unclosed",
      "application/pdf;; name=x",
      "application/pdf; name=a b",
      "application/pdf; name=\"a\"; NAME=\"b\"",
      "attachment; filename*0=\"a\"; filename*0=\"b\"",
      "attachment; filename*=utf-8''a; filename*=utf-8''b",
      "attachment; filename*01=\"a\"",
      "attachment; filename*x=\"a\"",
      "attachment; *=\"a\"",
      "application/pdf (comment)",
  };
  for (const char* c : cases) EXPECT_FALSE(ParseMediaType(c).has_value()) << c;
}

// Copies each part, since Next returns views into body. The list does not tell whether reading
// stopped at a closing delimiter or for lack of one.
std::vector<std::string> allParts(std::string_view body, std::string_view boundary) {
  std::vector<std::string> out;
  PartReader r(body, boundary);
  while (auto p = r.Next()) out.emplace_back(*p);
  return out;
}

// One line break belongs to the delimiter, so "A\n\n--b--" yields "A\n". The text "--b" counts
// only at the start of a line with nothing but blanks after it, which keeps "--bx" and "A x--b" as
// content. V{""} means one empty part and V{} none: a closing delimiter that comes first ends the
// reading before any part, and so does an empty boundary.
TEST(PartReaderTest, SplitsAtDelimiterLines) {
  using V = std::vector<std::string>;
  struct Case {
    const char* body;
    const char* boundary;
    V parts;
  };
  const Case cases[] = {
      {"--b\r\nA\r\n--b\r\nB\r\n--b--\r\nepilogue", "b", V{"A", "B"}},
      {"preamble\n--b\nA\n\n--b--", "b", V{"A\n"}},
      {"--b  \r\nA\r\n--b--  ", "b", V{"A"}},
      {"--b\r\nA\r\n--b\r\nB\r\n", "b", V{"A"}},  // no closing delimiter: the last part is lost
      {"--b\r\nA\r\n--bx\r\nstill A\r\n--b--", "b", V{"A\r\n--bx\r\nstill A"}},
      {"--b\r\nA x--b\r\n--b--", "b", V{"A x--b"}},
      {"--b\r\n--b--", "b", V{""}},
      {"--b--\r\n--b\r\nA\r\n--b--", "b", V{}},
      {"no delimiter at all", "b", V{}},
      {"--b\r\nA\r\n--b--", "", V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(allParts(c.body, c.boundary), c.parts) << c.body;
}

// Copies the bytes, as d ends with this function. A failed decode stays nullopt and so differs
// from an empty body, which is a valid result.
std::optional<std::string> decode(std::string_view cte, std::string_view body, std::size_t max = kMaxPart) {
  auto d = DecodeBody(cte, body, max);
  if (!d) return std::nullopt;
  return std::string(d->View());
}

// In the first row the white space goes and twelve characters with one "=" remain, giving 9 - 1 =
// 8 bytes, "Rechnung". "UmVjaA" fails because two characters are left over after the first group
// of four. The quoted-printable rows separate a soft break, where only blanks may stand between
// "=" and the line end, from "a= b", which is an error. Encodings other than these two pass the
// body through unchanged.
TEST(DecodeBodyTest, RemovesTheTransferEncoding) {
  struct Case {
    const char* cte;
    const char* body;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"base64", "UmVj\r\naG51\r\n bmc=\r\n", "Rechnung"},
      {" BASE64\t", "UmVjaA==", "Rech"},
      {"base64", "", ""},
      {"base64", "UmVj*aG51", std::nullopt},
      {"base64", "UmVjaA", std::nullopt},
      {"base64", "UmVjaA==UmVj", std::nullopt},
      {"base64", "UmVjaA==\r\nUmVj\r\n", std::nullopt},
      {"base64", "Um=jaA==", std::nullopt},
      {"quoted-printable", "Gr=C3=BC=\r\n=C3=9Fe", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"quoted-printable", "a=3Db=c3=bc", "a=b\xC3\xBC"},
      {"quoted-printable", "trail  \r\nx\t\nend ", "trail\r\nx\nend"},
      {"quoted-printable", "soft= \t\r\nbreak=", "softbreak"},
      {"quoted-printable", "a b", "a b"},
      {"quoted-printable", "=ZZ", std::nullopt},
      {"quoted-printable", "=4", std::nullopt},
      {"quoted-printable", "a= b", std::nullopt},
      {"7bit", "=ZZ kept", "=ZZ kept"},
      {"binary", "UmVj*", "UmVj*"},
      {"x-unknown", "as is", "as is"},
      {"", "as is", "as is"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.cte, c.body), c.out) << c.cte << " " << c.body;
}

// The limit is inclusive and counts decoded bytes: "R=C3=A4" has seven characters but fits a limit
// of 3. Each encoding is tried at exactly its size and at one byte less.
TEST(DecodeBodyTest, StopsAboveTheSizeLimit) {
  EXPECT_EQ(decode("7bit", "0123456789", 10), "0123456789");
  EXPECT_EQ(decode("7bit", "0123456789", 9), std::nullopt);
  EXPECT_EQ(decode("base64", "UmVjaG51bmc=", 8), "Rechnung");
  EXPECT_EQ(decode("base64", "UmVjaG51bmc=", 7), std::nullopt);
  EXPECT_EQ(decode("quoted-printable", "R=C3=A4", 3), "R\xC3\xA4");
  EXPECT_EQ(decode("quoted-printable", "R=C3=A4", 2), std::nullopt);
}

// The three sizes leave remainders 2, 0 and 1 when divided by 3, so the texts end with one, no and
// two padding characters. Wrapped, each has over 273,000 characters and needs five slices of
// 65,536.
TEST(DecodeBodyTest, Base64SpanningManySlicesRoundTrips) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (std::size_t size : {std::size_t{200'000}, std::size_t{200'001}, std::size_t{200'002}}) {
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    std::string encoded = EncodeBase64(data);
    std::string wrapped;
    // Lines of 76 characters plus CRLF; substr shortens the last one by itself.
    for (std::size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\r\n";
    EXPECT_EQ(decode("base64", wrapped), data) << size;
    // A fault deep inside the text still drops the whole part.
    wrapped[wrapped.size() / 2] = '!';
    // The fault lies in the third slice, so the bytes already decoded from the first two must be
    // discarded.
    EXPECT_EQ(decode("base64", wrapped), std::nullopt) << size;
  }
}

// The first pair holds the units D83D and DE00, which combine to 0x10000 + 0x3D * 0x400 + 0x200 =
// U+1F600. Half a pair becomes U+FFFD, and the letter after it is still read. Zero units are
// dropped only at the end, not between letters.
TEST(UTF16LETest, DecodesWithSurrogatesAndTrimsTrailingZeros) {
  using namespace std::string_literals;
  // Strings with the s suffix keep their length; a plain char pointer would end at the first zero
  // byte, which here is often the second one.
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"H\0i\0"s, "Hi"},
      {"H\0i\0\0\0\0\0"s, "Hi"},
      {"H\0i\0x"s, "Hi"},                                     // odd last byte dropped
      {"\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},              // surrogate pair
      {"\x3D\xD8" "a\0"s, "\xEF\xBF\xBD" "a"},                // unpaired high surrogate
      {"\x00\xDE"s, "\xEF\xBF\xBD"},                          // unpaired low surrogate
      {"a\0\0\0b\0"s, "a\0b"s},                               // inner U+0000 kept
      {"\xE4\x00\xAC\x20"s, "\xC3\xA4\xE2\x82\xAC"},
      {""s, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UTF16LE(c.in), c.out);
}

}  // namespace
}  // namespace blv::mailfile::internal
