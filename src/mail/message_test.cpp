/*
 * Checks the message writer and the recipient parser against fixed expectations. The Writer
 * fixture pins what would make the output vary: time zone, random source and message language. The
 * golden test compares the bytes with stored files and then has two readers, mailfile::ParseEML
 * and a Python script, take them apart again, so a golden that is wrong in itself still fails. The
 * other tests pin error texts and helper functions with tables of input and expected output.
 */
#include "mail/message.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "mail/internal.h"
#include "mailfile/mailfile.h"
#include "platform/process.h"
#include "testsupport/golden.h"

namespace blv::mail {
namespace {

namespace fs = std::filesystem;

// 7 January 2025, 09:05:03 in Central European Time.
const auto kWhen = std::chrono::sys_days(std::chrono::year(2025) / 1 / 7) + std::chrono::hours(8) +
                   std::chrono::minutes(5) + std::chrono::seconds(3);

// A fixed zone, a counting random source and German texts for every test of the writer.
class Writer : public ::testing::Test {
 protected:
  // tzset is needed after setenv, since the C library may go on using the zone it read before. The
  // language matters because the tests compare error texts word for word.
  void SetUp() override {
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    // The counter lives in the lambda, so a test starts at 0 and gets 0, 1, 2 and so on, wrapping
    // after 255; the random parts of a message then repeat from run to run.
    testing::SetRandom([n = 0](unsigned char* b, std::size_t len) mutable {
      for (std::size_t i = 0; i < len; ++i) b[i] = static_cast<unsigned char>(n++);
    });
    i18n::SetUI("de");
  }
  void TearDown() override { testing::SetRandom(nullptr); }
};

// Repeatable bytes in steps of 31: seed 7 gives 7, 38, 69 and so on. As 31 is odd, 256 bytes in a
// row hold each value once, so control and high bytes turn up too.
std::string bytesOf(std::size_t n, unsigned char seed) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((i * 31 + seed) & 0xff);
  return s;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct GoldenCase {
  std::string name;
  Message msg;
};

std::vector<GoldenCase> goldenCases() {
  std::vector<GoldenCase> cases;
  Message plain;
  plain.From = "rechnung@muster.example";
  plain.FromName = "Muster GmbH";
  plain.To = {"kunde@beispiel.example"};
  plain.Subject = "Rechnung 2025-001";
  plain.Body = "Guten Tag,\n\nanbei die Rechnung.\n";
  cases.push_back({"plain", plain});

  // 57 bytes make exactly 76 Base64 characters, a full line by the MIME limit; 0 bytes give an
  // empty part of unknown type; 200 bytes need several lines and one padding sign. The names cover
  // non-ASCII letters and quotes.
  Message att = plain;
  att.To = {"a@beispiel.example", "b@beispiel.example"};
  att.Cc = {"buchhaltung@muster.example"};
  att.Attachments = {{"Prüfbericht März.pdf", "application/pdf", bytesOf(57, 1)},
                     {"daten.bin", "", bytesOf(0, 0)},
                     {"Anlage \"1\".xml", "Text/XML", bytesOf(200, 7)}};
  cases.push_back({"attachments", att});

  // Hidden recipients alone are enough for a valid message, which then has neither a To nor a Bcc
  // header.
  Message bcc = plain;
  bcc.To.clear();
  bcc.Bcc = {"verdeckt@beispiel.example"};
  cases.push_back({"bcc_only", bcc});

  // Holds a CR LF, runs of blanks, a tab and "=?", which would look like the start of an encoded
  // word if it were written as it stands.
  Message subj = plain;
  subj.Subject = "  Grüße\r\naus   Köln\t– Rechnung =?_ 7  ";
  subj.FromName = "Büro Müller & Söhne";
  cases.push_back({"subject_encoded", subj});

  // The quotes and the backslash need escaping inside a quoted display name. Bytes accepts a
  // sender without "@".
  Message quote = plain;
  quote.FromName = "Firma \"Nord\" A\\B";
  quote.Subject = "";
  quote.From = "ohne-at-zeichen";
  quote.ReplyTo = "Antwort <antwort@muster.example>";
  cases.push_back({"quoted_name_empty_subject", quote});

  // Mixes CR LF with bare LF, ends lines in a blank or a tab and leaves the last line open. The
  // runs of 75, 76 and 77 letters lie around the quoted-printable limit of 76 characters: the
  // first two fit, the third needs a soft break.
  Message lines = plain;
  lines.Body = "Zeile eins\r\nZeile zwei\nZeile drei mit Leerzeichen am Ende \r\nTab\t\n" +
               repeat("Grüße = ", 20) + "\n" + repeat("x", 75) + "\n" + repeat("y", 76) + "\n" + repeat("z", 77) +
               "\nEnde\t";
  cases.push_back({"mixed_line_ends", lines});

  // 1200 letters of two bytes each and 61 recipients, 1 from plain and 60 added, would break the
  // limit of 998 octets without folding.
  Message longSubject = plain;
  longSubject.Subject = repeat("ä", 1200);
  for (int i = 0; i < 60; ++i) longSubject.To.push_back(fmt::format("empfaenger{:02d}@beispiel.example", i));
  cases.push_back({"long_headers", longSubject});
  return cases;
}

// Gives the script's JSON, or null after recording a failure. Looking up a key in that null gives
// null again, so the calling test goes on without an exception.
nlohmann::json pythonRead(const std::string& bytes) {
  std::string script = std::string(BLV_SOURCE_DIR) + "/src/mail/testpeer/readback.py";
  auto run = platform::Run({"/usr/bin/python3", script}, bytes, platform::Limits{std::chrono::seconds(60), 0, 0});
  if (!run || !run->Ok()) {
    ADD_FAILURE() << "python3 readback failed: " << (run ? run->Out : run.error().Message());
    return {};
  }
  return nlohmann::json::parse(run->Out);
}

// Drops a CR only when an LF follows: "a\r\nb\rc" becomes "a\nb\rc". A CR at the very end stays.
std::string lf(std::string s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

TEST_F(Writer, MessagesMatchTheirGoldensAndReadBackWithTheirContent) {
  for (const GoldenCase& c : goldenCases()) {
    SCOPED_TRACE(c.name);
    auto bytes = c.msg.Bytes(kWhen);
    ASSERT_TRUE(bytes) << bytes.error().Message();
    fs::path golden = fs::path(BLV_TESTDATA_DIR) / "mail" / (c.name + ".eml");
    if (!testsupport::RewriteGolden(golden, *bytes)) {
      EXPECT_EQ(*bytes, testsupport::ReadFile(golden));
    }

    // Every line ends in CR LF and no line passes 998 octets.
    std::size_t start = 0;
    while (start < bytes->size()) {
      auto end = bytes->find("\r\n", start);
      ASSERT_NE(end, std::string::npos) << "unterminated last line";
      EXPECT_LE(end - start, 998u);
      // The search stopped at the first CR LF pair, so what this can still find is a CR or LF
      // standing alone.
      EXPECT_EQ(bytes->substr(start, end - start).find_first_of("\r\n"), std::string::npos);
      start = end + 2;
    }

    auto own = mailfile::ParseEML(*bytes);
    ASSERT_TRUE(own) << own.error().Message();
    EXPECT_EQ(own->Subject, oneLine(c.msg.Subject));
    ASSERT_EQ(own->Attachments.size(), c.msg.Attachments.size());
    for (std::size_t i = 0; i < c.msg.Attachments.size(); ++i) {
      EXPECT_EQ(own->Attachments[i].Name, c.msg.Attachments[i].Name);
      EXPECT_EQ(own->Attachments[i].Data, c.msg.Attachments[i].Data);
    }

    nlohmann::json py = pythonRead(*bytes);
    EXPECT_EQ(py["defects"], nlohmann::json::array());
    EXPECT_EQ(py["subject"], oneLine(c.msg.Subject));
    EXPECT_EQ(py["from"], nlohmann::json::array({{c.msg.FromName, c.msg.From}}));
    // The script lists addresses as pairs of name and address, and recipients are written without
    // a name. A header that is absent reads as null, not as an empty array.
    auto addrs = [](const std::vector<std::string>& list) {
      nlohmann::json j = nlohmann::json::array();
      for (const auto& a : list) j.push_back({"", a});
      return list.empty() ? nlohmann::json() : j;
    };
    EXPECT_EQ(py["to"], addrs(c.msg.To));
    EXPECT_EQ(py["cc"], addrs(c.msg.Cc));
    EXPECT_TRUE(py["bcc"].is_null());
    // The text comes back with LF line ends and one line feed more than the body, even when the
    // body ends in one: plain reads back with two at its end.
    EXPECT_EQ(py["text"], lf(c.msg.Body) + "\n");
    ASSERT_EQ(py["attachments"].size(), c.msg.Attachments.size());
    for (std::size_t i = 0; i < c.msg.Attachments.size(); ++i) {
      const Attachment& a = c.msg.Attachments[i];
      EXPECT_EQ(py["attachments"][i]["name"], a.Name);
      EXPECT_EQ(py["attachments"][i]["type"], a.Mime.empty() ? "application/octet-stream" : AsciiLower(a.Mime));
      EXPECT_EQ(py["attachments"][i]["data"], EncodeBase64(a.Data));
    }
  }
}

TEST_F(Writer, IncompleteOrUnsafeMessagesGiveTheirErrorAndNoBytes) {
  Message ok;
  ok.From = "a@muster.example";
  ok.To = {"b@beispiel.example"};
  struct Case {
    std::string name;
    std::function<void(Message&)> change;
    std::string error;
  };
  // The third case lacks both sender and recipient and pins that the sender is checked first. In
  // the quoted address a CR, LF or NUL shows as one blank each, so CR LF gives two. The NUL case
  // passes its length, 13, because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"no sender", [](Message& m) { m.From.clear(); }, "Absenderadresse fehlt"},
      {"no recipient", [](Message& m) { m.To.clear(); }, "kein Empfänger angegeben"},
      {"no sender and no recipient", [](Message& m) { m = Message{}; }, "Absenderadresse fehlt"},
      {"line feed in a To address", [](Message& m) { m.To = {"b@x.example\nBcc: c@evil.example"}; },
       "ungültige E-Mail-Adresse in „b@x.example Bcc: c@evil.example“"},
      {"carriage return in a Cc address", [](Message& m) { m.Cc = {"c@x.example\r"}; },
       "ungültige E-Mail-Adresse in „c@x.example “"},
      {"NUL in a Bcc address", [](Message& m) { m.Bcc = {std::string("d@x.example\0e", 13)}; },
       "ungültige E-Mail-Adresse in „d@x.example e“"},
      {"line break in the sender", [](Message& m) { m.From = "a@x.example\r\nX-Evil: 1"; },
       "ungültige E-Mail-Adresse in „a@x.example  X-Evil: 1“"},
      {"line break in Reply-To", [](Message& m) { m.ReplyTo = "r@x.example\nX-Evil: 1"; },
       "ungültige E-Mail-Adresse in „r@x.example X-Evil: 1“"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m = ok;
    c.change(m);
    auto bytes = m.Bytes(kWhen);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().Message(), c.error);
  }
  // A sender name or subject with line breaks never makes a header of its own.
  Message names = ok;
  names.FromName = "Muster\r\nBcc: x@evil.example";
  names.Subject = "Rechnung\r\nBcc: x@evil.example";
  auto bytes = names.Bytes(kWhen);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->find("\r\nBcc"), std::string::npos);
  EXPECT_NE(bytes->find("Subject: Rechnung Bcc: x@evil.example\r\n"), std::string::npos);
}

TEST_F(Writer, MessageIdDomainComesFromTheSenderAndEveryCallIsNew) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a@muster.example", "muster.example"},
      {"a@b@zweite.example", "zweite.example"},
      {"ohne-at", "belvaro.invalid"},
      {"endet-mit@", "belvaro.invalid"},
  };
  for (const auto& [from, domain] : cases) EXPECT_EQ(domainOf(from), domain) << from;

  testing::SetRandom(nullptr);
  Message m;
  m.From = "a@muster.example";
  m.To = {"b@beispiel.example"};
  m.Attachments = {{"a.pdf", "application/pdf", "x"}};
  auto first = m.Bytes(kWhen), second = m.Bytes(kWhen);
  ASSERT_TRUE(first && second);
  auto field = [](const std::string& s, std::string_view name) {
    auto at = s.find(name);
    return s.substr(at, s.find("\r\n", at) - at);
  };
  EXPECT_NE(field(*first, "Message-ID:"), field(*second, "Message-ID:"));
  EXPECT_NE(field(*first, "boundary="), field(*second, "boundary="));
  EXPECT_EQ(field(*first, "Message-ID:").size(), std::string("Message-ID: <@muster.example>").size() + 24);
}

TEST_F(Writer, DateIsEnglishWithTheLocalZoneOffsetWhateverTheLocale) {
  // A weekday taken from the C library's locale would come out in German here. Where the locale
  // isn't installed, setlocale changes nothing and the cases run all the same.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  struct Case {
    const char* tz;
    std::chrono::system_clock::time_point when;
    const char* date;
  };
  // 22:00 UTC on 1 July is midnight of 2 July at +0200, so day and weekday must move with the
  // zone, while UTC0 keeps Monday the 1st.
  const auto summer = std::chrono::sys_days(std::chrono::year(2024) / 7 / 1) + std::chrono::hours(22);
  // POSIX zone texts count westwards: CET-1 is one hour ahead of UTC, EST5EDT five behind. With
  // IST-5:30, 08:05:03 UTC becomes 13:35:03.
  const std::vector<Case> cases = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", kWhen, "Date: Tue, 07 Jan 2025 09:05:03 +0100"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", summer, "Date: Tue, 02 Jul 2024 00:00:00 +0200"},
      {"UTC0", summer, "Date: Mon, 01 Jul 2024 22:00:00 +0000"},
      {"EST5EDT,M3.2.0,M11.1.0", kWhen, "Date: Tue, 07 Jan 2025 03:05:03 -0500"},
      {"IST-5:30", kWhen, "Date: Tue, 07 Jan 2025 13:35:03 +0530"},
  };
  Message m;
  m.From = "a@muster.example";
  m.To = {"b@beispiel.example"};
  for (const Case& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    auto bytes = m.Bytes(c.when);
    ASSERT_TRUE(bytes);
    EXPECT_NE(bytes->find(std::string(c.date) + "\r\n"), std::string::npos) << c.tz;
  }
  std::setlocale(LC_ALL, "C");
}

TEST_F(Writer, RecipientsAreToThenCcThenBcc) {
  Message m;
  m.To = {"t1@x.example", "t2@x.example"};
  m.Cc = {"c@x.example"};
  m.Bcc = {"b1@x.example", "b2@x.example"};
  EXPECT_EQ(m.Recipients(),
            (std::vector<std::string>{"t1@x.example", "t2@x.example", "c@x.example", "b1@x.example", "b2@x.example"}));
}

// A value of token characters stands bare, a blank, quote or backslash puts it in quotes, and a
// control or non-ASCII byte calls for the extended form. A "%" stays as it is in a token but
// becomes %25 in the extended form, where it would start an escape. An empty value needs quotes,
// since a token can't be empty.
TEST_F(Writer, ParameterValuesAreTokensQuotedOrExtendedSoNoControlReachesAHeader) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"rechnung.pdf", "application/pdf; name=rechnung.pdf"},
      {"Rechnung 1.pdf", "application/pdf; name=\"Rechnung 1.pdf\""},
      {"a\"b\\c.pdf", "application/pdf; name=\"a\\\"b\\\\c.pdf\""},
      {"März.pdf", "application/pdf; name*=utf-8''M%C3%A4rz.pdf"},
      {"a\r\nX-Evil: 1.pdf", "application/pdf; name*=utf-8''a%0D%0AX-Evil%3A%201.pdf"},
      {"tab\there\x7f.pdf", "application/pdf; name*=utf-8''tab%09here%7F.pdf"},
      {"50%'*.pdf", "application/pdf; name=50%'*.pdf"},
      {"50% ä.pdf", "application/pdf; name*=utf-8''50%25%20%C3%A4.pdf"},
      {"", "application/pdf; name=\"\""},
  };
  for (const auto& [name, header] : cases) EXPECT_EQ(mediaType("application/pdf", "name", name), header) << name;
  // Types are lower-cased; anything but a plain type/subtype gives an empty value.
  EXPECT_EQ(mediaType("Application/PDF", "name", "a"), "application/pdf; name=a");
  for (std::string bad : {"application/pdf; charset=x", "pdf", "application/", "/pdf", "a b/c", "text/pl\r\nain"})
    EXPECT_EQ(mediaType(bad, "name", "a"), "") << bad;
}

TEST_F(Writer, QuotedPrintableKeepsLinesShortAndEscapesNeverSplit) {
  // Of 77 letters the first line takes 75 and the "=" of the soft break, which makes 76. After 74
  // letters "ä" would need six more characters, so both its escapes move to the next line
  // together; 73 letters and "=3D" fit exactly. Blanks and tabs are escaped just at a line end,
  // and a CR without LF becomes =0D.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"abc", "abc"},
      {"a=b", "a=3Db"},
      {"end blank ", "end blank=20"},
      {"end tab\t", "end tab=09"},
      {"inner \t blank", "inner \t blank"},
      {"line \r\nnext\t\r\n", "line=20\r\nnext=09\r\n"},
      {"lone\rcr", "lone=0Dcr"},
      {std::string(76, 'a'), std::string(76, 'a')},
      {std::string(77, 'a'), std::string(75, 'a') + "=\r\naa"},
      {std::string(74, 'a') + "ä", std::string(74, 'a') + "=\r\n=C3=A4"},
      {std::string(73, 'a') + "=", std::string(73, 'a') + "=3D"},
      {std::string(75, 'a') + " ", std::string(75, 'a') + "=\r\n=20"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quotedPrintable(in), out) << in;
}

struct ListCase {
  std::string text;
  std::vector<std::string> addresses;
  // Empty: the text parses.
  std::string error;
};

TEST_F(Writer, RecipientTextsGiveBareAddressesOrTheErrorQuotingTheText) {
  // The error quotes the text after ";" and LF have become ",", while CR and NUL stay as typed.
  // One bad entry fails the whole text. Quotes around a local part are dropped where it is valid
  // without them, as for "a.b", and kept for "john doe". An unquoted comma splits a display name,
  // which leaves "Müller" as an entry without an address.
  const std::vector<ListCase> cases = {
      {"a@x.example; b@y.example\nHans Müller <c@z.example>", {"a@x.example", "b@y.example", "c@z.example"}, ""},
      {" ; ,\n  ;", {}, ""},
      {"", {}, ""},
      {"a@x.example;;, b@y.example,", {"a@x.example", "b@y.example"}, ""},
      {"\"Müller, Hans\" <h@x.example>", {"h@x.example"}, ""},
      {"John Q. Public <jqp@x.example>", {"jqp@x.example"}, ""},
      {"<bare@x.example>", {"bare@x.example"}, ""},
      {"a@x.example (Buchhaltung)", {"a@x.example"}, ""},
      {"\"a.b\"@x.example", {"a.b@x.example"}, ""},
      {"\"john doe\"@x.example", {"\"john doe\"@x.example"}, ""},
      {"\"a\\\"b\"@x.example", {"\"a\\\"b\"@x.example"}, ""},
      {"user@[192.0.2.1]", {"user@[192.0.2.1]"}, ""},
      {"jörg@müller.example", {"jörg@müller.example"}, ""},
      {"a@x.example\r\n", {"a@x.example"}, ""},
      {"a@x.example; b@y.example; kein-at", {}, "ungültige E-Mail-Adresse in „a@x.example, b@y.example, kein-at“"},
      {"a@x.example\r\nBcc: c@evil.example", {},
       "ungültige E-Mail-Adresse in „a@x.example\r,Bcc: c@evil.example“"},
      {"<a@x.example>\rRCPT TO:<c@evil.example>", {}, "ungültige E-Mail-Adresse in „<a@x.example>\rRCPT TO:<c@evil.example>“"},
      {"\"a\rb\"@x.example", {}, "ungültige E-Mail-Adresse in „\"a\rb\"@x.example“"},
      {std::string("a@x.example\0", 12), {}, "ungültige E-Mail-Adresse in „a@x.example" + std::string(1, '\0') + "“"},
      {"a@x.example <b@y.example>", {}, "ungültige E-Mail-Adresse in „a@x.example <b@y.example>“"},
      {"Müller, Hans <h@x.example>", {}, "ungültige E-Mail-Adresse in „Müller, Hans <h@x.example>“"},
      {"a..b@x.example", {}, "ungültige E-Mail-Adresse in „a..b@x.example“"},
      {"a@", {}, "ungültige E-Mail-Adresse in „a@“"},
      {"<a@x.example", {}, "ungültige E-Mail-Adresse in „<a@x.example“"},
      {"a@x.example>", {}, "ungültige E-Mail-Adresse in „a@x.example>“"},
      {"a@[1.2.3.4", {}, "ungültige E-Mail-Adresse in „a@[1.2.3.4“"},
      {"(unclosed a@x.example", {}, "ungültige E-Mail-Adresse in „(unclosed a@x.example“"},
      {"\xff@x.example", {}, "ungültige E-Mail-Adresse in „\xff@x.example“"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseList(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.addresses);
    } else {
      ASSERT_FALSE(got) << (got->empty() ? "" : got->front());
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

TEST_F(Writer, ParsedAddressesStayValidInAHeader) {
  // What ParseList gives is written as the To header and read back as the same address.
  auto list = ParseList("\"john doe\"@x.example; Jörg <jörg@müller.example>; u@[192.0.2.1]");
  ASSERT_TRUE(list);
  Message m;
  m.From = "a@muster.example";
  m.To = *list;
  auto bytes = m.Bytes(kWhen);
  ASSERT_TRUE(bytes);
  nlohmann::json py = pythonRead(*bytes);
  EXPECT_EQ(py["defects"], nlohmann::json::array());
  // The name Jörg is gone, as ParseList keeps bare addresses; the quotes around "john doe" must
  // survive, or the header would not parse.
  EXPECT_EQ(py["to"], nlohmann::json::parse(R"([["","\"john doe\"@x.example"],["","jörg@müller.example"],["","u@[192.0.2.1]"]])"));
}

}  // namespace
}  // namespace blv::mail
