#include "base/atomic_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace blv {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/blv-atomic-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    return out;
  }

  std::string dir_;
};

TEST_F(AtomicFileTest, WritesNewFileOwnerOnlyWithoutLeftovers) {
  std::string target = dir_ + "/settings.json";
  ASSERT_TRUE(WriteFileAtomic(target, "{\"a\": 1}\n", "settings-*.tmp"));
  EXPECT_EQ(ReadFile(target).value(), "{\"a\": 1}\n");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicFileTest, ReplacesExistingContentWhole) {
  std::string target = dir_ + "/f.json";
  ASSERT_TRUE(WriteFileAtomic(target, std::string(10000, 'a'), "f-*.tmp"));
  ASSERT_TRUE(WriteFileAtomic(target, "kurz", "f-*.tmp"));
  EXPECT_EQ(ReadFile(target).value(), "kurz");
}

TEST_F(AtomicFileTest, FailedRenameRemovesTemporaryFile) {
  // A non-empty folder in the target's place cannot be replaced by a file.
  std::string target = dir_ + "/settings.json";
  fs::create_directory(target);
  std::ofstream(target + "/inner") << "x";
  auto r = WriteFileAtomic(target, "neu", "settings-*.tmp");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Code());
  EXPECT_NE(r.error().Message().find("rename"), std::string::npos);
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
  EXPECT_TRUE(fs::is_directory(target));
}

TEST_F(AtomicFileTest, MissingFolderFailsWithoutCreatingIt) {
  auto r = WriteFileAtomic(dir_ + "/fehlt/x.json", "x", "x-*.tmp");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(dir_ + "/fehlt"));
}

TEST_F(AtomicFileTest, TemporaryNameFollowsPattern) {
  struct Case {
    const char* pattern;
    const char* name;  // regex of the file name
  };
  for (const Case& c : {Case{"settings-*.tmp", "settings-[0-9]+\\.tmp"},
                        Case{".blv-*.pdf", "\\.blv-[0-9]+\\.pdf"},
                        Case{"plain-", "plain-[0-9]+"}}) {
    auto t = CreateTemp(dir_, c.pattern);
    ASSERT_TRUE(t) << c.pattern;
    std::string name = fs::path(t->Path()).filename();
    EXPECT_TRUE(std::regex_match(name, std::regex(c.name))) << name;
    struct stat st;
    ASSERT_EQ(::fstat(t->Fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(t->Close());
  }
}

TEST_F(AtomicFileTest, ConcurrentWritersLeaveOneCompleteContent) {
  std::string target = dir_ + "/shared.json";
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) {
        ASSERT_TRUE(WriteFileAtomic(target, std::string(4096, static_cast<char>('a' + i)),
                                    "shared-*.tmp"));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::string got = ReadFile(target).value();
  ASSERT_EQ(got.size(), 4096u);
  EXPECT_EQ(got, std::string(4096, got[0]));
  EXPECT_EQ(names(), std::vector<std::string>{"shared.json"});
}

TEST_F(AtomicFileTest, ReadFileReturnsContentOrTheSystemError) {
  std::string p = dir_ + "/daten.bin";
  std::string content(200000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  std::ofstream(p, std::ios::binary) << content;
  auto got = ReadFile(p);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, content);
  auto missing = ReadFile(dir_ + "/fehlt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code(), std::errc::no_such_file_or_directory);
  auto folder = ReadFile(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Code(), std::errc::is_a_directory);
}

TEST_F(AtomicFileTest, MakeDirsCreatesPrivateParents) {
  std::string deep = dir_ + "/a/b/c";
  ASSERT_TRUE(MakeDirs(deep, 0700));
  for (const char* p : {"/a", "/a/b", "/a/b/c"}) {
    struct stat st;
    ASSERT_EQ(::stat((dir_ + p).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(MakeDirs(deep, 0700));  // existing is fine
  std::ofstream(dir_ + "/file") << "x";
  EXPECT_FALSE(MakeDirs(dir_ + "/file", 0700));
  EXPECT_FALSE(MakeDirs(dir_ + "/file/sub", 0700));
}

}  // namespace
}  // namespace blv
