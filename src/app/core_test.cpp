/*
 * Exercises opening, reopening, closing and looking up documents in the app core, along with its
 * error texts and JSON output, using GoogleTest. Tests on the fixture write sample documents into
 * a temporary folder, pass them to Open or OpenBytes, and then compare the returned Info with the
 * stored entry that get yields. Ids such as d1 follow from the order of openings within a test, so
 * moving an opening changes the ids expected later. Plain tests cover the free functions for error
 * mapping, folder checks and path comparison. Expected messages depend on the UI language, which
 * is shared state that tests switch as they go.
 */
#include <sys/time.h>

#include <cerrno>
#include <set>

#include "app/test_support.h"
#include "i18n/i18n.h"
#include "parse/parse.h"

namespace blv::app::testing {
namespace {

using nlohmann::ordered_json;

// Works on ordered_json because that type keeps insertion order; plain nlohmann::json would sort
// the keys, and the order checks would then prove nothing.
std::vector<std::string> Keys(const ordered_json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// Sets access and modification time to the same whole second. The return type must stay void,
// because ASSERT_EQ leaves the function with a bare return; a failure here ends the helper but not
// the calling test.
void SetMTime(const std::string& path, time_t t) {
  struct timeval tv[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimes(path.c_str(), tv), 0);
}

// Gives the tests a suite name of their own. GoogleTest builds a new fixture object for each
// TEST_F, which is why numbering can start at d1 again in each test.
class CoreTest : public CoreFixture {};

// One run of openings, reopenings, byte openings and closings with what each step must give.
TEST_F(CoreTest, OpeningSequenceGivesIdsRevisionsAndReuse) {
  const std::string a = put("a.xml", RichInvoice());
  put("A.xml", CreditNote());  // differs from a.xml only in letter case: another document
  // Makes the folder sub exist, so that paths running through sub/.. also resolve in the file
  // system.
  put("sub/keep", "");
  put("b.xml", CorrectedInvoice());
  const std::string bytes = DirectDebitInvoice();

  enum Op { OpenPath, OpenData, CloseID };
  // For CloseID, arg holds the document id and the want fields go unused; for the two openings it
  // holds a path or a bare file name.
  struct Step {
    Op op;
    std::string arg;
    std::string wantID;
    int64_t wantRev;
    bool wantReopened;
  };
  // The steps share one core and build on each other. Reopening a raises the revision of d1 from 1
  // to 4 without using up an id, so A.xml gets d2 and the two byte openings get d3 and d4. Closing
  // d2 frees nothing: b.xml gets d5 and A.xml comes back as d6 with revision 1.
  const Step steps[] = {
      {OpenPath, a, "d1", 1, false},
      {OpenPath, dir / "./a.xml", "d1", 2, true},
      {OpenPath, dir / "sub/../a.xml", "d1", 3, true},
      {OpenPath, dir / "sub//..//./a.xml", "d1", 4, true},
      {OpenPath, dir / "A.xml", "d2", 1, false},
      {OpenData, "a.xml", "d3", 1, false},  // bytes are never reused, not even by their name
      {OpenData, "a.xml", "d4", 1, false},
      {CloseID, "d2", "", 0, false},
      {OpenPath, dir / "b.xml", "d5", 1, false},
      {OpenPath, dir / "A.xml", "d6", 1, false},  // closed: a new id, never "d2" again
      {OpenPath, a, "d1", 5, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.arg + " -> " + s.wantID);
    if (s.op == CloseID) {
      core->Close(s.arg);
      auto gone = core->Info(s.arg);
      ASSERT_FALSE(gone.has_value());
      EXPECT_TRUE(gone.error().Is(ErrNotFound()));
      core->Close(s.arg);  // closing again does nothing
      continue;
    }
    // Both byte openings pass the same content and the same name, so a new id each time shows that
    // neither is used to find an open document.
    auto info = s.op == OpenPath ? core->Open(s.arg) : core->OpenBytes(s.arg, bytes);
    ASSERT_TRUE(info.has_value()) << info.error().Message();
    EXPECT_EQ(info->ID, s.wantID);
    EXPECT_EQ(info->Rev, s.wantRev);
    EXPECT_EQ(info->Reopened, s.wantReopened);
  }
  std::vector<std::string> ids;
  for (const Info& i : core->List()) ids.push_back(i.ID);
  // d1 stays in front although it was reopened last, so reopening doesn't move an entry in the
  // list.
  EXPECT_EQ(ids, (std::vector<std::string>{"d1", "d3", "d4", "d5", "d6"}));
  EXPECT_EQ(core->Info("d1")->Path, a);
  EXPECT_FALSE(core->Info("d1")->Reopened);  // only the Info of the reusing Open says so
}

TEST_F(CoreTest, ReopenKeepsStampAndOpeningTimeAndRenewsFingerprintViewAndFileTime) {
  const std::string a = put("a.xml", RichInvoice());
  SetMTime(a, 1700000000);
  int ticks = 0;
  // Each call moves the clock on by one minute, the smallest step that OpenedAt shows. If
  // reopening took a new time, the comparisons of OpenedAt and opened below would fail.
  core->Now = [&] {
    render::ZonedTime t = testsupport::FixedNow();
    t.Time += std::chrono::minutes(ticks++);
    return t;
  };
  auto first = core->Open(a);
  ASSERT_TRUE(first.has_value());
  auto stamped = core->SetStamp({}, "d1", {{"Kostenstelle", "4711"}});
  ASSERT_TRUE(stamped.has_value());
  // Taken after the stamp and before the file changes, so it holds the state that reopening must
  // partly keep and partly replace.
  auto before = core->get("d1");
  ASSERT_TRUE(before.has_value());

  WriteText(a, SameNumberInvoice());  // new bytes, same document
  // Has to follow WriteText, since writing sets the modification time to the current time.
  SetMTime(a, 1710000000);
  auto again = core->Open(dir / "./a.xml");
  ASSERT_TRUE(again.has_value());
  auto after = core->get("d1");
  ASSERT_TRUE(after.has_value());

  EXPECT_EQ(again->Rev, 3);  // opening, stamp, reopening
  EXPECT_TRUE(again->Reopened);
  EXPECT_EQ(after->stamp, (StampValues{{"Kostenstelle", "4711"}}));
  EXPECT_EQ(again->OpenedAt, first->OpenedAt);
  EXPECT_EQ(after->opened.Time, before->opened.Time);
  EXPECT_NE(after->fp, before->fp);
  EXPECT_EQ(after->fp, bytesHash(SameNumberInvoice()));
  ASSERT_TRUE(again->Register.has_value());
  EXPECT_NE(again->Register->ID, first->Register->ID);  // new bytes: another row
  EXPECT_NE(again->FileStamp, first->FileStamp);
  // Compares the raw tick count with Unix seconds, so modTime has to count in whole seconds.
  EXPECT_EQ(after->modTime.time_since_epoch().count(), 1710000000);
  EXPECT_NE(after->doc, before->doc);  // a new document; the snapshot keeps the old one alive
  EXPECT_EQ(before->doc->Number, "RE-2024-0815");
}

TEST_F(CoreTest, FailedOpeningsNameOnlyTheLastElementInTheUILanguage) {
  // Well-formed XML with an unknown root element, so the opening fails as unsupported rather than
  // as unreadable.
  const std::string bad = put("liste.xml", "<Bestellliste><Zeile/></Bestellliste>");
  put("kaputt.xml", "kein XML");
  struct Case {
    std::string lang;
    std::string path;
    std::string want;
    bool unsupported;
    int code;
  };
  // liste.xml is a regular file, so a path below it fails with ENOTDIR, which must read like a
  // missing file. Code 0 marks the cases where no system code is checked. The texts for
  // unsupported files end in a colon because the cause follows, hence the prefix comparison.
  const Case cases[] = {
      {"de", dir / "geheim/fehlt.xml", "Die Datei fehlt.xml wurde nicht gefunden.", false, ENOENT},
      {"en", dir / "geheim/fehlt.xml", "The file fehlt.xml was not found.", false, ENOENT},
      {"de", dir / "liste.xml/x.xml", "Die Datei x.xml wurde nicht gefunden.", false, ENOTDIR},
      {"de", bad, "liste.xml ist kein unterstützter Beleg (XRechnung, ZUGFeRD/Factur-X, UBL, openTRANS): ", true, 0},
      {"en", bad, "liste.xml is not a supported document (XRechnung, ZUGFeRD/Factur-X, UBL, openTRANS): ", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang + " " + c.path);
    setLanguage(c.lang);
    auto r = core->Open(c.path);
    ASSERT_FALSE(r.has_value());
    std::string msg = r.error().Message();
    EXPECT_TRUE(msg.starts_with(c.want)) << msg;
    // The folder must not show up anywhere in the message, including the cause at its end.
    EXPECT_EQ(msg.find(dir.path().string()), std::string::npos) << msg;
    EXPECT_EQ(r.error().Is(parse::ErrUnsupported()), c.unsupported);
    if (c.code != 0) {
      EXPECT_EQ(r.error().Code().value(), c.code);
    }
  }
  // The last case left the UI in English, and the texts below are German.
  setLanguage("de");
  auto r = core->Open(dir / "kaputt.xml");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("kaputt.xml konnte nicht gelesen werden: ")) << r.error().Message();
  EXPECT_TRUE(core->List().empty());  // failed openings leave the set unchanged
  // A name given with bytes is also cut to its last element in the message.
  auto b = core->OpenBytes("x/y/liste.xml", "<Bestellliste/>");
  ASSERT_FALSE(b.has_value());
  EXPECT_TRUE(b.error().Is(parse::ErrUnsupported()));
  EXPECT_TRUE(b.error().Message().starts_with("liste.xml ist kein")) << b.error().Message();
}

TEST(FriendlyOpenError, MapsErrorsByTheirCodeOrSentinel) {
  i18n::SetUI("de");
  const Error inner = parse::ErrUnsupported();
  struct Case {
    Error err;
    std::string want;
  };
  // Puts a path into the text and the errno value into the code, so a match has to come from the
  // code. The path also reveals when the original text is passed through, as in the EIO case.
  auto sys = [](int e) { return Error("open /x/y: " + std::generic_category().message(e), std::error_code(e, std::generic_category())); };
  // The third case wraps ENOENT in another error, so the code must be found through the wrapper.
  // EIO and an error without a code fall through to the general text, which appends the message of
  // the cause.
  const Case cases[] = {
      {sys(ENOENT), "Die Datei Beleg.xml wurde nicht gefunden."},
      {sys(ENOTDIR), "Die Datei Beleg.xml wurde nicht gefunden."},
      {Error("lesen", sys(ENOENT)), "Die Datei Beleg.xml wurde nicht gefunden."},
      {sys(EACCES), "Auf die Datei Beleg.xml besteht kein Zugriff."},
      {sys(EPERM), "Auf die Datei Beleg.xml besteht kein Zugriff."},
      {Error("Wurzel foo", inner), "Beleg.xml ist kein unterstützter Beleg (XRechnung, ZUGFeRD/Factur-X, UBL, openTRANS): Wurzel foo"},
      {sys(EIO), "Beleg.xml konnte nicht gelesen werden: open /x/y: " + std::generic_category().message(EIO)},
      {Error("zu groß"), "Beleg.xml konnte nicht gelesen werden: zu groß"},
  };
  for (const Case& c : cases) {
    Error e = friendlyOpenError("/home/u/Geheim/Beleg.xml", c.err);
    EXPECT_EQ(e.Message(), c.want);
    EXPECT_TRUE(e.Is(c.err)) << c.want;  // the cause stays reachable
  }
}

TEST_F(CoreTest, FixedErrorsAreTranslatedWhenRead) {
  // Built while the UI is German and tested after the switch to English: Is has to match the
  // sentinel whatever the language.
  const Error wrapped = i18n::Errorf("Buchen: %w", {ErrNoRegister()});
  EXPECT_EQ(ErrNoRegister().Message(), "Das Rechnungsbuch ist nicht verfügbar.");
  setLanguage("en");
  EXPECT_EQ(ErrNoRegister().Message(), "The invoice book is not available.");
  EXPECT_EQ(ErrNotFound().Message(), "not found");
  EXPECT_TRUE(wrapped.Is(ErrNoRegister()));
  EXPECT_FALSE(wrapped.Is(ErrNotFound()));
}

TEST(IsDir, OnlyExistingFolders) {
  TempDir dir;
  WriteText(dir / "f", "x");
  EXPECT_TRUE(isDir(dir.path().string()));
  EXPECT_FALSE(isDir(dir / "f"));
  EXPECT_FALSE(isDir(dir / "missing"));
  EXPECT_FALSE(isDir(""));
}

TEST_F(CoreTest, LookupsOfMissingItemsFailWithNotFound) {
  const std::string a = put("a.xml", RichInvoice());
  ASSERT_TRUE(core->Open(a).has_value());
  ASSERT_TRUE(core->OpenBytes("b.xml", RichInvoice()).has_value());
  using Call = std::function<Result<std::string>()>;
  // The lambdas bring different methods to one signature and run only in the loop. d1 exists but
  // has neither a source PDF nor an export, d2 came from bytes and has no path, and d9 was never
  // given out; all of them must end in the same error.
  const std::pair<const char*, Call> cases[] = {
      {"source PDF of XML", [&] { return core->SourcePDF("d1"); }},
      {"exported before any save", [&] { return core->Exported("d1"); }},
      {"source path of bytes", [&] { return core->SourcePath("d2"); }},
      {"unknown id", [&] { return core->SourcePath("d9"); }},
      {"page of an unknown id", [&] { return core->HTML("d9"); }},
  };
  for (const auto& [name, call] : cases) {
    auto r = call();
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_TRUE(r.error().Is(ErrNotFound())) << name;
  }
  EXPECT_EQ(core->SourcePath("d1").value(), a);
  EXPECT_FALSE(core->get("d9").has_value());
  EXPECT_EQ(core->Info("d2")->FileStamp, "");
  EXPECT_NE(core->Info("d1")->FileStamp, "");
  auto page = core->HTML("d1");
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  EXPECT_NE(page->find("RE-2024-0815"), std::string::npos);
}

TEST_F(CoreTest, InfoKeysInOrderWithOmissions) {
  const std::string a = put("dir/Rechnung 17.xml", RichInvoice());
  // Without a register, the Info has no register key at all, rather than an empty one.
  setRegister(false);
  auto plain = core->Open(a);
  ASSERT_TRUE(plain.has_value());
  ordered_json j = *plain;
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"id", "fileName", "path", "rev", "summary", "pdfName", "openedAt",
                                               "fileStamp"}));
  EXPECT_EQ(j["fileName"], "Rechnung 17.xml");
  EXPECT_EQ(j["pdfName"], "Rechnung 17.pdf");
  EXPECT_EQ(j["openedAt"], "10.03.2025 09:30");
  EXPECT_EQ(j["summary"]["number"], "RE-2024-0815");

  // Everything present: reopened, register view, stamp prefill, created state.
  setRegister(true);
  // An invoice stamp field with a source is what makes stampPrefill appear in the second Info.
  ASSERT_TRUE(store->Update([](settings::Settings& s) {
    render::StampField f;
    f.Label = "Bestellung";
    f.Source = "order";
    s.Stamps["invoice"].Fields.push_back(f);
  }).has_value());
  auto full = core->Open(a);
  ASSERT_TRUE(full.has_value());
  auto e = core->get("d1");
  ASSERT_TRUE(e.has_value());
  // Export and created state are set by hand on the fetched entry, which is then passed to infoOf,
  // so no save or booking is needed to get their keys.
  e->exported = "/tmp/x.pdf";
  e->created = Created{42, true, "11.03.2025"};
  Info i = core->infoOf(*e, store->Get());
  // Set by hand because infoOf works from the entry, and the entry doesn't record that an Open
  // reused it.
  i.Reopened = true;
  j = i;
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"id", "fileName", "path", "rev", "summary", "pdfName", "exported",
                                               "reopened", "openedAt", "fileStamp", "register", "stampPrefill",
                                               "created", "bookId", "final", "finalized"}));
  EXPECT_EQ(Keys(j["register"]),
            (std::vector<std::string>{"id", "status", "statusLabel", "note", "firstSeen", "openCount", "pdfPath",
                                      "exported", "duplicates", "payStatus", "payStatusLabel", "paidDate",
                                      "paidAmount", "lastSent", "bank", "stamp"}));
  // Both must keep their JSON type, since a null in either place would fail here.
  EXPECT_TRUE(j["register"]["duplicates"].is_array());
  EXPECT_TRUE(j["register"]["stamp"].is_object());
  EXPECT_EQ(j["bookId"], 42);

  // An empty document id and a register id of 0 count as unset and are left out, so an empty Ref
  // becomes an empty object.
  ordered_json ref = Ref{"d1", 0};
  EXPECT_EQ(ref.dump(), R"({"docId":"d1"})");
  ref = Ref{"", 7};
  EXPECT_EQ(ref.dump(), R"({"regId":7})");
  EXPECT_EQ(ordered_json(Ref{}).dump(), "{}");
}

TEST(SamePath, CleansStepsAndComparesBytes) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/x/a.xml", "/x/./a.xml", true},     {"/x/a.xml", "/x/sub/../a.xml", true},
      {"/x/a.xml", "/x//a.xml", true},      {"/x/a.xml", "/x/A.xml", false},
      {"/x/a\\b.xml", "/x/a/b.xml", false}, {"/x/a\\..\\a.xml", "/x/a.xml", false},
  };
  for (const Case& c : cases) EXPECT_EQ(samePath(c.a, c.b), c.same) << c.a << " " << c.b;
}

}  // namespace
}  // namespace blv::app::testing
