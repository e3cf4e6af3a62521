/*
 * Checks launch with substitute start functions, so no process is started, and uiLanguage with a
 * settings file in a temporary folder. The substitutes record the newSession flag of each call,
 * which shows both the number and the order of attempts.
 */
#include "entry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace blv::bridge {
namespace {

TEST(Launch, RetriesOnceWithoutANewSession) {
  std::vector<bool> sessions;
  auto failFirst = [&](const std::vector<std::string>& argv, bool newSession) -> Result<void> {
    EXPECT_EQ(argv, (std::vector<std::string>{"/opt/belvaro", "/in/a.pdf", "/in/b.xml"}));
    sessions.push_back(newSession);
    if (newSession) return Fail(Error("no session"));
    return {};
  };
  EXPECT_TRUE(launch("/opt/belvaro", {"/in/a.pdf", "/in/b.xml"}, failFirst));
  EXPECT_EQ(sessions, (std::vector<bool>{true, false}));

  // The lambdas share this vector by reference; flags left from the previous case would break the
  // next comparison.
  sessions.clear();
  auto failBoth = [&](const std::vector<std::string>&, bool newSession) -> Result<void> {
    sessions.push_back(newSession);
    return Fail(Error(newSession ? "first" : "second"));
  };
  auto r = launch("/opt/belvaro", {"/in/a.pdf"}, failBoth);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "second");
  EXPECT_EQ(sessions, (std::vector<bool>{true, false}));

  sessions.clear();
  auto ok = [&](const std::vector<std::string>&, bool newSession) -> Result<void> {
    sessions.push_back(newSession);
    return {};
  };
  EXPECT_TRUE(launch("/opt/belvaro", {"/in/a.pdf"}, ok));
  // A second entry here would mean belvaro was started twice.
  EXPECT_EQ(sessions, (std::vector<bool>{true}));
}

TEST(UILanguage, OnlyATextLanguageCounts) {
  // Fixes the fallback, so the "en" results don't depend on the caller's BLV_LANG.
  testsupport::ScopedEnv lang("BLV_LANG", "en");
  testsupport::TempDir dir("blv-uilang");
  const std::string path = dir / "settings.json";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"language":"de"})", "de"}, {R"({"language":"auto"})", "en"}, {R"({"language":""})", "en"},
      {R"({"language":7})", "en"},    {"kein json", "en"},              {R"(["de"])", "en"},
  };
  for (const auto& [text, want] : cases) {
    // The temporary stream closes at the end of this statement, so the text is on file before
    // uiLanguage reads it.
    std::ofstream(path, std::ios::trunc) << text;
    EXPECT_EQ(uiLanguage(path), want) << text;
  }
  EXPECT_EQ(uiLanguage(dir / "fehlt.json"), "en");
}

}  // namespace
}  // namespace blv::bridge
