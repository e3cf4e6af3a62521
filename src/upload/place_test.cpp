/*
 * Checks naming, path cleaning, dialling and the folder target without a server. Place runs
 * against FakeConn, an in-memory Conn whose sets decide which names are taken and which steps
 * fail; the folder target runs on a real temporary directory. Tests that compare message texts set
 * the German UI first, because the messages come from i18n.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "i18n/i18n.h"
#include "upload/conn.h"
#include "upload/dial.h"
#include "testsupport/servers.h"
#include "testsupport/temp_dir.h"

namespace blv::upload {
namespace {

namespace testing = ::blv::testsupport;

using testing::TempDir;

// A target in memory: taken names, a folder that cannot be made, names that fail.
class FakeConn : public Conn {
 public:
  std::set<std::string> files;
  std::set<std::string> folders;
  std::set<std::string> existsFails;   // Exists fails for these paths
  // These names look free to Exists and are refused by Put, which reproduces the race between the
  // two calls without a second thread.
  std::set<std::string> takenOnPut;    // another writer takes these between Exists and Put
  bool mkdirFails = false;
  std::vector<std::string> calls;

  Result<void> Close() override { return {}; }
  Result<bool> Exists(std::stop_token, const std::string& p) override {
    calls.push_back("exists " + p);
    // Tested before the lookup, so a path listed here fails even when it is also in files.
    if (existsFails.count(p)) return Fail(Error("listing failed"));
    // Folders count as taken as well, as on the real targets, where a file cannot have the name of
    // an existing folder.
    return files.count(p) > 0 || folders.count(p) > 0;
  }
  Result<void> MkdirAll(std::stop_token, const std::string& p) override {
    calls.push_back("mkdir " + p);
    if (mkdirFails) return Fail(Error("permission denied"));
    folders.insert(p);
    return {};
  }
  Result<void> Put(std::stop_token, const std::string& p, std::string_view) override {
    calls.push_back("put " + p);
    // The name is not added to files: the refusal by Put alone has to make Place go on.
    if (takenOnPut.count(p)) return Fail(ErrNameTaken());
    files.insert(p);
    return {};
  }
};

TEST(Place, NameChoiceAndFolders) {
  i18n::SetUI("de");
  // Each row starts with the names in taken and expects the first free one. "archiv.tar.gz" is
  // split at its last dot, giving "archiv.tar (2).gz"; "README" has no dot, so the number goes to
  // the end. Folders made only of "..", blanks and separators clean to nothing, and the file then
  // lands in the base folder.
  struct Case {
    std::string folder, name;
    std::set<std::string> taken;
    std::string want;
    std::string wantMkdir;  // "" = no folder made
  } cases[] = {
      {"2025/01", "R-1.pdf", {}, "2025/01/R-1.pdf", "2025/01"},
      {"2025", "R-1.pdf", {"2025/R-1.pdf", "2025/R-1 (2).pdf"}, "2025/R-1 (3).pdf", "2025"},
      {"", "README", {"README"}, "README (2)", ""},
      {"", "archiv.tar.gz", {"archiv.tar.gz"}, "archiv.tar (2).gz", ""},
      {"..\\..\\", "x.xml", {}, "x.xml", ""},
      {"  / /  ", "x.xml", {}, "x.xml", ""},
      {"..\\..\\a\\ b /./c", "x.xml", {}, "a/b/c/x.xml", "a/b/c"},
      {"", "v1.0/rechnung", {"v1.0/rechnung"}, "v1.0/rechnung (2)", ""},
  };
  for (const Case& c : cases) {
    FakeConn f;
    f.files = c.taken;
    auto r = Place({}, f, c.folder, c.name, "data");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.folder << " | " << c.name;
    // For rows without a folder this count is 0, because "" must not reach MkdirAll; the next
    // check also rules out a folder of another name.
    EXPECT_EQ(f.folders.count(c.wantMkdir), c.wantMkdir.empty() ? 0u : 1u) << c.folder;
    if (c.wantMkdir.empty()) EXPECT_TRUE(f.folders.empty()) << c.folder;
  }
}

TEST(Place, Failures) {
  i18n::SetUI("de");
  {
    FakeConn f;
    f.mkdirFails = true;
    auto r = Place({}, f, "a/b", "x.pdf", "d");
    ASSERT_FALSE(r);
    // The message names the cleaned folder and then the cause, so the user sees which folder could
    // not be made.
    EXPECT_EQ(r.error().Message(), "Ordner a/b: permission denied");
  }
  {
    // A failed check never leads to a write.
    FakeConn f;
    // "x.pdf" is taken, so Place reaches "x (2).pdf", whose check fails. It must stop there and
    // not try "(3)"; the single entry left in files shows that nothing was written.
    f.existsFails = {"x (2).pdf"};
    f.files = {"x.pdf"};
    auto r = Place({}, f, "", "x.pdf", "d");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "listing failed");
    EXPECT_EQ(f.files.size(), 1u);
  }
  {
    FakeConn f;
    // Takes "x.pdf" and "x (2).pdf" to "x (999).pdf", exactly the 999 names Place tries. One name
    // fewer and the call would succeed.
    for (int n = 1; n <= 999; ++n) f.files.insert(n == 1 ? "x.pdf" : "x (" + std::to_string(n) + ").pdf");
    auto r = Place({}, f, "", "x.pdf", "d");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "zu viele gleichnamige Dateien");
  }
  {
    // A name taken between check and write: the next name is used.
    FakeConn f;
    // Exists says false for "x.pdf" and Put then answers ErrNameTaken, so the loop continues with
    // n = 2.
    f.takenOnPut = {"x.pdf"};
    auto r = Place({}, f, "", "x.pdf", "d");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "x (2).pdf");
  }
}

// "/abs/dir" loses its leading slash, so an absolute entry is still taken relative to the target's
// base. In "../../x" the parent steps vanish and "x" stays.
TEST(CleanDir, Forms) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},     {"a/b", "a/b"},        {"\\a\\b\\", "a/b"}, {" a / b ", "a/b"},
      {"../../x", "x"}, {"./a/../b", "a/b"}, {"//", ""},         {"/abs/dir", "abs/dir"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanDir(c.in), c.want) << c.in;
}

TEST(Dial, SetUpErrors) {
  i18n::SetUI("de");
  TempDir tmp;
  // A regular file as folder target: DialFolder appends "/" before stat, so the system answers
  // ENOTDIR, which becomes the message for "not a folder".
  testing::WriteText(tmp.path() / "file", "x");
  struct Case {
    Profile p;
    std::string want;
  } cases[] = {
      {{.Kind = "dropbox"}, "unbekannte Zielart \"dropbox\""},
      {{.Kind = "folder", .Target = "  "}, "kein Ordner angegeben"},
      {{.Kind = "folder", .Target = (tmp.path() / "file").string()}, "das Ziel ist kein Ordner"},
      {{.Kind = "ftp", .Target = "ftps:// /"}, "kein FTP-Server angegeben"},
      {{.Kind = "sftp", .Target = "sftp://"}, "kein SFTP-Server angegeben"},
      {{.Kind = "webdav", .Target = "http://cloud.example.com/dav/"},
       "WebDAV-Adresse muss mit https:// beginnen, z. B. https://cloud.example.com/remote.php/dav/files/name/"},
      {{.Kind = "webdav", .Target = "cloud.example.com/dav/"},
       "WebDAV-Adresse muss mit https:// beginnen, z. B. https://cloud.example.com/remote.php/dav/files/name/"},
      {{.Kind = "sftp", .Target = "127.0.0.1", .KeyFile = (tmp.path() / "missing").string()},
       "Schlüsseldatei: "},
  };
  for (const Case& c : cases) {
    auto r = Dial({}, "", c.p);
    ASSERT_FALSE(r) << c.p.Kind << " " << c.p.Target;
    // Only the start is compared, because the text after "Schlüsseldatei: " is not fixed by the
    // table.
    EXPECT_TRUE(r.error().Message().starts_with(c.want)) << r.error().Message();
  }
  // A missing folder gives the file system's error.
  auto r = Dial({}, "", Profile{.Kind = "folder", .Target = (tmp.path() / "none").string()});
  ASSERT_FALSE(r);
  // The code survives inside the Error, so callers can recognise a missing folder without reading
  // the text.
  EXPECT_EQ(r.error().Code(), std::errc::no_such_file_or_directory);
}

TEST(Dial, AddressesWithDefaultPorts) {
  struct Case {
    Profile p;
    std::string want;
  } cases[] = {
      {{.Kind = "ftp", .Target = "ftp.example.com", .FTPTLS = "explicit"}, "ftp.example.com:21"},
      {{.Kind = "ftp", .Target = "ftps://ftp.example.com/", .FTPTLS = "explicit"}, "ftp.example.com:21"},
      {{.Kind = "ftp", .Target = "ftp://ftp.example.com", .FTPTLS = "implicit"}, "ftp.example.com:990"},
      {{.Kind = "ftp", .Target = " ftp.example.com ", .Port = 2121, .FTPTLS = "implicit"}, "ftp.example.com:2121"},
      {{.Kind = "ftp", .Target = "ftp://ftps://ftp.example.com", .FTPTLS = "none"}, "ftp.example.com:21"},
      {{.Kind = "ftp", .Target = "2001:db8::7", .FTPTLS = "none"}, "[2001:db8::7]:21"},
  };
  for (const Case& c : cases) EXPECT_EQ(internal::FTPAddress(c.p).Text(), c.want) << c.p.Target;
  // SFTP follows the same pattern with 22 as its default port.
  struct SCase {
    Profile p;
    std::string want;
  } scases[] = {
      {{.Kind = "sftp", .Target = "sftp://files.example.com/"}, "files.example.com:22"},
      {{.Kind = "sftp", .Target = "files.example.com", .Port = 2222}, "files.example.com:2222"},
      {{.Kind = "sftp", .Target = "::1"}, "[::1]:22"},
  };
  for (const SCase& c : scases) EXPECT_EQ(internal::SFTPAddress(c.p).Text(), c.want) << c.p.Target;
}

// Without a Name the label is Kind, a blank and Target, so an unnamed profile can still be told
// apart in messages.
TEST(Label, NameOrKindAndTarget) {
  EXPECT_EQ(Label(Profile{.Name = "Steuerbüro", .Kind = "sftp", .Target = "h"}), "Steuerbüro");
  EXPECT_EQ(Label(Profile{.Kind = "sftp", .Target = "files.example"}), "sftp files.example");
}

TEST(FolderTarget, RoundTrip) {
  TempDir tmp;
  // The target folder has to exist before Dial, which does not create it. "Belege" below it is
  // missing on purpose and is made by the first Place.
  const std::string target = (tmp.path() / "ablage").string();
  ::mkdir(target.c_str(), 0755);
  // BaseDir cleans to "Belege": the ".." is dropped, so the files land inside "ablage" and not
  // beside it. The "/" at the end of Target must not double up in the joined path.
  Profile p{.Kind = "folder", .Target = target + "/", .BaseDir = "..\\Belege\\"};
  auto c = Dial({}, "", p);
  ASSERT_TRUE(c) << c.error().Message();
  for (std::string want : {"2025/01/R 1.pdf", "2025/01/R 1 (2).pdf"}) {
    // The content includes the expected path, so the two files differ and a mix-up or an overwrite
    // would show in the comparison below.
    auto r = Place({}, **c, "2025/01", "R 1.pdf", "%PDF-1.7 " + want);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, want);
    const auto file = tmp.path() / "ablage" / "Belege" / want;
    EXPECT_EQ(testing::ReadText(file), "%PDF-1.7 " + want);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  EXPECT_EQ(*(*c)->Exists({}, "2025/01/R 1.pdf"), true);
  EXPECT_EQ(*(*c)->Exists({}, "2025"), true);
  // The folder "2025/02" does not exist either; lstat reports that with ENOENT too, which counts
  // as free.
  EXPECT_EQ(*(*c)->Exists({}, "2025/02/R 1.pdf"), false);
  // A name that appears between check and write is never replaced.
  auto put = (*c)->Put({}, "2025/01/R 1.pdf", "other");
  // Put is called directly here, without the Exists that Place would do first, so the refusal
  // comes from the write itself.
  ASSERT_FALSE(put);
  EXPECT_TRUE(put.error().Is(ErrNameTaken()));
  EXPECT_EQ(testing::ReadText(tmp.path() / "ablage" / "Belege" / "2025/01/R 1.pdf"), "%PDF-1.7 2025/01/R 1.pdf");
  // No temporary files are left behind.
  int entries = 0;
  // The iterator also lists names that begin with a dot, so a leftover ".blv-" file would raise
  // the count above the two uploads.
  for ([[maybe_unused]] auto& e : testing::fs::directory_iterator(tmp.path() / "ablage" / "Belege" / "2025" / "01"))
    ++entries;
  EXPECT_EQ(entries, 2);
  EXPECT_TRUE((*c)->Close());
}

}  // namespace
}  // namespace blv::upload
