/*
 * Checks the log file's rotation, its failure paths and the logger built on it, using real files
 * in a temporary folder made afresh for each file test. Sizes are chosen around kMaxSize, 1048576
 * bytes, so that a few large writes or a pre-filled file reach the limit at once. The logger's
 * output and the TZ variable are process-wide, so both are put back after use.
 */
#include "applog/applog.h"

#include <sys/stat.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.h"

namespace blv::applog {
namespace {

namespace fs = std::filesystem;

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/blv-applog-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/belvaro.log";
  }
  void TearDown() override {
    // Makes the logger let go of a Writer installed by Setup; otherwise later entries would go to
    // a file in the deleted folder.
    SetOutput(nullptr);
    fs::remove_all(dir_);
  }

  static void fill(const std::string& p, std::size_t n) {
    std::ofstream(p, std::ios::binary) << std::string(n, 'x');
  }
  static std::shared_ptr<Writer> open(const std::string& p) {
    auto w = Writer::Open(p);
    EXPECT_TRUE(w);
    return *w;
  }

  std::string dir_, path_;
};

TEST_F(LogFileTest, RotatesOnlyWhenTheNextEntryWouldPassTheLimit) {
  fill(path_, 1048570);
  auto w = open(path_);
  // 1048570 + 6 is exactly 1048576, which still fits; the single byte after it would make 1048577
  // and so rotates.
  ASSERT_EQ(w->Write("123456"), 6u);
  EXPECT_EQ(fs::file_size(path_), 1048576u);  // exactly at the limit
  EXPECT_FALSE(fs::exists(path_ + ".1"));
  ASSERT_EQ(w->Write("a"), 1u);
  EXPECT_EQ(fs::file_size(path_ + ".1"), 1048576u);
  EXPECT_EQ(ReadFile(path_).value(), "a");
}

TEST_F(LogFileTest, SecondRotationReplacesThePredecessor) {
  auto w = open(path_);
  // Two of the long entries make 1400000 bytes, over the limit, so the second and third writes
  // each rotate; the last one brings the file to 700010 and does not.
  std::string first(700000, '1'), second(700000, '2'), third(10, '3');
  ASSERT_TRUE(w->Write(first));
  ASSERT_TRUE(w->Write(second));  // moves "1..." to .1
  ASSERT_TRUE(w->Write(second));  // moves "2..." to .1, replacing it
  ASSERT_TRUE(w->Write(third));
  EXPECT_EQ(ReadFile(path_ + ".1").value(), second);
  EXPECT_EQ(ReadFile(path_).value(), second + third);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"belvaro.log", "belvaro.log.1"}));
}

TEST_F(LogFileTest, OversizedEntryGoesWholeIntoAFreshFile) {
  auto w = open(path_);
  ASSERT_TRUE(w->Write("vorher\n"));
  std::string big(kMaxSize + 10, 'b');
  ASSERT_EQ(w->Write(big), big.size());
  EXPECT_EQ(ReadFile(path_ + ".1").value(), "vorher\n");
  EXPECT_EQ(fs::file_size(path_), big.size());
}

TEST_F(LogFileTest, FileOverTheLimitAtStartIsRotatedByTheFirstEntry) {
  fill(path_, kMaxSize + 5);
  auto w = open(path_);
  // The size read at opening, 1048581, already counts, so one more byte is enough to rotate.
  ASSERT_TRUE(w->Write("x"));
  EXPECT_EQ(fs::file_size(path_ + ".1"), static_cast<std::uintmax_t>(kMaxSize + 5));
  EXPECT_EQ(ReadFile(path_).value(), "x");
}

TEST_F(LogFileTest, FailedRenameKeepsWritingToTheOldFileAndRetries) {
  fill(path_, kMaxSize - 1);
  // A non-empty folder as predecessor can be neither removed nor replaced by the file.
  fs::create_directory(path_ + ".1");
  std::ofstream(path_ + ".1/inner") << "x";
  auto w = open(path_);
  // 1048575 + 2 passes the limit, so a rotation is tried. It fails at the folder and the same file
  // is reopened for appending, which leaves 1048577 bytes in it.
  ASSERT_EQ(w->Write("ab"), 2u);
  EXPECT_EQ(fs::file_size(path_), static_cast<std::uintmax_t>(kMaxSize + 1));
  fs::remove_all(path_ + ".1");
  ASSERT_EQ(w->Write("c"), 1u);  // rotation tried again, now with success
  EXPECT_EQ(fs::file_size(path_ + ".1"), static_cast<std::uintmax_t>(kMaxSize + 1));
  EXPECT_EQ(ReadFile(path_).value(), "c");
}

TEST_F(LogFileTest, FailedReopenSilencesTheLogWithoutErrors) {
  auto w = open(path_);
  ASSERT_TRUE(w->Write("a"));
  // The log path becomes a folder that cannot be moved aside onto a non-empty predecessor.
  fs::remove(path_);
  fs::create_directory(path_);
  fs::create_directory(path_ + ".1");
  std::ofstream(path_ + ".1/inner") << "x";
  // With the one byte written before, kMaxSize more is just over the limit and forces the
  // reopening, which fails because the path is now a folder. The full count is still reported.
  std::string big(kMaxSize, 'b');
  auto r = w->Write(big);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, big.size());
  EXPECT_EQ(w->Write("weiter"), 6u);
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_TRUE(fs::is_empty(path_));
  EXPECT_TRUE(w->Close());
}

TEST_F(LogFileTest, CloseTwiceAndWriteAfterClose) {
  auto w = open(path_);
  ASSERT_TRUE(w->Write("a"));
  EXPECT_TRUE(w->Close());
  EXPECT_TRUE(w->Close());
  EXPECT_EQ(w->Write("danach"), 6u);
  EXPECT_EQ(ReadFile(path_).value(), "a");
}

TEST_F(LogFileTest, OpenCreatesOwnerOnlyFileAndCountsExistingBytes) {
  auto w = open(path_);
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // O_CREAT makes the file but not its folder, so a missing parent is an error.
  EXPECT_FALSE(Writer::Open(dir_ + "/fehlt/belvaro.log"));
}

TEST_F(LogFileTest, SetupWritesStartLineFirstAndBecomesTheLoggerOutput) {
  auto w = applog::Setup(path_, "1.0.0");
  ASSERT_TRUE(w);
  Print("zweite Zeile");
  Printf("{} Einträge\n", 3);
  ASSERT_TRUE((*w)->Close());
  Print("verworfen");  // closed writer drops entries
  std::istringstream lines(ReadFile(path_).value());
  std::string l1, l2, l3, rest;
  std::getline(lines, l1);
  std::getline(lines, l2);
  std::getline(lines, l3);
  std::getline(lines, rest);
  const std::string prefix = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
  EXPECT_TRUE(std::regex_match(
      l1, std::regex(prefix + R"(Start Belvaro 1\.0\.0 \(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2}\))")))
      << l1;
  EXPECT_TRUE(std::regex_match(l2, std::regex(prefix + "zweite Zeile"))) << l2;
  EXPECT_TRUE(std::regex_match(l3, std::regex(prefix + "3 Einträge"))) << l3;
  // The text "verworfen" would turn up here if the closed writer had still written.
  EXPECT_EQ(rest, "");
}

TEST_F(LogFileTest, SetupFailureLeavesTheLoggerAlone) {
  auto first = applog::Setup(path_, "1.0.0");
  ASSERT_TRUE(first);
  // The open fails before SetOutput is reached, so the first writer stays installed.
  EXPECT_FALSE(applog::Setup(dir_ + "/fehlt/belvaro.log", "1.0.0"));
  Print("noch hier");
  EXPECT_NE(ReadFile(path_).value().find("noch hier\n"), std::string::npos);
}

TEST_F(LogFileTest, ConcurrentEntriesStayWhole) {
  auto w = applog::Setup(path_, "1.0.0");
  ASSERT_TRUE(w);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) Printf("faden {} eintrag {} {}", t, i, std::string(100, 'z'));
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream lines(ReadFile(path_).value());
  std::string line;
  int count = 0;
  std::regex entry(R"(\S+ \S+ (Start Belvaro .*|faden \d eintrag \d+ z{100}))");
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, entry)) << line;
    ++count;
  }
  // One start line and 8 * 200 entries. At about 141 bytes each they come to some 226 kB, far
  // below the limit, so no rotation moves lines out of the file read here.
  EXPECT_EQ(count, 1 + 8 * 200);
}

TEST(LocalTimeTest, RFC3339CarriesTheZoneOffset) {
  const char* old = std::getenv("TZ");
  // A copy, because setenv may invalidate the pointer getenv returned; old itself only tells later
  // whether TZ was set at all.
  std::string keep = old ? old : "";
  struct Case {
    const char* tz;
    const char* want;
  };
  // 2026-11-08T08:15:00Z
  for (const Case& c : {Case{"UTC0", "2026-11-08T08:15:00+00:00"},
                        Case{"CET-1", "2026-11-08T09:15:00+01:00"},
                        Case{"NST+3:30", "2026-11-08T04:45:00-03:30"}}) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    // POSIX TZ values count west as positive, so CET-1 lies one hour ahead of UTC and NST+3:30
    // behind it: 08:15 less 3:30 is 04:45.
    EXPECT_EQ(internal::LocalRFC3339(1794125700), c.want) << c.tz;
  }
  if (old) ::setenv("TZ", keep.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace blv::applog
