// blv-host as the mail client runs it: a process with an empty environment, framed requests on
// its standard input, framed replies read back from its standard output, and its exit code.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "platform/process.h"
#include "testsupport/temp_dir.h"

namespace blv::bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// The length goes out lowest byte first, four bytes whatever the value: 12 becomes 0c 00 00 00,
// and 100663297 (0x06000001) becomes 01 00 00 06. The braces build the string from four
// characters, so zero bytes are kept. run() decodes replies in the same order.
std::string header(uint32_t n) {
  return {static_cast<char>(n & 0xff), static_cast<char>(n >> 8 & 0xff), static_cast<char>(n >> 16 & 0xff),
          static_cast<char>(n >> 24 & 0xff)};
}
// The prefix counts bytes, not characters, so an umlaut in UTF-8 counts as two.
std::string frame(const std::string& body) { return header(static_cast<uint32_t>(body.size())) + std::string(body); }
std::string frame(const json& j) { return frame(j.dump()); }
// A literal converts equally well to std::string and to json, so without this overload a call such
// as frame("") would be ambiguous.
std::string frame(const char* body) { return frame(std::string(body)); }

// A file that is missing or cannot be opened reads as an empty string. The log checks and the scan
// of /proc rely on that, as a process may end between its listing and the read.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// lstat reports on a link itself instead of its target. A missing path gives -1, which equals no
// mode, and the mask 07777 keeps the set-id and sticky bits, so a comparison with 0600 also
// requires those to be off.
int modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

std::string today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The data is encoded here, but names go in as given, so tests can pass control bytes, separators
// or very long names. A test that needs broken Base64 overwrites the "data" field afterwards.
json openRequest(const std::vector<std::pair<std::string, std::string>>& files, const json& source = json::object()) {
  json j{{"action", "open"}, {"files", json::array()}, {"source", source}};
  for (const auto& [name, data] : files) j["files"].push_back({{"name", name}, {"data", EncodeBase64(data)}});
  return j;
}

const json kMail = {{"from", "Anna Beispiel <anna@example.org>"}, {"subject", "Rechnung 17"}, {"date", "Mon, 2 Jun 2025"}};

struct HostRun {
  // Stays -1 when the process could not be run, which matches neither of the exit codes 0 and 1
  // that the tests expect.
  int Code = -1;
  // In the order written, so Replies[i] belongs to the i-th request answered. The json type keeps
  // the order of keys, which lets tests compare dump() with the exact text.
  std::vector<json> Replies;
  // Bytes after the last whole frame; standard output holds frames only, so this stays empty.
  std::string Rest;
};

// A folder per test: the data folder, a bin folder for host copies and a record file.
class BridgeHost : public ::testing::Test {
 protected:
  // The fixture does not create this folder. Tests that need something in it beforehand create it
  // themselves; in the others its absence or presence afterwards is a result.
  std::string data() const { return tmp_ / "daten"; }
  std::string day() const { return data() + "/Posteingang/" + today(); }
  std::string record() const { return tmp_ / "record.json"; }

  // A copy of blv-host in folder dir, with the fake belvaro beside it when wanted.
  std::string hostIn(const std::string& dir, bool withApp, fs::perms appMode = fs::perms::owner_all) {
    fs::create_directories(dir);
    // A copy lets each test decide whether belvaro stands beside the host. Overwriting is needed
    // because a test that calls run() in a loop copies to the same place again.
    fs::copy_file(BLV_HOST, dir + "/blv-host", fs::copy_options::overwrite_existing);
    if (withApp) {
      fs::copy_file(FAKE_BELVARO, dir + "/belvaro", fs::copy_options::overwrite_existing);
      // Set explicitly, so that a test can take away the right to execute and get a belvaro that
      // is found but cannot be started.
      fs::permissions(dir + "/belvaro", appMode);
    }
    return dir + "/blv-host";
  }

  HostRun run(const std::string& input, std::vector<std::string> args = {}, std::map<std::string, std::string> env = {},
              std::string host = {}) {
    if (host.empty()) host = hostIn(tmp_ / "bin", false);
    // env -i drops the environment of the test process, and -C makes the temporary folder the
    // working folder, against which relative PATH entries would resolve.
    std::vector<std::string> argv{"/usr/bin/env", "-i", "-C", tmp_.path().string()};
    // emplace leaves an existing key alone, so a value passed by the test, such as its own PATH,
    // wins over these defaults.
    env.emplace("BLV_DATA", data());
    env.emplace("BLV_FAKE_RECORD", record());
    env.emplace("PATH", "/usr/bin:/bin");
    for (const auto& [k, v] : env) argv.push_back(k + "=" + v);
    argv.push_back(host);
    argv.insert(argv.end(), args.begin(), args.end());
    // Generous: the largest requests take long in sanitizer builds.
    auto e = platform::Run(argv, input, {300s, 0, 0});
    HostRun r;
    // The failure is recorded but does not stop the test; the caller gets code -1 and no replies,
    // so its own check of the reply count fails next.
    if (!e) {
      ADD_FAILURE() << e.error().Message();
      return r;
    }
    EXPECT_EQ(e->Signal, 0);
    r.Code = e->Code;
    std::string_view out = e->Out;
    // Each round takes one frame off the front. Output of 15 bytes starting 0b 00 00 00 gives n =
    // 11: eleven bytes are parsed and all 15 removed. A header or body that is cut short ends the
    // loop and is left for Rest.
    while (out.size() >= 4) {
      // The step through unsigned char keeps bytes from 0x80 up from being sign-extended, which
      // would set all higher bits of the length.
      const auto b = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(out[i])); };
      const uint32_t n = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
      if (out.size() < 4 + n) break;
      r.Replies.push_back(json::parse(out.substr(4, n)));
      out.remove_prefix(4 + n);
    }
    r.Rest = std::string(out);
    EXPECT_EQ(r.Rest, "") << "standard output holds frames only";
    return r;
  }

  // The fake belvaro's record, waited for up to 10 s.
  std::optional<json> waitForRecord() {
    // The program runs detached and may write its record after the host has ended, hence the
    // polling: 200 rounds of 50 ms. The fake renames a finished file into place, so a record that
    // exists can be parsed at once.
    for (int i = 0; i < 200; ++i) {
      if (fs::exists(record())) return json::parse(readFile(record()));
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  std::string log() { return readFile(data() + "/blv-host.log"); }

  testsupport::TempDir tmp_{"blv-host"};
};

// Framing.

TEST_F(BridgeHost, AnEmptyMessageIsRefusedAndTheNextOneAnswered) {
  // The first frame is four zero bytes with no body. The answer to the ping behind it shows that
  // the host stays in step with the stream, and the end of input then gives exit code 0.
  HostRun r = run(frame("") + frame(json{{"action", "ping"}}));
  EXPECT_EQ(r.Code, 0);
  ASSERT_EQ(r.Replies.size(), 2u);
  EXPECT_EQ(r.Replies[0]["ok"], false);
  EXPECT_TRUE(r.Replies[0]["error"].get<std::string>().starts_with("ungültige Nachricht: ")) << r.Replies[0];
  EXPECT_EQ(r.Replies[1]["ok"], true);
}

TEST_F(BridgeHost, TheLargestRequestIsAnswered) {
  const std::string head = R"({"action":"ping","padding":")";
  const std::string tail = R"("})";
  // The padding brings the whole body, head and tail included, to exactly 100663296 bytes (96
  // MiB). The next test announces one byte more.
  std::string body = head + std::string(100663296 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(body.size(), 100663296u);
  HostRun r = run(frame(body));
  EXPECT_EQ(r.Code, 0);
  ASSERT_EQ(r.Replies.size(), 1u);
  EXPECT_EQ(r.Replies[0]["ok"], true);
}

TEST_F(BridgeHost, ALengthOverTheLimitIsAnsweredOnceAndEndsTheHost) {
  // Only the header announces the size; no such body follows. The single reply shows that the host
  // does not go on to read the ping as a new message.
  HostRun r = run(header(100663297) + frame(json{{"action", "ping"}}));
  EXPECT_EQ(r.Code, 1);
  ASSERT_EQ(r.Replies.size(), 1u);
  // The delimiter j is needed because the text itself contains a closing parenthesis followed by a
  // quote, which would end a plain raw string.
  EXPECT_EQ(r.Replies[0].dump(), R"j({"ok":false,"error":"Nachricht zu groß (100663297 Byte)","app":false})j");
  EXPECT_NE(log().find("Fehler: Nachricht zu groß (100663297 Byte)"), std::string::npos) << log();
}

TEST_F(BridgeHost, InputEndingInsideAMessageEndsTheHostQuietly) {
  // The input breaks off once after two of the four header bytes and once after five of twelve
  // announced body bytes. The ping before it is still answered, and the fragment gets no reply and
  // no error code.
  for (const std::string& input : {header(12).substr(0, 2), header(12) + "{\"act"}) {
    HostRun r = run(frame(json{{"action", "ping"}}) + input);
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Replies.size(), 1u);
  }
}

TEST_F(BridgeHost, MessagesOfAnotherShapeAreRefused) {
  // The first body is not JSON, the next two are JSON but not objects, and the rest have a field
  // of the wrong type. All go to one host process, so each refusal must also leave it able to
  // answer the next.
  const std::vector<std::string> bodies = {
      "nicht json", "[]", "\"open\"", R"({"action":5})", R"({"action":"open","files":{}})",
      R"({"action":"open","files":[{"name":1,"data":""}]})", R"({"action":"open","files":["a.pdf"]})",
      R"({"action":"open","source":"x"})", R"({"action":"open","source":{"from":[]}})",
  };
  std::string input;
  for (const auto& b : bodies) input += frame(b);
  HostRun r = run(input);
  EXPECT_EQ(r.Code, 0);
  ASSERT_EQ(r.Replies.size(), bodies.size());
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(r.Replies[i]["ok"], false) << bodies[i];
    EXPECT_TRUE(r.Replies[i]["error"].get<std::string>().starts_with("ungültige Nachricht: ")) << r.Replies[i];
  }
  EXPECT_FALSE(fs::exists(data() + "/Posteingang"));
}

TEST_F(BridgeHost, AReplyOverOneMebibyteIsNotWrittenAndEndsTheHost) {
  // The refusal of a file type repeats the file's name, as "notiz.txt: ..." does in a later test.
  // A name of 1,100,004 bytes therefore pushes the reply over 1,048,576 bytes. The ping must stay
  // unanswered.
  HostRun r = run(frame(openRequest({{std::string(1100000, 'a') + ".txt", "x"}})) + frame(json{{"action", "ping"}}));
  EXPECT_EQ(r.Code, 1);
  EXPECT_TRUE(r.Replies.empty());
  EXPECT_NE(log().find("Fehler: Antwort zu groß"), std::string::npos) << log();
}

// Saving attachments.

TEST_F(BridgeHost, SameNamesAreNumberedAcrossRequestsPrivatelyWithSideFiles) {
  // Two files of one name in the first request and a third in the second: the numbering has to go
  // on from what already lies in the folder, not start anew with each request.
  HostRun r = run(frame(openRequest({{"Rechnung.pdf", "%PDF-1"}, {"Rechnung.pdf", "%PDF-2"}}, kMail)) +
                  frame(openRequest({{"Rechnung.pdf", "%PDF-3"}}, kMail)));
  EXPECT_EQ(r.Code, 0);
  ASSERT_EQ(r.Replies.size(), 2u);
  EXPECT_EQ(r.Replies[0]["files"], json({day() + "/Rechnung.pdf", day() + "/Rechnung (2).pdf"}));
  EXPECT_EQ(r.Replies[1]["files"], json({day() + "/Rechnung (3).pdf"}));
  EXPECT_EQ(readFile(day() + "/Rechnung (2).pdf"), "%PDF-2");
  EXPECT_EQ(modeOf(day()), 0700);
  for (const char* name : {"Rechnung.pdf", "Rechnung (2).pdf", "Rechnung (3).pdf"}) {
    EXPECT_EQ(modeOf(day() + "/" + name), 0600) << name;
    EXPECT_EQ(modeOf(day() + "/" + name + ".mail.json"), 0600) << name;
  }
  // Compared as text, which also fixes the order of the keys and the absence of white space.
  EXPECT_EQ(readFile(day() + "/Rechnung (3).pdf.mail.json"),
            R"({"from":"Anna Beispiel <anna@example.org>","subject":"Rechnung 17","date":"Mon, 2 Jun 2025"})");
  // Without belvaro the files stay in the inbox and the reply says where.
  EXPECT_EQ(r.Replies[1]["ok"], false);
  EXPECT_EQ(r.Replies[1]["app"], false);
  EXPECT_EQ(r.Replies[1]["error"], "Belvaro wurde nicht gefunden. Die Anhänge liegen in " + day());
}

// A mail with a subject of 2 MiB and several invoices: each side file keeps the first 1,000
// characters of sender and subject and stays small enough for the reader.
TEST_F(BridgeHost, LongSenderAndSubjectAreCutInEverySideFile) {
  std::string from;
  for (int i = 0; i < 300'000; ++i) from += "ö";
  const json source{{"from", from}, {"subject", std::string(2 << 20, 'S')}, {"date", "Mon, 2 Jun 2025"}};
  HostRun r = run(frame(openRequest({{"eins.pdf", "%PDF-1"}, {"zwei.xml", "<a/>"}, {"drei.zip", "PK"}}, source)));
  ASSERT_EQ(r.Replies.size(), 1u);
  ASSERT_EQ(r.Replies[0]["files"].size(), 3u) << r.Replies[0];
  for (const char* name : {"eins.pdf", "zwei.xml", "drei.zip"}) {
    const std::string side = readFile(day() + "/" + name + ".mail.json");
    // The 2,000 bytes of sender and 1,000 of subject, with keys and date, stay well below this
    // bound, while an uncut subject alone would have 2,097,152 bytes.
    EXPECT_LT(side.size(), 8'000u) << name;
    const json j = json::parse(side);
    EXPECT_EQ(j["from"], from.substr(0, 2000)) << name;  // 1,000 two-byte characters
    EXPECT_EQ(j["subject"], std::string(1000, 'S')) << name;
    EXPECT_EQ(j["date"], "Mon, 2 Jun 2025") << name;
  }
}

TEST_F(BridgeHost, NoSideFileWithoutSenderAndSubject) {
  // A date alone is not enough for a side file.
  HostRun r = run(frame(openRequest({{"a.xml", "<a/>"}}, {{"from", ""}, {"subject", ""}, {"date", "heute"}})));
  ASSERT_EQ(r.Replies.size(), 1u);
  EXPECT_TRUE(fs::exists(day() + "/a.xml"));
  EXPECT_FALSE(fs::exists(day() + "/a.xml.mail.json"));
}

TEST_F(BridgeHost, TwentySixFilesSaveNothing) {
  // One more than allowed. The request is refused as a whole: not even the day folder appears,
  // unlike with bad Base64, where the files before the bad one stay.
  std::vector<std::pair<std::string, std::string>> files(26, {"a.pdf", "x"});
  HostRun r = run(frame(openRequest(files, kMail)));
  ASSERT_EQ(r.Replies.size(), 1u);
  EXPECT_EQ(r.Replies[0]["error"], "höchstens 25 Dateien je Übertragung");
  EXPECT_FALSE(fs::exists(day()));
}

TEST_F(BridgeHost, BadBase64InTheSecondFileKeepsTheFirstAndStartsNothing) {
  std::string host = hostIn(tmp_ / "bin", true);
  json req = openRequest({{"eins.pdf", "1"}, {"zwei.pdf", "2"}}, kMail);
  // Padding followed by another character is not valid Base64. The first file has been saved with
  // its side file by the time this one fails.
  req["files"][1]["data"] = "AB=C";
  HostRun r = run(frame(req), {}, {}, host);
  ASSERT_EQ(r.Replies.size(), 1u);
  EXPECT_EQ(r.Replies[0].dump(), R"({"ok":false,"error":"zwei.pdf: ungültiges Base64 an Stelle 3","app":true})");
  EXPECT_TRUE(fs::exists(day() + "/eins.pdf"));
  EXPECT_TRUE(fs::exists(day() + "/eins.pdf.mail.json"));
  EXPECT_FALSE(fs::exists(day() + "/zwei.pdf"));
  // A start that must not happen cannot be waited for; the pause gives a wrongly started belvaro
  // time to write its record before the check.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(BridgeHost, OversizedFilesOtherTypesAndUnknownActionsAreRefused) {
  // One byte over 40 MiB (41943040). In Base64 it takes about 56 million bytes, so the request
  // stays under the message limit and it is the file limit that answers.
  std::string input = frame(openRequest({{"gross.pdf", std::string(41943041, 'x')}})) +
                      frame(openRequest({{"notiz.txt", "x"}})) + frame(json{{"action", "drucken"}});
  HostRun r = run(input);
  ASSERT_EQ(r.Replies.size(), 3u);
  EXPECT_EQ(r.Replies[0]["error"], "gross.pdf: Datei zu groß");
  EXPECT_EQ(r.Replies[1]["error"], "notiz.txt: Dateityp wird nicht unterstützt");
  EXPECT_EQ(r.Replies[2]["error"], "unbekannter Auftrag: drucken");
  EXPECT_FALSE(fs::exists(day() + "/gross.pdf"));
}

TEST_F(BridgeHost, PingWithoutBelvaroReportsVersionAndInbox) {
  // The extra field must be ignored, not refused.
  HostRun r = run(frame(json{{"action", "ping"}, {"unbekannt", 1}}));
  ASSERT_EQ(r.Replies.size(), 1u);
  EXPECT_EQ(r.Replies[0].dump(),
            json({{"ok", true}, {"version", "1.0.0"}, {"app", false}, {"inbox", data() + "/Posteingang"}}).dump());
}

TEST_F(BridgeHost, HostileNamesLandDirectlyInTheDayFolder) {
  // The name with a zero byte needs its length, 7, or the string would end after "a". The literal
  // with control bytes is split before "c.pdf" because "\x7f" would otherwise take the c as a
  // further hex digit.
  const std::vector<std::string> names = {
      "..\\..\\Rechnung.pdf", "../../x.xml", "/etc/x.pdf", "CON.xml", "a:b.pdf", std::string("a\0b.pdf", 7),
      "\x01\x1f\x7f" "c.pdf", "\u202Egnp.pdf", " . d.pdf . ",
  };
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& n : names) files.push_back({n, "x"});
  HostRun r = run(frame(openRequest(files, kMail)));
  ASSERT_EQ(r.Replies.size(), 1u);
  ASSERT_EQ(r.Replies[0]["files"].size(), names.size()) << r.Replies[0];
  std::vector<std::string> saved;
  for (const auto& p : r.Replies[0]["files"]) {
    EXPECT_EQ(fs::path(p.get<std::string>()).parent_path(), fs::path(day())) << p;
    saved.push_back(fs::path(p.get<std::string>()).filename());
  }
  // Both kinds of slash cut off what stands before them, colon and control bytes become
  // underscores, the direction mark U+202E disappears, and blanks and dots at the ends are
  // trimmed. "a:b.pdf" and the name with the zero byte both become "a_b.pdf", so the second is
  // numbered.
  EXPECT_EQ(saved, (std::vector<std::string>{"Rechnung.pdf", "x.xml", "x.pdf", "_CON.xml", "a_b.pdf", "a_b (2).pdf",
                                             "___c.pdf", "gnp.pdf", "d.pdf"}));
  EXPECT_FALSE(fs::exists("/etc/x.pdf.mail.json"));
  int entries = 0;
  // The walk covers the whole inbox, so a file that landed outside the day folder but inside the
  // inbox would raise the count too.
  for (const auto& e : fs::recursive_directory_iterator(data() + "/Posteingang")) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 2 * static_cast<int>(names.size()));  // each file and its side file, nothing else
}

TEST_F(BridgeHost, ALongNameFitsWithItsNumberedCopyAndSideFile) {
  std::string name;
  // Each of these characters takes four bytes in UTF-8, so the name has 1,204 bytes, while Linux
  // file systems commonly allow 255.
  for (int i = 0; i < 300; ++i) name += "\U0001F600";
  name += ".pdf";
  HostRun r = run(frame(openRequest({{name, "1"}, {name, "2"}}, kMail)));
  ASSERT_EQ(r.Replies.size(), 1u);
  ASSERT_EQ(r.Replies[0]["files"].size(), 2u) << r.Replies[0];
  for (const auto& p : r.Replies[0]["files"]) {
    const std::string path = p.get<std::string>();
    EXPECT_TRUE(fs::exists(path + ".mail.json"));
  }
  // Of 255 bytes this leaves 16: ten for ".mail.json" and six for a number such as " (999)".
  EXPECT_LE(fs::path(r.Replies[0]["files"][0].get<std::string>()).filename().string().size(), 239u);
}

TEST_F(BridgeHost, APlantedLinkIsNeverFollowed) {
  fs::create_directories(day());
  const std::string target = tmp_ / "ziel.txt";
  std::ofstream(target) << "unberührt";
  // The first link points to an existing file, so its name counts as taken and the attachment
  // becomes number 2. The second link has no target; creating the side file through it would make
  // "fehlt.txt" appear.
  fs::create_symlink(target, day() + "/Rechnung.pdf");
  fs::create_symlink(tmp_ / "fehlt.txt", day() + "/Rechnung (2).pdf.mail.json");
  HostRun r = run(frame(openRequest({{"Rechnung.pdf", "%PDF"}}, kMail)));
  ASSERT_EQ(r.Replies.size(), 1u);
  EXPECT_EQ(r.Replies[0]["files"], json({day() + "/Rechnung (2).pdf"}));
  EXPECT_EQ(readFile(target), "unberührt");
  EXPECT_FALSE(fs::exists(tmp_ / "fehlt.txt"));
}

// Starting belvaro.

TEST_F(BridgeHost, BelvaroBesideTheHostStartsDetachedWithTheSavedPaths) {
  std::string host = hostIn(tmp_ / "bin", true);
  // "-v.xml" looks like an option, but belvaro receives the full path, which starts with a slash.
  HostRun r = run(frame(openRequest({{"Rechnung.pdf", "%PDF"}, {"-v.xml", "<a/>"}}, kMail)), {}, {}, host);
  ASSERT_EQ(r.Replies.size(), 1u);
  EXPECT_EQ(r.Replies[0].dump(),
            json({{"ok", true}, {"app", true}, {"files", {day() + "/Rechnung.pdf", day() + "/-v.xml"}}}).dump());
  auto rec = waitForRecord();
  ASSERT_TRUE(rec) << "belvaro was not started";
  EXPECT_EQ((*rec)["args"], r.Replies[0]["files"]);
  EXPECT_EQ((*rec)["sessionLeader"], true);
  EXPECT_EQ((*rec)["devNull"], json({true, true, true}));
  EXPECT_EQ((*rec)["otherFds"], json::array());
  // The started program is reaped: no zombie belvaro is left behind.
  std::string zombies;
  // A program that has ended is a zombie until it is reaped, so one may be seen briefly; the check
  // allows about 3 s. In /proc the state follows the program name in parentheses, and Z means
  // zombie.
  for (int i = 0; i < 60; ++i) {
    zombies.clear();
    for (const auto& p : fs::directory_iterator("/proc")) {
      if (std::string stat = readFile(p.path() / "stat"); stat.find("(belvaro) Z") != std::string::npos) zombies += stat + "\n";
    }
    if (zombies.empty()) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(zombies, "");
}

TEST_F(BridgeHost, BelvaroOnlyOnAnAbsolutePathEntryIsStarted) {
  // Only the belvaro in this folder matters. The host that runs is the default copy in "bin",
  // which has none beside it, so the program can be found only through PATH.
  hostIn(tmp_ / "weg", true);
  HostRun r = run(frame(openRequest({{"a.pdf", "x"}})), {}, {{"PATH", "/usr/bin:" + (tmp_ / "weg")}});
  ASSERT_EQ(r.Replies.size(), 1u);
  EXPECT_EQ(r.Replies[0]["ok"], true) << r.Replies[0];
  EXPECT_TRUE(waitForRecord());
}

TEST_F(BridgeHost, BelvaroOnlyInARelativePathEntryIsNotFound) {
  hostIn(tmp_ / "weg", true);  // relative to the host's working folder
  // The three entries are a relative folder, an empty entry, which by convention means the working
  // folder, and the working folder itself. "weg" would lead to belvaro if it were resolved.
  HostRun r = run(frame(openRequest({{"a.pdf", "x"}})), {}, {{"PATH", "weg::."}});
  ASSERT_EQ(r.Replies.size(), 1u);
  EXPECT_EQ(r.Replies[0]["app"], false);
  EXPECT_EQ(r.Replies[0]["error"], "Belvaro wurde nicht gefunden. Die Anhänge liegen in " + day());
  EXPECT_EQ(r.Replies[0]["files"], json({day() + "/a.pdf"}));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(BridgeHost, BelvaroThatCannotStartIsReportedWithTheFiles) {
  // Without the right to execute, belvaro is found, so "app" is true, but its start fails. The
  // reply must still list the saved file.
  std::string host = hostIn(tmp_ / "bin", true, fs::perms::owner_read | fs::perms::owner_write);
  HostRun r = run(frame(openRequest({{"a.pdf", "x"}})), {}, {}, host);
  ASSERT_EQ(r.Replies.size(), 1u);
  EXPECT_EQ(r.Replies[0]["app"], true);
  EXPECT_TRUE(r.Replies[0]["error"].get<std::string>().starts_with("Belvaro ließ sich nicht starten: ")) << r.Replies[0];
  EXPECT_EQ(r.Replies[0]["files"], json({day() + "/a.pdf"}));
}

// The entry.

TEST_F(BridgeHost, VersionIsPrintedWithoutADataFolder) {
  for (const char* flag : {"-v", "--version"}) {
    // The built host runs directly here, with nothing but BLV_DATA set. The argument after the
    // flag must not change the output.
    auto e = platform::Run({"/usr/bin/env", "-i", "BLV_DATA=" + data(), BLV_HOST, flag, "weiter"}, "", {30s, 0, 0});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Code, 0);
    EXPECT_EQ(e->Out, "blv-host 1.0.0\n");
    EXPECT_FALSE(fs::exists(data()));
  }
}

TEST_F(BridgeHost, TheLogIsEmptiedAboveItsLimitAndNamesTheCaller) {
  fs::create_directories(data());
  const std::string path = data() + "/blv-host.log";
  // One size above the limit and one exactly at it, 524288 bytes (512 KiB): the first log is
  // emptied, the second is kept and appended to. The stream that fills the file closes at the end
  // of its block, so the bytes are written before the host starts.
  for (std::size_t size : {600000u, 524288u}) {
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'a'); }
    // The second argument is the one the log has to name. The oversized length adds an error line,
    // so both kinds of entry are checked in one run.
    HostRun r = run(header(100663297), {"/home/u/.mozilla/native-messaging-hosts/belvaro.json", "belvaro@example.org"});
    EXPECT_EQ(r.Code, 1);
    const std::string text = log();
    const std::size_t kept = size > 524288 ? 0 : size;
    EXPECT_EQ(text.substr(0, kept), std::string(kept, 'a'));
    const std::string lines = text.substr(kept);
    EXPECT_TRUE(lines.starts_with("blv-host 1.0.0 ")) << lines;
    EXPECT_NE(lines.find(" gestartet für belvaro@example.org\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" Fehler: Nachricht zu groß"), std::string::npos) << lines;
  }
  // The file so far was created by the test, with the test's own permissions. Once it is removed,
  // the host has to create it, and the mode checked is the host's.
  fs::remove(path);
  run(frame(json{{"action", "ping"}}));
  EXPECT_EQ(modeOf(path), 0600);
}

TEST_F(BridgeHost, RepliesFollowTheLanguageOfTheSettings) {
  fs::create_directories(data());
  // An unknown action serves as probe because its error text differs by language. Settings that
  // are not JSON or hold a list in place of a string fall back to German instead of failing the
  // request.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"language":"en"})", "unknown request: drucken"},
      {"kein json", "unbekannter Auftrag: drucken"},
      {R"({"language":["en"]})", "unbekannter Auftrag: drucken"},
  };
  for (const auto& [settings, want] : cases) {
    std::ofstream(data() + "/settings.json", std::ios::trunc) << settings;
    HostRun r = run(frame(json{{"action", "drucken"}}));
    ASSERT_EQ(r.Replies.size(), 1u);
    EXPECT_EQ(r.Replies[0]["error"], want) << settings;
  }
}

}  // namespace
}  // namespace blv::bridge
