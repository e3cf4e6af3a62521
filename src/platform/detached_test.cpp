/*
 * Starts a shell script through StartDetached and lets it report on itself through files in a
 * temporary folder, since a detached child has no output to capture. The test waits for the
 * report, compares its fields, then watches /proc until the child is gone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"

namespace blv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(StartDetached, TheChildRunsInItsOwnSessionOnDevNullAndIsReaped) {
  char tmpl[] = "/tmp/blv-detached-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  fs::path report = dir / "report";
  // Found on PATH; the argument with blanks and quotes arrives as one.
  // Redirections apply to the commands' own processes; /proc/$$ shows the detached shell itself.
  std::string script =
      "sid=$(ps -o sid= -p $$); echo $$ $sid > \"$2.tmp\"; "
      "readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 >> \"$2.tmp\"; "
      "ls /proc/$$/fd > \"$2.fds\"; printf '%s\\n' \"$1\" >> \"$2.tmp\"; mv \"$2.tmp\" \"$2\"";
  auto r = StartDetached({"bash", "-c", script, "bash", "a \"b\" $(c)", report.string()});
  ASSERT_TRUE(r.has_value()) << r.error().Message();

  // The script writes under a .tmp name and renames it last, so an existing report is complete and
  // report.fds is already written. The wait ends after 200 steps of 25 ms, about 5 seconds.
  for (int i = 0; i < 200 && !fs::exists(report); ++i) std::this_thread::sleep_for(25ms);
  std::istringstream lines(slurp(report));
  std::string pid, sid, in, out, err, arg;
  lines >> pid >> sid >> in >> out >> err;
  // The argument contains blanks, so it is read as a whole line; std::ws first skips the newline
  // left after err.
  std::getline(lines >> std::ws, arg);
  EXPECT_EQ(pid, sid) << "not a session leader";
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(out, "/dev/null");
  EXPECT_EQ(err, "/dev/null");
  EXPECT_EQ(slurp(dir / "report.fds"), "0\n1\n2\n");  // nothing else of this process leaked in
  EXPECT_EQ(arg, "a \"b\" $(c)");

  // A zombie keeps its /proc entry until it is waited for, so the entry's disappearance shows the
  // reaping.
  fs::path proc = fs::path("/proc") / pid;
  for (int i = 0; i < 200 && fs::exists(proc); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_FALSE(fs::exists(proc)) << "left as a zombie: " << slurp(proc / "stat");
  fs::remove_all(dir);
}

TEST(StartDetached, AMissingProgramFails) {
  EXPECT_FALSE(StartDetached({"blv-no-such-program-here"}).has_value());
  EXPECT_FALSE(StartDetached({}).has_value());
}

}  // namespace
}  // namespace blv::platform
