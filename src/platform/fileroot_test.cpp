/*
 * Checks the confinement of file names against a real temporary tree with links, a FIFO and a file
 * outside the root. One table of names runs through both internal openers, so they must agree on
 * what is inside and what leaves. Links that stay inside are tested separately, because the
 * kernel's way follows them and the walk by pieces refuses them. The remaining tests go through
 * FileRoot itself and cover separators, the size limit, file types and error codes.
 */
#include "platform/fileroot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace blv::platform {
namespace {

namespace fs = std::filesystem;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before anything reads it.
void writeFile(const fs::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary) << s;
}

// A temporary tree:
//   top/root/a.txt, top/root/sub/b.txt, top/root/sub/inside -> ../a.txt,
//   top/root/escape -> ../outside/secret.txt, top/root/dirlink -> ../outside,
//   top/root/abslink -> <absolute path of secret.txt>, top/root/fifo, top/outside/secret.txt
class FileRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/blv-fileroot-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // mkdtemp replaces the X characters in tmpl in place, so the path is taken only after the
    // call.
    top_ = tmpl;
    root_ = top_ / "root";
    fs::create_directories(root_ / "sub");
    fs::create_directories(top_ / "outside");
    writeFile(root_ / "a.txt", "hello");
    writeFile(root_ / "sub" / "b.txt", "b");
    writeFile(top_ / "outside" / "secret.txt", "secret");
    fs::create_symlink("../a.txt", root_ / "sub" / "inside");
    fs::create_symlink("../outside/secret.txt", root_ / "escape");
    fs::create_symlink("../outside", root_ / "dirlink");
    fs::create_symlink(top_ / "outside" / "secret.txt", root_ / "abslink");
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  }
  // remove_all deletes links themselves without following them, so the tree's links out of root do
  // no harm here.
  void TearDown() override { fs::remove_all(top_); }

  fs::path top_, root_;
};

// Takes over fd and closes it, so callers must not use or close it afterwards.
std::string readAll(int fd) {
  std::string s;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return s;
}

struct ConfineCase {
  const char* name;
  const char* content;  // expected content; nullptr when the open must fail
};

// What both ways of opening must agree on: names inside are read, names that leave are refused.
const ConfineCase kConfineCases[] = {
    {"a.txt", "hello"},
    {"sub/b.txt", "b"},
    {"./sub/./b.txt", "b"},
    {"sub//b.txt", "b"},
    {"sub/../a.txt", "hello"},
    {"../outside/secret.txt", nullptr},
    {"sub/../../outside/secret.txt", nullptr},
    {"..", nullptr},
    {"escape", nullptr},
    {"dirlink/secret.txt", nullptr},
    {"abslink", nullptr},
    {"missing.txt", nullptr},
    {"", nullptr},
};

using Opener = Result<int> (*)(int, std::string_view);

// Opens root with the same flags as FileRoot::Open and runs each table entry through open. It
// returns void because the ASSERT macros leave the function with a plain return.
void checkConfinement(const fs::path& root, Opener open, const char* label) {
  int dirfd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  for (const auto& c : kConfineCases) {
    SCOPED_TRACE(std::string(label) + ": " + c.name);
    auto fd = open(dirfd, c.name);
    if (c.content) {
      ASSERT_TRUE(fd.has_value()) << fd.error().Message();
      EXPECT_EQ(readAll(*fd), c.content);
    } else {
      // Only the failure is compared, not its code, since the two openers may refuse the same name
      // with different errors.
      EXPECT_FALSE(fd.has_value());
      if (fd) ::close(*fd);
    }
  }
  // An absolute name is refused even when it points into the root.
  auto abs = open(dirfd, (root / "a.txt").string());
  EXPECT_FALSE(abs.has_value()) << label;
  if (abs) ::close(*abs);
  ::close(dirfd);
}

TEST_F(FileRootTest, KernelResolutionStaysInsideTheFolder) {
  int dirfd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  // Tries a plain file first, so that a system without openat2 (ENOSYS) or with the call blocked
  // (EPERM) skips the test, while any other error fails it.
  auto probe = internal::OpenBeneathKernel(dirfd, "a.txt");
  ::close(dirfd);
  if (!probe) {
    int err = probe.error().Code().value();
    if (err == ENOSYS || err == EPERM) GTEST_SKIP() << "openat2 is refused on this system";
    FAIL() << probe.error().Message();
  }
  ::close(*probe);
  checkConfinement(root_, internal::OpenBeneathKernel, "kernel");

  // A link whose target stays inside is followed.
  dirfd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // The target "../a.txt" is resolved from sub, so it climbs one step and lands on root/a.txt,
  // never above root.
  auto inside = internal::OpenBeneathKernel(dirfd, "sub/inside");
  ::close(dirfd);
  ASSERT_TRUE(inside.has_value()) << inside.error().Message();
  EXPECT_EQ(readAll(*inside), "hello");
}

TEST_F(FileRootTest, PerComponentResolutionStaysInsideTheFolder) {
  checkConfinement(root_, internal::OpenBeneathPerComponent, "per component");
}

// Uses the very link that the kernel's way follows in the test above: the walk cannot tell where a
// link leads, so it refuses it even when the target is inside.
TEST_F(FileRootTest, PerComponentResolutionRefusesEveryLink) {
  int dirfd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  auto fd = internal::OpenBeneathPerComponent(dirfd, "sub/inside");
  EXPECT_FALSE(fd.has_value());
  if (fd) ::close(*fd);
  ::close(dirfd);
}

// ReadFile picks the opener the system allows, so this test uses only names on which both give the
// same result.
TEST_F(FileRootTest, ReadFileReadsInsideAndRefusesWhatLeaves) {
  auto r = FileRoot::Open(root_.string());
  ASSERT_TRUE(r.has_value()) << r.error().Message();

  auto a = r->ReadFile("a.txt", 1024);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, "hello");

  // A backslash separates folders.
  auto b = r->ReadFile("sub\\b.txt", 1024);
  ASSERT_TRUE(b.has_value()) << b.error().Message();
  EXPECT_EQ(*b, "b");

  // With the separators turned this names an existing file, so only the confinement makes it fail.
  EXPECT_FALSE(r->ReadFile("..\\outside\\secret.txt", 1024).has_value());
  EXPECT_FALSE(r->ReadFile("escape", 1024).has_value());
  EXPECT_FALSE(r->ReadFile((top_ / "outside" / "secret.txt").string(), 1024).has_value());
  // The explicit length 7 keeps the NUL and the "x" in the string; cut at the NUL, the name would
  // be the existing a.txt.
  EXPECT_FALSE(r->ReadFile(std::string("a.txt\0x", 7), 1024).has_value());

  auto missing = r->ReadFile("missing.txt", 1024);
  ASSERT_FALSE(missing.has_value());
  // The error carries a system category code, which compares equal to the portable std::errc
  // condition.
  EXPECT_EQ(missing.error().Code(), std::errc::no_such_file_or_directory);
}

TEST_F(FileRootTest, ReadFileCutsAtTheLimit) {
  auto r = FileRoot::Open(root_.string());
  ASSERT_TRUE(r.has_value());
  auto cut = r->ReadFile("a.txt", 3);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(*cut, "hel");
  // A limit equal to the file's size returns the whole content; the caller gets no sign of whether
  // more would have followed.
  auto whole = r->ReadFile("a.txt", 5);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(*whole, "hello");
}

TEST_F(FileRootTest, ReadFileRefusesFoldersAndSpecialFilesWithoutBlocking) {
  auto r = FileRoot::Open(root_.string());
  ASSERT_TRUE(r.has_value());
  // Opening a folder read-only succeeds, so the refusal comes from the fstat check that follows
  // and not from the open.
  auto dir = r->ReadFile("sub", 1024);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().Code(), std::errc::is_a_directory);
  // A FIFO without a writer would block a plain open.
  auto fifo = r->ReadFile("fifo", 1024);
  // O_NONBLOCK lets the open return at once; the FIFO is then refused as not a regular file,
  // before any read.
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().Code(), std::errc::invalid_argument);
}

TEST_F(FileRootTest, OpenFailsForAMissingFolderWithTheSystemError) {
  auto r = FileRoot::Open((top_ / "nope").string());
  ASSERT_FALSE(r.has_value());
  // The code of the failed open must reach the caller unchanged, so that a missing folder can be
  // told from other failures.
  EXPECT_EQ(r.error().Code(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace blv::platform
