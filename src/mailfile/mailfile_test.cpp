/*
 * Checks how a mail's name and leading bytes together select a reader, and that parsing gives the
 * same results under concurrency. Outlook input is built in memory by the test builder, while
 * Internet mails are plain literals. Failures are checked by their message text, which shows which
 * path refused the data.
 */
#include "mailfile/mailfile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mailfile/test_msg_builder.h"

namespace blv::mailfile {
namespace {

TEST(IsMailTest, LooksOnlyAtTheExtension) {
  struct Case {
    const char* name;
    bool mail;
  };
  // The last dot decides: "rechnung.eml.bak" has the extension ".bak", while ".eml" consists of
  // nothing but its extension.
  const Case cases[] = {
      {"Rechnung.EML", true},   {"x.Msg", true},           {"/home/a/post.eml", true},
      {"C:\\Post\\a.msg", true}, {".eml", true},           {"rechnung.eml.bak", false},
      {"eml", false},           {"", false},              {"mails.eml/rechnung", false},
      {"mails.msg\\rechnung", false}, {"rechnung.emlx", false}, {"rechnung.pdf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsMail(c.name), c.mail) << c.name;
}

TEST(ParseTest, ChoosesTheFormatBySignatureFirst) {
  const std::string msg = testing::BuildCompoundFile({{"__substg1.0_0037001F", testing::U16("Outlook")}});
  const std::string eml = "Subject: Internet\r\n\r\nbody";
  struct Case {
    const char* name;
    const std::string* data;
    const char* subject;  // nullptr: fails with the .msg error
  };
  // The same bytes appear under several names, so a changed outcome can only come from the name.
  // "nachricht.msg/post" has no extension because a slash follows the dot, so it is read as an
  // Internet message.
  const Case cases[] = {
      {"nachricht.txt", &msg, "Outlook"},
      {"nachricht.eml", &msg, "Outlook"},
      {"nachricht", &msg, "Outlook"},
      {"nachricht.msg", &msg, "Outlook"},
      {"nachricht.eml", &eml, "Internet"},
      {"nachricht", &eml, "Internet"},
      {"nachricht.msg/post", &eml, "Internet"},
      {"nachricht.MSG", &eml, nullptr},
  };
  for (const auto& c : cases) {
    auto m = Parse(c.name, *c.data);
    if (c.subject == nullptr) {
      ASSERT_FALSE(m.has_value()) << c.name;
      EXPECT_EQ(m.error().Message(), "die .msg-Datei ist keine Outlook-Nachricht");
      continue;
    }
    ASSERT_TRUE(m.has_value()) << c.name << ": " << m.error().Message();
    EXPECT_EQ(m->Subject, c.subject) << c.name;
  }
}

TEST(ParseTest, ShortDataNamedMsgIsNoOutlookMessage) {
  // Seven bytes are one short of the signature, so the name decides and the data is refused.
  for (std::string data : {std::string(), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7)}) {
    auto m = Parse("kurz.msg", data);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().Message(), "die .msg-Datei ist keine Outlook-Nachricht");
  }
}

TEST(ParseTest, ADamagedCompoundFileIsNoInternetMessage) {
  std::string data("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  // Readable header text after the signature would tempt a fallback to the Internet reader; the
  // error prefix shows that none happens.
  data += "Subject: not read\r\n\r\n";
  auto m = Parse("nachricht.eml", data);
  ASSERT_FALSE(m.has_value());
  EXPECT_TRUE(m.error().Message().starts_with("Outlook-Nachricht nicht lesbar: ")) << m.error().Message();
}

TEST(ParseTest, ReadsOnManyThreadsAtOnce) {
  const std::string msg = testing::BuildCompoundFile({{"__substg1.0_0037001F", testing::U16("Outlook")},
                                                      {"__attach_version1.0_#00000000/__substg1.0_37010102", "%PDF"}});
  const std::string eml =
      "Subject: =?utf-8?q?M=C3=A4rz?=\r\nContent-Type: application/pdf\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQ=\r\n";
  // Eight threads increment this, so it must be atomic; the expectation itself runs once, on the
  // main thread.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto a = Parse("a.msg", msg);
        auto b = Parse("b.eml", eml);
        if (a && b && a->Subject == "Outlook" && a->Attachments.size() == 1 && b->Subject == "M\xC3\xA4rz" &&
            b->Attachments.size() == 1 && b->Attachments[0].Data == "%PDF-1.4") {
          ++good;
        }
      }
    });
  }
  // Joining first makes the count final and keeps the captured locals alive while threads use
  // them.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8 * 50);
}

}  // namespace
}  // namespace blv::mailfile
