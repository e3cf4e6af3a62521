// Mails composed at test time by an independent mail library (Python's standard email package)
// must give exactly the names, types and bytes that were put in.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "mailfile/mailfile.h"

extern char** environ;

namespace blv::mailfile {
namespace {

namespace fs = std::filesystem;

// A failed read is recorded as a test failure but yields an empty string, so the caller carries on
// with empty text.
std::string readFile(const fs::path& p) {
  auto data = ReadFile(p.string());
  EXPECT_TRUE(data.has_value()) << p;
  return data.value_or("");
}

// Runs python3 with the script and its argument (an argument vector, no shell); the exit status.
int runPython(const std::string& script, const std::string& arg) {
  std::vector<std::string> args{"python3", script, arg};
  // These pointers refer to the strings in args, so they are taken only once args is complete;
  // growing it afterwards could leave them dangling. The closing null marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // An exit status lies between 0 and 255, so -1 stays distinct for a failed start, a failed wait
  // or an end by signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ComposedMailsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, hence a writable string that afterwards holds
    // the real folder name.
    std::string tmpl = (fs::temp_directory_path() / "mailfile-interop-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(runPython(std::string(BLV_TESTDATA_DIR) + "/mailfile/compose_mails.py", dir_.string()), 0)
        << "python3 with its standard email package is needed (scripts/install-deps.sh installs it)";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);  // a left-over temporary folder is harmless
  }
  fs::path dir_;
};

TEST_F(ComposedMailsTest, GiveBackWhatWasPutIn) {
  std::vector<fs::path> cases;
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.path().extension() == ".json") cases.push_back(e.path());
  }
  // Directory iteration has no fixed order; sorting keeps the order of reported failures stable.
  std::sort(cases.begin(), cases.end());
  // Without this count, a script that wrote too few files, or none, would let the loop pass
  // unnoticed.
  ASSERT_EQ(cases.size(), 10u);
  for (const auto& jsonPath : cases) {
    SCOPED_TRACE(jsonPath.stem().string());
    auto want = nlohmann::json::parse(readFile(jsonPath));
    auto emlPath = jsonPath;
    emlPath.replace_extension(".eml");
    auto m = Parse(emlPath.filename().string(), readFile(emlPath));
    ASSERT_TRUE(m.has_value()) << m.error().Message();
    EXPECT_EQ(m->From, want["from"].get<std::string>());
    EXPECT_EQ(m->Subject, want["subject"].get<std::string>());
    EXPECT_EQ(m->Date, "2024-03-05T14:07:09+01:00");
    const auto& atts = want["attachments"];
    // Must stop the test on a mismatch, because the loop indexes both lists by the same i.
    ASSERT_EQ(m->Attachments.size(), atts.size());
    for (std::size_t i = 0; i < atts.size(); ++i) {
      EXPECT_EQ(m->Attachments[i].Name, atts[i]["name"].get<std::string>()) << i;
      EXPECT_EQ(m->Attachments[i].Type, atts[i]["type"].get<std::string>()) << i;
      auto data = DecodeBase64(atts[i]["data"].get<std::string>(), Base64Mode::AllOrNothing);
      ASSERT_TRUE(data.ok);
      // Compared inside EXPECT_TRUE so that a mismatch prints the size instead of the whole binary
      // content.
      EXPECT_TRUE(m->Attachments[i].Data == data.data) << i << ": " << m->Attachments[i].Data.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace blv::mailfile
