#include "platform/instance.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/testchild.h"
#include "testsupport/hostile_json.h"
#include "testsupport/temp_dir.h"

namespace blv::platform {
namespace {

using namespace std::chrono_literals;
using testing::Child;
namespace fs = std::filesystem;

using testsupport::TempDir;

const std::string kProbe = INSTANCE_PROBE;

// Starts a holder of the lock in dir and waits until it says so.
std::unique_ptr<Child> holder(const fs::path& dir, const std::map<std::string, std::string>& env = {}) {
  auto c = std::make_unique<Child>(std::vector<std::string>{kProbe, dir.string(), "5000"}, env);
  auto line = c->ReadLine(10s);
  EXPECT_EQ(line.value_or("(nothing)"), "holding") << c->Output();
  return c;
}

TEST(InstanceLock, ASecondStartHandsItsArgumentsAndFolderToTheHolderAndEndsZero) {
  TempDir t;
  fs::path dir = t.path() / "Belvaro";
  auto first = holder(dir);
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  const std::vector<std::string> args = {"print", "/tmp/a b.xml", "\"q\" $(touch x) 'c'", "ä"};
  std::vector<std::string> argv = {kProbe, dir.string(), "5000"};
  argv.insert(argv.end(), args.begin(), args.end());
  Child second(argv, {}, "/usr");
  EXPECT_EQ(second.Wait(10s), 0) << second.Output();

  auto got = first->ReadLine(10s);
  ASSERT_TRUE(got) << first->Output();
  auto j = nlohmann::json::parse(*got);
  std::vector<std::string> want = {kProbe};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(j["args"].get<std::vector<std::string>>(), want);
  EXPECT_EQ(j["cwd"], "/usr");
}

TEST(InstanceLock, ASocketLeftByAKilledHolderIsReclaimed) {
  TempDir t;
  fs::path dir = t.path() / "Belvaro";
  auto first = holder(dir);
  first->Kill(SIGKILL);
  ASSERT_TRUE(fs::exists(dir / "belvaro.sock"));

  auto next = holder(dir);
  Child second({kProbe, dir.string(), "5000", "x.xml"});
  EXPECT_EQ(second.Wait(10s), 0) << second.Output();
  auto got = next->ReadLine(10s);
  ASSERT_TRUE(got) << next->Output();
  EXPECT_NE(got->find("x.xml"), std::string::npos);
}

TEST(InstanceLock, AHolderThatNeverAnswersFailsTheStartAfterTheWait) {
  TempDir t;
  fs::path dir = t.path() / "Belvaro";
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::owner_all);
  // A holder still starting: the lock is taken, nobody listens yet.
  int fd = ::open((dir / "belvaro.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto start = std::chrono::steady_clock::now();
  auto r = ClaimInstance(dir.string(), "belvaro", {{"belvaro"}, "/"}, 300ms);
  EXPECT_FALSE(r.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  ::close(fd);
  // Once the lock is free the same call holds it.
  auto again = ClaimInstance(dir.string(), "belvaro", {{"belvaro"}, "/"}, 300ms);
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_NE(again->get(), nullptr);
}

// A connection to the socket at path, non-blocking unless blocking is set: its descriptor, or -1
// with errno set.
int connectTo(const std::string& path, bool blocking = false) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size());
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  int err = errno;
  ::close(s);
  errno = err;
  return -1;
}

TEST(InstanceLock, AFloodOfIdleConnectionsDoesNotEndTheListening) {
  TempDir t;
  fs::path dir = t.path() / "Belvaro";
  // Two spare descriptors: accepting runs out of them (EMFILE) while the flood waits in the queue.
  auto first = holder(dir, {{"BLV_PROBE_SPARE_FDS", "2"}});
  const std::string sock = (dir / "belvaro.sock").string();
  std::vector<int> flood;
  int full = 0;
  for (int i = 0; i < 1000; ++i) {
    int s = connectTo(sock);
    if (s >= 0) {
      flood.push_back(s);
    } else {
      ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
      ++full;
    }
  }
  EXPECT_GT(full, 0) << "the queue never filled";
  EXPECT_GT(flood.size(), 8u);
  for (int s : flood) ::close(s);

  Child second({kProbe, dir.string(), "10000", "nach-der-flut.xml"});
  EXPECT_EQ(second.Wait(30s), 0) << second.Output();
  auto got = first->ReadLine(10s);
  ASSERT_TRUE(got) << first->Output();
  EXPECT_NE(got->find("nach-der-flut.xml"), std::string::npos) << *got;
}

// The message framed as a start sends it.
std::string frameOf(const std::string& message) {
  const uint32_t n = static_cast<uint32_t>(message.size());
  std::string frame = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return frame + message;
}

// Sends all of data on s; false when the holder no longer takes it.
bool sendAll(int s, const std::string& data) {
  for (std::size_t sent = 0; sent < data.size();) {
    ssize_t k = ::send(s, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (k <= 0) return false;
    sent += static_cast<std::size_t>(k);
  }
  return true;
}

// A blocking connection to sock that has sent one framed message, reads time out after 10 s.
int sentTo(const std::string& sock, const std::string& message) {
  int s = connectTo(sock, true);
  if (s < 0) return -1;
  timeval limit{10, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sendAll(s, frameOf(message));
  return s;
}

// The holder's answer byte on s, "" when it hung up without one.
std::string answerOn(int s) {
  char answer = 0;
  ssize_t got = ::recv(s, &answer, 1, 0);
  if (got < 0) return "(no answer)";
  return got == 1 ? std::string(1, answer) : "";
}

// What the holder answers to one framed hand-over message, confirmed as a start does: its answer
// byte, or "" when it closed the connection without one.
std::string handOverAnswer(const std::string& sock, const std::string& message) {
  int s = sentTo(sock, message);
  if (s < 0) return "(no connection)";
  std::string answer = answerOn(s);
  if (answer == "R") sendAll(s, "C");
  ::close(s);
  return answer;
}

TEST(InstanceLock, HostileHandOverMessagesAreDroppedAndTheHolderTakesTheNextStart) {
  TempDir t;
  fs::path dir = t.path() / "Belvaro";
  auto first = holder(dir);
  const std::string sock = (dir / "belvaro.sock").string();
  ASSERT_EQ(handOverAnswer(sock, R"({"args": ["belvaro"], "cwd": "/"})"), "R");
  ASSERT_NE(first->ReadLine(10s), std::nullopt) << first->Output();
  for (const auto& value : testsupport::HostileValues()) {
    struct Case {
      std::string message;
      bool taken;  // a readable message after all: answered and handed on
    };
    // A large number is a number, and under a key the message does not use no reason to drop it.
    const bool number = value.Name == "30 digits";
    for (const Case& c : {Case{R"({"args": [)" + value.Text + R"(], "cwd": "/"})", false},
                          Case{R"({"args": ["belvaro"], "cwd": )" + value.Text + "}", false},
                          Case{R"({"args": ["belvaro"], "cwd": "/", "x": )" + value.Text + "}", number}}) {
      EXPECT_EQ(handOverAnswer(sock, c.message), c.taken ? "R" : "") << value.Name << ": " << c.message.substr(0, 80);
      if (c.taken) {
        EXPECT_NE(first->ReadLine(10s), std::nullopt) << first->Output();
      }
    }
  }
  Child second({kProbe, dir.string(), "5000", "danach.xml"});
  EXPECT_EQ(second.Wait(10s), 0) << second.Output();
  auto got = first->ReadLine(10s);
  ASSERT_TRUE(got) << first->Output();
  EXPECT_NE(got->find("danach.xml"), std::string::npos) << *got;
}

// A holder whose carried-out starts can be counted; held, it listens only once released.
class CountingHolder {
 public:
  CountingHolder(const fs::path& dir, bool held)
      : child_({kProbe, dir.string(), "5000"},
               held ? std::map<std::string, std::string>{{"BLV_PROBE_HOLD", "1"}} : std::map<std::string, std::string>{}) {
    EXPECT_EQ(child_.ReadLine(10s).value_or("(nothing)"), "holding") << child_.Output();
  }
  void Release() { ::kill(child_.Pid(), SIGUSR1); }
  // Closes the lock once the starts it took are served: the ones it carried out, a line each.
  std::vector<std::string> Close() {
    ::kill(child_.Pid(), SIGUSR2);
    std::vector<std::string> carried;
    for (;;) {
      auto line = child_.ReadLine(30s);
      if (!line) {
        ADD_FAILURE() << "the holder did not close: " << child_.Output();
        break;
      }
      if (*line == "closed") break;
      carried.push_back(*line);
    }
    EXPECT_EQ(child_.Wait(10s), 0) << child_.Output();
    return carried;
  }

 private:
  Child child_;
};

long naming(const std::vector<std::string>& lines, const std::string& file) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(file) != l.npos; });
}

TEST(InstanceLock, AStartIsCarriedOutExactlyWhenItReportsSuccessHoweverLateTheHolderAccepts) {
  struct Case {
    const char* name;
    const char* wait;    // the start's wait in ms
    bool held;           // the holder listens only once released
    int idle;            // connections that take the holder's places
    bool afterTheStart;  // released and the idle connections closed only once the start has ended
  };
  const Case cases[] = {
      {"accepted after the start gave up", "300", true, 0, true},
      {"places taken by idle connections until the start gave up", "300", false, kMaxServing, true},
      {"accepted while the start waits 1 ms", "1", true, 0, false},
      {"accepted while the start waits 20 ms", "20", true, 0, false},
      {"accepted while the start waits 100 ms", "100", true, 0, false},
  };
  int taken = 0, refused = 0;
  for (int run = 0; run < 3; ++run) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TempDir t;
      fs::path dir = t.path() / "Belvaro";
      CountingHolder h(dir, c.held);
      const std::string sock = (dir / "belvaro.sock").string();
      std::vector<int> idle;
      for (int i = 0; i < c.idle; ++i) idle.push_back(connectTo(sock, true));
      Child start({kProbe, dir.string(), c.wait, "spaet.xml"});
      if (!c.afterTheStart) h.Release();
      auto code = start.Wait(60s);
      ASSERT_TRUE(code.has_value()) << start.Output();
      if (c.afterTheStart) {
        h.Release();
        for (int s : idle) ::close(s);
      }
      // Taken from the queue after the start above, so the holder has accepted that one by then.
      Child next({kProbe, dir.string(), "30000", "danach.xml"});
      EXPECT_EQ(next.Wait(60s), 0) << next.Output();
      auto carried = h.Close();
      EXPECT_EQ(naming(carried, "danach.xml"), 1);
      if (*code == 0) {
        ++taken;
        EXPECT_EQ(naming(carried, "spaet.xml"), 1) << "reported taken, not carried out";
      } else {
        ++refused;
        EXPECT_EQ(naming(carried, "spaet.xml"), 0) << "reported refused, carried out";
        EXPECT_EQ(start.Output(),
                  "error: das laufende Programm hat den Start nicht angenommen: das Fenster hat nicht rechtzeitig "
                  "geantwortet (beschäftigt)\n");
      }
      if (c.held && c.afterTheStart) {
        EXPECT_EQ(*code, 1) << start.Output();
      }
    }
  }
  RecordProperty("taken", taken);
  RecordProperty("refused", refused);
}

TEST(InstanceLock, TheHolderCarriesOutAStartOnlyOnceTheStartConfirmedTheAnswer) {
  struct Case {
    const char* name;
    std::string reply;  // sent after the answer
    bool late;          // sent only once the holder has stopped waiting and hung up
    bool carried;
  };
  for (const Case& c : {Case{"confirmed", "C", false, true}, Case{"hung up without confirming", "", false, false},
                        Case{"answered with another byte", "X", false, false},
                        Case{"confirmed after the holder stopped waiting", "C", true, false}}) {
    SCOPED_TRACE(c.name);
    TempDir t;
    fs::path dir = t.path() / "Belvaro";
    CountingHolder h(dir, false);
    int s = sentTo((dir / "belvaro.sock").string(), R"({"args": ["belvaro", "x.xml"], "cwd": "/"})");
    ASSERT_GE(s, 0) << std::strerror(errno);
    EXPECT_EQ(answerOn(s), "R");
    if (c.late) {
      timeval limit{30, 0};
      ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char b = 0;
      EXPECT_EQ(::recv(s, &b, 1, 0), 0) << "the holder did not hang up";
    }
    if (!c.reply.empty()) {
      EXPECT_EQ(sendAll(s, c.reply), !c.late);
    }
    ::close(s);
    EXPECT_EQ(h.Close().size(), c.carried ? 1u : 0u);
  }
}

TEST(InstanceLock, AStartToAHolderThatNeverAcceptsGivesUpAfterFiveSeconds) {
  struct Case {
    const char* name;
    bool fillQueue;  // else the start gets in and waits for the acknowledgement
  };
  for (const Case& c : {Case{"full queue", true}, Case{"room in the queue", false}}) {
    TempDir t;
    fs::path dir = t.path() / "Belvaro";
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all);
    int lock = ::open((dir / "belvaro.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const std::string sock = (dir / "belvaro.sock").string();
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, sock.c_str(), sock.size());
    int l = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(l, 0), 0);
    std::vector<int> queued;
    for (int i = 0; c.fillQueue && i < 100; ++i) {
      int s = connectTo(sock);
      if (s < 0) break;
      queued.push_back(s);
    }
    if (c.fillQueue) {
      ASSERT_EQ(connectTo(sock), -1) << c.name;
    }

    auto start = std::chrono::steady_clock::now();
    Child second({kProbe, dir.string(), "5000", "x.xml"});
    EXPECT_EQ(second.Wait(30s), 1) << c.name << ": " << second.Output();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5s) << c.name;
    EXPECT_NE(second.Output().find("error: das laufende Programm hat den Start nicht angenommen: "), std::string::npos)
        << c.name << ": " << second.Output();
    for (int s : queued) ::close(s);
    ::close(l);
    ::close(lock);
  }
}

TEST(InstanceLock, WithoutARuntimeFolderEveryStartFindsTheSameSocketDespiteAForeignTemporaryFolder) {
  TempDir t;
  fs::create_directories(t.path() / "home");
  const fs::path tmp = t.path() / "tmp";
  const fs::path foreign = tmp / ("belvaro-" + std::to_string(::geteuid()));
  fs::create_directories(foreign);
  // Made beforehand by another user (or, without root, open to everyone).
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    ::chmod(foreign.c_str(), 0700);
  } else {
    ::chmod(foreign.c_str(), 0777);
  }
  const std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", ""},
                                                  {"XDG_CACHE_HOME", ""},
                                                  {"HOME", (t.path() / "home").string()},
                                                  {"TMPDIR", tmp.string()}};
  auto c = std::make_unique<Child>(std::vector<std::string>{kProbe, "-", "5000"}, env);
  ASSERT_EQ(c->ReadLine(10s).value_or("(nothing)"), "holding") << c->Output();
  EXPECT_TRUE(fs::is_socket(t.path() / "home/.cache/Belvaro/run/belvaro.sock"));

  Child second({kProbe, "-", "5000", "zweiter.xml"}, env);
  EXPECT_EQ(second.Wait(10s), 0) << second.Output();
  auto got = c->ReadLine(10s);
  ASSERT_TRUE(got) << c->Output();
  EXPECT_NE(got->find("zweiter.xml"), std::string::npos) << *got;
  EXPECT_TRUE(fs::is_empty(foreign));
  // No fresh temporary folder was taken in place of the foreign one.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 1);
}

TEST(InstanceLock, AFolderOthersCanEnterIsRefused) {
  TempDir t;
  fs::path dir = t.path() / "Belvaro";
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  auto r = ClaimInstance(dir.string(), "belvaro", {{"belvaro"}, "/"}, 100ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Message().find("not private"), std::string::npos) << r.error().Message();
  EXPECT_FALSE(fs::exists(dir / "belvaro.lock"));
}

TEST(InstanceLock, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TempDir t;
  fs::path dir = t.path() / "Belvaro";
  auto first = holder(dir);
  // Open the way for the other user, so only the peer check stands between.
  fs::permissions(t.path(), fs::perms::all);
  fs::permissions(dir, fs::perms::all);
  fs::permissions(dir / "belvaro.sock", fs::perms::all);

  std::string body = R"({"args":["belvaro","intruder.xml"],"cwd":"/"})";
  std::string frame = {char(0), char(0), char(0), char(body.size())};
  frame += body;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string sock = (dir / "belvaro.sock").string();
  std::memcpy(a.sun_path, sock.c_str(), sock.size());
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(8);
    // The holder may hang up before reading: a failed send is a refusal too.
    if (::send(s, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) ::_exit(3);
    char ack = 0;
    ::_exit(::read(s, &ack, 1) == 1 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the other user's start was acknowledged";
  EXPECT_FALSE(first->ReadLine(500ms).has_value()) << first->Output();
}

}  // namespace
}  // namespace blv::platform
