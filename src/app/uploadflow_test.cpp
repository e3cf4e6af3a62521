// The upload workflow on a real core and register: documents stored through a folder profile,
// the sub-folder templates, and an SFTP profile whose server key is not confirmed yet.
#include "app/uploadflow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>

#include "app/test_support.h"
#include "i18n/i18n.h"
#include "secret/secret.h"
#include "settings/store.h"
#include "testsupport/scoped_env.h"
#include "testsupport/servers.h"
#include "upload/conn.h"

namespace blv::app {
namespace {

using testing::CoreFixture;
using testing::fs::path;
namespace fs = std::filesystem;

class UploadFlow : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    // env_ is optional so that the variable can be set here, from dir, instead of when the fixture
    // is constructed.
    env_.emplace("XDG_CONFIG_HOME", dir / "config");
    base_ = path(dir / "ablage");
    fs::create_directories(base_);
  }

  // Dates default to those of the document; a test that needs the upload day changes DateBasis on
  // the returned profile.
  upload::Profile folderProfile(const std::string& subdirs, const std::string& what = "original") {
    return upload::Profile{.ID = "p1", .Name = "Ablage", .Kind = "folder", .Target = base_.string(),
                           .Subdirs = subdirs, .DateBasis = "doc", .What = what};
  }
  // Replaces the whole list of profiles. A failed assertion here leaves only this helper, so the
  // calling test runs on but is marked as failed.
  void useProfiles(std::vector<upload::Profile> ps) {
    ASSERT_TRUE(store->Update([&](settings::Settings& s) { s.Uploads = ps; }));
  }

  std::optional<testsupport::ScopedEnv> env_;
  path base_;
};

TEST_F(UploadFlow, SubFolderTemplates) {
  const std::string id = openFile("a/rechnung.xml", testing::RichInvoice());
  const entry e = *core->get(id);
  // The core's clock is 2025-03-10; the invoice is of 2024-03-05.
  struct Case {
    std::string name, subdirs, dateBasis, want;
  };
  // Both slash and backslash split the template. Pieces that are empty in the template vanish, so
  // separators alone give the base folder, while a piece that trims down to nothing turns into
  // "ohne Angabe". An unknown placeholder loses its braces and keeps its name.
  const std::vector<Case> cases = {
      {"empty", "", "doc", ""},
      {"separators only", "/\\//", "doc", ""},
      {"document date", "{Jahr}/{Monat}", "doc", "2024/03"},
      {"upload day", "{Jahr}\\{Monat}", "upload", "2025/03"},
      {"two values", "{Kunde} x/{Fällig}", "doc", "Stadtwerke Beispielstadt x/2024-04-04"},
      {"nothing left after trimming", " - . /{Jahr}", "doc", "ohne Angabe/2024"},
      {"unknown name kept", "{Unbekannt}", "doc", "Unbekannt"},
      {"company", "{Firma}", "doc", "Müller & Söhne Haustechnik GmbH"},
  };
  for (const auto& c : cases) {
    const settings::Settings s = store->Get();
    upload::Profile p = folderProfile(c.subdirs);
    p.DateBasis = c.dateBasis;
    EXPECT_EQ(UploadDir(e, core->Now(), p, s), c.want) << c.name;
  }
  // An empty value becomes "ohne Angabe" in the document language, inside a longer piece too.
  // The direct-debit credit note has no due date.
  const std::string noDue =
      openFile("b/r.xml", testing::ReadText(path(BLV_TESTDATA_DIR) / "cii/credit_note_direct_debit.xml"));
  settings::Settings s = store->Get();
  // Only the placeholder's substitute follows the document language; the literal "Fällig" in the
  // template stays as written.
  s.DocLang = "en";
  EXPECT_EQ(UploadDir(*core->get(noDue), core->Now(), folderProfile("{Fällig}/Fällig {Fällig}"), s),
            "not specified/Fällig not specified");
}

TEST_F(UploadFlow, DocumentsAreStoredAndLoggedOneByOne) {
  // With "both" each document yields two files, the original first and then the PDF, which fixes
  // the order expected in Files and in the log detail.
  upload::Profile p = folderProfile("{Jahr}", "both");
  p.Name.clear();  // labelled by kind and target
  useProfiles({p});
  const std::string a = openFile("a/rechnung.xml", testing::RichInvoice());
  // A second document whose files have the same names in the same folder.
  const std::string b = openFile("b/rechnung.xml", testing::SameNumberInvoice());
  std::vector<std::pair<int64_t, int64_t>> progress;
  // The reference that cannot be resolved comes first, so the two successes after it prove that
  // the run goes on.
  auto res = core->Upload({}, {Ref{"fehlt", 0}, Ref{a, 0}, Ref{b, 0}}, "p1",
                          [&](int64_t done, int64_t total) { progress.emplace_back(done, total); });
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  const std::string label = "folder " + base_.string();
  EXPECT_EQ(res->Target, label);
  EXPECT_EQ(res->OK, 2);
  EXPECT_EQ(res->Failed, 1);
  ASSERT_EQ(res->Items.size(), 3u);
  EXPECT_EQ(res->Items[0].Title, "");
  EXPECT_EQ(res->Items[0].Error, ErrNotFound().Message());
  EXPECT_TRUE(res->Items[0].Files.empty());
  // No progress for the reference that names nothing.
  EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{{2, 3}, {3, 3}}));

  // The expected PDF name comes from the core itself. Both invoices lead to the same name, which
  // makes the second one collide in the shared folder 2024.
  const std::string pdf = core->pdfName(*core->get(a), core->Now(), store->Get());
  // Cuts off the four characters of ".pdf", because the collision number goes before the
  // extension: "x.pdf" becomes "x (2).pdf".
  const std::string stem = pdf.substr(0, pdf.size() - 4);
  EXPECT_EQ(res->Items[1].Title, "Rechnung RE-2024-0815 – Müller & Söhne Haustechnik GmbH");
  EXPECT_EQ(res->Items[1].Files, (std::vector<std::string>{"2024/rechnung.xml", "2024/" + pdf}));
  EXPECT_EQ(res->Items[2].Files, (std::vector<std::string>{"2024/rechnung (2).xml", "2024/" + stem + " (2).pdf"}));
  // Reading both files back shows that the second document was stored beside the first and did not
  // overwrite it.
  EXPECT_EQ(testing::ReadText(base_ / "2024" / "rechnung.xml"), testing::RichInvoice());
  EXPECT_EQ(testing::ReadText(base_ / "2024" / "rechnung (2).xml"), testing::SameNumberInvoice());
  EXPECT_TRUE(testing::ReadText(base_ / "2024" / pdf).starts_with("%PDF-"));

  // Opening a document may log actions of its own, so only the newest one is compared.
  auto acts = actionsOf(b);
  ASSERT_FALSE(acts.empty());
  EXPECT_EQ(acts.back().Kind, "upload");
  EXPECT_EQ(acts.back().Target, label);
  EXPECT_EQ(acts.back().Detail, "2024/rechnung (2).xml, 2024/" + stem + " (2).pdf");
  EXPECT_TRUE(acts.back().OK);

  nlohmann::ordered_json j = *res;
  // Item 0 stored nothing, and its "files" must still be an array for the reader of the JSON.
  EXPECT_EQ(j["items"][0]["files"], nlohmann::ordered_json::array());
}

TEST_F(UploadFlow, AFailedStoreIsRecordedAndTheRunGoesOn) {
  useProfiles({folderProfile("{Jahr}")});
  const std::string a = openFile("a/rechnung.xml", testing::RichInvoice());
  const std::string b = openFile("b/gutschrift.xml", testing::CreditNote());
  // A file where the folder for the first document would go.
  testing::WriteText(base_ / "2024", "kein Ordner");
  // A null progress callback is allowed; Upload tests it before each call.
  auto res = core->Upload({}, {Ref{a, 0}, Ref{b, 0}}, "p1", nullptr);
  // The call itself succeeds even though both documents fail, since errors after the dial are
  // reported per item.
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->Failed, 2);
  EXPECT_FALSE(res->Items[0].Error.empty());
  auto acts = actionsOf(a);
  ASSERT_FALSE(acts.empty());
  EXPECT_FALSE(acts.back().OK);
  EXPECT_EQ(acts.back().Error, res->Items[0].Error);
  // The blocking file must survive with its content: a failed store may not replace it with a
  // folder.
  EXPECT_EQ(testing::ReadText(base_ / "2024"), "kein Ordner");
}

TEST_F(UploadFlow, RunsThatCannotStartEndWithOneError) {
  // The profile "weg" exists in the settings but points to a folder that does not, so its run gets
  // past the lookup and fails at the dial.
  useProfiles({folderProfile(""), upload::Profile{.ID = "weg", .Name = "Weg", .Kind = "folder",
                                                  .Target = (base_ / "fehlt").string(), .What = "original"}});
  const std::string a = openFile("a/rechnung.xml", testing::RichInvoice());
  // Ids are compared exactly, so "P1" does not find the profile "p1".
  auto missing = core->Upload({}, {Ref{a, 0}}, "P1", nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "Upload-Ziel nicht gefunden (Einstellungen → Upload)");
  auto noFolder = core->Upload({}, {Ref{a, 0}}, "weg", nullptr);
  ASSERT_FALSE(noFolder.has_value());
  EXPECT_TRUE(noFolder.error().Message().starts_with("Verbindung zu Weg: ")) << noFolder.error().Message();
  // Neither run reached the loop, so no upload action may have been logged for the document.
  EXPECT_TRUE(actionsOf(a).empty() || actionsOf(a).back().Kind != "upload");
  // The empty template stores into the base folder itself.
  auto ok = core->Upload({}, {Ref{a, 0}}, "p1", nullptr);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->Items[0].Files, std::vector<std::string>{"rechnung.xml"});
}

TEST_F(UploadFlow, TheMaskStandsForTheStoredPasswordOnlyForTheSamePeer) {
  auto sealed = secret::Seal("gespeichert");
  ASSERT_TRUE(sealed.has_value()) << sealed.error().Message();
  // The capital H in the target matters: the row "same peer" spells the host in lower case and
  // must still match.
  const upload::Profile local{.ID = "s1", .Kind = "sftp", .Target = "sftp://Host.example", .User = "anna",
                              .Password = *sealed, .HostKey = "SHA256:alt"};
  settings::Settings stored;
  stored.Uploads = {local};
  const std::string changed = "Server oder Benutzer geändert – bitte das Kennwort neu eingeben";
  struct Case {
    std::string name, typed;
    std::function<void(upload::Profile&)> edit;
    std::string want;
  };
  // In the first row the target changes too, yet the typed text comes back, because it is returned
  // before the profiles are looked at. A cleared host key still counts as the same peer, a
  // different one does not. An unknown id gives the mask back unchanged.
  const std::vector<Case> cases = {
      {"typed", "neu", [](upload::Profile& p) { p.Target = "anders"; }, "neu"},
      {"same peer", "********", [](upload::Profile& p) { p.Target = "sftp://host.example"; }, "gespeichert"},
      {"key cleared", "********", [](upload::Profile& p) { p.HostKey.clear(); }, "gespeichert"},
      {"unsaved key shown", "********", [](upload::Profile& p) { p.HostKey = "SHA256:neu"; }, changed},
      {"other user", "********", [](upload::Profile& p) { p.User = "bob"; }, changed},
      {"other port", "********", [](upload::Profile& p) { p.Port = 2222; }, changed},
      {"made insecure", "********", [](upload::Profile& p) { p.Insecure = true; }, changed},
      {"no such id", "********", [](upload::Profile& p) { p.ID = "neu"; }, "********"},
  };
  for (const auto& c : cases) {
    upload::Profile dialog = local;
    // With the dialog's own password empty, "gespeichert" can only come from the stored profile.
    dialog.Password.clear();
    c.edit(dialog);
    auto got = UploadTestPassword(c.typed, dialog, stored);
    // Value and error message are folded into one text, so that want can hold either.
    EXPECT_EQ(got ? *got : got.error().Message(), c.want) << c.name;
  }
}

TEST_F(UploadFlow, TestOfAFolderProfile) {
  auto ok = TestUpload({}, "", folderProfile(""));
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(*ok, "");
  // The test only asks for the name and must not leave a file of that name behind.
  EXPECT_FALSE(fs::exists(base_ / ".blv-verbindungstest"));
  upload::Profile bad = folderProfile("");
  // A missing base folder has to show up as an error, not as the empty text that means success.
  bad.Target = (base_ / "fehlt").string();
  EXPECT_FALSE(TestUpload({}, "", bad).has_value());
}

// An SFTP profile without a confirmed server key: the upload stops before any login and stores
// nothing; the test returns the key, and once it is stored the next test logs in.
TEST_F(UploadFlow, AnUnconfirmedSFTPKeyStopsTheUploadAndIsReturnedByTheTest) {
  testsupport::TempDir sshDir("blv-app-sshd");
  testsupport::SshServer ssh;
  bool skip = false;
  std::string why = ssh.Start(sshDir.path(), &skip);
  // skip is looked at before why, because a skipped start gives its reason in the same text. After
  // this an empty why means that the server runs.
  if (skip) GTEST_SKIP() << why;
  ASSERT_EQ(why, "");
  auto sealed = secret::Seal(ssh.password);
  ASSERT_TRUE(sealed.has_value());
  // HostKey is left empty, which makes the key unconfirmed. The password is the right one, so a
  // wrong login cannot be the reason for the stop.
  upload::Profile p{.ID = "s1", .Name = "Server", .Kind = "sftp", .Target = "sftp://127.0.0.1", .Port = ssh.port,
                    .User = testsupport::SshServer::kUser, .Password = *sealed, .What = "original"};
  useProfiles({p});
  const std::string a = openFile("a/rechnung.xml", testing::RichInvoice());

  auto res = core->Upload({}, {Ref{a, 0}}, "s1", nullptr);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Message(), "Verbindung zu Server: " + upload::ErrHostKeyUnconfirmed().Message());
  EXPECT_EQ(store->Get().Uploads[0].HostKey, "");
  // The server's home is still empty, so the stop came before anything was written.
  EXPECT_TRUE(fs::is_empty(ssh.home));
  EXPECT_TRUE(actionsOf(a).empty() || actionsOf(a).back().Kind != "upload");

  // TestUpload takes the plain password as an argument; the sealed one in p is not what it logs in
  // with.
  auto key = TestUpload({}, ssh.password, p);
  ASSERT_TRUE(key.has_value()) << key.error().Message();
  EXPECT_EQ(*key, ssh.fingerprint);
  // The test hands the key back without saving it, so the stored profile is as unconfirmed as
  // before.
  EXPECT_EQ(store->Get().Uploads[0].HostKey, "");

  // The dialog keeps the key; saving it lets the next test and the upload log in.
  p.HostKey = *key;
  // The key is so far only in the local p, which is enough for the test because it dials with the
  // profile it is given.
  auto second = TestUpload({}, ssh.password, p);
  ASSERT_TRUE(second.has_value()) << second.error().Message();
  EXPECT_EQ(*second, "");
  // Upload reads the profile from the store, so without this save it would stop at the unconfirmed
  // key again.
  useProfiles({p});
  auto stored = core->Upload({}, {Ref{a, 0}}, "s1", nullptr);
  ASSERT_TRUE(stored.has_value()) << stored.error().Message();
  // An item error does not fail the call, so the count is checked as well and the item's message
  // is printed if it is wrong.
  EXPECT_EQ(stored->OK, 1) << stored->Items[0].Error;
  // The profile has no sub-folder template, so the file lies directly in the server's home.
  EXPECT_EQ(testing::ReadText(ssh.home / "rechnung.xml"), testing::RichInvoice());
}

}  // namespace
}  // namespace blv::app
