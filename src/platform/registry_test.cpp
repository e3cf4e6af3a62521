/*
 * Runs the hive reader against real files in a fresh temporary folder, so that its open, ownership
 * and permission checks see actual file metadata. The fixture's write helper creates a file with a
 * chosen mode and returns a Hive naming it, which the tests hand to OpenKey and then query through
 * the returned Key. The last test uses no files: it changes process-wide environment variables and
 * puts them back at its end.
 */
#include "platform/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace blv::platform {
namespace {

namespace fs = std::filesystem;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/blv-registry-XXXXXX";
    // mkdtemp replaces the X characters in place, so the template must be a writable array, and
    // dir_ takes its copy only afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writing a name again truncates the old file. The explicit chmod is needed because the umask
  // applied at creation can strip group and world write bits, which the policy test relies on.
  Hive write(const std::string& name, const std::string& json, mode_t mode = 0644) {
    std::string p = dir_ + "/" + name;
    // The unnamed stream closes at the end of this statement, so the content is on file before
    // anything opens it.
    std::ofstream(p) << json;
    ::chmod(p.c_str(), mode);
    return {p};
  }

  std::string dir_;
};

// In the raw string both backslashes reach the JSON parser, which reads them as one, so the key is
// Software\Belvaro.
constexpr const char* kTyped = R"({
  "Software\\Belvaro": {
    "Plain": {"type": "REG_SZ", "data": "C:\\Daten"},
    "Expand": {"type": "REG_EXPAND_SZ", "data": "%APPDATA%\\Belvaro"},
    "Small": {"type": "REG_DWORD", "data": 4294967295},
    "Big": {"type": "REG_QWORD", "data": -5},
    "Huge": {"type": "REG_QWORD", "data": 18446744073709551615},
    "TooBigDword": {"type": "REG_DWORD", "data": 4294967296},
    "NegativeDword": {"type": "REG_DWORD", "data": -1},
    "Binary": {"type": "REG_BINARY", "data": "AAEC"},
    "NoType": {"data": "x"},
    "WrongData": {"type": "REG_SZ", "data": 5},
    "Bare": "text"
  }
})";

TEST_F(RegistryTest, ValuesKeepTheirTypes) {
  Hive h = write("r.json", kTyped);
  auto key = OpenKey(h, "Software\\Belvaro");
  ASSERT_TRUE(key);
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<int64_t> number;
  };
  // Huge is 2^64 - 1, whose 64 bits read as signed give -1. TooBigDword is one above the largest
  // 32-bit number and NegativeDword one below zero, so both are dropped while the key still opens.
  const Case cases[] = {
      {"Plain", "C:\\Daten", std::nullopt},
      {"Expand", "%APPDATA%\\Belvaro", std::nullopt},  // stored text, not expanded
      {"Small", std::nullopt, 4294967295},
      {"Big", std::nullopt, -5},
      {"Huge", std::nullopt, -1},
      {"TooBigDword", std::nullopt, std::nullopt},
      {"NegativeDword", std::nullopt, std::nullopt},
      {"Binary", std::nullopt, std::nullopt},
      {"NoType", std::nullopt, std::nullopt},
      {"WrongData", std::nullopt, std::nullopt},
      {"Bare", std::nullopt, std::nullopt},
      {"Missing", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key->String(c.name), c.text) << c.name;
    EXPECT_EQ(key->Integer(c.name), c.number) << c.name;
  }
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreLetterCase) {
  Hive h = write("r.json", kTyped);
  // Folding and trimming the trailing backslash turn this into software\belvaro, the same form the
  // stored key takes.
  auto key = OpenKey(h, "SOFTWARE\\belvaro\\");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->String("plain"), "C:\\Daten");
}

TEST_F(RegistryTest, UnreadableHivesAndMissingKeysOpenNothing) {
  EXPECT_FALSE(OpenKey({dir_ + "/fehlt.json"}, "Software\\Belvaro"));
  EXPECT_FALSE(OpenKey({""}, "Software\\Belvaro"));
  EXPECT_FALSE(OpenKey(write("broken.json", "{\"Software\\\\Belvaro\": "), "Software\\Belvaro"));
  EXPECT_FALSE(OpenKey(write("array.json", "[]"), "Software\\Belvaro"));
  EXPECT_FALSE(OpenKey(write("r.json", kTyped), "Software\\Andere"));
  // Paths are compared whole, so the first part of an existing key path is not itself a key.
  EXPECT_FALSE(OpenKey(write("r.json", kTyped), "Software"));
  // A folder can be opened read-only, so it is the regular-file check after fstat that refuses it.
  fs::create_directory(dir_ + "/folder.json");
  EXPECT_FALSE(OpenKey({dir_ + "/folder.json"}, "Software\\Belvaro"));
}

constexpr const char* kPolicy = R"({
  "Software\\Policies\\Belvaro": {"Copies": {"type": "REG_DWORD", "data": 3}},
  "Software\\Belvaro": {"DataDir": {"type": "REG_SZ", "data": "/daten"}}
})";

TEST_F(RegistryTest, PolicyKeysOpenOnlyFromFilesTheUserCannotWrite) {
  if (::geteuid() != 0) {
    // A non-root user owns every file it can create, so none of them may hold policies.
    Hive own = write("p.json", kPolicy);
    EXPECT_FALSE(OpenKey(own, "Software\\Policies\\Belvaro"));
    EXPECT_TRUE(OpenKey(own, "Software\\Belvaro"));
    GTEST_SKIP() << "root-owned hive files need root";
  }
  Hive trusted = write("trusted.json", kPolicy, 0644);
  ASSERT_TRUE(OpenKey(trusted, "Software\\Policies\\Belvaro"));
  // The policy test and the key lookup both work on the folded path, so lower case neither avoids
  // the ownership check nor misses the key.
  EXPECT_EQ(OpenKey(trusted, "software\\policies\\belvaro")->Integer("Copies"), 3);

  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
  };
  // Each case breaks one condition alone: 0664 adds group write, 0646 adds world write, and 0600
  // has neither but belongs to a user other than root.
  for (const Case& c : {Case{"group.json", 0664, 0}, Case{"world.json", 0646, 0},
                        Case{"user.json", 0600, 65534}}) {
    Hive h = write(c.name, kPolicy, c.mode);
    ASSERT_EQ(::chown(h.Path.c_str(), c.owner, 0), 0);
    EXPECT_FALSE(OpenKey(h, "Software\\Policies\\Belvaro")) << c.name;
    // Other keys of the same file are read as usual.
    EXPECT_EQ(OpenKey(h, "Software\\Belvaro")->String("DataDir"), "/daten") << c.name;
  }
}

TEST(RegistryPathsTest, HivesFollowTheConfigurationFolder) {
  const char* oldX = std::getenv("XDG_CONFIG_HOME");
  // The text is copied because setenv may invalidate what getenv returned; later the old pointers
  // are only tested for null.
  std::string keepX = oldX ? oldX : "";
  const char* oldH = std::getenv("HOME");
  std::string keepH = oldH ? oldH : "";

  ::setenv("XDG_CONFIG_HOME", "/x/conf", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(UserConfigDir(), "/x/conf");
  EXPECT_EQ(UserHive().Path, "/x/conf/belvaro/registry.json");
  ::setenv("XDG_CONFIG_HOME", "relativ/conf", 1);  // not absolute: ignored
  EXPECT_EQ(UserConfigDir(), "/home/u/.config");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(UserConfigDir(), "/home/u/.config");
  EXPECT_EQ(MachineHive().Path, "/etc/belvaro/registry.json");

  if (oldX) ::setenv("XDG_CONFIG_HOME", keepX.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
  if (oldH) ::setenv("HOME", keepH.c_str(), 1); else ::unsetenv("HOME");
}

}  // namespace
}  // namespace blv::platform
