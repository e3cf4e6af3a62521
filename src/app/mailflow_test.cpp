// The mail workflow on a real core and register: mails arriving at an aiosmtpd peer on 127.0.0.1
// read back through Python's email package, and compose calls of a fake Thunderbird.
#include "app/mailflow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/references.h"
#include "app/test_support.h"
#include "base/base64.h"
#include "fixture/fixture.h"
#include "i18n/i18n.h"
#include "platform/process.h"
#include "secret/secret.h"
#include "settings/store.h"
#include "testsupport/corpus.h"
#include "testsupport/port_peer.h"
#include "testsupport/scoped_env.h"

namespace blv::app {
namespace {

using namespace std::chrono_literals;
using testing::CoreFixture;
using testing::fs::path;
namespace fs = std::filesystem;

const std::string kPython = "/usr/bin/python3";

// The Python helpers lie in the source tree, so these tests need the sources at the place they
// were built from.
std::string peerScript(const std::string& name) {
  return std::string(BLV_SOURCE_DIR) + "/src/mail/testpeer/" + name;
}

// What Python's email package reads from the message bytes.
nlohmann::json readBack(const std::string& bytes) {
  auto r = platform::Run({kPython, peerScript("readback.py")}, bytes, platform::Limits{30s, 0, 64 << 20});
  // A helper that cannot run or fails gives JSON null, which the tests catch with is_object()
  // before they look inside.
  if (!r || !r->Ok()) return nullptr;
  return nlohmann::json::parse(r->Out);
}

std::string unbase64(const nlohmann::json& text) {
  return DecodeBase64(text.get<std::string>(), Base64Mode::AllOrNothing).data;
}

// Keeps the order of the attachments in the mail, since the tests compare the original and the
// copy by position.
std::vector<std::string> attachmentNames(const nlohmann::json& msg) {
  std::vector<std::string> names;
  for (const auto& a : msg["attachments"]) names.push_back(a["name"].get<std::string>());
  return names;
}

// A request with the given fields; the others empty.
MailRequest mailRequest(std::vector<Ref> refs, std::string to = "", std::string cc = "", std::string subject = "",
                        std::string body = "", std::string attach = "", std::string mode = "") {
  MailRequest r;
  r.Refs = std::move(refs);
  r.To = std::move(to);
  r.Cc = std::move(cc);
  r.Subject = std::move(subject);
  r.Body = std::move(body);
  r.Attach = std::move(attach);
  r.Mode = std::move(mode);
  return r;
}

// Runs the mail methods on a real core whose outbox, settings and received mails all lie below the
// test's own folder. A test picks the way of sending with useSMTP or useThunderbird and then looks
// at what the peer or the fake program recorded.
class MailFlow : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    // Set after the base SetUp because it needs dir, and held in a member so that it lasts for the
    // whole test.
    env_.emplace("XDG_CONFIG_HOME", dir / "config");
    // Keeps composeThunderbird away from the outbox of the data folder.
    core->Outbox = dir / "Versand";
    fs::create_directories(dir / "smtp");
  }

  // An aiosmtpd peer without encryption; the settings send to it with "none".
  void startSMTP(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {kPython, peerScript("smtp_peer.py"), "--mode", "plain", "--out", dir / "smtp"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    peer_ = std::make_unique<testsupport::Peer>(argv);
    if (peer_->Port() == 0) GTEST_SKIP() << "the aiosmtpd peer cannot start (python3-aiosmtpd, scripts/install-deps.sh)";
    // useSMTP writes this port into the settings, so startSMTP has to run first.
    port_ = peer_->Port();
  }

  // Stores a complete SMTP set-up with short templates whose results are easy to compare. more
  // runs last and can override each value set here.
  void useSMTP(const std::function<void(settings::Mail&)>& more = nullptr) {
    ASSERT_TRUE(store->Update([&](settings::Settings& s) {
      s.Mail.Method = "smtp";
      s.Mail.SMTP.Host = "127.0.0.1";
      s.Mail.SMTP.Port = port_;
      s.Mail.SMTP.Security = "none";
      s.Mail.SMTP.From = "buchhaltung@muster.example";
      s.Mail.SMTP.FromName = "Muster GmbH";
      s.Mail.To = "kunde@beispiel.example";
      s.Mail.Attach = "pdf";
      s.Mail.Subject = "{Belegart} {Nummer}";
      s.Mail.Body = "Anbei {Belegart} {Nummer} über {Betrag} vom {Datum}.";
      s.Mail.BatchSubject = "{Anzahl} Belege";
      s.Mail.BatchBody = "Anbei:\n{Liste}";
      if (more) more(s.Mail);
    }));
  }

  // A fake Thunderbird that writes its arguments NUL-separated to args-<pid> and stays a while.
  void useThunderbird(const std::function<void(settings::Mail&)>& more = nullptr) {
    fs::create_directories(dir / "tb");
    // The script writes to a hidden name and then renames it. A rename within one folder happens
    // at once, so composeCalls never reads a half-written list. The NUL after each argument keeps
    // line breaks in a body intact.
    const std::string fake = put("bin/thunderbird", "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + (dir / "tb") +
                                                         "/.args-$$\"\nmv \"" + (dir / "tb") + "/.args-$$\" \"" +
                                                         (dir / "tb") + "/args-$$\"\nexec sleep 1\n");
    ::chmod(fake.c_str(), 0755);
    ASSERT_TRUE(store->Update([&](settings::Settings& s) {
      s.Mail.Method = "thunderbird";
      s.Mail.Thunderbird = fake;
      s.Mail.Attach = "pdf";
      s.Mail.Subject = "{Belegart} {Nummer}";
      s.Mail.Body = "Guten Tag,\nanbei {Belegart} {Nummer}.";
      if (more) more(s.Mail);
    }));
  }

  // The argument lists the fake received, waiting up to 5 seconds for n of them.
  std::vector<std::vector<std::string>> composeCalls(std::size_t n) {
    std::vector<std::vector<std::string>> calls;
    // 500 rounds of 10 ms make the five seconds. Each round starts from an empty list and reads
    // all files again, so no call is counted twice.
    for (int i = 0; i < 500; ++i) {
      calls.clear();
      for (const auto& f : fs::directory_iterator(dir / "tb")) {
        // Skips the hidden ".args-" files that are still being written.
        if (!f.path().filename().string().starts_with("args-")) continue;
        std::string raw = testing::ReadText(f.path());
        std::vector<std::string> args;
        // Each argument ends with a NUL, the last one too: "a\0b\0" gives a and b, and the loop
        // stops when at reaches the end.
        for (std::size_t at = 0; at < raw.size();) {
          std::size_t end = raw.find('\0', at);
          args.push_back(raw.substr(at, end - at));
          at = end + 1;
        }
        calls.push_back(args);
      }
      if (calls.size() >= n) break;
      std::this_thread::sleep_for(10ms);
    }
    // The order is that of the folder listing, which need not be the order of sending, so tests
    // with several calls check what holds for each of them.
    return calls;
  }

  // The n-th message the peer accepted (1-based), as recorded and read back.
  nlohmann::json received(int n) {
    std::string s = testing::ReadText(path(dir / "smtp") / fmt::format("msg-{}.json", n));
    // A message that was not recorded reads as empty text and gives null.
    if (s.empty()) return nullptr;
    auto j = nlohmann::json::parse(s);
    // The peer stores the raw mail as base64 in "content"; the parsed form is added under
    // "message".
    j["message"] = readBack(unbase64(j["content"]));
    return j;
  }
  // Relies on the peer numbering its files from 1 without gaps and stops at the first missing
  // number.
  int receivedCount() {
    int n = 0;
    while (fs::exists(path(dir / "smtp") / fmt::format("msg-{}.json", n + 1))) ++n;
    return n;
  }

  // RegID 0 stands for no register row, so the document is addressed by its id alone.
  Ref ref(const std::string& id) { return Ref{id, 0}; }
  // Uses the settings of the moment, so it must be called while those that produced the mail still
  // hold.
  std::string pdfNameOf(const std::string& id) {
    return core->pdfName(*core->get(id), core->Now(), store->Get());
  }

  std::optional<testsupport::ScopedEnv> env_;
  std::unique_ptr<testsupport::Peer> peer_;
  int port_ = 0;
};

TEST(MailNames, MediaTypeByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/R.PDF", "application/pdf"},     {"r.xml", "application/xml"},
      {"c:\\x\\b.Zip", "application/zip"}, {"/a.pdf/rechnung", "application/octet-stream"},
      {"noext", "application/octet-stream"}, {"x.txt", "application/octet-stream"},
  };
  // Covers mixed case, a backslash path and a dot that belongs to a folder: "/a.pdf/rechnung" must
  // not count as a PDF.
  for (const auto& [path, want] : cases) EXPECT_EQ(mimeByExt(path), want) << path;
}

TEST(MailNames, RepeatedNamesGetTheNextFreeNumber) {
  struct Case {
    std::vector<std::string> in, want;
  };
  const std::vector<Case> cases = {
      {{"a.pdf", "b.pdf"}, {"a.pdf", "b.pdf"}},
      {{"R.pdf", "r.PDF", "R.pdf"}, {"R.pdf", "r (2).PDF", "R (3).pdf"}},
      // A name already present is skipped.
      {{"a.pdf", "a (2).pdf", "a.pdf"}, {"a.pdf", "a (2).pdf", "a (3).pdf"}},
      {{"liesmich", "liesmich"}, {"liesmich", "liesmich (2)"}},
  };
  for (const auto& c : cases) {
    std::vector<mail::Attachment> files;
    for (const auto& n : c.in) files.push_back({n, "", ""});
    // In the second case the folded name repeats twice, which gives the numbers 2 and 3, each with
    // the spelling of its own file. In the third, 2 is already taken by a given name and the
    // search moves on to 3.
    uniqueNames(files);
    std::vector<std::string> got;
    for (const auto& f : files) got.push_back(f.Name);
    EXPECT_EQ(got, c.want);
  }
}

// Follows one document through the preview: mode and templates, the estimated size, the document
// language, default and own texts, and references that cannot be resolved.
TEST_F(MailFlow, PreviewFillsTheRequestAndEstimatesWithoutRendering) {
  useThunderbird([](settings::Mail& m) {
    m.Attach = "both";
    m.Batch = "combined";
    m.Subject = "{Belegart} {Nummer} vom {Datum} über {Betrag}";
    m.BatchSubject = "{Anzahl} Belege";
  });
  const std::string a = openFile("a/rechnung.xml", testing::RichInvoice());

  // A single reference gives mode "single" and the single-mail templates even when "combined" is asked.
  auto one = core->PrepareMail({}, mailRequest({ref(a)}, "", "", "", "", "", "combined"));
  ASSERT_TRUE(one.has_value()) << one.error().Message();
  EXPECT_EQ(one->Request.Mode, "single");
  EXPECT_EQ(one->Subject, "Rechnung RE-2024-0815 vom 05.03.2024 über 10.142,00 EUR");
  EXPECT_EQ(one->Method, "thunderbird");
  EXPECT_EQ(one->MethodLabel, "Thunderbird");
  EXPECT_TRUE(one->Ready);
  EXPECT_EQ(one->Mails, 1);
  EXPECT_EQ(one->Files, (std::vector<std::string>{"rechnung.xml", pdfNameOf(a)}));
  // The source is counted with its real size and the PDF with the fixed 61440 bytes, which shows
  // that the preview renders nothing.
  const int64_t total = static_cast<int64_t>(testing::RichInvoice().size()) + 61440;
  EXPECT_EQ(one->Size, humanSize(total));

  // The document language decides the date and amount forms.
  ASSERT_TRUE(store->Update([](settings::Settings& s) { s.DocLang = "en"; }));
  auto en = core->PrepareMail({}, mailRequest({ref(a)}));
  ASSERT_TRUE(en.has_value());
  // Only the values change with the language. The words between them belong to the user's template
  // and stay German.
  EXPECT_EQ(en->Subject, "Invoice RE-2024-0815 vom 5 Mar 2024 über 10,142.00 EUR");

  // The default body is one text in the document language, never German around English values; a
  // body of the user's stays as written.
  const settings::Mail defaults = settings::Defaults().Mail;
  for (auto [lang, body] : {std::pair{"en", "Hello,\n\nplease find attached Invoice RE-2024-0815 from "},
                            std::pair{"de", "Guten Tag,\n\nanbei Rechnung RE-2024-0815 von "}}) {
    // Stores the unchanged default texts, which mailTemplate recognises and replaces with those of
    // the document language.
    ASSERT_TRUE(store->Update([&](settings::Settings& s) {
      s.DocLang = lang;
      s.Mail.Body = defaults.Body;
      s.Mail.BatchBody = defaults.BatchBody;
    }));
    auto p = core->PrepareMail({}, mailRequest({ref(a)}));
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->Body.starts_with(body)) << lang << ": " << p->Body;
    // Looks at the filled request as well, since that is the text the dialog shows before the
    // placeholders are expanded.
    EXPECT_EQ(p->Request.Body.find(lang == std::string("en") ? "Guten" : "Hello"), std::string::npos) << p->Request.Body;
  }
  ASSERT_TRUE(store->Update([](settings::Settings& s) {
    s.DocLang = "en";
    s.Mail.Body = "Guten Tag, anbei {Belegart}.";
  }));
  // A text that is no default stays German, while the placeholder in it is filled in English.
  EXPECT_EQ(core->PrepareMail({}, mailRequest({ref(a)}))->Body, "Guten Tag, anbei Invoice.");

  // Unknown references are warnings; none found is the error.
  auto mixed = core->PrepareMail({}, mailRequest({ref("fehlt"), ref(a)}));
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(mixed->Titles.size(), 1u);
  EXPECT_EQ(mixed->Warnings, std::vector<std::string>{ErrNotFound().Message()});
  // Two references choose the combined template, but only one document was found, hence the count
  // of 1.
  EXPECT_EQ(mixed->Subject, "1 Belege");
  auto none = core->PrepareMail({}, mailRequest({ref("fehlt")}));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "keiner der Belege ist verfügbar");
  auto empty = core->PrepareMail({}, MailRequest{});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Message(), "kein Beleg ausgewählt");

  // The JSON form keeps its lists even when empty.
  nlohmann::ordered_json j = *one;
  EXPECT_TRUE(j["warnings"].is_array());
  // The page's key order is part of the result, so the first key is checked too.
  EXPECT_EQ(j.begin().key(), "request");
}

TEST_F(MailFlow, PreviewWarnsAboutManyComposeWindowsAndMissingSetUp) {
  useThunderbird();
  std::vector<Ref> refs;
  for (int i = 0; i < 11; ++i) {
    // Each file has its own folder and invoice number, which gives eleven different documents.
    refs.push_back(ref(openFile(fmt::format("d{}/r.xml", i),
                            testing::Derive(testing::RichInvoice(), {{"RE-2024-0815", fmt::format("RE-{}", i)}}))));
  }
  const std::string many = "Thunderbird öffnet 11 Verfassen-Fenster – für viele Belege „alle in einer E-Mail“ wählen.";
  auto eleven = core->PrepareMail({}, mailRequest(refs, "", "", "", "", "", "single"));
  ASSERT_TRUE(eleven.has_value());
  EXPECT_EQ(eleven->Warnings, std::vector<std::string>{many});
  // Ten windows are exactly the limit and must give no warning.
  refs.pop_back();
  auto ten = core->PrepareMail({}, mailRequest(refs, "", "", "", "", "", "single"));
  ASSERT_TRUE(ten.has_value());
  EXPECT_TRUE(ten->Warnings.empty());

  struct Case {
    std::string method, host, from, problem, label;
  };
  // The last two fields are what the preview must show. The empty problem marks the one usable
  // set-up; for the others SendMail has to fail with the same text.
  const std::vector<Case> cases = {
      {"smtp", "", "a@b.example", "Kein SMTP-Server eingerichtet (Einstellungen → Versand).", "SMTP ()"},
      {"smtp", "mail.example", "", "Keine Absenderadresse eingerichtet (Einstellungen → Versand).", "SMTP (mail.example)"},
      {"smtp", "mail.example", "a@b.example", "", "SMTP (mail.example)"},
      {"", "", "", "Der E-Mail-Versand ist noch nicht eingerichtet (Einstellungen → Versand).", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store->Update([&](settings::Settings& s) {
      s.Mail.Method = c.method;
      s.Mail.SMTP.Host = c.host;
      s.Mail.SMTP.From = c.from;
    }));
    auto p = core->PrepareMail({}, mailRequest({refs[0]}));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->Problem, c.problem) << c.method << c.host;
    EXPECT_EQ(p->MethodLabel, c.label);
    EXPECT_EQ(p->Ready, c.problem.empty());
    auto sent = core->SendMail({}, mailRequest({refs[0]}));
    if (!c.problem.empty()) {
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error().Message(), c.problem);
    }
  }
}

// Sends two documents in one mail and checks what arrives: recipients, expanded texts, attachment
// names and bytes, and the log entry of each document.
TEST_F(MailFlow, CombinedMailArrivesWithNumberedNamesAndIsLogged) {
  startSMTP();
  useSMTP([](settings::Mail& m) { m.Attach = "both"; });
  // Two documents whose source files share a name ignoring case.
  const std::string a = openFile("a/Rechnung.xml", testing::RichInvoice());
  const std::string b = openFile("b/rechnung.XML", testing::CreditNote());
  // The recipients mix a display name, a semicolon and a separate Cc, so the parsing is tested
  // along with the send.
  auto res = core->SendMail({}, mailRequest({ref(a), ref(b)}, "Kunde <kunde@beispiel.example>; zweite@beispiel.example",
                                            "cc@beispiel.example", "", "", "", "combined"));
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->Sent, 1);
  EXPECT_TRUE(res->Errors.empty());
  ASSERT_EQ(receivedCount(), 1);
  auto got = received(1);
  EXPECT_EQ(got["mail_from"], "buchhaltung@muster.example");
  // The envelope holds bare addresses without the display name, To before Cc.
  EXPECT_EQ(got["rcpt_tos"],
            nlohmann::json::array({"kunde@beispiel.example", "zweite@beispiel.example", "cc@beispiel.example"}));
  const auto& msg = got["message"];
  ASSERT_TRUE(msg.is_object());
  EXPECT_EQ(msg["subject"], "2 Belege");
  EXPECT_EQ(msg["defects"], nlohmann::json::array());
  // Line breaks at the end are removed before the comparison, so that only the text itself counts.
  std::string text = msg["text"];
  while (text.ends_with("\n")) text.pop_back();
  EXPECT_EQ(text, "Anbei:\n– Rechnung RE-2024-0815 – Müller & Söhne Haustechnik GmbH\n– Gutschrift GS-2024-0001 – "
                  "Müller & Söhne Haustechnik GmbH");
  const std::string pdfA = pdfNameOf(a), pdfB = pdfNameOf(b);
  // Each document gives its original and then its copy. The two sources differ only in case, so
  // the second is numbered and keeps its upper-case extension.
  EXPECT_EQ(attachmentNames(msg), (std::vector<std::string>{"Rechnung.xml", pdfA, "rechnung (2).XML", pdfB}));
  EXPECT_EQ(msg["attachments"][0]["type"], "application/xml");
  // The original must arrive byte for byte; for the rendered copy the PDF signature is enough.
  EXPECT_EQ(unbase64(msg["attachments"][0]["data"]), testing::RichInvoice());
  EXPECT_EQ(msg["attachments"][1]["type"], "application/pdf");
  EXPECT_TRUE(unbase64(msg["attachments"][1]["data"]).starts_with("%PDF-"));

  // One mail, yet both documents have an entry, each naming the full list of recipients.
  for (const std::string& id : {a, b}) {
    auto acts = actionsOf(id);
    ASSERT_FALSE(acts.empty());
    const auto& last = acts.back();
    EXPECT_EQ(last.Kind, "mail");
    EXPECT_EQ(last.Target, "kunde@beispiel.example, zweite@beispiel.example, cc@beispiel.example");
    EXPECT_EQ(last.Detail, "Original + PDF");
    EXPECT_TRUE(last.OK);
  }
}

TEST_F(MailFlow, SendingEdgeCases) {
  startSMTP();
  useSMTP();
  const std::string a = openFile("a/rechnung.xml", testing::RichInvoice());
  const std::string b = openFile("b/gutschrift.xml", testing::CreditNote());
  // Read while the document is still there, because the reference further down uses only the
  // register row.
  const int64_t regA = core->get(a)->reg->ID;

  // An SMTP send with empty To and Cc stops before any document is read.
  ASSERT_TRUE(store->Update([](settings::Settings& s) { s.Mail.To.clear(); }));
  auto noOne = core->SendMail({}, mailRequest({ref(a)}));
  ASSERT_FALSE(noOne.has_value());
  EXPECT_EQ(noOne.error().Message(), "bitte einen Empfänger angeben");
  // A send refused this early must leave no mail entry in the log.
  EXPECT_TRUE(actionsOf(a).empty() || actionsOf(a).back().Kind != "mail");

  // A register row whose file was deleted is an error while the other document is still sent.
  fs::remove(dir / "a/rechnung.xml");
  // Only one of the two documents can be resolved, so one mail goes out whichever mode the
  // settings give.
  auto gone = core->SendMail({}, mailRequest({Ref{"", regA}, ref(b)}, "kunde@beispiel.example"));
  ASSERT_TRUE(gone.has_value()) << gone.error().Message();
  EXPECT_EQ(gone->Sent, 1);
  EXPECT_EQ(gone->Errors,
            std::vector<std::string>{"rechnung.xml: Datei nicht mehr vorhanden (" + (dir / "a/rechnung.xml") + ")"});
  EXPECT_EQ(receivedCount(), 1);

  // An attach value other than the three produces a mail without attachments.
  auto bare = core->SendMail({}, mailRequest({ref(b)}, "kunde@beispiel.example", "", "", "", "keine"));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->Sent, 1);
  ASSERT_EQ(receivedCount(), 2);
  EXPECT_TRUE(received(2)["message"]["attachments"].empty());
  // attachLabel knows no such value, so the logged detail is empty too.
  EXPECT_EQ(actionsOf(b).back().Detail, "");

  // A seller name with CR LF and an apostrophe stays inside a one-line subject.
  const std::string c = openFile("c/r.xml", testing::Derive(testing::RichInvoice(),
                                                        {{"Müller &amp; Söhne Haustechnik GmbH</ram:Name>",
                                                          "O'Neil&#13;&#10;Bcc: x@evil.example</ram:Name>"}}));
  auto odd = core->SendMail({}, mailRequest({ref(c)}, "kunde@beispiel.example", "", "{Firma}"));
  ASSERT_TRUE(odd.has_value());
  ASSERT_EQ(receivedCount(), 3);
  auto msg = received(3);
  // The address inside the seller name must not turn into a recipient.
  EXPECT_EQ(msg["rcpt_tos"], nlohmann::json::array({"kunde@beispiel.example"}));
  EXPECT_EQ(msg["message"]["bcc"], nullptr);
  const std::string subject = msg["message"]["subject"];
  EXPECT_EQ(subject.find_first_of("\r\n"), std::string::npos) << subject;
  EXPECT_NE(subject.find("O'Neil"), std::string::npos) << subject;
}

TEST_F(MailFlow, ACombinedMailWithAnUnreadableDocumentSendsNothing) {
  startSMTP();
  useSMTP([](settings::Mail& m) { m.Attach = "original"; });
  const std::string a = openFile("a/rechnung.xml", testing::RichInvoice());
  // An archive with a single invoice, opened as a document whose original is the zip file itself.
  const std::string zip = put("z/r.zip", fixture::ZIP({{"rechnung.xml", testing::CreditNote()}}));
  auto z = core->Open(zip);
  ASSERT_TRUE(z.has_value());
  // The archive replaced after opening: its original can no longer be given.
  testing::WriteText(zip, fixture::ZIP({{"rechnung.xml", testing::OtherAccountInvoice()}}));
  // The readable document comes first, so its files are already gathered when the second one
  // fails, and still nothing may be sent.
  auto res = core->SendMail({}, mailRequest({ref(a), ref(z->ID)}, "", "", "", "", "", "combined"));
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->Sent, 0);
  ASSERT_EQ(res->Errors.size(), 1u);
  // The text comes from shareFiles, and SendMail puts the title of the failing document in front.
  EXPECT_EQ(res->Errors[0], "Gutschrift GS-2024-0001 – Müller & Söhne Haustechnik GmbH: Originaldatei r.zip kann "
                            "nicht gelesen werden");
  EXPECT_EQ(receivedCount(), 0);
  // The failure belongs to the mail as a whole, so the readable document gets the same error in
  // its log.
  for (const std::string& id : {a, z->ID}) {
    auto acts = actionsOf(id);
    ASSERT_FALSE(acts.empty());
    EXPECT_EQ(acts.back().Kind, "mail");
    EXPECT_FALSE(acts.back().OK);
    EXPECT_EQ(acts.back().Error, res->Errors[0]);
  }
}

TEST_F(MailFlow, TheStoredPasswordLogsIn) {
  // The peer gets the user name and password it should expect; the sealed copy of the same
  // password goes into the settings.
  startSMTP({"--user", "buchhaltung", "--password", "geheim 1", "--login-unencrypted"});
  auto sealed = secret::Seal("geheim 1");
  ASSERT_TRUE(sealed.has_value()) << sealed.error().Message();
  useSMTP([&](settings::Mail& m) {
    m.SMTP.User = "buchhaltung";
    m.SMTP.Password = *sealed;
  });
  const std::string a = openFile("a/rechnung.xml", testing::RichInvoice());
  auto res = core->SendMail({}, mailRequest({ref(a)}));
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->Sent, 1) << (res->Errors.empty() ? "" : res->Errors[0]);
  ASSERT_EQ(receivedCount(), 1);
  // The recorded login shows that the stored password was opened and used, since a wrong one is
  // refused further down.
  EXPECT_EQ(received(1)["login"], nlohmann::json::array({"PLAIN", "buchhaltung"}));
  // The message of the settings dialog goes to the sender when no recipient is given.
  settings::Mail m = store->Get().Mail;
  // The password is passed in plain. The sealed one inside m is not what TestSMTP logs in with.
  ASSERT_TRUE(TestSMTP({}, "geheim 1", "", m));
  ASSERT_EQ(receivedCount(), 2);
  auto test = received(2);
  EXPECT_EQ(test["rcpt_tos"], nlohmann::json::array({"buchhaltung@muster.example"}));
  EXPECT_EQ(test["message"]["subject"], "Belvaro – Testnachricht");
  // Neither the wrong password nor the malformed address may deliver a mail; the last count of
  // this test would show it.
  EXPECT_FALSE(TestSMTP({}, "falsch", "", m));
  EXPECT_FALSE(TestSMTP({}, "geheim 1", "kein@@", m));

  // A password that cannot be opened stops the send before any mail.
  ASSERT_TRUE(store->Update([](settings::Settings& s) { s.Mail.SMTP.Password = "dpapi:AAAA"; }));
  auto locked = core->SendMail({}, mailRequest({ref(a)}));
  ASSERT_FALSE(locked.has_value());
  // Still the two mails from before, so the send ended without handing over another.
  EXPECT_EQ(receivedCount(), 2);
}

TEST_F(MailFlow, TheMaskStandsForTheStoredPasswordOnlyForTheSameLogin) {
  auto sealed = secret::Seal("gespeichert");
  ASSERT_TRUE(sealed.has_value());
  settings::Settings stored;
  // Stored with capitals while the cases use lower case, so "same login" also shows that the host
  // is compared without regard to case.
  stored.Mail.SMTP.Host = "Mail.Example.com";
  stored.Mail.SMTP.Port = 587;
  stored.Mail.SMTP.Security = "starttls";
  stored.Mail.SMTP.User = "anna";
  stored.Mail.SMTP.Password = *sealed;
  const std::string changed = "Server oder Benutzer geändert – bitte das Kennwort neu eingeben";
  struct Case {
    std::string name, typed, host, user, security, want;
  };
  const std::vector<Case> cases = {
      {"typed", "neu", "other.example", "bob", "none", "neu"},
      {"same login", "********", "mail.example.com", "anna", "tls", "gespeichert"},
      {"other host", "********", "mail.example.org", "anna", "starttls", changed},
      {"other user", "********", "mail.example.com", "Anna", "starttls", changed},
      {"newly plain", "********", "mail.example.com", "anna", "none", changed},
  };
  for (const auto& c : cases) {
    settings::SMTP dialog;
    dialog.Host = c.host;
    dialog.Security = c.security;
    dialog.User = c.user;
    auto got = SMTPTestPassword(c.typed, dialog, stored);
    // Compares the password or the error text, whichever came back, so one column serves both
    // outcomes.
    EXPECT_EQ(got ? *got : got.error().Message(), c.want) << c.name;
  }
}

// Sends two single mails through the fake program and checks the folders, the access modes and the
// log.
TEST_F(MailFlow, ThunderbirdGetsOneFolderOfCopiesPerMail) {
  useThunderbird([](settings::Mail& m) { m.Attach = "both"; });
  const std::string a = openFile("a/rechnung.xml", testing::RichInvoice());
  const std::string b = openFile("b/gutschrift.xml", testing::CreditNote());
  auto res = core->SendMail({}, mailRequest({ref(a), ref(b)}, "", "", "", "", "", "single"));
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->Sent, 2);
  auto calls = composeCalls(2);
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& args : calls) {
    // The program gets the switch and one further argument that carries all values of the mail.
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "-compose");
    EXPECT_NE(args[1].find("subject='"), std::string::npos);
    EXPECT_NE(args[1].find("body='Guten Tag,"), std::string::npos) << args[1];
  }
  // Two mails in the same millisecond or not: each has a folder of its own, private to the user.
  std::vector<path> folders;
  for (const auto& f : fs::directory_iterator(dir / "Versand")) folders.push_back(f.path());
  // Nothing but the two mail folders may lie in the outbox.
  ASSERT_EQ(folders.size(), 2u);
  struct stat st{};
  ASSERT_EQ(::stat((dir / "Versand").c_str(), &st), 0);
  // The mask keeps only the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& f : folders) {
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int files = 0;
    for (const auto& file : fs::directory_iterator(f)) {
      ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << file.path();
      ++files;
    }
    // The original and the PDF copy, as "both" asks.
    EXPECT_EQ(files, 2);
  }
  auto acts = actionsOf(a);
  ASSERT_FALSE(acts.empty());
  // No recipient was given, so the log names the program as the target instead of an empty text.
  EXPECT_EQ(acts.back().Target, "Thunderbird");
  EXPECT_EQ(acts.back().Detail, "Original + PDF · an Thunderbird übergeben");
}

// The compose argument puts its values between straight apostrophes, so one inside a name would
// end the value early.
TEST_F(MailFlow, AnOddSellerNameStaysInsideItsComposeValues) {
  useThunderbird([](settings::Mail& m) {
    m.Subject = "{Firma}";
    m.Body = "Von {Firma}";
  });
  const std::string c = openFile("c/r.xml", testing::Derive(testing::RichInvoice(),
                                                        {{"Müller &amp; Söhne Haustechnik GmbH</ram:Name>",
                                                          "O'Neil&#13;&#10;Bcc: x@evil.example</ram:Name>"}}));
  auto res = core->SendMail({}, mailRequest({ref(c)}, "kunde@beispiel.example"));
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->Sent, 1);
  auto calls = composeCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 2u);
  const std::string& value = calls[0][1];
  // The straight apostrophe must be gone; the next check expects a typographic one in its place,
  // which cannot end the value.
  EXPECT_EQ(value.find("O'Neil"), std::string::npos) << value;
  EXPECT_TRUE(value.starts_with("to='kunde@beispiel.example',subject='O’Neil")) << value;
  // The body has to follow as a value of its own, which shows that the subject was closed where it
  // should be.
  EXPECT_NE(value.find(",body='Von O’Neil"), std::string::npos) << value;
}

TEST_F(MailFlow, OutboxFoldersAndNamesNeverCollide) {
  useThunderbird();
  // Names that sanitising makes equal get the next free name instead of replacing the first.
  std::vector<mail::Attachment> files = {{"a:b.pdf", "application/pdf", "eins"}, {"a?b.pdf", "application/pdf", "zwei"},
                                         {"", "", "drei"}};
  // Three calls in quick succession may or may not share a millisecond; either way each needs its
  // own folder.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(core->composeThunderbird({"x@y.example"}, {}, "S", "B", files));
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(dir / "Versand")) names.push_back(f.path().filename());
  // The folder listing has no fixed order. After sorting, the first is looked at in place of all
  // three, which hold the same files.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  const path first = path(dir / "Versand") / names[0];
  EXPECT_EQ(testing::ReadText(first / "a_b.pdf"), "eins");
  EXPECT_EQ(testing::ReadText(first / "a_b (2).pdf"), "zwei");
  EXPECT_EQ(testing::ReadText(first / "Anhang"), "drei");
  auto calls = composeCalls(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_NE(calls[0][1].find("attachment='file://"), std::string::npos) << calls[0][1];
}

TEST(MailOutbox, TwoMailsInOneMillisecondGetFoldersOfTheirOwn) {
  testing::TempDir tmp;
  // The folder name uses local time, so a fixed zone makes it predictable; tzset makes the C
  // library take up the change.
  std::optional<testsupport::ScopedEnv> tz(std::in_place, "TZ", "UTC");
  ::tzset();
  // 08:30:00 and 45 milliseconds, which also shows that the fraction is padded to three digits.
  const auto t = std::chrono::sys_days(std::chrono::year(2025) / 1 / 7) + std::chrono::hours(8) +
                 std::chrono::minutes(30) + std::chrono::milliseconds(45);
  auto first = MakeMailFolder(tmp.path(), t);
  auto second = MakeMailFolder(tmp.path(), t);
  auto third = MakeMailFolder(tmp.path(), t);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(*first, tmp / "2025-01-07 083000.045");
  EXPECT_EQ(*second, tmp / "2025-01-07 083000.045 (2)");
  EXPECT_EQ(*third, tmp / "2025-01-07 083000.045 (3)");
  struct stat st{};
  ASSERT_EQ(::stat(second->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The outbox itself is missing, so mkdir fails with something other than EEXIST and no further
  // number is tried.
  EXPECT_FALSE(MakeMailFolder(tmp / "fehlt", t).has_value());
  // Ends the override before the second tzset, so that later tests do not run with this zone.
  tz.reset();
  ::tzset();
}

TEST(MailOutbox, CleanupRemovesWhatIsOlderThanSevenDaysAndNeverFollowsALink) {
  testing::TempDir tmp;
  const path outbox = tmp.path() / "Versand";
  const path outside = tmp.path() / "draussen";
  // Gives "alt" a nested folder with a file, since the removal has to take the whole content
  // along.
  fs::create_directories(outbox / "alt" / "sub");
  fs::create_directories(outbox / "neu");
  fs::create_directories(outside);
  testing::WriteText(outbox / "alt" / "sub" / "r.pdf", "x");
  testing::WriteText(outbox / "neu" / "r.pdf", "x");
  testing::WriteText(outbox / "alte-datei.pdf", "x");
  testing::WriteText(outside / "wichtig.pdf", "bleibt");
  fs::create_directory_symlink(outside, outbox / "verweis");

  const auto now = std::chrono::system_clock::now();
  // Sets the time of p itself, not of a link's target. It must run after the content is written,
  // because adding an entry to a folder renews the folder's modification time.
  auto age = [&](const path& p, std::chrono::hours h) {
    const auto t = std::chrono::duration_cast<std::chrono::seconds>((now - h).time_since_epoch()).count();
    timespec ts[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
  };
  age(outbox / "alt", std::chrono::hours(8 * 24));
  age(outbox / "alte-datei.pdf", std::chrono::hours(8 * 24));
  // One day short of the limit, so this folder has to stay.
  age(outbox / "neu", std::chrono::hours(6 * 24));
  age(outbox / "verweis", std::chrono::hours(8 * 24));
  // The target of the link looks old too, and must survive.
  age(outside, std::chrono::hours(30 * 24));

  CleanupOutbox(outbox.string(), now);
  EXPECT_FALSE(fs::exists(outbox / "alt"));
  EXPECT_FALSE(fs::exists(outbox / "alte-datei.pdf"));
  EXPECT_TRUE(fs::exists(outbox / "neu" / "r.pdf"));
  // Asks for the link itself: it must be gone while the file it led to is still there.
  EXPECT_FALSE(fs::is_symlink(outbox / "verweis"));
  EXPECT_EQ(testing::ReadText(outside / "wichtig.pdf"), "bleibt");

  // A missing outbox is no error.
  CleanupOutbox((tmp.path() / "fehlt").string(), now);
}

TEST_F(MailFlow, BothWithASourcePDFOfTheTargetsNameAttachesAVisualCopy) {
  const fs::path corpus = testsupport::CorpusRoot() / "zugferd-corpus/XML-Rechnung/FX/EN16931_Einfach.pdf";
  if (!fs::exists(corpus)) GTEST_SKIP() << "corpus not present: " << corpus;
  useThunderbird([](settings::Mail& m) { m.Attach = "both"; });
  auto first = core->Open(put("erst/x.pdf", testing::ReadText(corpus)));
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  // The name of the copy comes from the document and the settings, not from the opened path, so it
  // is learned here and used as the source name below.
  const std::string target = pdfNameOf(first->ID);
  // The same PDF under the name of its own target, in upper case.
  std::string upper = target;
  // Swaps the last four characters, ".pdf", so that source and copy differ only in case.
  upper.replace(upper.size() - 4, 4, ".PDF");
  const std::string id = openFile("zweit/" + upper, testing::ReadText(corpus));
  auto e = core->get(id);
  ASSERT_TRUE(e.has_value());
  auto files = core->shareFiles({}, *e, "both");
  ASSERT_TRUE(files.has_value()) << files.error().Message();
  ASSERT_EQ(files->size(), 2u);
  // The original keeps its name; only the copy is renamed.
  EXPECT_EQ((*files)[0].Name, upper);
  EXPECT_EQ((*files)[1].Name, target.substr(0, target.size() - 4) + " (Sichtkopie).pdf");
}

// Every PDF of the corpus's Factur-X folder mailed with original and PDF copy, one mail each.
TEST_F(MailFlow, CorpusInvoicePDFsMailedWithBothReadBack) {
  // Takes each PDF of this corpus folder, so the number of mails depends on the files found there.
  const path folder = testsupport::CorpusRoot() / "zugferd-corpus/XML-Rechnung/FX";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "corpus not present: " << folder;
  startSMTP();
  useSMTP([](settings::Mail& m) {
    m.Attach = "both";
    m.Subject = "Beleg {Nummer}";
  });
  std::vector<path> files;
  for (const auto& f : fs::directory_iterator(folder)) {
    if (f.path().extension() == ".pdf") files.push_back(f.path());
  }
  // A folder listing has no fixed order; sorting makes the order of the mails repeatable.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  std::vector<Ref> refs;
  std::vector<std::string> numbers;
  for (const auto& f : files) {
    auto info = core->Open(f.string());
    ASSERT_TRUE(info.has_value()) << f << ": " << info.error().Message();
    refs.push_back(ref(info->ID));
    // Collected in step with refs and files, so that the same index means the same document below.
    numbers.push_back(core->get(info->ID)->doc->Number);
  }
  auto res = core->SendMail({}, mailRequest(refs, "", "", "", "", "", "single"));
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  EXPECT_EQ(res->Sent, static_cast<int64_t>(files.size()));
  // The message after << is evaluated only if the check fails, that is when the list has a first
  // element.
  EXPECT_TRUE(res->Errors.empty()) << res->Errors.front();
  ASSERT_EQ(receivedCount(), static_cast<int>(files.size()));
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].string());
    // Mails go out in the order of the references, so message i + 1 belongs to file i. The value
    // is copied because received returns a temporary.
    const auto msg = received(static_cast<int>(i + 1))["message"];
    ASSERT_TRUE(msg.is_object());
    EXPECT_EQ(msg["subject"], "Beleg " + numbers[i]);
    EXPECT_EQ(msg["defects"], nlohmann::json::array());
    const auto names = attachmentNames(msg);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], files[i].filename().string());
    EXPECT_EQ(names[1], pdfNameOf(refs[i].DocID));
    // Written as EXPECT_TRUE with ==, so that a failure does not print two whole PDF files.
    EXPECT_TRUE(unbase64(msg["attachments"][0]["data"]) == testing::ReadText(files[i]));
    EXPECT_TRUE(unbase64(msg["attachments"][1]["data"]).starts_with("%PDF-"));
  }
}

}  // namespace
}  // namespace blv::app
