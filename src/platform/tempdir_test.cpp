/*
 * Runs the folder functions against real folders on disk. Each test gets its own folder below
 * /tmp, and table rows prepare one state each, such as a missing folder, a private one, one open
 * to others, a link or a file. ScopedEnv sets the variables that steer the choice, and a captured
 * log shows whether a detour was reported. UserTemp keeps one answer for the whole process, so the
 * tests compare with what it returns and not with a fixed path.
 */
#include "platform/tempdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "applog/applog.h"
#include "testsupport/scoped_env.h"
#include "testsupport/log_capture.h"

namespace blv::platform {
namespace {

namespace fs = std::filesystem;

using testsupport::ScopedEnv;

// Looks at a link itself, not its target. For a missing path the zeroed struct gives mode 0, which
// fails a comparison with 0700.
mode_t modeOf(const std::string& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Makes path a folder of another user (as root) or, failing that, one open to others.
void giveAway(const std::string& path) {
  // Changing the owner needs root, so a run as an ordinary user tests the mode check instead of
  // the owner check.
  if (::geteuid() == 0) {
    (void)::chown(path.c_str(), 65534, 65534);
  } else {
    ::chmod(path.c_str(), 0755);
  }
}

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/blv-tempdir-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
};


TEST_F(TempDirTest, PrivateTempAcceptsOnlyAFolderOfThisUser) {
  // Spells out the name that PrivateTemp builds, so a change to that scheme shows up here.
  std::string own = dir_ + "/belvaro-" + std::to_string(::geteuid());
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool accepted;
  };
  const Case cases[] = {
      {"made afresh", [] {}, true},
      {"existing private", [&] { fs::create_directory(own); ::chmod(own.c_str(), 0700); }, true},
      {"group readable", [&] { fs::create_directory(own); ::chmod(own.c_str(), 0750); }, false},
      {"world writable", [&] { fs::create_directory(own); ::chmod(own.c_str(), 0777); }, false},
      {"a file", [&] { std::ofstream(own) << "x"; }, false},
      {"link to a private folder",
       [&] {
         // The target is private and owned by this user, so the link alone is the reason for
         // refusal.
         fs::create_directory(dir_ + "/ziel");
         ::chmod((dir_ + "/ziel").c_str(), 0700);
         fs::create_symlink(dir_ + "/ziel", own);
       },
       false},
      {"another user's folder",
       [&] {
         fs::create_directory(own);
         ::chmod(own.c_str(), 0700);
         if (::geteuid() == 0) ::chown(own.c_str(), 65534, 65534); else ::chmod(own.c_str(), 0755);
       },
       false},
  };
  for (const Case& c : cases) {
    // The rows share one path, so each starts by clearing it. Removing a link leaves its target,
    // which is why that folder is removed separately.
    fs::remove_all(own);
    fs::remove_all(dir_ + "/ziel");
    c.prepare();
    auto log = std::make_shared<testsupport::LogCapture>();
    applog::SetOutput(log);
    std::string got = PrivateTemp(dir_);
    applog::SetOutput(nullptr);
    // A refused folder is no failure: PrivateTemp must still deliver a usable one.
    EXPECT_TRUE(fs::is_directory(got)) << c.name;
    if (c.accepted) {
      EXPECT_EQ(got, own) << c.name;
      EXPECT_EQ(log->Text(), "") << c.name;
    } else {
      EXPECT_NE(got, own) << c.name;
      EXPECT_EQ(fs::path(got).parent_path(), fs::path(dir_)) << c.name;
      EXPECT_EQ(modeOf(got), 0700u) << c.name;
      EXPECT_NE(log->Text().find("ist nicht privat"), std::string::npos) << c.name;
      // The replacement has a random name that the clearing at the top of the loop would not find.
      fs::remove_all(got);
    }
  }
}

TEST_F(TempDirTest, PrivateDirIsMadeOwnerOnlyAndRefusedWhenOthersCanReachIt) {
  // This folder is private in itself, so the row that links to it tests the refusal of links and
  // nothing else. It is looked at again after the loop.
  std::string outside = dir_ + "/fremd";
  fs::create_directory(outside);
  ::chmod(outside.c_str(), 0700);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;
    bool accepted;
  };
  const Case cases[] = {
      {"made with its parents", [](const std::string&) {}, true},
      {"existing private", [](const std::string& p) { fs::create_directories(p); ::chmod(p.c_str(), 0700); }, true},
      {"mode 0777", [](const std::string& p) { fs::create_directories(p); ::chmod(p.c_str(), 0777); }, false},
      {"group readable", [](const std::string& p) { fs::create_directories(p); ::chmod(p.c_str(), 0750); }, false},
      {"link to a private folder",
       [&](const std::string& p) {
         // Only the parent is made, so that the last part of the path can be the link.
         fs::create_directories(fs::path(p).parent_path());
         fs::create_symlink(outside, p);
       },
       false},
      {"a file", [](const std::string& p) { fs::create_directories(fs::path(p).parent_path()); std::ofstream(p) << "x"; }, false},
      {"another user's folder", [](const std::string& p) { fs::create_directories(p); ::chmod(p.c_str(), 0700); giveAway(p); }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each row gets its own number and so its own path, such as f0/a/Belvaro. In the first row
    // both parents are missing and must be made too.
    std::string p = dir_ + "/f" + std::to_string(n++) + "/a/Belvaro";
    c.prepare(p);
    auto r = MakePrivateDir(p);
    EXPECT_EQ(r.has_value(), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(modeOf(p), 0700u) << c.name;
      EXPECT_FALSE(fs::is_symlink(p)) << c.name;
    } else {
      EXPECT_NE(r.error().Message().find(p), std::string::npos) << r.error().Message();
    }
  }
  // Unchanged mode and no content show that the link was not followed to alter or fill its target.
  EXPECT_EQ(modeOf(outside), 0700u);
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(TempDirTest, RuntimeDirTakesOnlyAPrivateRuntimeFolder) {
  std::string runtime = dir_ + "/run";
  fs::create_directory(runtime);
  // Set for the whole test, so a row that rejects the runtime folder has a known place to land.
  ScopedEnv cache("XDG_CACHE_HOME", dir_ + "/cache");
  std::string fallback = dir_ + "/cache/Belvaro/run";
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    mode_t mode;
    std::string want;
  };
  // The relative name is turned down for lacking a leading slash, before the folder is looked at.
  // A folder that is open or missing leads to the cache folder, not to an error.
  const Case cases[] = {
      {"private runtime folder", runtime, 0700, runtime + "/Belvaro"},
      {"runtime folder open to others", runtime, 0755, fallback},
      {"relative name", std::string("run"), 0700, fallback},
      {"missing folder", dir_ + "/fehlt", 0700, fallback},
      {"unset", std::nullopt, 0700, fallback},
  };
  for (const Case& c : cases) {
    ::chmod(runtime.c_str(), c.mode);
    // Removes what an earlier row made, so that the folder has to be created again.
    fs::remove_all(runtime + "/Belvaro");
    ScopedEnv env("XDG_RUNTIME_DIR", c.xdg);
    auto got = RuntimeDir();
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
    EXPECT_EQ(modeOf(*got), 0700u) << c.name;
    // The second call meets the folder made by the first and must accept it.
    auto again = RuntimeDir();
    EXPECT_EQ(again.value_or(""), *got) << c.name << ": every start finds the same folder";
  }
  // A missing runtime folder is passed over, never created.
  EXPECT_FALSE(fs::exists(dir_ + "/fehlt"));
}

TEST_F(TempDirTest, RuntimeDirInTheCacheFolderIsRefusedWhenOthersCanReachIt) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv cache("XDG_CACHE_HOME", dir_ + "/cache");
  // About 41 bytes long, well under the 90 that leave room for a socket name, so the length rule
  // does not send these rows to UserTemp.
  const std::string run = dir_ + "/cache/Belvaro/run";
  std::string outside = dir_ + "/fremd";
  fs::create_directory(outside);
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"open to all", [&] { fs::create_directories(run); ::chmod(run.c_str(), 0777); }},
      {"another user's folder", [&] { fs::create_directories(run); ::chmod(run.c_str(), 0700); giveAway(run); }},
      {"link to a folder elsewhere",
       [&] {
         fs::create_directories(fs::path(run).parent_path());
         ::chmod(outside.c_str(), 0700);
         fs::create_symlink(outside, run);
       }},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ + "/cache");
    c.prepare();
    auto got = RuntimeDir();
    // Only length leads to the temporary folder; a cache folder that others can reach must fail
    // the call.
    ASSERT_FALSE(got) << c.name << ": " << *got;
    // The path directly before this phrase shows that the privacy check refused it, not the
    // creation.
    EXPECT_NE(got.error().Message().find(run + " ist nicht privat"), std::string::npos) << got.error().Message();
  }
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(TempDirTest, RuntimeDirTooLongForASocketIsTheUsersTemporaryFolderAndLogged) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  // "<home>/.cache/Belvaro/run" plus "/" and the longest socket name: 107 bytes fit, 108 do not.
  const std::size_t fixed = std::string("/.cache/Belvaro/run/").size() + kSocketNameMax;
  struct Case {
    const char* name;
    std::size_t socketPath;
    bool inCache;
  };
  const Case cases[] = {{"just fits", kSocketPathMax, true}, {"one byte too long", kSocketPathMax + 1, false},
                        {"far too long", 300, false}};
  // Settles the process-wide folder before a log is captured, so that nothing logged while making
  // it lands in a row's text.
  ASSERT_FALSE(UserTemp().empty());
  for (const Case& c : cases) {
    std::string home = dir_ + "/";
    // Pads the home to the wanted length with one folder name. For 300 bytes the home is 264 long,
    // and the name stays below Linux's usual limit of 255.
    home += std::string(c.socketPath - fixed - home.size(), 'h');
    ASSERT_EQ(home.size() + fixed, c.socketPath);
    fs::create_directories(home);
    ScopedEnv env("HOME", home);
    auto log = std::make_shared<testsupport::LogCapture>();
    applog::SetOutput(log);
    auto got = RuntimeDir();
    applog::SetOutput(nullptr);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(modeOf(*got), 0700u) << c.name;
    // Holds for both outcomes: wherever the folder ends up, the longest socket name must fit.
    EXPECT_LE(got->size() + 1 + kSocketNameMax, kSocketPathMax) << c.name;
    if (c.inCache) {
      EXPECT_EQ(*got, home + "/.cache/Belvaro/run") << c.name;
      EXPECT_EQ(log->Text(), "") << c.name;
    } else {
      EXPECT_EQ(*got, UserTemp() + "/Belvaro") << c.name;
      // RuntimeDir logs a pair of folders once, but the homes differ in length, so each row that
      // is too long logs its own line.
      EXPECT_NE(log->Text().find(home + "/.cache/Belvaro/run ist für einen Socket zu lang"), std::string::npos)
          << c.name << ": " << log->Text();
    }
  }
}

}  // namespace
}  // namespace blv::platform
