/*
 * Checks the process functions by running real programs such as cat, sh, yes and sleep, and
 * comparing the reported end, the kept bytes and what /proc shows afterwards. Plain runs go
 * through mustRun, while tests that expect an error or need RunOptions call Run directly. The
 * effect of a kill or of a detached start can show up late, so helpers poll for it with an upper
 * bound instead of checking once. Tests share no state, and those that need files put the process
 * id into their temporary paths. Reading /proc and using pidfd_open ties the tests to Linux.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace blv::platform {
namespace {

using namespace std::chrono_literals;

// A failed start is recorded as a non-fatal failure and turned into a default Exit, whose Code of
// -1 makes Ok() false. The caller can thus go on checking without ever reading a missing value.
Exit mustRun(const std::vector<std::string>& argv, std::string_view input = {}, const Limits& limits = {}) {
  auto r = Run(argv, input, limits);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
  return r ? *r : Exit{};
}

TEST(Process, PassesInputThroughAndKeepsTheOutput) {
  // Larger than any pipe buffer in both directions, so writing and reading must interleave.
  std::string input(5 << 20, 'x');
  // Newlines at indices 0, 1000, 2000 and so on make the data uneven, so chunks put back in the
  // wrong order can show up in the comparison, which a block of equal bytes would hide.
  for (std::size_t i = 0; i < input.size(); i += 1000) input[i] = '\n';
  // The limits are time, memory and output in that order. The ten seconds turn a deadlock between
  // writing and reading into a reported time-out instead of a hanging test.
  Exit e = mustRun({"/bin/cat"}, input, {10s, 0, 0});
  EXPECT_TRUE(e.Ok()) << e.Describe({});
  EXPECT_EQ(e.Out, input);
}

TEST(Process, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  Exit e = mustRun({"/bin/echo", "a b", "$HOME;", "*"});
  EXPECT_EQ(e.Out, "a b $HOME; *\n");
}

// The child exits without reading its 8 MiB of input, so the writing side meets a pipe with no
// reader. That raises SIGPIPE, which by default ends the writing process, or fails with EPIPE;
// neither may turn into a failed run.
TEST(Process, AChildThatIgnoresItsInputEndsNormally) {
  Exit e = mustRun({"/bin/true"}, std::string(8 << 20, 'y'), {10s, 0, 0});
  EXPECT_TRUE(e.Ok()) << e.Describe({});
}

struct EndCase {
  const char* label;
  std::vector<std::string> argv;
  Limits limits;
  int code;
  int signal;
  bool timedOut;
  bool outputCut;
  const char* describe;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case, not
// the raw bytes of the struct.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.label; }

class Ends : public ::testing::TestWithParam<EndCase> {};

// The same limits go to the run and to Describe, because the text quotes the limit that was
// exceeded.
TEST_P(Ends, EveryEndOfAStartedChildIsReported) {
  const auto& c = GetParam();
  Exit e = mustRun(c.argv, {}, c.limits);
  EXPECT_EQ(e.Code, c.code);
  EXPECT_EQ(e.Signal, c.signal);
  EXPECT_EQ(e.TimedOut, c.timedOut);
  EXPECT_EQ(e.OutputCut, c.outputCut);
  EXPECT_FALSE(e.Ok());
  EXPECT_EQ(e.Describe(c.limits), c.describe);
}

// In the crash case $$ is the shell's own id, so the child itself dies by the signal and Code
// stays -1. The case that closes its output reaches the end of the kept stream at once while the
// shell sleeps on: the time limit must hold while waiting for the process too, not just while
// reading.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ends,
    ::testing::Values(
        EndCase{"exit code", {"/bin/sh", "-c", "exit 3"}, {}, 3, 0, false, false, "exit code 3"},
        EndCase{"crash", {"/bin/sh", "-c", "kill -SEGV $$"}, {}, -1, SIGSEGV, false, false,
                "killed by signal 11 (Segmentation fault)"},
        EndCase{"time-out", {"/bin/sleep", "30"}, {200ms, 0, 0}, -1, SIGKILL, true, false,
                "time limit of 200 ms exceeded"},
        EndCase{"time-out after closing the output", {"/bin/sh", "-c", "exec >&-; sleep 30"}, {200ms, 0, 0}, -1,
                SIGKILL, true, false, "time limit of 200 ms exceeded"},
        EndCase{"too much output", {"/usr/bin/yes"}, {10s, 0, 1000}, -1, SIGKILL, false, true,
                "more than 1000 bytes of output"}));

TEST(Process, OutputStopsAtTheLimit) {
  Exit e = mustRun({"/usr/bin/yes"}, {}, {10s, 0, 1000});
  EXPECT_EQ(e.Out.size(), 1000u);
}

TEST(Process, MemoryLimitHoldsInTheChild) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  // The script asks for 400 MiB. Under the 200 MiB limit the allocation raises MemoryError and
  // gives exit code 7, which differs from the 1 Python uses for an uncaught exception. The second
  // run without a limit shows that the limit caused the failure.
  const std::string grab = "import sys\ntry:\n x = bytearray(400 << 20)\nexcept MemoryError:\n sys.exit(7)\n";
  Exit limited = mustRun({"/usr/bin/python3", "-c", grab}, {}, {30s, 200u << 20, 0});
  EXPECT_EQ(limited.Code, 7);
  Exit free = mustRun({"/usr/bin/python3", "-c", grab}, {}, {30s, 0, 0});
  EXPECT_EQ(free.Code, 0);
}

TEST(Process, AMissingProgramIsAnError) {
  // The name is qualified because a test body is a member of a class derived from testing::Test,
  // which has a Run of its own that would hide the free function. mustRun is no member and can do
  // without.
  auto r = platform::Run({"/nonexistent/blv-helper"}, {}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Code(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(platform::Run({}, {}, {}).has_value());
}

TEST(Process, DescriptorsOfThisProcessDoNotLeakIntoTheChild) {
  int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaky, 0);
  // The descriptor has to stay open until the run is over; if inherited, it would add a line to
  // the listing.
  Exit e = mustRun({"/bin/ls", "/proc/self/fd"});
  ::close(leaky);
  // The listing's own descriptor for the folder is the fourth.
  EXPECT_EQ(e.Out, "0\n1\n2\n3\n");
}

// Tells whether a process still runs; a zombie counts as ended, since a killed orphan may wait a
// while to be reaped by its new parent. The state letter stands two characters after the last
// closing parenthesis. Searching from the end matters because the program name may itself hold
// parentheses: in "42 (a) b) S 1" the second one counts.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(Process, WhatTheChildLeftBehindInItsGroupIsEnded) {
  // The background sleep sends its streams to /dev/null, so it doesn't hold the kept stream open
  // and the run ends with the shell. The shell prints the id of the sleep for the check below.
  Exit e = mustRun({"/bin/sh", "-c", "sleep 30 >/dev/null 2>&1 & echo $!"}, {}, {10s, 0, 0});
  ASSERT_TRUE(e.Ok()) << e.Describe({});
  pid_t left = std::stoi(e.Out);
  // Polls for up to five seconds (500 times 10 ms). That is far less than the 30 seconds of the
  // sleep, so an end within this time comes from the kill.
  for (int i = 0; i < 500 && alive(left); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(left));
}

TEST(Process, KeepsStandardErrorWhenAskedAndDiscardsTheOutputThen) {
  auto r = platform::Run({"/bin/sh", "-c", "echo out; echo err >&2"}, {}, {10s, 0, 0}, {.Stream = Keep::ErrorOutput});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Ok()) << r->Describe({});
  EXPECT_EQ(r->Out, "err\n");
}

TEST(Process, AStopRequestEndsTheChildAndItsGroup) {
  std::stop_source stop;
  std::thread asker([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  // The wait keeps the shell alive, so nothing but the stop request or the distant time limit can
  // end this run early. The id goes to standard error because that is the kept stream here.
  auto r = platform::Run({"/bin/sh", "-c", "sleep 30 & echo $! >&2; wait"}, {}, {60s, 0, 0},
               {.Stream = Keep::ErrorOutput, .Stop = stop.get_token()});
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable would terminate the whole program.
  asker.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Stopped);
  EXPECT_FALSE(r->TimedOut);
  EXPECT_FALSE(r->Ok());
  EXPECT_EQ(r->Describe({}), "stopped by the caller");
  pid_t left = std::stoi(r->Out);
  for (int i = 0; i < 500 && alive(left); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(left));
}

TEST(Process, AStopRequestedBeforeTheStartStartsNothing) {
  std::stop_source stop;
  stop.request_stop();
  // Touch would create this file, so its absence shows that no child ran.
  const auto marker = std::filesystem::temp_directory_path() / ("blv-process-" + std::to_string(::getpid()));
  auto r = platform::Run({"/bin/touch", marker.string()}, {}, {}, {.Stop = stop.get_token()});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Stopped);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Process, EndingWithTheChildKillsTheRestOfTheGroupThatHoldsTheStreamOpen) {
  // The background sleep keeps standard error open; the run ends with the shell, not with it.
  auto r = platform::Run({"/bin/sh", "-c", "sleep 30 & echo $! >&2; echo last words >&2"}, {}, {60s, 0, 0},
               {.Stream = Keep::ErrorOutput, .EndWithChild = true});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Ok()) << r->Describe({});
  std::istringstream lines(r->Out);
  std::string pid, last;
  std::getline(lines, pid);
  std::getline(lines, last);
  EXPECT_EQ(last, "last words");
  pid_t left = std::stoi(pid);
  for (int i = 0; i < 500 && alive(left); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(left));
}

TEST(Process, EndingWithTheChildStillReadsTheStreamToItsEnd) {
  // The 300000 bytes exceed the usual 64 KiB pipe buffer, and the last part may still sit in the
  // pipe when the shell ends. The run must therefore drain the stream after the child's end.
  auto r = platform::Run({"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x >&2"}, {}, {60s, 0, 0},
               {.Stream = Keep::ErrorOutput, .EndWithChild = true});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Ok()) << r->Describe({});
  EXPECT_EQ(r->Out, std::string(300000, 'x'));
}

TEST(Process, EndingWithTheChildKeepsTheTimeLimitAndTheExitCode) {
  auto slow = platform::Run({"/bin/sleep", "30"}, {}, {200ms, 0, 0}, {.EndWithChild = true});
  ASSERT_TRUE(slow.has_value());
  EXPECT_TRUE(slow->TimedOut);
  auto failed = platform::Run({"/bin/sh", "-c", "echo no >&2; exit 4"}, {}, {10s, 0, 0},
                    {.Stream = Keep::ErrorOutput, .EndWithChild = true});
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->Code, 4);
  EXPECT_EQ(failed->Out, "no\n");
}

}  // namespace
}  // namespace blv::platform

namespace blv::platform {
namespace {

// Reads through the stream to its end without asking for the size, which /proc files report as
// zero. A file that can't be opened gives an empty string, which waitForEnd takes as not ready
// yet.
std::string readWhole(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits up to ten seconds for the file to hold a line with "end".
std::string waitForEnd(const std::filesystem::path& p) {
  for (int i = 0; i < 1000; ++i) {
    std::string s = readWhole(p);
    if (s.find("end\n") != std::string::npos) return s;
    std::this_thread::sleep_for(10ms);
  }
  return readWhole(p);
}

TEST(KeptChild, AnswersRequestAfterRequestInOneProcessUntilItEnds) {
  auto child = Child::Start({"/bin/cat"});
  ASSERT_TRUE(child.has_value()) << child.error().Message();
  const pid_t pid = (*child)->Pid();
  // Larger than any pipe buffer, so that writing and reading must interleave.
  for (const std::string& request : {std::string("eins"), std::string(3 << 20, 'z')}) {
    std::string answer;
    // Since cat echoes its input, the answer is as long as the request, and the size function can
    // say so before the first byte arrives.
    auto end = (*child)->Exchange(request, answer, {10s, 0, 0},
                                  [&](std::string_view) { return request.size(); });
    ASSERT_FALSE(end.has_value()) << end->Describe({});
    EXPECT_EQ(answer, request);
    EXPECT_FALSE((*child)->Ended());
  }
  EXPECT_EQ((*child)->Pid(), pid);
  // Ended from outside: the next exchange reports how.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(pidfd, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  pollfd gone{pidfd, POLLIN, 0};
  ASSERT_EQ(::poll(&gone, 1, 30'000), 1);
  ::close(pidfd);
  std::string answer;
  // SIGTERM in the result shows that the outside signal was reported, and not a SIGKILL from the
  // Child's own clean-up.
  auto end = (*child)->Exchange("mehr", answer, {10s, 0, 0}, [](std::string_view) { return std::size_t{4}; });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->Signal, SIGTERM);
  EXPECT_TRUE((*child)->Ended());
}

TEST(KeptChild, IsKilledAfterTheTimeOrTheOutputLimit) {
  struct Case {
    std::vector<std::string> argv;
    Limits limits;
    const char* describe;
  };
  for (const Case& c : {Case{{"/bin/sleep", "30"}, {200ms, 0, 0}, "time limit of 200 ms exceeded"},
                        Case{{"/usr/bin/yes"}, {10s, 0, 100}, "more than 100 bytes of output"}}) {
    auto child = Child::Start(c.argv);
    ASSERT_TRUE(child.has_value()) << child.error().Message();
    std::string answer;
    // The size function asks for 1000 bytes, which neither case can deliver: sleep writes nothing,
    // and yes passes its limit of 100 bytes first.
    auto end = (*child)->Exchange("x", answer, c.limits, [](std::string_view) { return std::size_t{1000}; });
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->Describe(c.limits), c.describe);
    EXPECT_TRUE((*child)->Ended());
  }
  EXPECT_EQ(Child::Start({"/nonexistent/program"}).error().Code(), std::errc::no_such_file_or_directory);
}

TEST(Process, DetachedStartReturnsAtOnceInANewSessionWithNothingInheritedAndIsReaped) {
  auto dir = std::filesystem::temp_directory_path() / ("blv-detached-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto out = dir / "out";
  // A descriptor without close-on-exec must not reach the child.
  int stray = ::open("/dev/null", O_RDONLY);
  // A number below 3 would be one of the standard streams, which the child gets on /dev/null
  // anyway, so a leak could go unseen.
  ASSERT_GE(stray, 3);
  auto began = std::chrono::steady_clock::now();
  // The argument "sh" becomes $0 and the path $1, so the path needs no quoting inside the script.
  // The final exec keeps the process id, so the id written to the file stays that of the sleeping
  // process.
  auto r = StartDetached({"/bin/sh", "-c", "echo $$ > \"$1\"; echo end >> \"$1\"; exec sleep 2", "sh", out.string()});
  ASSERT_TRUE(r) << r.error().Message();
  // Well below the seconds the child sleeps.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1500ms);
  ::close(stray);
  std::string pid = waitForEnd(out);
  pid = pid.substr(0, pid.find('\n'));
  ASSERT_FALSE(pid.empty());
  std::this_thread::sleep_for(200ms);  // until the shell has become sleep
  // Session id (field 6 of stat) is the child's own id.
  std::string stat = readWhole("/proc/" + pid + "/stat");
  // Skips the id and the program name, so the first field read is number 3, the state; the parent,
  // the group and the session follow.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, ppid, pgrp, session;
  fields >> state >> ppid >> pgrp >> session;
  EXPECT_EQ(session, pid) << "the child leads a session of its own";
  std::vector<std::string> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + pid + "/fd")) {
    fds.push_back(e.path().filename().string() + " " + std::filesystem::read_symlink(e.path()).string());
  }
  // A directory iterator gives its entries in no fixed order.
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
  // Reaped once it has ended: no zombie stays behind.
  bool gone = false;
  // A zombie keeps its folder in /proc, so the folder vanishes only after the child has been
  // reaped. Five seconds of polling cover the two seconds of sleep.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !std::filesystem::exists("/proc/" + pid);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "process " << pid << " was not reaped";
  std::filesystem::remove_all(dir);
}

TEST(Process, DetachedStartFailsWithTheSystemsError) {
  auto dir = std::filesystem::temp_directory_path() / ("blv-detached-fail-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto plain = dir / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  // With no execute bit set for anyone, even root is refused with EACCES.
  std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The single argument of 1 MiB is over the 128 KiB that Linux allows for one string with 4 KiB
  // pages, hence E2BIG.
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{(dir / "missing").string()}, ENOENT},
      {{"blv-no-such-program-here"}, ENOENT},  // searched on PATH
      {{plain.string()}, EACCES},
      {{"/bin/true", std::string(1 << 20, 'x')}, E2BIG},
      {{}, EINVAL},
  };
  for (const auto& [argv, err] : cases) {
    auto r = StartDetached(argv);
    ASSERT_FALSE(r) << (argv.empty() ? "" : argv[0]);
    EXPECT_EQ(r.error().Code().value(), err);
  }
  std::filesystem::remove_all(dir);
}

TEST(Process, DetachedStartFindsItsProgramOnPathAndPassesEachArgumentUnchanged) {
  auto dir = std::filesystem::temp_directory_path() / ("blv-detached-path-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto out = dir / "out";
  const std::string arg = "a \"b\" $(c)";
  // The script writes to a temporary name and renames it at the end, so waitForEnd sees either no
  // file or the finished one. The second "bash" is $0, which makes arg $1 and the path $2.
  auto r = StartDetached({"bash", "-c", "printf '%s\\n' \"$1\" > \"$2.tmp\"; echo end >> \"$2.tmp\"; mv \"$2.tmp\" \"$2\"",
                          "bash", arg, out.string()});
  ASSERT_TRUE(r) << r.error().Message();
  std::string got = waitForEnd(out);
  EXPECT_EQ(got.substr(0, got.find('\n')), arg);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace blv::platform
