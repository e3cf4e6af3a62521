/*
 * Runs SendSMTP against peer processes and checks both ends: the error or success the caller gets,
 * and the commands or message the peer wrote to a file. The aiosmtpd peer covers TLS, login and
 * delivery, while the scripted peer plays a fixed list of replies and logs what it reads. The
 * fixture replaces process-wide hooks for clock, random source, dialer and times, so a test has to
 * set its dialer before it sends, and TearDown takes the hooks away again. Tests that need no
 * server use a dialer that records the address and fails. The last tests call the login mechanisms
 * and the local-host check directly, without the fixture.
 */
#include "mail/smtp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/base64.h"
#include "i18n/i18n.h"
#include "mail/internal.h"
#include "testsupport/port_peer.h"
#include "testsupport/servers.h"
#include "testsupport/golden.h"

namespace blv::mail {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testsupport::Peer;

// Midnight UTC. The clock hook returns it during a send, and the tests pass the same value to
// Bytes when they rebuild the expected message.
const auto kWhen = std::chrono::system_clock::time_point(std::chrono::sys_days(std::chrono::year(2025) / 1 / 7));
const std::string kPython = "/usr/bin/python3";

std::string script(const std::string& name) { return std::string(BLV_SOURCE_DIR) + "/src/mail/testpeer/" + name; }

// Stands in for the real dial: the tests' dialers drop the requested address and come here with
// the peer's port. On success the open descriptor passes to the caller.
Result<int> connectLocal(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed socket call leaves fd at -1, which connect rejects too, so both failures end in the
  // same error.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return Fail(Error("connect to the test peer failed"));
  }
  return fd;
}

// Five recipients, a body line that needs dot-stuffing and an attachment.
Message fiveRecipients() {
  Message m;
  m.From = "absender@muster.example";
  m.FromName = "Muster GmbH";
  m.To = {"t1@beispiel.example", "t2@beispiel.example", "t3@beispiel.example"};
  m.Cc = {"cc@beispiel.example"};
  m.Bcc = {"bcc@beispiel.example"};
  m.Subject = "Rechnung Nr. 7 – März";
  // In SMTP a line holding a single dot ends the message, and a receiver strips one leading dot.
  // Unstuffed, this body would be cut off after "Guten Tag," and the line with two dots would
  // arrive with one.
  m.Body = "Guten Tag,\n.\n.. zwei Punkte\nanbei die Rechnung.\n";
  m.Attachments = {{"Rechnung 7.pdf", "application/pdf", std::string(5000, '.') + "%PDF"}};
  return m;
}

// Fixed clock and random source, German texts, the test's CA trusted through SSL_CERT_FILE.
class Smtp : public ::testing::Test {
 protected:
  // Runs once for all tests of the fixture, because the certificates are shared. A failure is only
  // stored here as text, and each test's SetUp reports it.
  static void SetUpTestSuite() {
    // The process id keeps test binaries running at the same time out of each other's directories.
    dir_ = new fs::path(fs::temp_directory_path() / fmt::format("blv-smtp-test-{}", ::getpid()));
    fs::create_directories(*dir_ / "ca");
    ca_ = new testsupport::TestCA;
    // An empty string means success. The steps below run only while it is still empty, so the
    // first failure is the one that gets reported.
    caError_ = new std::string(testsupport::TestCA::Make(*dir_ / "ca", *ca_));
    if (caError_->empty()) *caError_ = ca_->Issue(*dir_ / "ca", "loopback", "IP:127.0.0.1,DNS:mail.test.example");
    // Signed by the same trusted CA but valid for neither host, so a connection using it can fail
    // on the name check alone.
    if (caError_->empty()) *caError_ = ca_->Issue(*dir_ / "ca", "other", "DNS:other.test.example");
    ::setenv("SSL_CERT_FILE", ca_->ca.c_str(), 1);
  }
  static void TearDownTestSuite() {
    // With an error code remove_all does not throw, so leftover files cannot fail the suite.
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete ca_;
    delete caError_;
    delete dir_;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without
    // certificates.
    ASSERT_TRUE(caError_->empty()) << "openssl could not make the test certificates: " << *caError_;
    // The expected error texts are the German ones, so the language has to be fixed before
    // anything is sent.
    i18n::SetUI("de");
    testing::SetClock([] { return kWhen; });
    // Constant bytes make anything random in a message repeatable, so a message rebuilt after the
    // send can be compared byte for byte with the one received.
    testing::SetRandom([](unsigned char* b, std::size_t n) { std::fill(b, b + n, 0xab); });
    // A directory for each test, named after it, keeps the peer's output and logs of different
    // tests apart.
    out_ = *dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(out_);
  }
  void TearDown() override {
    testing::SetClock(nullptr);
    testing::SetRandom(nullptr);
    // Several dialers capture local variables of their test by reference. Those are gone by now,
    // so a dialer left in place would write to dead memory in the next test that dials.
    testing::SetDialer(nullptr);
    testing::SetTimes(milliseconds(0), milliseconds(0));
  }

  // An aiosmtpd server; skips the test when it cannot start.
  std::unique_ptr<Peer> smtpPeer(const std::string& mode, const std::string& cert, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {kPython, script("smtp_peer.py"), "--mode", mode, "--out", out_.string()};
    // The name selects one of the pairs issued in SetUpTestSuite, for example "other" gives
    // other.crt and other.key. An empty name starts the peer without a certificate.
    if (!cert.empty()) argv.insert(argv.end(), {"--cert", (*dir_ / "ca" / (cert + ".crt")).string(), "--key", (*dir_ / "ca" / (cert + ".key")).string()});
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto p = std::make_unique<Peer>(argv);
    // Port 0 means that the peer did not start. The skip itself has to happen in the test body,
    // since GTEST_SKIP only leaves the function it stands in, so callers must check for null.
    if (p->Port() == 0) return nullptr;
    return p;
  }

  // Reads the n-th message the peer stored in out_. Empty content gives a null JSON value instead
  // of a parse error, so a test can assert on it.
  nlohmann::json received(int n = 1) {
    std::string s = testsupport::ReadFile(out_ / fmt::format("msg-{}.json", n));
    return s.empty() ? nlohmann::json() : nlohmann::json::parse(s);
  }

  // Shared by the whole suite: created in SetUpTestSuite and deleted in TearDownTestSuite. The
  // tests only read them.
  static fs::path* dir_;
  static testsupport::TestCA* ca_;
  static std::string* caError_;
  // Belongs to one test object. A test may move it to a deeper directory, and smtpPeer and
  // received follow because both read it at call time.
  fs::path out_;
};
fs::path* Smtp::dir_ = nullptr;
testsupport::TestCA* Smtp::ca_ = nullptr;
std::string* Smtp::caError_ = nullptr;

// One successful delivery: how the peer is started, what SendSMTP is given, and what the peer must
// have noted about encryption and login.
struct ServerCase {
  std::string name;
  std::string mode;  // of the peer
  std::vector<std::string> peerArgs;
  std::string host;
  std::string security;
  std::string user;
  bool tls;                  // the message arrived over TLS
  std::string mechanism;     // empty: no login
};

TEST_F(Smtp, MessageArrivesByteForByteWithSenderAndRecipientsInOrder) {
  // The rows with an empty and an unknown security expect TLS on the STARTTLS peer, which shows
  // that a mistyped setting does not fall back to plain text.
  const std::vector<ServerCase> cases = {
      {"STARTTLS required, PLAIN", "starttls", {"--user", "u", "--password", "geheim"}, "127.0.0.1", "starttls", "u", true, "PLAIN"},
      {"empty security is STARTTLS", "starttls", {}, "127.0.0.1", "", "", true, ""},
      {"unknown security is STARTTLS", "starttls", {}, "127.0.0.1", "ssl", "", true, ""},
      {"STARTTLS, LOGIN only", "starttls", {"--user", "u", "--password", "geheim", "--only-login"}, "127.0.0.1", "starttls", "u", true, "LOGIN"},
      {"implicit TLS with login", "tls", {"--user", "u", "--password", "geheim"}, "127.0.0.1", "tls", "u", true, "PLAIN"},
      {"implicit TLS to a name", "tls", {}, "mail.test.example", "tls", "", true, ""},
      {"no encryption without login", "plain", {}, "127.0.0.1", "none", "", false, ""},
  };
  for (const ServerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes one level deeper in each round, so the third case writes to next/next/next. Without
    // this, received() could read the msg-1.json of an earlier case and hide a message that never
    // arrived.
    out_ /= "next";
    fs::create_directories(out_);
    auto peer = smtpPeer(c.mode, c.mode == "plain" ? "" : "loopback", c.peerArgs);
    if (!peer) GTEST_SKIP() << "the aiosmtpd test peer (python3-aiosmtpd) could not start";
    int port = peer->Port();
    // Connecting to loopback whatever the address lets mail.test.example work without a DNS entry,
    // while the certificate is still checked against the host given to SendSMTP.
    testing::SetDialer([port](const std::string&) { return connectLocal(port); });
    Message m = fiveRecipients();
    // The password is passed in every case, also with an empty user, where the peer must have seen
    // no login.
    auto sent = SendSMTP({}, m, c.host, port, c.security, c.user, "geheim", false, milliseconds(0));
    ASSERT_TRUE(sent) << sent.error().Message();
    nlohmann::json got = received();
    ASSERT_FALSE(got.is_null());
    // Builds the message a second time with the time the clock hook gave during the send. This
    // only matches because clock and random source are fixed.
    auto bytes = m.Bytes(kWhen);
    ASSERT_TRUE(bytes);
    // The peer stores the content as Base64, since JSON strings cannot hold arbitrary bytes.
    // Equality also shows that the dots added for the transfer were removed again.
    EXPECT_EQ(DecodeBase64(got["content"].get<std::string>(), Base64Mode::AllOrNothing).data, *bytes);
    EXPECT_EQ(got["mail_from"], m.From);
    // Compared as arrays, so a changed order, a missing recipient or a duplicate fails, and the
    // Bcc address has to be in the envelope.
    EXPECT_EQ(got["rcpt_tos"], nlohmann::json(m.Recipients()));
    EXPECT_EQ(got["tls"], c.tls);
    if (c.mechanism.empty())
      EXPECT_TRUE(got["login"].is_null());
    else
      EXPECT_EQ(got["login"], nlohmann::json::array({c.mechanism, c.user}));
  }
}

// One connection to a peer that does not fit the settings, with the start of the error text it
// must lead to.
struct FailCase {
  std::string name;
  std::string mode;
  std::string cert;
  std::vector<std::string> peerArgs;
  std::string host;
  std::string security;
  std::string user;
  bool skipVerify;
  // The error with "{addr}" for host:port; empty: the message is sent.
  std::string error;
};

TEST_F(Smtp, UnsafeOrRefusedServersGiveTheStepsError) {
  // Where the text ends in "TLS: " the rest comes from the TLS library and is left open. The row
  // with skipVerify uses the same wrong certificate as the rows that fail, so only the flag makes
  // the difference.
  const std::vector<FailCase> cases = {
      {"certificate for another name, STARTTLS", "starttls", "other", {}, "127.0.0.1", "starttls", "", false,
       "STARTTLS fehlgeschlagen: TLS: IP address mismatch"},
      {"certificate for another name, implicit TLS", "tls", "other", {}, "mail.test.example", "tls", "", false,
       "Verbindung zu mail.test.example:{port} fehlgeschlagen: TLS: hostname mismatch"},
      {"unchecked certificate when asked to skip the check", "tls", "other", {}, "127.0.0.1", "tls", "", true, ""},
      {"server without STARTTLS", "plain", "", {}, "127.0.0.1", "starttls", "", false,
       "der Server unterstützt kein STARTTLS – Sicherheit „SSL/TLS“ (Port 465) oder „keine“ wählen"},
      {"server without STARTTLS and an unknown security", "plain", "", {}, "127.0.0.1", "TLS", "", false,
       "der Server unterstützt kein STARTTLS – Sicherheit „SSL/TLS“ (Port 465) oder „keine“ wählen"},
      {"login where none is offered", "plain", "", {}, "127.0.0.1", "none", "u", false,
       "der Server bietet keine Anmeldung an – Benutzername leer lassen oder Sicherheit prüfen"},
      {"wrong password", "starttls", "loopback", {"--user", "u", "--password", "anders"}, "127.0.0.1", "starttls", "u",
       false, "Anmeldung am SMTP-Server fehlgeschlagen: 535 5.7.8 Authentication credentials invalid"},
      {"server speaking nothing newer than TLS 1.1", "tls", "loopback", {"--tls-1-1-only"}, "127.0.0.1", "tls", "",
       false, "Verbindung zu 127.0.0.1:{port} fehlgeschlagen: TLS: "},
      {"TLS to a plain server", "plain", "", {}, "127.0.0.1", "tls", "", false,
       "Verbindung zu 127.0.0.1:{port} fehlgeschlagen: TLS: "},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = smtpPeer(c.mode, c.cert, c.peerArgs);
    if (!peer) GTEST_SKIP() << "the aiosmtpd test peer (python3-aiosmtpd) could not start";
    int port = peer->Port();
    testing::SetDialer([port](const std::string&) { return connectLocal(port); });
    auto sent = SendSMTP({}, fiveRecipients(), c.host, port, c.security, c.user, "geheim", c.skipVerify,
                         milliseconds(5000));
    if (c.error.empty()) {
      EXPECT_TRUE(sent) << sent.error().Message();
      continue;
    }
    ASSERT_FALSE(sent);
    std::string want = c.error;
    if (auto at = want.find("{port}"); at != std::string::npos) want.replace(at, 6, std::to_string(port));
    // Compares only as many characters as the expected text has. A shorter message still fails,
    // because substr then returns all of it and the two differ.
    EXPECT_EQ(sent.error().Message().substr(0, want.size()), want) << sent.error().Message();
  }
}

// One scripted conversation. A step is an array with the action first, such as read, send, raw,
// data or close. In log, an entry ending in a space is a prefix, kData stands for the message, and
// an empty entry is a read that got no line.
struct Dialogue {
  std::string name;
  nlohmann::json steps;
  std::string host;
  std::string security;
  std::string user;
  // The error; empty: success.
  std::string error;
  // What the peer received, in order.
  std::vector<std::string> log;
  // Stands last so that most rows can leave it out of their braces and get one recipient, which is
  // the number mailOne has replies for.
  std::vector<std::string> to = {"b@beispiel.example"};
};

// Marks the place of the message in an expected log. The test replaces the plain comparison there
// by checks on the transferred bytes.
const std::string kData = "<data>";

std::vector<Dialogue> dialogues() {
  using J = nlohmann::json;
  // Builds the greeting, the read of the EHLO line and its reply. A reply line with a dash after
  // the code announces another one: for 8BITMIME and SMTPUTF8 the peer sends "250-peer.test",
  // "250-8BITMIME" and "250 SMTPUTF8". Without extensions the first line is also the last, "250
  // peer.test".
  auto ehlo = [](std::vector<std::string> ext) {
    // The inner arrays are spelled out because the JSON library turns a braced list of pairs that
    // start with a string into an object.
    J steps = J::array({J::array({"send", "220 peer.test ESMTP"}), J::array({"read"})});
    std::string first = "250" + std::string(ext.empty() ? " " : "-") + "peer.test";
    steps.push_back(J::array({"send", first}));
    for (std::size_t i = 0; i < ext.size(); ++i)
      steps.push_back(J::array({"send", "250" + std::string(i + 1 == ext.size() ? " " : "-") + ext[i]}));
    return steps;
  };
  // Appends the steps one by one, since pushing b itself would nest it as a single step. The first
  // argument is a copy, so shared pieces such as mailOne stay unchanged.
  auto concat = [](J a, const J& b) {
    for (const auto& s : b) a.push_back(s);
    return a;
  };
  // The peer's side from MAIL to QUIT for exactly one recipient. With more recipients the replies
  // would no longer line up with the commands.
  const J mailOne = J::parse(R"([["read"],["send","250 ok"],["read"],["send","250 ok"],["read"],
      ["send","354 go"],["data"],["send","250 queued"],["read"],["send","221 bye"]])");
  const std::string ehloLine = "EHLO ";  // followed by the host name
  // The explicit length is needed because the text starts with a NUL byte, where a plain C string
  // would end: 1 + 1 + 1 + 6 = 9 bytes for NUL, user, NUL and password.
  const std::string plainLine = "AUTH PLAIN " + EncodeBase64(std::string("\0u\0geheim", 9));
  std::vector<Dialogue> d;
  d.push_back({"LOGIN offered in lower case",
               concat(ehlo({"auth login"}),
                      J::parse(R"([["read"],["send","334 VXNlcm5hbWU6"],["read"],["send","334 UGFzc3dvcmQ6"],["read"],
                                   ["send","235 ok"]])")),
               "127.0.0.1", "none", "u", "", {}});
  d.back().steps = concat(d.back().steps, mailOne);
  // LOGIN sends user and password as two separate Base64 lines, each answering one 334 reply.
  // PLAIN puts both into the AUTH line.
  d.back().log = {ehloLine, "AUTH LOGIN", EncodeBase64("u"), EncodeBase64("geheim"), "MAIL FROM:<a@muster.example>",
                  "RCPT TO:<b@beispiel.example>", "DATA", kData, "QUIT"};
  // LOGIN comes first in the server's list, so this shows that the client's own preference decides
  // and not the order offered.
  d.push_back({"PLAIN chosen from LOGIN PLAIN CRAM-MD5",
               concat(concat(ehlo({"AUTH LOGIN PLAIN CRAM-MD5"}), J::parse(R"([["read"],["send","235 ok"]])")), mailOne),
               "127.0.0.1", "none", "u", "",
               {ehloLine, plainLine, "MAIL FROM:<a@muster.example>", "RCPT TO:<b@beispiel.example>", "DATA", kData, "QUIT"}});
  // The error repeats the offered names with their original case, and the log ends at EHLO, so no
  // AUTH command was tried.
  d.push_back({"only CRAM-MD5 offered", ehlo({"AUTH CRAM-MD5 x-Other"}), "127.0.0.1", "none", "u",
               "kein unterstütztes Anmeldeverfahren (Server bietet: CRAM-MD5 x-Other)", {ehloLine}});
  // PLAIN has already sent everything with the AUTH line, so a 334 reply leaves it nothing to
  // answer and the login fails.
  d.push_back({"PLAIN asked a second question",
               concat(ehlo({"AUTH PLAIN"}), J::parse(R"([["read"],["send","334 bW9yZQ=="]])")), "127.0.0.1", "none", "u",
               "Anmeldung am SMTP-Server fehlgeschlagen: unerwartete Rückfrage des Servers", {ehloLine, plainLine}});
  d.push_back({"greeting refused", J::parse(R"([["send","554 go away"],["read"]])"), "127.0.0.1", "none", "",
               "SMTP-Server antwortet nicht wie erwartet: 554 go away", {""}});
  // A server that knows only HELO announces no extensions, so the MAIL command must carry no
  // parameters.
  d.push_back({"EHLO refused, HELO taken",
               concat(J::parse(R"([["send","220 old"],["read"],["send","502 what"],["read"],["send","250 hi"]])"), mailOne),
               "127.0.0.1", "none", "", "",
               {ehloLine, "HELO ", "MAIL FROM:<a@muster.example>", "RCPT TO:<b@beispiel.example>", "DATA", kData, "QUIT"}});
  d.push_back({"EHLO and HELO refused", J::parse(R"([["send","220 old"],["read"],["send","502 what"],["read"],["send","500 no"]])"),
               "127.0.0.1", "none", "", "500 no", {ehloLine, "HELO "}});
  d.push_back({"sender refused", concat(ehlo({}), J::parse(R"([["read"],["send","553 5.1.8 bad sender"]])")), "127.0.0.1",
               "none", "", "Absender abgelehnt: 553 5.1.8 bad sender", {ehloLine, "MAIL FROM:<a@muster.example>"}});
  d.push_back({"DATA refused", concat(ehlo({}), J::parse(R"([["read"],["send","250 ok"],["read"],["send","250 ok"],
                                                            ["read"],["send","554 no data"]])")),
               "127.0.0.1", "none", "", "554 no data",
               {ehloLine, "MAIL FROM:<a@muster.example>", "RCPT TO:<b@beispiel.example>", "DATA"}});
  // The announced extensions show up as parameters of the MAIL command. The two reply lines become
  // one error text, with the code kept once and a line break between them.
  d.push_back({"message refused", concat(ehlo({"8BITMIME", "SMTPUTF8"}),
                                         J::parse(R"([["read"],["send","250 ok"],["read"],["send","250 ok"],
                                                      ["read"],["send","354 go"],["data"],["send","554-spam","554 really"]])")),
               "127.0.0.1", "none", "", "Nachricht abgelehnt: 554 spam\nreally",
               {ehloLine, "MAIL FROM:<a@muster.example> BODY=8BITMIME SMTPUTF8", "RCPT TO:<b@beispiel.example>", "DATA", kData}});
  // Replaces the last step, which held both reply lines in one array, by a separate send step for
  // each line.
  d.back().steps.back() = J::array({"send", "554-spam"});
  d.back().steps.push_back(J::array({"send", "554 really"}));
  // One refused recipient fails the whole send, although b was already accepted. The log has no
  // DATA, so nobody gets the message.
  d.push_back({"second To refused", concat(ehlo({}), J::parse(R"([["read"],["send","250 ok"],["read"],["send","250 ok"],
                                                               ["read"],["send","550 5.1.1 no such user"]])")),
               "127.0.0.1", "none", "", "Empfänger c@beispiel.example abgelehnt: 550 5.1.1 no such user",
               {ehloLine, "MAIL FROM:<a@muster.example>", "RCPT TO:<b@beispiel.example>", "RCPT TO:<c@beispiel.example>"},
               {"b@beispiel.example", "c@beispiel.example", "d@beispiel.example"}});
  // The 250 after the data means the server has taken over the message. Reporting an error for the
  // lost QUIT reply would invite a second delivery.
  d.push_back({"connection dropped instead of answering QUIT",
               concat(ehlo({}), J::parse(R"([["read"],["send","250 ok"],["read"],["send","250 ok"],["read"],
                                             ["send","354 go"],["data"],["send","250 queued"],["read"],["close"]])")),
               "127.0.0.1", "none", "", "",
               {ehloLine, "MAIL FROM:<a@muster.example>", "RCPT TO:<b@beispiel.example>", "DATA", kData, "QUIT"}});
  // The raw step puts the reply and a further line into one write, before any encryption. Text
  // read ahead like this must not count as if it had come through TLS, so the client gives up, and
  // the last read finds no more data.
  d.push_back({"bytes after the STARTTLS reply",
               concat(ehlo({"STARTTLS"}), J::parse(R"([["read"],["raw","220 go ahead\r\n250-AUTH PLAIN\r\n"],["read"]])")),
               "127.0.0.1", "starttls", "",
               "STARTTLS fehlgeschlagen: der Server hat vor dem TLS-Aufbau weitere Daten gesendet", {ehloLine, "STARTTLS", ""}});
  return d;
}

TEST_F(Smtp, ScriptedDialoguesSendExactlyTheseCommands) {
  for (const Dialogue& c : dialogues()) {
    SCOPED_TRACE(c.name);
    fs::path steps = out_ / "steps.json", log = out_ / (c.name + ".log");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the peer starts and reads it.
    std::ofstream(steps) << c.steps.dump();
    Peer peer({kPython, script("scripted_peer.py"), steps.string(), log.string()});
    if (peer.Port() == 0) GTEST_SKIP() << "the scripted test peer (python3) could not start";
    Message m;
    m.From = "a@muster.example";
    m.To = c.to;
    m.Body = ".Punkt am Anfang\n";
    // No dialer is set in this test, so the connection goes through the real dialing code to
    // 127.0.0.1.
    auto sent = SendSMTP({}, m, c.host, peer.Port(), c.security, c.user, "geheim", false, milliseconds(5000));
    if (c.error.empty())
      EXPECT_TRUE(sent) << sent.error().Message();
    else if (sent)
      ADD_FAILURE() << "sent although " << c.error << " was expected";
    else
      EXPECT_EQ(sent.error().Message(), c.error);
    // The log may only be read once the peer has ended, otherwise its last entries could be
    // missing.
    peer.WaitEnd(milliseconds(5000));
    std::ifstream in(log);
    std::vector<std::string> got;
    // Each log line is a JSON string, so line breaks inside a logged message do not split the
    // entry.
    for (std::string line; std::getline(in, line);) got.push_back(nlohmann::json::parse(line).get<std::string>());
    // Has to be fatal: the loop below uses one index for both lists. A dialogue that stops early
    // or sends an extra command shows up here.
    ASSERT_EQ(got.size(), c.log.size()) << nlohmann::json(got).dump();
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (c.log[i] == kData) {
        auto bytes = m.Bytes(kWhen);
        ASSERT_TRUE(bytes);
        // The line that starts with a dot went over the wire with a second one.
        EXPECT_NE(got[i].find("\r\n..Punkt am Anfang\r\n"), std::string::npos);
        // The body has one line starting with a dot, so exactly one byte is added. The logged
        // entry does not contain the line that ends the data.
        EXPECT_EQ(got[i].size(), bytes->size() + 1);
      } else if (c.log[i].ends_with(' ')) {
        // EHLO and HELO are followed by a host name that depends on the machine, so only the start
        // is fixed and the next check asks for something after it.
        EXPECT_EQ(got[i].substr(0, c.log[i].size()), c.log[i]) << got[i];
        EXPECT_GT(got[i].size(), c.log[i].size());
      } else {
        EXPECT_EQ(got[i], c.log[i]);
      }
    }
  }
}

// One combination of host and user at security "none", with the address the dialer must be given
// and whether an AUTH command may reach the peer.
struct DialCase {
  std::string host;
  std::string security;
  std::string user;
  std::string address;
  std::string error;
  bool authSent;
};

TEST_F(Smtp, LoginOverAPlainConnectionOnlyToTheLocalMachine) {
  const std::vector<DialCase> cases = {
      {"smtp.example.invalid", "none", "u", "smtp.example.invalid:25",
       "Anmeldung am SMTP-Server fehlgeschlagen: die Verbindung ist nicht verschlüsselt – Anmeldedaten werden nicht gesendet",
       false},
      {"smtp.example.invalid", "none", "", "smtp.example.invalid:25", "", false},
      {"localhost", "none", "u", "localhost:25", "", true},
      {"::1", "none", "u", "[::1]:25", "", true},
      {"127.0.0.2", "none", "u", "127.0.0.2:25", "", true},
  };
  using J = nlohmann::json;
  for (const DialCase& c : cases) {
    SCOPED_TRACE(c.host + " " + c.user);
    // AUTH PLAIN is offered in every case, so a missing login is the client's own decision and not
    // the server's.
    J steps = J::parse(R"([["send","220 hi"],["read"],["send","250-peer"],["send","250 AUTH PLAIN"]])");
    // The reply to a login is added only where one is expected. For the refused case the script
    // ends after the EHLO reply.
    if (c.authSent) steps.push_back(J::parse(R"(["read"])")), steps.push_back(J::parse(R"(["send","235 ok"])"));
    if (c.error.empty())
      for (const auto& s : J::parse(R"([["read"],["send","250 ok"],["read"],["send","250 ok"],["read"],
                                        ["send","354 go"],["data"],["send","250 queued"],["read"],["send","221 bye"]])"))
        steps.push_back(s);
    // The user is part of the file name because smtp.example.invalid occurs twice, once with and
    // once without a user.
    fs::path stepsFile = out_ / "steps.json", log = out_ / (c.host + c.user + ".log");
    std::ofstream(stepsFile) << steps.dump();
    Peer peer({kPython, script("scripted_peer.py"), stepsFile.string(), log.string()});
    if (peer.Port() == 0) GTEST_SKIP() << "the scripted test peer (python3) could not start";
    std::string dialled;
    int port = peer.Port();
    // The connection ends at loopback in every case, so the client has to decide by the host it
    // was given and not by where the socket leads.
    testing::SetDialer([&dialled, port](const std::string& address) {
      dialled = address;
      return connectLocal(port);
    });
    Message m;
    m.From = "a@muster.example";
    m.To = {"b@beispiel.example"};
    // Port 0 selects 25 for "none". An IPv6 host has to be put in brackets, giving "[::1]:25", or
    // the port could not be told from the address.
    auto sent = SendSMTP({}, m, c.host, 0, c.security, c.user, "geheim", false, milliseconds(5000));
    EXPECT_EQ(dialled, c.address);
    if (c.error.empty())
      EXPECT_TRUE(sent) << sent.error().Message();
    else
      EXPECT_EQ(sent ? "" : sent.error().Message(), c.error);
    peer.WaitEnd(milliseconds(5000));
    std::string received = testsupport::ReadFile(log);
    // The log holds only what the client sent, so the server's own "250 AUTH PLAIN" cannot cause a
    // match.
    EXPECT_EQ(received.find("AUTH") != std::string::npos, c.authSent) << received;
  }
}

TEST_F(Smtp, DefaultPortsFollowTheSecurity) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tls", "h.example:465"}, {"none", "h.example:25"}, {"starttls", "h.example:587"},
      {"", "h.example:587"},    {"weird", "h.example:587"},
  };
  for (const auto& [security, address] : cases) {
    std::string dialled;
    // Failing right after noting the address ends the send before any dialogue, so no server is
    // needed. The return type is written out because the lambda returns only a failure, from which
    // Result<int> could not be deduced.
    testing::SetDialer([&dialled](const std::string& a) -> Result<int> {
      dialled = a;
      return Fail(Error("no peer"));
    });
    auto sent = SendSMTP({}, fiveRecipients(), "h.example", 0, security, "", "", false, milliseconds(0));
    EXPECT_EQ(dialled, address);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().Message(), "Verbindung zu " + address + " fehlgeschlagen: no peer");
  }
}

TEST_F(Smtp, NothingIsDialledForAnIncompleteSetUpOrMessage) {
  // Counts over all cases and is checked once at the end, which proves that the checks run before
  // the connection is opened.
  int dials = 0;
  testing::SetDialer([&dials](const std::string&) -> Result<int> {
    ++dials;
    return Fail(Error("no peer"));
  });
  Message noSender = fiveRecipients();
  noSender.From.clear();
  Message injected = fiveRecipients();
  // Put into a RCPT command unchanged, the line break would start a second command with another
  // recipient. In the expected error the CR and the LF each appear as a space, hence the two
  // spaces before RCPT.
  injected.To.push_back("x@beispiel.example>\r\nRCPT TO:<y@evil.example");
  const std::vector<std::tuple<std::string, Message, std::string>> cases = {
      {"", fiveRecipients(), "SMTP-Server ist nicht eingerichtet"},
      {"h.example", noSender, "Absenderadresse fehlt"},
      {"h.example", Message{"a@b.example"}, "kein Empfänger angegeben"},
      {"h.example", injected, "ungültige E-Mail-Adresse in „x@beispiel.example>  RCPT TO:<y@evil.example“"},
  };
  for (const auto& [host, msg, error] : cases) {
    auto sent = SendSMTP({}, msg, host, 0, "", "", "", false, milliseconds(0));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().Message(), error);
  }
  EXPECT_EQ(dials, 0);
}

TEST_F(Smtp, AStalledServerIsEndedByTheDeadlineAndAStopRequestEndsTheDialogue) {
  using J = nlohmann::json;
  // Both rounds use the same silent server, which greets, reads EHLO and never answers. Only the
  // cause of the end differs, and each cause has its own text.
  for (bool byStop : {false, true}) {
    SCOPED_TRACE(byStop ? "stop request" : "deadline");
    fs::path steps = out_ / "steps.json", log = out_ / "stall.log";
    std::ofstream(steps) << J::parse(R"([["send","220 hi"],["read"],["stall"]])").dump();
    Peer peer({kPython, script("scripted_peer.py"), steps.string(), log.string()});
    if (peer.Port() == 0) GTEST_SKIP() << "the scripted test peer (python3) could not start";
    std::stop_source stop;
    // Declared after stop, so it is destroyed first: its destructor joins the thread while the
    // stop source it refers to still exists, also when an assertion leaves the loop early.
    std::jthread stopper;
    if (byStop) {
      // With a minute here the deadline cannot come before the stop request after 300 ms, so the
      // error text shows which of the two ended the send.
      testing::SetTimes(milliseconds(60'000), milliseconds(0));
      stopper = std::jthread([&stop] {
        std::this_thread::sleep_for(milliseconds(300));
        stop.request_stop();
      });
    } else {
      testing::SetTimes(milliseconds(300), milliseconds(0));
    }
    auto began = std::chrono::steady_clock::now();
    Message m = fiveRecipients();
    auto sent = SendSMTP(stop.get_token(), m, "127.0.0.1", peer.Port(), "none", "", "", false, milliseconds(200));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().Message(), byStop ? "abgebrochen" : "Zeitüberschreitung");
    // Far below the minute the dialogue would otherwise wait.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  }
}

TEST(SmtpLogin, MechanismsAnswerAsTheirRulesSay) {
  ServerInfo encrypted{"smtp.example", true, {"PLAIN", "LOGIN"}};
  plainAuth plain("u", "p");
  auto b = plain.Start(encrypted);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Mechanism, "PLAIN");
  // Four bytes: NUL, u, NUL, p. The length is given because the text starts with a NUL.
  EXPECT_EQ(b->Response, std::string("\0u\0p", 4));
  // The second argument says whether the server asks for more. Without a question there is nothing
  // to send, which is an empty optional and not an error, while a question makes PLAIN fail.
  EXPECT_EQ(plain.Next("", false).value(), std::nullopt);
  EXPECT_FALSE(plain.Next("more?", true));

  loginAuth login("u", "p");
  b = login.Start(encrypted);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Mechanism, "LOGIN");
  EXPECT_EQ(b->Response, std::nullopt);
  // The first challenge and any asking for the user get the user name; the others the password.
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"Password:", "u"}, {"Password:", "p"}, {"USERNAME:", "u"}, {"anything", "p"}};
  // The answers depend on the order, since login remembers that it was already asked. "Password:"
  // gets "u" as the first challenge and "p" as the second, while "USERNAME:" gets the user name
  // even as the third, whatever its case.
  for (const auto& [challenge, answer] : answers) EXPECT_EQ(login.Next(challenge, true).value(), answer) << challenge;
  EXPECT_EQ(login.Next("ok", false).value(), std::nullopt);

  // The second field is false for a connection without encryption. As the host is not local
  // either, both mechanisms must refuse in Start, before any credentials are handed out.
  ServerInfo plainRemote{"smtp.example", false, {"PLAIN"}};
  EXPECT_FALSE(plainAuth("u", "p").Start(plainRemote));
  EXPECT_FALSE(loginAuth("u", "p").Start(plainRemote));
}

TEST(SmtpLogin, LocalHostsAreLocalhostAndLoopbackAddresses) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"localhost", true},     {"LocalHost", true},        {"127.0.0.1", true},   {"127.1.2.3", true},
      {"::1", true},           {"::ffff:127.0.0.1", true}, {"128.0.0.1", false},  {"localhost.example", false},
      {"::2", false},          {"", false},                {"10.0.0.1", false},   {"smtp.example.invalid", false},
  };
  for (const auto& [host, local] : cases) EXPECT_EQ(isLocalHost(host), local) << host;
}

}  // namespace
}  // namespace blv::mail
