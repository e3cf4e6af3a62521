#include "platform/instance.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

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

// What the holder answers to one framed hand-over message: its acknowledgement byte, or "" when
// it closed the connection without one.
std::string handOverAnswer(const std::string& sock, const std::string& message) {
  int s = connectTo(sock, true);
  if (s < 0) return "(no connection)";
  timeval limit{10, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const uint32_t n = static_cast<uint32_t>(message.size());
  std::string frame = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  frame += message;
  for (std::size_t sent = 0; sent < frame.size();) {
    ssize_t k = ::send(s, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (k <= 0) break;
    sent += static_cast<std::size_t>(k);
  }
  char ack = 0;
  ssize_t got = ::recv(s, &ack, 1, 0);
  ::close(s);
  if (got < 0) return "(no answer)";
  return got == 1 ? std::string(1, ack) : "";
}

TEST(InstanceLock, HostileHandOverMessagesAreDroppedAndTheHolderTakesTheNextStart) {
  TempDir t;
  fs::path dir = t.path() / "Belvaro";
  auto first = holder(dir);
  const std::string sock = (dir / "belvaro.sock").string();
  ASSERT_EQ(handOverAnswer(sock, R"({"args": ["belvaro"], "cwd": "/"})"), "A");
  ASSERT_NE(first->ReadLine(10s), std::nullopt) << first->Output();
  for (const auto& value : testsupport::HostileValues()) {
    struct Case {
      std::string message;
      bool taken;  // a readable message after all: acknowledged and handed on
    };
    // A large number is a number, and under a key the message does not use no reason to drop it.
    const bool number = value.Name == "30 digits";
    for (const Case& c : {Case{R"({"args": [)" + value.Text + R"(], "cwd": "/"})", false},
                          Case{R"({"args": ["belvaro"], "cwd": )" + value.Text + "}", false},
                          Case{R"({"args": ["belvaro"], "cwd": "/", "x": )" + value.Text + "}", number}}) {
      EXPECT_EQ(handOverAnswer(sock, c.message), c.taken ? "A" : "") << value.Name << ": " << c.message.substr(0, 80);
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
