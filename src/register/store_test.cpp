/*
 * Checks opening, upgrading and locking of the register against real SQLite files. Most tests of
 * opening prepare a file in a temporary folder, by a plain SQLite connection or an earlier Open,
 * call Open, and then look at the result from outside through the sqlite3 tool, so the register's
 * own code does not vouch for itself. The tests on RegisterTest work on a store that is already
 * open and cover cascading deletes, the lease between threads and stop tokens. Where the file is
 * changed from outside, the store is let go first.
 */
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "register/test_support.h"

// Passed to the child process, so that the tool runs with the environment of the test.
extern char** environ;

namespace blv::register_::testing {
namespace {

// Output of the sqlite3 command-line tool run on a database file with one SQL text.
std::string Cli(const fs::path& db, const std::string& sql) {
  // Returns what the tool writes to standard output, final newline included, so expected values
  // end in "\n". Failing to start gives a marker text, which then shows up in the failed
  // comparison. Errors of the SQL go to standard error and are not part of the result.
  int fds[2];
  if (::pipe(fds) != 0) return "<pipe>";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // In the child, standard output becomes the write end of the pipe, and the read end, which only
  // the parent uses, is closed.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::string file = db.string();
  std::vector<char*> argv = {const_cast<char*>("sqlite3"), const_cast<char*>("-batch"), file.data(),
                             const_cast<char*>(sql.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself instead of setting errno; the check waits until
  // the pipe has been closed.
  int rc = posix_spawnp(&pid, "sqlite3", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  // The parent's own write end is closed by now. While it stayed open, the loop below would never
  // see the end of the data and would hang.
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // Without a child there is nothing to wait for; otherwise waitpid below collects it, so no
  // zombie process remains.
  if (rc != 0) return "<no sqlite3 tool>";
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a script on a database file with the plain C API, outside the register.
void RawExec(const fs::path& db, const std::string& sql) {
  // A failed ASSERT leaves only this function; the calling test is marked as failed but runs on.
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
  // Copied before sqlite3_free releases the buffer; the result is asserted last, after the handle
  // has been closed.
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(h);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// Permission bits including setuid, setgid and sticky, without the file type. A missing file gives
// 0, which no expected mode here equals.
unsigned Mode(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Builds a version 3 database from the SQL script in the test data.
void MakeVersion3(const fs::path& db) {
  RawExec(db, ReadFile(fs::path(BLV_TESTDATA_DIR) / "register" / "version3.sql"));
}

TEST(Open, CreatesFolderAndCompleteSchema) {
  TempDir dir;
  fs::path db = dir.path() / "neu" / "tief" / "rechnungsbuch.db";
  auto s = Open(db.string());
  ASSERT_TRUE(s) << s.error().Message();

  EXPECT_EQ(Cli(db, "PRAGMA user_version"), "6\n");
  // The belege_suche_ tables are the ones FTS5 keeps for its index. There is no
  // belege_suche_content, because the index reads its texts from belege.
  EXPECT_EQ(Cli(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            "aktionen\nausgang\nausgang_anhaenge\nbank_ok\nbelege\nbelege_suche\nbelege_suche_config\n"
            "belege_suche_data\nbelege_suche_docsize\nbelege_suche_idx\nzuordnungen\n");
  // The condition on sql leaves out the indexes SQLite makes by itself for UNIQUE and PRIMARY KEY,
  // which have no CREATE text.
  EXPECT_EQ(Cli(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
            "aktionen_beleg\nausgang_issue_date\nausgang_number\nbelege_amount\nbelege_bank\nbelege_doc_key\n"
            "belege_due\nbelege_issue_date\nbelege_last_opened\nbelege_partner\nbelege_seller\n");
  EXPECT_EQ(Cli(db, "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
            "belege_suche_ad\nbelege_suche_ai\nbelege_suche_au\n");
  // WAL mode is stored in the file, so a separate process sees it too.
  EXPECT_EQ(Cli(db, "PRAGMA journal_mode"), "wal\n");

  // Private data: folders 0700, the database and its side files 0600.
  EXPECT_EQ(Mode(dir.path() / "neu"), 0700u);
  EXPECT_EQ(Mode(dir.path() / "neu" / "tief"), 0700u);
  EXPECT_EQ(Mode(db), 0600u);
  // The store has to be open still at this point: the side files go away when the last connection
  // closes.
  EXPECT_EQ(Mode(db.string() + "-wal"), 0600u);
  EXPECT_EQ(Mode(db.string() + "-shm"), 0600u);
  EXPECT_TRUE((*s)->Close());
}

TEST(Open, Version3RunsTheLaterStepsAndMovesFormerPaidStatus) {
  TempDir dir;
  fs::path db = dir.path() / "alt.db";
  MakeVersion3(db);
  // Steps 2 and 3 would fail on their ALTER statements if they ran again.
  auto s = Open(db.string());
  ASSERT_TRUE(s) << s.error().Message();
  ASSERT_TRUE((*s)->Close());

  EXPECT_EQ(Cli(db, "PRAGMA user_version"), "6\n");
  EXPECT_EQ(Cli(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('zuordnungen', 'ausgang', 'ausgang_anhaenge')"),
            "3\n");
  // Shows each branch of step 5. Paid rows all become 'freigegeben', but pay_status turns to
  // 'bezahlt' only for invoices and credit notes where it was empty or 'offen', so the disputed
  // one and the quotation keep theirs. Rejected rows become 'entfaellt' from 'strittig' as well,
  // but not from 'bezahlt', and not for the despatch advice.
  EXPECT_EQ(Cli(db, "SELECT fingerprint || ' ' || status || ' ' || pay_status FROM belege ORDER BY id"),
            "paid-invoice freigegeben bezahlt\n"
            "paid-open-credit freigegeben bezahlt\n"
            "paid-disputed freigegeben strittig\n"
            "paid-quotation freigegeben offen\n"
            "rejected-open abgelehnt entfaellt\n"
            "rejected-empty abgelehnt entfaellt\n"
            "rejected-disputed abgelehnt entfaellt\n"
            "rejected-paid abgelehnt bezahlt\n"
            "rejected-despatch abgelehnt \n"
            "released-open freigegeben offen\n");
}

TEST(Open, CurrentVersionRunsNoStep) {
  TempDir dir;
  fs::path db = dir.path() / "r.db";
  // The store is a temporary and is destroyed at the end of the statement, so the file is free for
  // the next line.
  ASSERT_TRUE(Open(db.string()));
  // A table that a step would create again stays away: no step runs.
  RawExec(db, "DROP TABLE zuordnungen");
  ASSERT_TRUE(Open(db.string()));
  EXPECT_EQ(Cli(db, "SELECT count(*) FROM sqlite_master WHERE name = 'zuordnungen'"), "0\n");
}

TEST(Open, NewerVersionOpensUnchanged) {
  TempDir dir;
  fs::path db = dir.path() / "r.db";
  ASSERT_TRUE(Open(db.string()));
  RawExec(db, "PRAGMA user_version = 9");
  // The text of the whole schema is taken before and compared after, so any object that Open
  // added, dropped or altered would show.
  std::string before = Cli(db, "SELECT sql FROM sqlite_master ORDER BY name");
  auto s = Open(db.string());
  ASSERT_TRUE(s) << s.error().Message();
  ASSERT_TRUE((*s)->Close());
  EXPECT_EQ(Cli(db, "PRAGMA user_version"), "9\n");
  EXPECT_EQ(Cli(db, "SELECT sql FROM sqlite_master ORDER BY name"), before);
}

TEST(Open, FailedStepKeepsTheLastCommittedVersion) {
  TempDir dir;
  fs::path db = dir.path() / "alt.db";
  MakeVersion3(db);
  // Tables and indexes share one set of names in SQLite, and IF NOT EXISTS only forgives an
  // existing table, not an index of that name.
  RawExec(db, "CREATE INDEX zuordnungen ON belege(number)");  // step 4 cannot create its table

  auto s = Open(db.string());
  ASSERT_FALSE(s);
  // Each level puts its text in front: Open, then migrate with the number of the step, then
  // SQLite's own message.
  EXPECT_EQ(s.error().Message(),
            "Rechnungsbuch kann nicht aktualisiert werden: Aktualisierung auf Version 4: "
            "there is already an index named zuordnungen");
  ASSERT_NE(s.error().Cause(), nullptr);
  // The SQLite code is still reachable through both wrapping errors.
  EXPECT_EQ(s.error().Code(), std::error_code(SQLITE_ERROR, sql::Category()));
  EXPECT_EQ(Cli(db, "PRAGMA user_version"), "3\n");
  EXPECT_EQ(Cli(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'zuordnungen'"), "0\n");
  // Step 5 would have changed this status, so the run really ended at step 4.
  EXPECT_EQ(Cli(db, "SELECT status FROM belege WHERE fingerprint = 'paid-invoice'"), "bezahlt\n");

  // The next start begins again at the failed step.
  RawExec(db, "DROP INDEX zuordnungen");
  ASSERT_TRUE(Open(db.string()));
  EXPECT_EQ(Cli(db, "PRAGMA user_version"), "6\n");
}

TEST(Open, FailedBaseSchemaIsReported) {
  TempDir dir;
  fs::path db = dir.path() / "r.db";
  // Takes the name of an index in the base schema, which makes its CREATE INDEX fail before any
  // step runs.
  RawExec(db, "CREATE TABLE belege_doc_key (x)");
  auto s = Open(db.string());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Message().starts_with("Rechnungsbuch kann nicht angelegt werden: ")) << s.error().Message();
}

TEST(Open, EnglishErrorTexts) {
  TempDir dir;
  fs::path db = dir.path() / "r.db";
  RawExec(db, "CREATE TABLE belege_doc_key (x)");
  // Same failure as in the test before, with the interface language switched before Open builds
  // its message.
  UILang en("en");
  auto s = Open(db.string());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Message().starts_with("The invoice register cannot be created: ")) << s.error().Message();
}

TEST(Open, FileThatIsNoDatabaseFailsWithTheDatabaseError) {
  TempDir dir;
  fs::path db = dir.path() / "r.db";
  // The stream is a temporary, so the text is flushed and the file closed at the end of this
  // statement.
  std::ofstream(db) << "this is not a database file, just some text that is long enough to be read";
  auto s = Open(db.string());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Code(), std::error_code(SQLITE_NOTADB, sql::Category()));
}

TEST(Open, FolderThatCannotBeMadeGivesTheFileSystemError) {
  TempDir dir;
  std::ofstream(dir.path() / "datei") << "x";
  // A regular file stands where a folder is needed, so making the folders fails before SQLite is
  // involved.
  auto s = Open((dir.path() / "datei" / "r.db").string());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Code(), std::make_error_code(std::errc::not_a_directory));
}

class OddNames : public ::testing::TestWithParam<const char*> {};

// Writes a row under each name and then expects exactly one file of that name in the folder. A
// name cut at "?" or read as a URI would leave a different file, and "mode=ro" taken as an option
// would make the write fail.
TEST_P(OddNames, OpenTheFileOfExactlyThatName) {
  TempDir dir;
  fs::path old = fs::current_path();
  fs::current_path(dir.path());  // relative names, "file:" among them, resolve here
  std::string name = GetParam();
  {
    auto s = Open(name);
    ASSERT_TRUE(s) << s.error().Message();
    auto r = (*s)->Record({}, Fp("ab"));
    EXPECT_TRUE(r);
  }
  // Restored only after the store is gone; the paths below are built from the temporary folder and
  // do not depend on it.
  fs::current_path(old);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir.path())) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{name});  // side files are gone after closing
  EXPECT_EQ(Cli(dir.path() / name, "SELECT fingerprint FROM belege"), "ab\n");
}

// In a URI, "%41" would turn into "A", and "?" and "#" would end the file name.
INSTANTIATE_TEST_SUITE_P(Register, OddNames,
                         ::testing::Values("a#b.db", "frage?x=1.db", "pro%41zent%.db", "back\\slash.db",
                                           "file:r.db", "file:r.db?mode=ro", "leer zeichen.db"));

TEST(Open, DefaultPathIsInTheDataFolder) {
  TempDir dir;
  ::setenv("BLV_DATA", (dir.path() / "daten").c_str(), 1);
  EXPECT_EQ(DefaultPath(), (dir.path() / "daten" / "rechnungsbuch.db").string());
}

TEST(Open, MemoryRegisterWorksUntilClosed) {
  auto s = Open(":memory:");
  ASSERT_TRUE(s) << s.error().Message();
  Store& st = **s;
  auto r = st.Record({}, Fp("ab"));
  // The only row has the ID in r, so ID + 1 surely does not exist.
  ASSERT_TRUE(r);
  // Foreign keys are on: an action for a missing row is refused.
  auto bad = st.LogAction({}, r->Row.ID + 1, Act("pdf"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Code(), std::error_code(SQLITE_CONSTRAINT_FOREIGNKEY, sql::Category()));
  EXPECT_TRUE(st.LogAction({}, r->Row.ID, Act("pdf")));
  EXPECT_TRUE(st.Close());
  // A call after Close has to return the closed error instead of touching the closed connection.
  auto after = st.Get({}, r->Row.ID);
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().Is(sql::ErrClosed()));
}

// Only aktionen refers to belege by a foreign key with ON DELETE CASCADE. bank_ok is keyed by
// partner and IBAN, zuordnungen by fingerprint, so their rows outlive the document.
TEST_F(RegisterTest, DeletingARowRemovesItsActionsOnly) {
  auto r = Rec(Invoice("f1", "R-1"));
  ASSERT_TRUE(store->LogAction({}, r.Row.ID, Act("pdf", "/tmp/a.pdf")));
  ASSERT_TRUE(store->LogAction({}, r.Row.ID, Act("druck")));
  Exec("INSERT INTO bank_ok VALUES ('DE123456789', 'DE89370400440532013000', '2026-11-08T09:15:00Z');"
       "INSERT INTO zuordnungen VALUES ('f1', 'A1', '1');");
  Exec("DELETE FROM belege WHERE id = " + std::to_string(r.Row.ID));
  EXPECT_EQ(Query("SELECT count(*) FROM aktionen"), "0");
  EXPECT_EQ(Query("SELECT count(*) FROM bank_ok"), "1");
  EXPECT_EQ(Query("SELECT count(*) FROM zuordnungen"), "1");
}

TEST_F(RegisterTest, LeaseKeepsOtherThreadsOutOfATransaction) {
  auto r = Rec(Invoice("f1", "R-1"));
  std::atomic<bool> started{false}, logged{false};
  // Declared outside the block so that it can be joined after the lease is released. Joining
  // inside would block forever, since the thread waits for that lease.
  std::thread other;
  {
    auto l = ConnOf(*store).Acquire();
    ASSERT_TRUE(l);
    // Declared after the lease and so destroyed before it: the rollback still happens under
    // exclusive use.
    auto tx = l->Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(l->Exec("INSERT INTO aktionen (beleg_id, ts, kind) VALUES (" + std::to_string(r.Row.ID) +
                        ", '2026-11-08T09:15:00Z', 'verworfen')"));
    other = std::thread([&] {
      started = true;
      EXPECT_TRUE(store->LogAction({}, r.Row.ID, Act("pdf")));
      logged = true;
    });
    while (!started) std::this_thread::yield();
    // Gives the other thread time to reach the lease; a LogAction that did not wait would very
    // likely have finished by then.
    std::this_thread::sleep_for(50ms);
    // The other thread's statement waits for the lease instead of running in this transaction.
    EXPECT_FALSE(logged);
  }  // rolled back, then released
  other.join();
  // Had the second insert run on the connection during the open transaction, the rollback would
  // have removed it too and the result would be empty.
  EXPECT_EQ(Query("SELECT group_concat(kind) FROM aktionen"), "pdf");
}

TEST_F(RegisterTest, StopTokenEndsAWaitForTheLease) {
  // Held by this same thread to the end of the test, so the Get below can never obtain it; only
  // the stop request ends the wait.
  auto l = ConnOf(*store).Acquire();
  ASSERT_TRUE(l);
  std::stop_source src;
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    src.request_stop();
  });
  auto r = store->Get(src.get_token(), 1);
  // Joined before the asserts, because a failing ASSERT returns and destroying a joinable thread
  // ends the program.
  t.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCanceled()));
}

TEST_F(RegisterTest, StopTokenInterruptsALongStatement) {
  std::stop_source src;
  // The token goes to Acquire and applies to all statements of this lease; Prepare and Step take
  // none.
  auto l = ConnOf(*store).Acquire(src.get_token());
  ASSERT_TRUE(l);
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    src.request_stop();
  });
  // Counts to a billion, far longer than 20 ms. max(i) has no row until the count is complete, so
  // the stop request arrives inside the single Step.
  auto st = l->Prepare(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000000) SELECT max(i) FROM n");
  ASSERT_TRUE(st);
  auto r = st->Step();
  t.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCanceled()));
  // Once stopped, no further statement starts on this lease.
  auto next = l->Prepare("SELECT 1");
  ASSERT_FALSE(next);
  EXPECT_TRUE(next.error().Is(ErrCanceled()));
}

// The connection is free here, so nothing has to wait: a token already stopped must be noticed
// anyway, before a row is written.
TEST_F(RegisterTest, StoppedBeforeTheStartChangesNothing) {
  std::stop_source src;
  src.request_stop();
  auto r = store->Record(src.get_token(), Invoice("f1", "R-1"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCanceled()));
  EXPECT_EQ(Query("SELECT count(*) FROM belege"), "0");
}

}  // namespace
}  // namespace blv::register_::testing
