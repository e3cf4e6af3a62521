/*
 * Runs ParseEML over saved mails and over mails built in memory, and checks the attachments and
 * header fields it returns. The saved mails are a parameterised suite in which each file is paired
 * with its full expected attachment list. The built mails probe the bounds: MIME levels, number of
 * attachments, size of a part and mails attached inside one another. Their text files are
 * numbered, so the last name shows where reading stopped. Apart from an unreadable header, bad or
 * excessive content must shorten the list and not fail the parse.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "mailfile/mailfile.h"

namespace blv::mailfile {
namespace {

// A function that returns a value cannot use ASSERT, so a missing file is recorded as a failure
// and read as empty; ParseEML then fails on it for lack of header lines.
std::string fixture(const std::string& name) {
  auto data = ReadFile(std::string(BLV_TESTDATA_DIR) + "/mailfile/" + name);
  EXPECT_TRUE(data.has_value()) << name;
  return data.value_or("");
}

struct Expected {
  std::string Name;
  std::string Type;
  std::string Data;
};

// The size is asserted first because the loop indexes both lists. That assertion leaves only this
// helper; the calling test goes on.
void expectAttachments(const Message& m, const std::vector<Expected>& want) {
  ASSERT_EQ(m.Attachments.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(m.Attachments[i].Name, want[i].Name) << i;
    EXPECT_EQ(m.Attachments[i].Type, want[i].Type) << i;
    EXPECT_EQ(m.Attachments[i].Data, want[i].Data) << i;
  }
}

// An empty attachment list still requires the mail to parse; it only says that nothing in it
// counts as an attachment.
struct FixtureCase {
  const char* File;
  std::vector<Expected> Attachments;
};

class SavedMailTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(SavedMailTest, YieldsTheAttachmentsInOrder) {
  auto m = ParseEML(fixture(GetParam().File));
  ASSERT_TRUE(m.has_value()) << m.error().Message();
  expectAttachments(*m, GetParam().Attachments);
}

// Holds bytes above 0x7F and line feeds, so a change of charset or line ending during decoding
// would show.
const std::string kPDF = "%PDF-1.4\n%\xC3\xA4\xC3\xBC\n1 0 obj\n";

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SavedMailTest,
    ::testing::Values(
        FixtureCase{"plain_text_without_content_type.eml", {}},
        FixtureCase{"whole_body_unnamed_pdf.eml", {{"Anhang1.pdf", "application/pdf", kPDF}}},
        FixtureCase{"text_xml_pdf_unnamed.eml",
                    {{"Anhang1.xml", "application/xml", "<?xml version=\"1.0\"?><Invoice>M\xC3\xA4rz</Invoice>"},
                     {"Anhang2.pdf", "application/pdf", kPDF}}},
        // A named part of any type is an attachment, an unnamed image is not.
        FixtureCase{"named_parts_of_any_type.eml",
                    {{"logo.gif", "image/gif", std::string("GIF89a\x01\x00\x01\x00", 10)},
                     {"notiz.txt", "text/plain", "Bitte beachten."},
                     {"Anhang3.xml", "text/xml", "<note>ohne Namen</note>"}}},
        FixtureCase{"parameter_encoded_names.eml",
                    {{"Rechnung M\xC3\xA4rz.pdf", "application/pdf", "%PDF-1.4 utf-8"},
                     {"Ersatzname.pdf", "application/pdf", "%PDF-1.4 latin-1 with name"},
                     {"Anhang3.pdf", "application/pdf", "%PDF-1.4 latin-1 unnamed pdf"},
                     {"Gutschrift \xC3\x9C" "bersicht.pdf", "application/pdf", "%PDF-1.4 encoded word"},
                     {"Lieferschein N\xC2\xB0 42.xml", "application/xml", "<DespatchAdvice/>"},
                     {"=?windows-1252?q?Gr=FC=DFe.pdf?=", "application/pdf", "%PDF-1.4 windows-1252 word"}}},
        FixtureCase{"missing_closing_delimiter.eml",
                    {{"eins.pdf", "application/pdf", "%PDF eins"}, {"zwei.pdf", "application/pdf", "%PDF zwei"}}},
        FixtureCase{"broken_transfer_encodings.eml", {{"gut.pdf", "application/pdf", "%PDF-1.4 good\n"}}},
        // The attached mail numbers its own unnamed PDF, so the generated name repeats.
        FixtureCase{"attached_mail.eml",
                    {{"Anhang1.pdf", "application/pdf", "%PDF-1.7 outer\n"},
                     {"Anhang1.pdf", "application/pdf", "%PDF-1.7 inner\n"},
                     {"rechnung-a.pdf", "application/pdf", "%PDF-1.4 a\n"},
                     {"rechnung-b.pdf", "application/pdf", "%PDF-1.4 b\n"},
                     {"nachtrag.xml", "application/xml", "<Nachtrag/>"}}},
        FixtureCase{"unreadable_attached_mail.eml", {{"danach.pdf", "application/pdf", "%PDF danach"}}}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so the part from the first dot
      // is cut: attached_mail.eml gives attached_mail.
      std::string n = info.param.File;
      n = n.substr(0, n.find('.'));
      return n;
    });

TEST(ParseEMLTest, ReadsSenderSubjectAndDate) {
  auto m = ParseEML(fixture("plain_text_without_content_type.eml"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->From, "Rechnungsstelle <rechnung@lieferant.example>");
  EXPECT_EQ(m->Subject, "Ihre Rechnung");
  EXPECT_EQ(m->Date, "2024-03-05T14:07:09+01:00");
}

// The first subject is two encoded words on folded lines. The white space between them disappears
// and the underscore in the second supplies the space, which gives "Rechnung für März". In the
// third case the unsupported windows-1252 word leaves the whole value undecoded, including its
// utf-8 word, and an unreadable date gives an empty string. Missing fields are empty as well.
TEST(ParseEMLTest, DecodesHeaderWordsAndDates) {
  struct Case {
    const char* header;
    const char* from;
    const char* subject;
    const char* date;
  };
  const Case cases[] = {
      {"From: =?utf-8?q?J=C3=BCrgen_M=C3=BCller?= <j@m.example>\r\n"
       "Subject: =?UTF-8?B?UmVjaG51bmcgZsO8cg==?=\r\n =?utf-8?q?_M=C3=A4rz?=\r\n"
       "Date: Tue, 5 Mar 2024 14:07:09 +0000\r\n",
       "J\xC3\xBCrgen M\xC3\xBCller <j@m.example>", "Rechnung f\xC3\xBCr M\xC3\xA4rz", "2024-03-05T14:07:09Z"},
      {"Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\nDate: 5 Mar 2024 14:07:09 -0800\r\n", "", "Gr\xC3\xBC\xC3\x9F" "e",
       "2024-03-05T14:07:09-08:00"},
      {"Subject: =?windows-1252?Q?Gr=FC=DFe?= und =?utf-8?q?mehr?=\r\nDate: morgen\r\n", "",
       "=?windows-1252?Q?Gr=FC=DFe?= und =?utf-8?q?mehr?=", ""},
      {"X-Other: 1\r\n", "", "", ""},
  };
  for (const auto& c : cases) {
    auto m = ParseEML(std::string(c.header) + "\r\nbody\r\n");
    ASSERT_TRUE(m.has_value()) << c.header;
    EXPECT_EQ(m->From, c.from) << c.header;
    EXPECT_EQ(m->Subject, c.subject) << c.header;
    EXPECT_EQ(m->Date, c.date) << c.header;
  }
}

// The first two inputs are read without an error but have no fields, which parseEML checks
// separately. In the other two the reader itself rejects a line without a colon and names it by
// its number, counted from 1.
TEST(ParseEMLTest, FailsWhenTheHeaderCannotBeRead) {
  struct Case {
    std::string data;
    const char* message;
  };
  const Case cases[] = {
      {"", "E-Mail nicht lesbar: keine Kopfzeilen gefunden"},
      {"\r\nonly a body", "E-Mail nicht lesbar: keine Kopfzeilen gefunden"},
      {"%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", "E-Mail nicht lesbar: Kopfzeile 1 ist ungültig"},
      {"Subject: x\r\nkein Feld\r\n\r\n", "E-Mail nicht lesbar: Kopfzeile 2 ist ungültig"},
  };
  for (const auto& c : cases) {
    auto m = ParseEML(c.data);
    ASSERT_FALSE(m.has_value()) << c.data;
    EXPECT_EQ(m.error().Message(), c.message);
    EXPECT_NE(m.error().Cause(), nullptr) << "the reader's fault stays testable";
  }
}

// A mail whose body is n multiparts inside one another with one named PDF at the bottom.
std::string nestedMultiparts(int n) {
  // Each Content-Type line completes the header opened just before it: the first belongs to the
  // mail, the later ones to the part begun by the previous turn. Closing delimiters are put in
  // front of tail, so the innermost multipart closes first: for n = 2, L1 and then L0.
  std::string head = "Subject: tief\r\n", tail;
  for (int i = 0; i < n; ++i) {
    head += fmt::format("Content-Type: multipart/mixed; boundary=\"L{}\"\r\n\r\n--L{}\r\n", i, i);
    tail = fmt::format("\r\n--L{}--", i) + tail;
  }
  return head + "Content-Type: application/pdf; name=\"unten.pdf\"\r\n\r\n%PDF" + tail + "\r\n";
}

// The mail is level 0, so four multiparts put the PDF at level 4, the deepest level read. A fifth
// moves it to level 5, where it is left out while the parse still succeeds.
TEST(ParseEMLTest, ReadsFourNestedMultipartsButNotFive) {
  auto four = ParseEML(nestedMultiparts(4));
  ASSERT_TRUE(four.has_value());
  expectAttachments(*four, {{"unten.pdf", "application/pdf", "%PDF"}});
  auto five = ParseEML(nestedMultiparts(5));
  ASSERT_TRUE(five.has_value());
  EXPECT_TRUE(five->Attachments.empty());
}

// One text part, delimiter included; the closing delimiter of the multipart is left to the caller.
std::string namedPart(const std::string& boundary, int i) {
  return fmt::format("--{}\r\nContent-Type: text/plain; name=\"teil{}.txt\"\r\n\r\n{}\r\n", boundary, i, i);
}

// Numbering starts at 0, so the hundredth attachment is teil99.txt; the remaining 50 parts are not
// read.
TEST(ParseEMLTest, StopsAfterOneHundredAttachments) {
  std::string mail = "Subject: viele\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n";
  for (int i = 0; i < 150; ++i) mail += namedPart("m", i);
  mail += "--m--\r\n";
  auto m = ParseEML(mail);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->Attachments.size(), 100u);
  EXPECT_EQ(m->Attachments.back().Name, "teil99.txt");
}

// The inner multipart stops at 100 of its 120 parts. The outer loop checks the same message after
// that part and stops too, so teil999.txt must not appear.
TEST(ParseEMLTest, TheLimitAlsoEndsEnclosingMultiparts) {
  std::string mail = "Subject: verschachtelt\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n"
                     "--o\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n";
  for (int i = 0; i < 120; ++i) mail += namedPart("i", i);
  mail += "--i--\r\n" + namedPart("o", 999) + "--o--\r\n";
  auto m = ParseEML(mail);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->Attachments.size(), 100u);
  EXPECT_EQ(m->Attachments.back().Name, "teil99.txt");
}

// An attached mail is parsed into a message of its own, whose count starts at zero, and its
// attachments are then moved over together. The limit is checked only after the whole part: 99 + 5
// gives 104, and teil2000.txt behind it is no longer read.
TEST(ParseEMLTest, AnAttachedMailMayPassTheLimitInOneStep) {
  std::string inner = "Subject: innen\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n";
  for (int i = 0; i < 5; ++i) inner += namedPart("i", 1000 + i);
  inner += "--i--\r\n";
  std::string mail = "Subject: aussen\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n";
  for (int i = 0; i < 99; ++i) mail += namedPart("o", i);
  mail += "--o\r\nContent-Type: message/rfc822\r\n\r\n" + inner + "\r\n" + namedPart("o", 2000) + "--o--\r\n";
  auto m = ParseEML(mail);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->Attachments.size(), 104u);
  EXPECT_EQ(m->Attachments.back().Name, "teil1004.txt");
}

TEST(ParseEMLTest, KeepsAPartOfExactlyFiftyMebibytes) {
  // 50 * 1024 * 1024 bytes. The line break before the next delimiter belongs to the delimiter, so
  // it does not count towards the size.
  constexpr std::size_t kLimit = 52'428'800;
  for (std::size_t size : {kLimit, kLimit + 1}) {
    std::string mail = "Subject: gross\r\nContent-Type: multipart/mixed; boundary=g\r\n\r\n"
                       "--g\r\nContent-Type: application/pdf; name=\"gross.pdf\"\r\n\r\n";
    mail.append(size, 'x');
    mail += "\r\n" + namedPart("g", 1) + "--g--\r\n";
    auto m = ParseEML(mail);
    ASSERT_TRUE(m.has_value());
    // One byte more drops only that part. The multipart goes on, and teil1.txt becomes the first
    // attachment.
    if (size == kLimit) {
      ASSERT_EQ(m->Attachments.size(), 2u);
      EXPECT_EQ(m->Attachments[0].Data.size(), kLimit);
    } else {
      ASSERT_EQ(m->Attachments.size(), 1u);
      EXPECT_EQ(m->Attachments[0].Name, "teil1.txt");
    }
  }
}

// The data is one byte over 50 MiB once decoded. An unnamed PDF would normally be kept as
// Anhang1.pdf, so the empty list comes from the size alone.
TEST(ParseEMLTest, DropsABase64PartThatDecodesPastTheLimit) {
  std::string data(52'428'801, 'y');
  std::string mail = "Subject: gross\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                     EncodeBase64(data) + "\r\n";
  auto m = ParseEML(mail);
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->Attachments.empty());
}

// Attached mails nested `depth` deep, each level with one named text file.
std::string nestedAttachedMails(int depth, bool base64) {
  // Opens level i: a multipart with its text file, then the header of the attached mail. The
  // optional encoding line carries its own line break, so the blank line that ends the header is
  // there in both forms.
  auto head = [&](int i) {
    return fmt::format(
        "Subject: ebene {0}\r\nContent-Type: multipart/mixed; boundary=\"n{0}\"\r\n\r\n"
        "--n{0}\r\nContent-Type: text/plain; name=\"ebene{0}.txt\"\r\n\r\n{0}\r\n"
        "--n{0}\r\nContent-Type: message/rfc822\r\n{1}\r\n",
        i, base64 ? "Content-Transfer-Encoding: base64\r\n" : "");
  };
  auto tail = [](int i) { return fmt::format("\r\n--n{}--\r\n", i); };
  std::string bottom =
      fmt::format("Subject: ebene {0}\r\nContent-Type: text/plain; name=\"ebene{0}.txt\"\r\n\r\n{0}\r\n", depth);
  // Encoding covers the complete inner mail, so this form has to grow from the inside outwards.
  // Each level adds about a third to the size, roughly 300 times over 20 levels, so the depth must
  // stay small here.
  if (base64) {
    for (int i = depth - 1; i >= 0; --i) bottom = head(i) + EncodeBase64(bottom) + tail(i);
    return bottom;
  }
  // Without encoding the mail is written from the outside inwards, which keeps its size
  // proportional to the depth even for thousands of levels.
  std::string mail;
  for (int i = 0; i < depth; ++i) mail += head(i);
  mail += bottom;
  for (int i = depth - 1; i >= 0; --i) mail += tail(i);
  return mail;
}

TEST(ParseEMLTest, BoundsAttachedMailsInsideOneAnother) {
  for (bool base64 : {false, true}) {
    // Walks at depth 0 to 7 may open an attached mail; at depth 8 the text file is still taken but
    // the next mail is not. That gives ebene0.txt to ebene8.txt, outermost first, since each
    // level's text file stands before its attached mail.
    auto m = ParseEML(nestedAttachedMails(base64 ? 20 : 5000, base64));
    ASSERT_TRUE(m.has_value());
    // The mail itself and eight attached mails inside one another are read.
    ASSERT_EQ(m->Attachments.size(), 9u) << base64;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m->Attachments[i].Name, fmt::format("ebene{}.txt", i));
  }
  // Below the bound nothing is lost: levels 0 to 2 and the mail at the bottom give one file each.
  auto shallow = ParseEML(nestedAttachedMails(3, false));
  ASSERT_TRUE(shallow.has_value());
  EXPECT_EQ(shallow->Attachments.size(), 4u);
}

// Names are data: the code that saves attachments reduces them to a safe base name.
TEST(ParseEMLTest, KeepsHostileNamesExactlyAsGiven) {
  struct Case {
    const char* param;
    std::string name;
  };
  // Backslashes are escaped twice, once for C++ and once for the quoted header value: four in the
  // source are two in the mail and one in the name. The last name contains a NUL, so its length of
  // 9 is given explicitly.
  const Case cases[] = {
      {"filename=\"../../etc/passwd\"", "../../etc/passwd"},
      {"filename=\"/tmp/abs.pdf\"", "/tmp/abs.pdf"},
      {"filename=\"C:\\\\Windows\\\\system.ini\"", "C:\\Windows\\system.ini"},
      {"filename=\"\\\\\\\\server\\\\share\\\\x.pdf\"", "\\\\server\\share\\x.pdf"},
      {"filename=\"..\"", ".."},
      {"filename*=utf-8''a%01b%0D%0A.pdf", "a\x01" "b\r\n.pdf"},
      {"filename=\"=?utf-8?q?=2E=2E/=00x.pdf?=\"", std::string("../\0x.pdf", 9)},
  };
  for (const auto& c : cases) {
    auto m = ParseEML(std::string("Subject: x\r\nContent-Type: application/octet-stream\r\n"
                                  "Content-Disposition: attachment; ") +
                      c.param + "\r\n\r\ndata");
    ASSERT_TRUE(m.has_value()) << c.param;
    ASSERT_EQ(m->Attachments.size(), 1u) << c.param;
    EXPECT_EQ(m->Attachments[0].Name, c.name) << c.param;
  }
}

// A repeated or valueless parameter makes the entire Content-Type unreadable, so its type and its
// names are both lost. The first mail still has a file name from Content-Disposition. The second
// has none, and octet-stream gets no generated name, so the part is dropped although its header
// says PDF.
TEST(ParseEMLTest, AMalformedContentTypeCountsAsOctetStream) {
  auto m = ParseEML(
      "Subject: x\r\nContent-Type: application/pdf; name=\"a.pdf\"; name=\"b.pdf\"\r\n"
      "Content-Disposition: attachment; filename=\"c.pdf\"\r\n\r\n%PDF");
  ASSERT_TRUE(m.has_value());
  expectAttachments(*m, {{"c.pdf", "application/octet-stream", "%PDF"}});
  auto unnamed = ParseEML("Subject: x\r\nContent-Type: application/pdf; name\r\n\r\n%PDF");
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_TRUE(unnamed->Attachments.empty());
}

}  // namespace
}  // namespace blv::mailfile
