/*
 * Exercises ParseMSG on compound files built in memory from lists of stream paths and contents.
 * The small helpers form the paths of an attachment's streams, parse runs builder and parser in
 * one go, and names reduces a message to its attachment names. The tests cover which streams are
 * read, how missing ones are replaced, where the attachment list ends, and the limits on size and
 * nesting.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mailfile/mailfile.h"
#include "mailfile/test_msg_builder.h"

namespace blv::mailfile {
namespace {

using testing::BuildCompoundFile;
using testing::U16;
using Streams = std::vector<std::pair<std::string, std::string>>;

const std::string kSubject = "__substg1.0_0037001F";
const std::string kSenderName = "__substg1.0_0C1A001F";
const std::string kSenderAddress = "__substg1.0_0C1F001F";

// The number is written as eight upper-case hex digits, so 10 gives
// "__attach_version1.0_#0000000A/". The closing slash lets a stream name be appended directly.
std::string storage(int n) { return fmt::format("__attach_version1.0_#{:08X}/", n); }
std::string data(int n) { return storage(n) + "__substg1.0_37010102"; }
std::string longName(int n) { return storage(n) + "__substg1.0_3707001F"; }
std::string shortName(int n) { return storage(n) + "__substg1.0_3704001F"; }
std::string mimeTag(int n) { return storage(n) + "__substg1.0_370E001F"; }

Message parse(const Streams& streams) {
  auto m = ParseMSG(BuildCompoundFile(streams));
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // good result. After a failure the test goes on with an empty Message.
  EXPECT_TRUE(m.has_value()) << m.error().Message();
  return m.value_or(Message{});
}

std::vector<std::string> names(const Message& m) {
  std::vector<std::string> out;
  for (const auto& a : m.Attachments) out.push_back(a.Name);
  return out;
}

TEST(ParseMSGTest, ReadsSubjectSenderAndAttachments) {
  // Attachment 0 has both names and the long one wins; attachment 1 has just the short name and no
  // MIME tag, which leaves its type empty.
  Message m = parse({{kSubject, U16("Rechnung f\xC3\xBCr M\xC3\xA4rz")},
                     {kSenderName, U16("J\xC3\xBCrgen M\xC3\xBCller")},
                     {kSenderAddress, U16("j@lieferant.example")},
                     {data(0), "%PDF-1.4 null"},
                     {longName(0), U16("Rechnung M\xC3\xA4rz 2024.pdf")},
                     {shortName(0), U16("RECHNU~1.PDF")},
                     {mimeTag(0), U16("Application/PDF")},
                     {data(1), "<Invoice/>"},
                     {shortName(1), U16("INVOICE.XML")}});
  EXPECT_EQ(m.Subject, "Rechnung f\xC3\xBCr M\xC3\xA4rz");
  EXPECT_EQ(m.From, "J\xC3\xBCrgen M\xC3\xBCller <j@lieferant.example>");
  EXPECT_EQ(m.Date, "");
  ASSERT_EQ(m.Attachments.size(), 2u);
  EXPECT_EQ(m.Attachments[0].Name, "Rechnung M\xC3\xA4rz 2024.pdf");
  EXPECT_EQ(m.Attachments[0].Type, "Application/PDF");  // the MIME tag as stored
  EXPECT_EQ(m.Attachments[0].Data, "%PDF-1.4 null");
  EXPECT_EQ(m.Attachments[1].Name, "INVOICE.XML");
  EXPECT_EQ(m.Attachments[1].Type, "");
  EXPECT_EQ(m.Attachments[1].Data, "<Invoice/>");
}

TEST(ParseMSGTest, BuildsTheSenderFromNameAndAddress) {
  struct Case {
    const char* name;
    const char* address;
    const char* from;
  };
  // An address without "@" is dropped when there is a name, but stands alone as the sender when
  // there is none.
  const Case cases[] = {
      {"Max Muster", "max@muster.example", "Max Muster <max@muster.example>"},
      {"Max Muster", "/O=FIRMA/OU=EXCHANGE/CN=RECIPIENTS/CN=MAX", "Max Muster"},
      {nullptr, "max@muster.example", "max@muster.example"},
      {nullptr, "/O=FIRMA/CN=MAX", "/O=FIRMA/CN=MAX"},
      {"Max Muster", nullptr, "Max Muster"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    Streams s{{kSubject, U16("x")}};
    // A nullptr leaves the stream out of the file instead of writing an empty one.
    if (c.name) s.emplace_back(kSenderName, U16(c.name));
    if (c.address) s.emplace_back(kSenderAddress, U16(c.address));
    EXPECT_EQ(parse(s).From, c.from);
  }
}

TEST(ParseMSGTest, FollowsTheAttachmentNumbers) {
  const std::string item = "__substg1.0_3701000D/";
  // Number 2 holds a nested message instead of data. The subject inside it has a longer key, so it
  // is not taken for the subject of the outer message.
  Streams base{{data(0), "null"}, {data(1), "eins"}, {data(3), "drei"},
               {storage(2) + item + kSubject, U16("angeh\xC3\xA4ngte Nachricht")}};
  // An attached item with a short name lets the list go on; without one the list ends there.
  Streams withShort = base;
  withShort.emplace_back(shortName(2), U16("Nachricht"));
  // A default name counts from the storage number, not from the place in the list: number 3
  // becomes "Anhang4" although it is the third entry.
  EXPECT_EQ(names(parse(withShort)), (std::vector<std::string>{"Anhang1", "Anhang2", "Anhang4"}));
  EXPECT_EQ(names(parse(base)), (std::vector<std::string>{"Anhang1", "Anhang2"}));
  // Number 0 never ends the list.
  EXPECT_EQ(names(parse({{data(1), "eins"}, {data(2), "zwei"}})), (std::vector<std::string>{"Anhang2", "Anhang3"}));
  // An empty data stream counts as none.
  EXPECT_EQ(names(parse({{data(0), "null"}, {data(1), ""}, {data(2), "zwei"}})), (std::vector<std::string>{"Anhang1"}));
}

TEST(ParseMSGTest, ReadsNoEightBitStrings) {
  // Stream names ending in 001E are not looked up, so subject and sender stay empty and the
  // attachment gets its default name. Its data is found all the same.
  Message m = parse({{"__substg1.0_0037001E", "Betreff"},
                     {"__substg1.0_0C1A001E", "Max"},
                     {"__substg1.0_0C1F001E", "max@muster.example"},
                     {data(0), "%PDF"},
                     {storage(0) + "__substg1.0_3707001E", "rechnung.pdf"}});
  EXPECT_EQ(m.Subject, "");
  EXPECT_EQ(m.From, "");
  ASSERT_EQ(m.Attachments.size(), 1u);
  EXPECT_EQ(m.Attachments[0].Name, "Anhang1");
  EXPECT_EQ(m.Attachments[0].Data, "%PDF");
}

TEST(ParseMSGTest, DropsAnOddByteAndTrailingZeros) {
  using namespace std::string_literals;
  // The subject ends in two zero units, which are cut off. The sender has 7 bytes, giving 3 units
  // and a last byte that is ignored. The s suffix keeps the zeros, as a plain literal would end at
  // the first one.
  Message m = parse({{kSubject, U16("Rechnung") + "\0\0\0\0"s}, {kSenderName, U16("Max") + "\x01"s}});
  EXPECT_EQ(m.Subject, "Rechnung");
  EXPECT_EQ(m.From, "Max");
}

TEST(ParseMSGTest, SkipsAStreamAboveFiftyMebibytes) {
  constexpr std::size_t kLimit = 52'428'800;
  // Stream 0 is one byte over the limit and is skipped, and number 0 does not end the list. Stream
  // 1 has exactly the limit and is read.
  Message m = parse({{data(0), std::string(kLimit + 1, 'a')}, {data(1), std::string(kLimit, 'b')}, {data(2), "c"}});
  ASSERT_EQ(m.Attachments.size(), 2u);
  EXPECT_EQ(m.Attachments[0].Name, "Anhang2");
  EXPECT_EQ(m.Attachments[0].Data.size(), kLimit);
  EXPECT_EQ(m.Attachments[1].Name, "Anhang3");
}

TEST(ParseMSGTest, StopsReadingPastTwoHundredMebibytes) {
  // The streams are listed storage by storage; the fifth 45 MiB stream passes the total.
  const std::string chunk(45 << 20, 'z');
  Streams s{{kSubject, U16("gross")}};
  // Four chunks make 188,743,680 bytes, below the total of 209,715,200; the fifth would bring it
  // to 235,929,600. Reaching the total is not an error, so what was read before it still forms the
  // message.
  for (int n = 0; n < 5; ++n) s.emplace_back(data(n), chunk);
  s.emplace_back(longName(4), U16("fuenf.pdf"));
  Message m = parse(s);
  EXPECT_EQ(m.Subject, "gross");
  EXPECT_EQ(names(m), (std::vector<std::string>{"Anhang1", "Anhang2", "Anhang3", "Anhang4"}));
}

TEST(ParseMSGTest, FailsOnDataThatIsNoCompoundFile) {
  // Empty input, plain mail text and a block of zeros each fail when the compound file is opened,
  // and that error is wrapped as the cause.
  for (std::string data : {std::string(), std::string("From: a@b\r\n\r\nx"), std::string(4096, '\0')}) {
    auto m = ParseMSG(data);
    ASSERT_FALSE(m.has_value());
    EXPECT_TRUE(m.error().Message().starts_with("Outlook-Nachricht nicht lesbar: ")) << m.error().Message();
    EXPECT_NE(m.error().Cause(), nullptr);
  }
  // A damaged directory behind a sound signature.
  std::string damaged = BuildCompoundFile({{kSubject, U16("x")}});
  // 600 bytes keep the 512-byte header of the compound file but cut off nearly all that follows.
  damaged.resize(600);
  EXPECT_FALSE(ParseMSG(damaged).has_value());
}

TEST(ParseMSGTest, RefusesStoragesNestedTooDeeply) {
  std::string path;
  // The root is visited at depth 0, so s31 is visited at depth 32 and s32, found inside it, is
  // refused. The 40 levels thus go well past the limit.
  for (int i = 0; i < 40; ++i) path += fmt::format("s{}/", i);
  auto m = ParseMSG(BuildCompoundFile({{path + kSubject, U16("tief")}}));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().Message(), "Outlook-Nachricht nicht lesbar: Speicherbereiche zu tief verschachtelt");
  auto shallow = ParseMSG(BuildCompoundFile({{"a/b/c/" + kSubject, U16("flach")}, {kSubject, U16("oben")}}));
  ASSERT_TRUE(shallow.has_value());
  EXPECT_EQ(shallow->Subject, "oben");
}

}  // namespace
}  // namespace blv::mailfile
