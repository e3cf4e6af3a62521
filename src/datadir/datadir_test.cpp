/*
 * Checks the data folder's rules from the bottom up: the text functions Expand and Clean first,
 * then the lookup of each source, then the public Dir, Source and Default. Lookup tests hand
 * internal::Sources or hive files to the internal functions, so the machine's registry stays out
 * of play, while tests of the public functions steer them through environment variables. The
 * fixture gives each of its tests a temporary folder of its own. Dir keeps its first answer for
 * the life of the process, so it is called only in forked children.
 */
#include "datadir/datadir.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "testsupport/scoped_env.h"

namespace blv::datadir {
namespace {

namespace fs = std::filesystem;
using internal::Clean;

using testsupport::ScopedEnv;

// Runs f in a child process (a fresh once-guard) and returns whether it gave true.
bool inChild(const std::function<bool()>& f) {
  pid_t pid = ::fork();
  // _exit skips exit handlers and the test runner's own reporting, so the exit code is all that
  // comes back; a failed EXPECT inside f would go unnoticed.
  if (pid == 0) ::_exit(f() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal has no exit code and counts as false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

mode_t modeOf(const std::string& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  // When lstat fails, st is still zeroed and the result is 0, which cannot pass for 0700.
  return st.st_mode & 0777;
}

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/blv-datadir-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Takes a path relative to the test's folder and returns the absolute one; missing parents are
  // created too.
  std::string make(const std::string& rel) {
    fs::create_directories(dir_ + "/" + rel);
    return dir_ + "/" + rel;
  }
  // The parent folder must exist already, since the stream fails silently without it. An existing
  // file is overwritten.
  void file(const std::string& rel, const std::string& content = "") {
    std::ofstream(dir_ + "/" + rel) << content;
  }
  // value is pasted in as raw JSON, so a string must bring its own quotes: "7" with REG_DWORD
  // gives {"type": "REG_DWORD", "data": 7}, while text is passed as R"("/reg")".
  platform::Hive hive(const std::string& name, const std::string& value, const char* type) {
    file(name, std::string(R"({"Software\\Belvaro": {"DataDir": {"type": ")") + type +
                   R"(", "data": )" + value + "}}}");
    return {dir_ + "/" + name};
  }

  std::string dir_;
};

TEST(ExpandTest, PercentThenDollarReferences) {
  ScopedEnv sub("BLV_T_SUB", "/srv/belege");
  ScopedEnv empty("BLV_T_EMPTY", "");
  ScopedEnv paren("BLV_T(X)", "/klammer");
  ScopedEnv dollar("BLV_T_DOLLAR", "$BLV_T_SUB");
  // nullopt means unset, unlike the empty value above: %BLV_T_EMPTY%x becomes "x", but
  // %BLV_T_MISSING%/x keeps its reference.
  ScopedEnv missing("BLV_T_MISSING", std::nullopt);
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"%BLV_T_SUB%/2026", "/srv/belege/2026"},
      {"%BLV_T_MISSING%/x", "%BLV_T_MISSING%/x"},  // unknown stays, percent signs included
      {"%BLV_T_EMPTY%x", "x"},                     // existing but empty is replaced
      {"%BLV_T(X)%/a", "/klammer/a"},              // parentheses belong to the name
      {"%BLV_T_SUB%%BLV_T_SUB%", "/srv/belege/srv/belege"},
      {"%%", "%%"},
      {"100% %a b%", "100% %a b%"},
      {"$BLV_T_MISSING", ""},
      {"${BLV_T_SUB}/a", "/srv/belege/a"},
      {"$BLV_T_SUB/a", "/srv/belege/a"},
      {"a$", "a$"},
      {"$-x ${} ${a-b}", "$-x ${} ${a-b}"},
      {"%BLV_T_DOLLAR%", "/srv/belege"},  // the second pass sees the first pass's result
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.in), c.want) << c.in;
}

TEST(CleanTest, LexicalLinuxPaths) {
  struct Case {
    const char* in;
    const char* want;
  };
  // In "a/b/../../.." the first two ".." remove b and a; the third finds nothing to remove and
  // stays. Below the root it is dropped instead, so "/../a" gives "/a". Backslashes are ordinary
  // characters.
  const Case cases[] = {
      {"", "."},          {"/", "/"},           {"a//b///c/", "a/b/c"}, {"./a/./b", "a/b"},
      {"a/../b", "b"},    {"a/..", "."},        {"../../a", "../../a"}, {"/../a", "/a"},
      {"a/b/../../..", ".."}, {"/srv/x/", "/srv/x"}, {"C:\\Daten", "C:\\Daten"},
  };
  for (const Case& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

// Starts with all sources present and takes away the strongest one at a time, so each step shows
// which one comes next.
TEST_F(DataDirTest, SourcesWinInOrder) {
  ScopedEnv sub("BLV_T_SUB", "/srv/belege");
  ScopedEnv config("XDG_CONFIG_HOME", dir_ + "/conf");
  std::string exeDir = make("prog");
  file("prog/belvaro");
  // The doubled and trailing slashes in the registry value make its cleaning visible in the result
  // "/reg/user/x".
  internal::Sources all{exeDir + "/belvaro", {hive("user.json", R"("/reg//user/x/")", "REG_SZ")}};
  file("prog/portable");

  {
    ScopedEnv env("BLV_DATA", "%BLV_T_SUB%/daten");
    EXPECT_EQ(internal::Resolve(all), "/srv/belege/daten");
  }
  {
    // The raw text is not empty, so BLV_DATA still wins; it expands to nothing, and cleaning the
    // empty text gives ".".
    ScopedEnv env("BLV_DATA", "$BLV_T_MISSING");
    EXPECT_EQ(internal::Resolve(all), ".");
  }
  ScopedEnv env("BLV_DATA", "");  // set but empty counts as unset
  EXPECT_EQ(internal::Resolve(all), exeDir + "/Daten");  // not expanded, not cleaned
  fs::remove(exeDir + "/portable");
  EXPECT_EQ(internal::Resolve(all), "/reg/user/x");
  all.Hives.clear();
  EXPECT_EQ(internal::Resolve(all), dir_ + "/conf/Belvaro");
  // With an unknown executable the portable check is passed over and the default still comes out.
  all.Executable.clear();
  EXPECT_EQ(internal::Resolve(all), dir_ + "/conf/Belvaro");
}

TEST_F(DataDirTest, PortableMarkers) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;
    bool portable;
  };
  // A marker counts when it is a regular file once links are followed. A folder named "portable"
  // does not count, but it does not stop the look at "portable.txt" either.
  const Case cases[] = {
      {"none", [](const std::string&) {}, false},
      {"folder named portable", [](const std::string& d) { fs::create_directory(d + "/portable"); },
       false},
      {"portable.txt with content",
       [](const std::string& d) { std::ofstream(d + "/portable.txt") << "egal"; }, true},
      {"empty portable", [](const std::string& d) { std::ofstream(d + "/portable"); }, true},
      {"folder portable beside file portable.txt",
       [](const std::string& d) {
         fs::create_directory(d + "/portable");
         std::ofstream(d + "/portable.txt");
       },
       true},
      {"link to a file",
       [](const std::string& d) {
         std::ofstream(d + "/ziel");
         fs::create_symlink(d + "/ziel", d + "/portable");
       },
       true},
      {"dangling link", [](const std::string& d) { fs::create_symlink(d + "/weg", d + "/portable"); },
       false},
  };
  int i = 0;
  for (const Case& c : cases) {
    // A folder per case keeps one case's markers from deciding the next.
    std::string d = make("case" + std::to_string(i++));
    c.prepare(d);
    EXPECT_EQ(internal::PortableIn(d), c.portable ? d + "/Daten" : "") << c.name;
  }
}

TEST_F(DataDirTest, PortableFollowsTheLinkedExecutable) {
  // Only "echt" holds the marker, so a result beside the link would show that the link was not
  // resolved.
  std::string real = make("echt"), linked = make("link");
  file("echt/belvaro");
  file("echt/portable");
  fs::create_symlink(real + "/belvaro", linked + "/belvaro");
  EXPECT_EQ(internal::PortableOf(linked + "/belvaro"), real + "/Daten");
  EXPECT_EQ(internal::PortableOf(""), "");
  // A path that cannot be resolved is used as it is.
  EXPECT_EQ(internal::PortableOf(real + "/fehlt"), real + "/Daten");
}

TEST_F(DataDirTest, RegistryUserBeforeMachineStringsOnly) {
  ScopedEnv sub("BLV_T_SUB", "/srv/belege");
  platform::Hive machine = hive("machine.json", R"("/maschine")", "REG_SZ");
  struct Case {
    const char* name;
    std::string userValue;
    const char* userType;
    std::string want;
  };
  // The second row runs through both steps: expansion gives /srv/belege/x/../y, cleaning then
  // /srv/belege/y. Values that are empty or no string hand over to the machine's hive.
  const Case cases[] = {
      {"user wins", R"("/benutzer")", "REG_SZ", "/benutzer"},
      {"expandable, own expansion", R"("%BLV_T_SUB%/x/../y")", "REG_EXPAND_SZ", "/srv/belege/y"},
      {"empty falls through", R"("")", "REG_SZ", "/maschine"},
      {"number ignored", "7", "REG_DWORD", "/maschine"},
      {"64-bit number ignored", "7", "REG_QWORD", "/maschine"},
      {"binary ignored", R"("AA==")", "REG_BINARY", "/maschine"},
  };
  for (const Case& c : cases) {
    // Rewrites the same user.json for each case; the machine's hive stays as it was.
    platform::Hive user = hive("user.json", c.userValue, c.userType);
    EXPECT_EQ(internal::FromRegistry({user, machine}), c.want) << c.name;
  }
  // A hive whose file does not exist is passed over like one without the value.
  EXPECT_EQ(internal::FromRegistry({{dir_ + "/fehlt.json"}, machine}), "/maschine");
  EXPECT_EQ(internal::FromRegistry({{dir_ + "/fehlt.json"}}), "");
  // A number under the machine is ignored too.
  EXPECT_EQ(internal::FromRegistry({hive("m2.json", "1", "REG_DWORD")}), "");
}

TEST_F(DataDirTest, SourceNamesTheDefaultInTheCurrentLanguage) {
  // Source also reads the real machine hive, which no variable set here redirects; a DataDir in it
  // would win over the default.
  if (fs::exists(platform::MachineHive().Path)) GTEST_SKIP() << "machine hive present";
  ScopedEnv env("BLV_DATA", std::nullopt);
  // Moves the user's hive as well as the default folder, so the real user's registry is not read.
  ScopedEnv config("XDG_CONFIG_HOME", dir_ + "/conf");
  i18n::SetUI("de");
  EXPECT_EQ(Source(), "Standardordner");
  i18n::SetUI("en");
  EXPECT_EQ(Source(), "default folder");

  // A second guard on the same variable; guards are destroyed in reverse order, so this one goes
  // before the outer one.
  ScopedEnv set("BLV_DATA", "/irgendwo");
  EXPECT_EQ(Source(), "environment variable BLV_DATA");
  i18n::SetUI("de");
  EXPECT_EQ(Source(), "Umgebungsvariable BLV_DATA");
}

TEST_F(DataDirTest, SourceNamesTheRegistryValue) {
  ScopedEnv env("BLV_DATA", std::nullopt);
  ScopedEnv config("XDG_CONFIG_HOME", dir_ + "/conf");
  // The user's hive lies in lower-case "belvaro", not in the default data folder "Belvaro". The
  // folder has to exist before hive writes its file.
  make("conf/belvaro");
  hive("conf/belvaro/registry.json", R"("/reg")", "REG_SZ");
  i18n::SetUI("de");
  EXPECT_EQ(Source(), "bei der Installation gewählt");
}

TEST_F(DataDirTest, DirIsResolvedOnceAndCreatedPrivately) {
  std::string target = dir_ + "/a/b";
  // The child has a fresh once-guard, and its setenv calls do not touch this process. The folders
  // it creates are on disk and can be checked here afterwards.
  ASSERT_TRUE(inChild([&] {
    ::setenv("BLV_DATA", target.c_str(), 1);
    std::string r1, r2;
    // Both threads may race for the first call, and each must get the finished text.
    std::thread t1([&] { r1 = Dir(); }), t2([&] { r2 = Dir(); });
    t1.join();
    t2.join();
    if (r1 != target || r2 != target) return false;
    ::setenv("BLV_DATA", "/woanders", 1);  // later changes are not seen
    return Dir() == target && Inbox() == target + "/Posteingang" &&
           !fs::exists(target + "/Posteingang");
  }));
  EXPECT_TRUE(fs::is_directory(target));
  // The parent created on the way has to be as private as the target itself.
  EXPECT_EQ(modeOf(dir_ + "/a"), 0700u);
  EXPECT_EQ(modeOf(target), 0700u);
}

TEST_F(DataDirTest, DirUncreatableIsStillReturned) {
  // A regular file stands where a parent folder would be needed, so creation fails even for root.
  file("datei");
  std::string target = dir_ + "/datei/unter";
  EXPECT_TRUE(inChild([&] {
    ::setenv("BLV_DATA", target.c_str(), 1);
    return Dir() == target;
  }));
}

TEST_F(DataDirTest, DefaultUsesTheConfigurationFolder) {
  ScopedEnv config("XDG_CONFIG_HOME", dir_ + "/conf");
  EXPECT_EQ(Default(), dir_ + "/conf/Belvaro");
  // With XDG_CONFIG_HOME unset, the folder is derived from HOME.
  ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", dir_ + "/home");
  EXPECT_EQ(Default(), dir_ + "/home/.config/Belvaro");
}

}  // namespace
}  // namespace blv::datadir
