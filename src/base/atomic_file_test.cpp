/*
 * Runs the atomic file helpers against a real folder under /tmp and checks content, mode bits,
 * error codes and leftover temporary files. The fixture gives each test a new folder and lists its
 * entries, which is how a forgotten temporary file shows up. The tests of writing and moving
 * without replacing loop over a table of system call sets, installing one per round, so that the
 * fallbacks run whatever the host file system supports. The umask and the installed calls outlive
 * a test, so guard objects put them back.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <algorithm>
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
    // mkdtemp writes the final name over the X characters, so tmpl has to be a writable array and
    // is copied only afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Includes names with a leading dot, so ".blv-" leftovers are seen too. The order is
  // unspecified: callers compare a single name, a count or a sorted copy.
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
  // Four bytes over 10000: a write into the old file without truncation would leave a tail of "a"
  // behind.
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
  // The rename comes after the temporary file was created and written, so a lone settings.json
  // entry proves that the failure path removed it.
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
  // The last pattern has no "*", which covers the case where the digits are appended. regex_match
  // must match the whole name, so stray characters fail as well.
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
    // i is captured by value because the loop changes it while the threads run. Each writer
    // repeats one letter of its own, so content mixed from two writers would show two letters.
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

// lstat looks at the entry itself, not at what a link points to. A failure gives 0, which equals
// none of the modes expected here.
mode_t modeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets the process umask for the lifetime of the object.
class UmaskGuard {
 public:
  // umask sets the new mask and returns the old one in a single call; there is no separate read.
  // The mask belongs to the whole process.
  explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST_F(AtomicFileTest, ModeIsThatOfAPlainCreateUnderTheUmask) {
  struct Case {
    mode_t mode;
    mode_t umask;
    mode_t want;
  };
  int n = 0;
  // The wanted mode is mode without the umask bits: 0644 under 077 gives 0600, while 0664 under
  // 002 loses nothing, as 002 clears only write for others.
  for (const Case& c : {Case{0600, 022, 0600}, Case{0644, 022, 0644}, Case{0644, 077, 0600},
                        Case{0664, 002, 0664}}) {
    UmaskGuard um(c.umask);
    std::string replaced = dir_ + "/replaced" + std::to_string(n);
    std::string fresh = dir_ + "/fresh" + std::to_string(n++);
    // The old file is created with the stream's default mode, 0644 under umask 022. The first case
    // still wants 0600, so the old file's mode must not carry over.
    std::ofstream(replaced) << "alt";
    ASSERT_TRUE(WriteFileAtomic(replaced, "neu", "r-*.tmp", c.mode));
    ASSERT_TRUE(WriteFileAtomicNew(fresh, "neu", "f-*.tmp", c.mode));
    EXPECT_EQ(modeOf(replaced), c.want) << std::oct << c.mode << " " << c.umask;
    EXPECT_EQ(modeOf(fresh), c.want) << std::oct << c.mode << " " << c.umask;
  }
}

TEST_F(AtomicFileTest, LinkAtTargetIsReplacedNotFollowed) {
  std::string outside = dir_ + "/outside.txt";
  std::ofstream(outside) << "bleibt";
  std::string target = dir_ + "/kopie.pdf";
  // The link leads to an existing file, so a write that followed it would succeed and show up only
  // as changed content in outside.txt.
  fs::create_symlink(outside, target);
  ASSERT_TRUE(WriteFileAtomic(target, "%PDF", "k-*.tmp"));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(ReadFile(target).value(), "%PDF");
  EXPECT_EQ(ReadFile(outside).value(), "bleibt");
}

// Put-in-place calls standing for file systems that refuse the no-replace flag, or links too.
int refuseFlag(const char*, const char*) {
  // EINVAL is what renameat2 reports when the file system does not support a flag, and is the cue
  // to fall back to linking.
  errno = EINVAL;
  return -1;
}
int systemRename(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int systemLink(const char* from, const char* to) { return ::link(from, to); }
// Atomic because the racing test calls the counting functions from 16 threads at once.
std::atomic<int> renames, links;
int countedRename(const char* from, const char* to) {
  ++renames;
  return systemRename(from, to);
}
int countedLinkAfterRefusal(const char* from, const char* to) {
  ++links;
  return systemLink(from, to);
}

const internal::PlaceOps kCounted{countedRename, countedLinkAfterRefusal};
// The refusing rename does not count, so with these ops only links moves.
const internal::PlaceOps kNoFlag{refuseFlag, countedLinkAfterRefusal};

// Restores the previous ops in the destructor, so a failed ASSERT, which returns from the test
// early, cannot leave a refusing set installed for later tests.
class PlaceOpsGuard {
 public:
  explicit PlaceOpsGuard(const internal::PlaceOps* ops) : old_(internal::SetPlaceOps(ops)) {}
  ~PlaceOpsGuard() { internal::SetPlaceOps(old_); }

 private:
  const internal::PlaceOps* old_;
};

struct PlaceWay {
  const char* name;
  const internal::PlaceOps* ops;
};
// Ordered from the preferred way to the last fallback. The third set comes from the library and
// does not touch the counters here, so the tests check no counts for it.
const PlaceWay kPlaceWays[] = {{"rename without replacing", &kCounted},
                               {"link and unlink", &kNoFlag},
                               {"exclusive create written in place",
                                internal::RefusingPlaceOps(internal::Refused::FlagAndLinks)}};

TEST_F(AtomicFileTest, NewFileNeverReplacesWhatIsThereOnEveryWay) {
  for (const PlaceWay& way : kPlaceWays) {
    SCOPED_TRACE(way.name);
    PlaceOpsGuard guard(way.ops);
    // Counters and folder start afresh for each way; otherwise neu.pdf from the round before would
    // already be taken.
    renames = links = 0;
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    // The explicit length 5 keeps the zero byte and the byte after it; without it the string would
    // end after "alt".
    std::ofstream(dir_ + "/alt.pdf", std::ios::binary) << std::string("alt\0\xff", 5);
    // A dangling link: a check that follows links would report this name as free.
    fs::create_symlink(dir_ + "/nirgends", dir_ + "/verwaist.pdf");

    ASSERT_TRUE(WriteFileAtomicNew(dir_ + "/neu.pdf", "neu", ".blv-*.pdf"));
    EXPECT_EQ(ReadFile(dir_ + "/neu.pdf").value(), "neu");
    EXPECT_EQ(modeOf(dir_ + "/neu.pdf"), 0600u);

    for (const char* taken : {"alt.pdf", "verwaist.pdf", "neu.pdf"}) {
      auto r = WriteFileAtomicNew(dir_ + "/" + taken, "anders", ".blv-*.pdf");
      ASSERT_FALSE(r) << taken;
      EXPECT_EQ(r.error().Code(), std::errc::file_exists) << taken;
      // The message must speak of the name the caller asked for, not of the internal temporary
      // file.
      EXPECT_EQ(r.error().Message().find(".blv-"), std::string::npos) << r.error().Message();
    }
    EXPECT_EQ(ReadFile(dir_ + "/alt.pdf").value(), std::string("alt\0\xff", 5));
    EXPECT_EQ(ReadFile(dir_ + "/neu.pdf").value(), "neu");
    EXPECT_TRUE(fs::is_symlink(dir_ + "/verwaist.pdf"));
    // Had the exclusive create followed the dangling link, the file would have appeared here.
    EXPECT_FALSE(fs::exists(dir_ + "/nirgends"));
    auto left = names();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"alt.pdf", "neu.pdf", "verwaist.pdf"}));
    if (way.ops == &kCounted) {
      // One successful write plus three refused ones make four renames. EEXIST is a final answer,
      // so it must not lead on to the link fallback.
      EXPECT_EQ(renames, 4);
      EXPECT_EQ(links, 0);
    }
    if (way.ops == &kNoFlag) {
      EXPECT_EQ(links, 4);
    }
  }
}

TEST_F(AtomicFileTest, MoveWithoutReplacingRefusesEveryTakenNameOnEveryWay) {
  for (const PlaceWay& way : kPlaceWays) {
    SCOPED_TRACE(way.name);
    PlaceOpsGuard guard(way.ops);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    std::ofstream(dir_ + "/quelle.pdf") << "quelle";
    std::ofstream(dir_ + "/alt.pdf") << "alt";
    fs::create_symlink(dir_ + "/nirgends", dir_ + "/verwaist.pdf");
    fs::create_directory(dir_ + "/ordner");

    for (const char* taken : {"alt.pdf", "verwaist.pdf", "ordner"}) {
      // The source has to survive each refusal, since the same file is moved successfully further
      // down.
      auto r = RenameNoReplace(dir_ + "/quelle.pdf", dir_ + "/" + taken);
      ASSERT_FALSE(r) << taken;
      EXPECT_EQ(r.error().Code(), std::errc::file_exists) << taken;
    }
    EXPECT_EQ(ReadFile(dir_ + "/alt.pdf").value(), "alt");
    EXPECT_TRUE(fs::is_symlink(dir_ + "/verwaist.pdf"));

    ASSERT_TRUE(RenameNoReplace(dir_ + "/quelle.pdf", dir_ + "/ordner/neu.pdf"));
    EXPECT_FALSE(fs::exists(dir_ + "/quelle.pdf"));
    EXPECT_EQ(ReadFile(dir_ + "/ordner/neu.pdf").value(), "quelle");

    // The target name is free here, so the missing source is the only possible cause of the error.
    auto missing = RenameNoReplace(dir_ + "/fehlt.pdf", dir_ + "/da.pdf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Code(), std::errc::no_such_file_or_directory);
  }
}

TEST_F(AtomicFileTest, RacingNewFilesLeaveOneWinnerWhole) {
  for (const PlaceWay& way : kPlaceWays) {
    SCOPED_TRACE(way.name);
    PlaceOpsGuard guard(way.ops);
    // The index in the table, 0 to 2, gives each way its own unused target without emptying the
    // folder.
    std::string target = dir_ + "/" + std::to_string(&way - kPlaceWays) + ".json";
    std::atomic<int> won{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([&, i] {
        auto r = WriteFileAtomicNew(target, std::string(65536, static_cast<char>('a' + i)),
                                    "race-*.tmp");
        if (r) {
          ++won;
        } else if (r.error().Code() == std::errc::file_exists) {
          // Other errors are counted in neither variable, so 1 won and 15 refused also shows that
          // no thread failed for another reason.
          ++refused;
        }
      });
    }
    // All threads must end before the guard leaves its scope and switches the ops back, and before
    // the target is read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(won, 1);
    EXPECT_EQ(refused, 15);
    std::string got = ReadFile(target).value();
    ASSERT_EQ(got.size(), 65536u);
    EXPECT_EQ(got, std::string(65536, got[0]));
  }
  for (const auto& n : names()) EXPECT_EQ(n.find("race-"), std::string::npos) << n;
}

TEST_F(AtomicFileTest, NewFileInMissingFolderFailsWithoutLeftovers) {
  auto r = WriteFileAtomicNew(dir_ + "/fehlt/x.json", "x", "x-*.tmp");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(names().empty());
}

TEST_F(AtomicFileTest, StagedFileWrittenOnceTriesNamesUntilOneIsFree) {
  std::ofstream(dir_ + "/a.pdf") << "1";
  std::ofstream(dir_ + "/a (2).pdf") << "2";
  // Declared outside the blocks because a staged file keeps only a view of its data.
  std::string data = "inhalt";
  {
    auto staged = StagedFile::Write(dir_, data, ".blv-*.pdf", 0600);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->PlaceNew(dir_ + "/a.pdf").error().Code(), std::errc::file_exists);
    EXPECT_EQ(staged->PlaceNew(dir_ + "/a (2).pdf").error().Code(), std::errc::file_exists);
    ASSERT_TRUE(staged->PlaceNew(dir_ + "/a (3).pdf"));
  }
  EXPECT_EQ(ReadFile(dir_ + "/a (3).pdf").value(), "inhalt");
  // The two taken names and the placed one; the temporary name is gone.
  EXPECT_EQ(names().size(), 3u);
  {
    auto unused = StagedFile::Write(dir_, data, ".blv-*.pdf", 0600);
    ASSERT_TRUE(unused);
    EXPECT_EQ(names().size(), 4u);
  }
  EXPECT_EQ(names().size(), 3u);  // an unplaced staged file is removed
}

TEST_F(AtomicFileTest, ReadFileReturnsContentOrTheSystemError) {
  std::string p = dir_ + "/daten.bin";
  std::string content(200000, '\0');
  // As 7 is odd, i * 7 runs through all 256 byte values, including zero and line ends.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  std::ofstream(p, std::ios::binary) << content;
  auto got = ReadFile(p);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, content);
  auto missing = ReadFile(dir_ + "/fehlt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code(), std::errc::no_such_file_or_directory);
  // On Linux a folder can be opened for reading and only the read fails, so this reaches an error
  // after a successful open.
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
  // Here a parent, not the last part, is the non-folder.
  EXPECT_FALSE(MakeDirs(dir_ + "/file/sub", 0700));
}

}  // namespace
}  // namespace blv
