/*
 * Runs Store::Backup against a folder below the test directory and checks the files left there.
 * The tests prepare the folder with Touch, call Backup with a number of backups to keep, and
 * compare the sorted names. The fixture's clock gives the date 2026-11-08, which decides the name
 * of the new file and whether a backup for the day already exists.
 */
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "register/test_support.h"

namespace blv::register_::testing {
namespace {

class BackupTest : public RegisterTest {
 protected:
  fs::path folder() const { return dir.path() / "Sicherung"; }

  // The content "old" is no database, so a test can tell whether a file was replaced.
  void Touch(const std::string& name) {
    fs::create_directories(folder());
    std::ofstream(folder() / name) << "old";
  }

  // Sorted because a directory listing has no fixed order. The folder must exist, otherwise the
  // iterator throws.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(BackupTest, WritesAPrivateCompleteCopyOnce) {
  Rec(Invoice("f1", "R-1"));
  auto path = store->Backup({}, folder().string(), 7);
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, (folder() / "rechnungsbuch-2026-11-08.db").string());
  struct stat sb;
  ASSERT_EQ(::stat(path->c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  // The temporary file has been renamed, so only the final name is left.
  EXPECT_EQ(Names(), (std::vector<std::string>{"rechnungsbuch-2026-11-08.db"}));

  auto copy = Open(*path);
  ASSERT_TRUE(copy) << copy.error().Message();
  auto row = (*copy)->ByFingerprint({}, "f1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Number, "R-1");
  ASSERT_TRUE((*copy)->Close());

  // A second run on the same day writes nothing.
  Rec(Invoice("f2", "R-2"));
  auto again = store->Backup({}, folder().string(), 7);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "");
}

TEST_F(BackupTest, KeepsTheNewestAndIgnoresOtherFiles) {
  for (int d = 1; d <= 9; ++d) Touch("rechnungsbuch-2026-10-0" + std::to_string(d) + ".db");
  Touch("rechnungsbuch-2026-10-01.db.tmp");
  Touch("notizen.txt");
  // Nine October files and today's make ten; keeping seven removes 1 to 3 October. The ".tmp" file
  // and the notes don't match the name pattern, so they are neither counted nor removed.
  auto path = store->Backup({}, folder().string(), 7);
  ASSERT_TRUE(path);
  EXPECT_EQ(Names(), (std::vector<std::string>{"notizen.txt", "rechnungsbuch-2026-10-01.db.tmp",
                                               "rechnungsbuch-2026-10-04.db", "rechnungsbuch-2026-10-05.db", "rechnungsbuch-2026-10-06.db",
                                               "rechnungsbuch-2026-10-07.db", "rechnungsbuch-2026-10-08.db",
                                               "rechnungsbuch-2026-10-09.db", "rechnungsbuch-2026-11-08.db"}));
}

TEST_F(BackupTest, KeepZeroDeletesNothing) {
  for (int d = 1; d <= 9; ++d) Touch("rechnungsbuch-2026-10-0" + std::to_string(d) + ".db");
  ASSERT_TRUE(store->Backup({}, folder().string(), 0));
  EXPECT_EQ(Names().size(), 10u);
}

TEST_F(BackupTest, ExistingTodayStillPrunes) {
  for (int d = 1; d <= 3; ++d) Touch("rechnungsbuch-2026-10-0" + std::to_string(d) + ".db");
  Touch("rechnungsbuch-2026-11-08.db");
  // Nothing is written, which the empty path reports, but pruning still runs and cuts four backups
  // down to two.
  auto path = store->Backup({}, folder().string(), 2);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "");
  EXPECT_EQ(Names(), (std::vector<std::string>{"rechnungsbuch-2026-10-03.db", "rechnungsbuch-2026-11-08.db"}));
  std::ifstream in(folder() / "rechnungsbuch-2026-11-08.db");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "old");  // not replaced
}

TEST_F(BackupTest, LeftoverTemporaryFileIsReplaced) {
  // Backup creates its temporary file exclusively, so without removing this leftover first it
  // would fail.
  Touch("rechnungsbuch-2026-11-08.db.tmp");
  auto path = store->Backup({}, folder().string(), 7);
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(Names(), (std::vector<std::string>{"rechnungsbuch-2026-11-08.db"}));
}

TEST_F(BackupTest, CopyThatCannotBeCreatedFailsAndKeepsOlderBackups) {
  Touch("rechnungsbuch-2026-10-01.db");
  // A folder where the temporary file belongs can be neither removed nor replaced.
  fs::create_directories(folder() / "rechnungsbuch-2026-11-08.db.tmp" / "keep");
  // The failure returns before the pruning step, so the older backup is not touched.
  EXPECT_FALSE(store->Backup({}, folder().string(), 7));
  EXPECT_EQ(Names(), (std::vector<std::string>{"rechnungsbuch-2026-10-01.db", "rechnungsbuch-2026-11-08.db.tmp"}));
}

TEST_F(BackupTest, FolderThatCannotBeMadeFails) {
  // A regular file as a parent makes it impossible to create the folder, so Backup fails at its
  // first step.
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_FALSE(store->Backup({}, (dir.path() / "file" / "Sicherung").string(), 7));
}

}  // namespace
}  // namespace blv::register_::testing
