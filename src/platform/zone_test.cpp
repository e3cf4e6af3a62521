/*
 * Marks a real temporary file and reads the extended attribute back through the system call, then
 * checks that the mark left the directory and the file's content as they were.
 */
#include "platform/zone.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace blv::platform {
namespace {

namespace fs = std::filesystem;

TEST(ZoneMark, DownloadedFileCarriesTheInternetZoneAttribute) {
  char tmpl[] = "/tmp/blv-zone-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string file = dir + "/rechnung.pdf";
  std::ofstream(file) << "%PDF-1.7";
  // Probes with an unrelated attribute first, so a file system without user attributes skips the
  // test instead of failing it.
  if (::setxattr(file.c_str(), "user.blv-probe", "1", 1, 0) != 0 && errno == ENOTSUP) {
    fs::remove_all(dir);
    GTEST_SKIP() << "the file system of " << dir << " keeps no user attributes";
  }
  MarkDownloaded(file);
  // Larger than the mark, so a value that is too long shows up in n. The expected 26 is 14 + 2 + 8
  // + 2: two lines, each with CR LF.
  char buf[64];
  ssize_t n = ::getxattr(file.c_str(), "user.Zone.Identifier", buf, sizeof buf);
  ASSERT_EQ(n, 26);
  EXPECT_EQ(std::string(buf, 26), "[ZoneTransfer]\r\nZoneId=3\r\n");

  // A missing file is no error, and no file with a colon in its name appears.
  MarkDownloaded(dir + "/fehlt.pdf");
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename().string().find(':'), std::string::npos);
  }
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF-1.7");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace blv::platform
