// Opening, schema and closing of the register database.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fmt/format.h>

#include "base/atomic_file.h"
#include "datadir/datadir.h"
#include "i18n/i18n.h"
#include "register/internal.h"

namespace blv::register_ {

namespace fs = std::filesystem;

namespace {

// Schema of version 1, run at each opening. IF NOT EXISTS makes it a no-op on a file that has
// these objects. Columns of later versions stay out of it: a new file also goes through kSteps,
// and an ALTER TABLE ... ADD COLUMN for a column already present here would fail.
constexpr const char* kBaseSchema = R"(
CREATE TABLE IF NOT EXISTS belege (
  id INTEGER PRIMARY KEY,
  fingerprint TEXT NOT NULL UNIQUE,
  doc_key TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL DEFAULT '',
  kind_title TEXT NOT NULL DEFAULT '',
  standard TEXT NOT NULL DEFAULT '',
  number TEXT NOT NULL DEFAULT '',
  issue_date TEXT NOT NULL DEFAULT '',
  due_date TEXT NOT NULL DEFAULT '',
  seller TEXT NOT NULL DEFAULT '',
  seller_vat TEXT NOT NULL DEFAULT '',
  buyer TEXT NOT NULL DEFAULT '',
  currency TEXT NOT NULL DEFAULT '',
  payable TEXT NOT NULL DEFAULT '',
  payable_cents INTEGER NOT NULL DEFAULT 0,
  errors INTEGER NOT NULL DEFAULT 0,
  warnings INTEGER NOT NULL DEFAULT 0,
  path TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL DEFAULT '',
  first_seen TEXT NOT NULL,
  last_opened TEXT NOT NULL,
  open_count INTEGER NOT NULL DEFAULT 1,
  status TEXT NOT NULL DEFAULT 'neu',
  note TEXT NOT NULL DEFAULT '',
  pdf_path TEXT NOT NULL DEFAULT '',
  exported_at TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS belege_doc_key ON belege(doc_key);
CREATE INDEX IF NOT EXISTS belege_last_opened ON belege(last_opened);
CREATE INDEX IF NOT EXISTS belege_issue_date ON belege(issue_date);
)";

// One schema upgrade: the script takes a file of an earlier version to `version`, which is stored
// in user_version together with it.
struct Step {
  int version;
  const char* script;
};

// Entries must stand in ascending order of version, since migrate runs them from front to back.
// Within step 5 the order of the updates matters: the first still needs status 'bezahlt', which
// the second replaces. An invoice with status 'bezahlt' and pay_status 'offen' becomes pay_status
// 'bezahlt', then status 'freigegeben'; with pay_status 'strittig' only its status changes.
constexpr Step kSteps[] = {
    {2, R"(
ALTER TABLE belege ADD COLUMN pay_status TEXT NOT NULL DEFAULT '';
ALTER TABLE belege ADD COLUMN paid_date TEXT NOT NULL DEFAULT '';
ALTER TABLE belege ADD COLUMN paid_amount TEXT NOT NULL DEFAULT '';
CREATE TABLE IF NOT EXISTS aktionen (
  id INTEGER PRIMARY KEY,
  beleg_id INTEGER NOT NULL REFERENCES belege(id) ON DELETE CASCADE,
  ts TEXT NOT NULL,
  kind TEXT NOT NULL,
  target TEXT NOT NULL DEFAULT '',
  detail TEXT NOT NULL DEFAULT '',
  ok INTEGER NOT NULL DEFAULT 1,
  error TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS aktionen_beleg ON aktionen(beleg_id, ts);
)"},
    {3, R"(
ALTER TABLE belege ADD COLUMN iban TEXT NOT NULL DEFAULT '';
ALTER TABLE belege ADD COLUMN partner_key TEXT NOT NULL DEFAULT '';
ALTER TABLE belege ADD COLUMN bank_status TEXT NOT NULL DEFAULT '';
ALTER TABLE belege ADD COLUMN stamp TEXT NOT NULL DEFAULT '';
CREATE TABLE IF NOT EXISTS bank_ok (
  partner_key TEXT NOT NULL,
  iban TEXT NOT NULL,
  confirmed TEXT NOT NULL,
  PRIMARY KEY (partner_key, iban)
);
CREATE INDEX IF NOT EXISTS belege_partner ON belege(partner_key, iban);
)"},
    {4, R"(
CREATE TABLE IF NOT EXISTS zuordnungen (
  fingerprint TEXT NOT NULL,
  att_key TEXT NOT NULL,
  line_id TEXT NOT NULL,
  PRIMARY KEY (fingerprint, att_key, line_id)
);
)"},
    {5, R"(
UPDATE belege SET pay_status = 'bezahlt'
  WHERE status = 'bezahlt' AND kind IN ('invoice', 'creditnote') AND pay_status IN ('', 'offen');
UPDATE belege SET status = 'freigegeben' WHERE status = 'bezahlt';
UPDATE belege SET pay_status = 'entfaellt'
  WHERE status = 'abgelehnt' AND kind IN ('invoice', 'creditnote') AND pay_status IN ('', 'offen', 'strittig');
)"},
    {6, R"(
CREATE TABLE IF NOT EXISTS ausgang (
  id INTEGER PRIMARY KEY,
  number TEXT NOT NULL,
  type_code TEXT NOT NULL DEFAULT '380',
  syntax TEXT NOT NULL DEFAULT 'cii',
  issue_date TEXT NOT NULL DEFAULT '',
  due_date TEXT NOT NULL DEFAULT '',
  buyer TEXT NOT NULL DEFAULT '',
  currency TEXT NOT NULL DEFAULT '',
  payable TEXT NOT NULL DEFAULT '',
  payable_cents INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'entwurf',
  created TEXT NOT NULL,
  updated TEXT NOT NULL,
  finalized TEXT NOT NULL DEFAULT '',
  form TEXT NOT NULL,
  xml BLOB NOT NULL,
  cii BLOB,
  xml_path TEXT NOT NULL DEFAULT '',
  pdf_path TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS ausgang_number ON ausgang(number);
CREATE INDEX IF NOT EXISTS ausgang_issue_date ON ausgang(issue_date);
CREATE TABLE IF NOT EXISTS ausgang_anhaenge (
  ausgang_id INTEGER NOT NULL REFERENCES ausgang(id) ON DELETE CASCADE,
  pos INTEGER NOT NULL,
  name TEXT NOT NULL,
  mime TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  data BLOB NOT NULL,
  PRIMARY KEY (ausgang_id, pos)
);
)"},
};

// Indexes for the orders and filters of the register list. The expressions match those of the
// search's ORDER BY and WHERE texts, so the planner can walk an index instead of sorting.
constexpr const char* kListIndexes = R"(
CREATE INDEX IF NOT EXISTS belege_amount ON belege(payable_cents);
CREATE INDEX IF NOT EXISTS belege_seller ON belege(seller COLLATE NOCASE, issue_date DESC);
CREATE INDEX IF NOT EXISTS belege_due ON belege(due_date = '', due_date);
CREATE INDEX IF NOT EXISTS belege_bank ON belege(bank_status);
)";

// A trigram index over the six searched columns. It only narrows the rows a word can match: the
// search still applies its LIKE conditions, so the result is the same with or without it.
constexpr const char* kWordIndexSchema = R"(
CREATE VIRTUAL TABLE belege_suche USING fts5(number, seller, buyer, file_name, note, seller_vat,
  content='belege', content_rowid='id', tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS belege_suche_ai AFTER INSERT ON belege BEGIN
  INSERT INTO belege_suche(rowid, number, seller, buyer, file_name, note, seller_vat)
    VALUES (new.id, new.number, new.seller, new.buyer, new.file_name, new.note, new.seller_vat);
END;
CREATE TRIGGER IF NOT EXISTS belege_suche_ad AFTER DELETE ON belege BEGIN
  INSERT INTO belege_suche(belege_suche, rowid, number, seller, buyer, file_name, note, seller_vat)
    VALUES ('delete', old.id, old.number, old.seller, old.buyer, old.file_name, old.note, old.seller_vat);
END;
CREATE TRIGGER IF NOT EXISTS belege_suche_au AFTER UPDATE OF number, seller, buyer, file_name, note, seller_vat
  ON belege BEGIN
  INSERT INTO belege_suche(belege_suche, rowid, number, seller, buyer, file_name, note, seller_vat)
    VALUES ('delete', old.id, old.number, old.seller, old.buyer, old.file_name, old.note, old.seller_vat);
  INSERT INTO belege_suche(rowid, number, seller, buyer, file_name, note, seller_vat)
    VALUES (new.id, new.number, new.seller, new.buyer, new.file_name, new.note, new.seller_vat);
END;
INSERT INTO belege_suche(belege_suche) VALUES ('rebuild');
)";

// A new step and a raised kSchemaVersion have to come together, or the build stops here. Only the
// last entry is compared, so the order of the others is up to whoever adds one.
static_assert(std::size(kSteps) > 0 && kSteps[std::size(kSteps) - 1].version == internal::kSchemaVersion);

// Creates the database file owner-only when it does not exist yet; SQLite gives its side files
// the database file's mode.
Result<void> createPrivate(const fs::path& file) {
  // O_EXCL makes the check for an existing file and its creation one step, and the mode is given
  // at creation, so a new file is at no moment readable by others. The umask can only take bits
  // away from 0600.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Only the empty file is wanted; SQLite treats a file of zero length as a new database.
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  // An existing file is accepted with the mode it has; nothing tightens it to 0600.
  if (errno == EEXIST) return {};
  return Fail(SysError("open", file.string(), errno));
}

}  // namespace

namespace internal {

// Brings the file from its stored version up to the last step, one transaction per step. A failure
// leaves the steps before it committed, so the next opening resumes at the one that failed. A file
// newer than the last step matches none and passes unchanged.
Result<void> migrate(sql::Lease& l) {
  int64_t version = 0;
  {
    // The inner block ends the statement, and with it its open row, before the first transaction
    // begins.
    auto st = l.Prepare("PRAGMA user_version");
    if (!st) return Fail(st.error());
    if (auto r = st->Row(); !r) return Fail(r.error());
    version = st->Int(0);
  }
  // A new file reports 0, but Open has already run the base schema, which is version 1. Both 0 and
  // 1 therefore start with step 2.
  if (version == 0) version = 1;
  for (const Step& s : kSteps) {
    // Compared with the version read at the start: a file at 3 skips steps 2 and 3 and runs 4, 5
    // and 6.
    if (s.version <= version) continue;
    // Declared inside the loop body, so each early return below rolls back this step alone.
    auto tx = l.Begin();
    if (!tx) return Fail(tx.error());
    if (auto r = l.Exec(s.script); !r) {
      return Fail(i18n::Errorf("Aktualisierung auf Version %d: %w", {s.version, r.error()}));
    }
    if (auto r = l.Exec(fmt::format("PRAGMA user_version = {}", s.version)); !r) return Fail(r.error());
    if (auto r = tx->Commit(); !r) return Fail(r.error());
  }
  return {};
}

// Adds the list indexes and the word index, and returns whether the word index is there to search
// with. It has to run after migrate: belege_bank covers bank_status, a column that step 3 adds.
Result<bool> addSearchIndexes(sql::Lease& l) {
  int64_t version = 0;
  bool hasWordIndex = false;
  {
    auto st = l.Prepare("PRAGMA user_version");
    if (!st) return Fail(st.error());
    if (auto r = st->Row(); !r) return Fail(r.error());
    version = st->Int(0);
  }
  {
    auto st = l.Prepare("SELECT count(*) FROM sqlite_master WHERE name = ?1");
    if (!st) return Fail(st.error());
    // count(*) yields one row even when nothing matches, so an error from Row is a real failure
    // and not a missing index.
    if (auto r = st->Bind(std::string(kWordIndex)).Row(); !r) return Fail(r.error());
    hasWordIndex = st->Int(0) > 0;
  }
  // After migrate this can only be a file of a newer version. Its schema is left alone, but a word
  // index it already has is still reported as usable.
  if (version != kSchemaVersion) return hasWordIndex;
  if (auto r = l.Exec(kListIndexes); !r) return Fail(r.error());
  // The table is committed together with its triggers and the first fill, so its presence means
  // the whole set was built. Running the script again would fail, as its CREATE VIRTUAL TABLE has
  // no IF NOT EXISTS.
  if (hasWordIndex) return true;
  // Built once, in one transaction with its triggers. A SQLite without FTS5 keeps the file as it
  // is and the search without the index.
  auto tx = l.Begin();
  if (!tx) return Fail(tx.error());
  // Any failure of the script counts as "no word index" rather than an error. Leaving here
  // destroys tx, which rolls back whatever part of the script had run.
  if (auto r = l.Exec(kWordIndexSchema); !r) return false;
  if (auto r = tx->Commit(); !r) return Fail(r.error());
  return true;
}

}  // namespace internal

// Now is a replaceable function, so the time that stamp() formats can be set from outside.
Store::Store(std::unique_ptr<sql::Conn> c)
    : Now([] { return std::chrono::system_clock::now(); }), conn_(std::move(c)) {}

Store::~Store() = default;

// Gives callers the connection itself, for leases and SQL beyond the methods of Store. The
// reference is valid only as long as the store.
sql::Conn& ConnOf(Store& s) { return *s.conn_; }

// Returns the same error object as the SQL layer, so a check with Is works on errors from either
// level.
const Error& ErrCanceled() { return sql::ErrCanceled(); }

std::string DefaultPath() { return (fs::path(datadir::Dir()) / "rechnungsbuch.db").string(); }

Result<std::unique_ptr<Store>> Open(const std::string& path) {
  bool memory = path == ":memory:";
  std::string filename = path;
  if (!memory) {
    // A plain absolute file name: "#", "?", "%" and "\" stay literal and no "file:" URI is read.
    std::error_code ec;
    // The result starts with "/", so a relative name such as "file:r.db" no longer begins with
    // "file:" when SQLite sees it.
    fs::path abs = fs::absolute(path, ec);
    if (ec) return Fail(Error(path + ": " + ec.message(), ec));
    if (auto r = MakeDirs(abs.parent_path().string(), 0700); !r) return Fail(r.error());
    // Has to come before the connection is opened, because SQLite would otherwise create the file
    // with its own default mode.
    if (auto r = createPrivate(abs); !r) return Fail(r.error());
    filename = abs.string();
  }
  auto conn = sql::Conn::Open(filename);
  if (!conn) return Fail(conn.error());
  bool wordIndex = false;
  {
    // The lease lives in this block only, so it is released before the connection moves into the
    // store, and on an error before the connection is destroyed. It carries no stop token, so
    // opening cannot be cancelled.
    auto l = (*conn)->Acquire();
    if (!l) return Fail(l.error());
    // A 64 MiB page cache keeps a register of 100,000 rows in memory; pages are taken as used.
    std::string pragmas = memory ? "PRAGMA foreign_keys = ON; PRAGMA cache_size = -65536"
                                 : "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; "
                                   "PRAGMA cache_size = -65536";
    // These run outside a transaction on purpose: SQLite ignores foreign_keys inside one and
    // cannot switch to WAL there. busy_timeout comes first, so the statements after it already
    // wait up to 5000 ms for a lock held by another process.
    if (auto r = l->Exec(pragmas); !r) return Fail(r.error());
    if (auto r = l->Exec(kBaseSchema); !r) {
      return Fail(i18n::Errorf("Rechnungsbuch kann nicht angelegt werden: %w", {r.error()}));
    }
    if (auto r = internal::migrate(*l); !r) {
      return Fail(i18n::Errorf("Rechnungsbuch kann nicht aktualisiert werden: %w", {r.error()}));
    }
    auto indexed = internal::addSearchIndexes(*l);
    if (!indexed) return Fail(i18n::Errorf("Rechnungsbuch kann nicht aktualisiert werden: %w", {indexed.error()}));
    wordIndex = *indexed;
  }
  auto store = std::unique_ptr<Store>(new Store(std::move(*conn)));
  // Tells the store whether the word index exists, as found or built above.
  store->wordIndex_ = wordIndex;
  return store;
}

// Waits for a running lease; operations after it fail with the closed error.
Result<void> Store::Close() { return conn_->Close(); }

std::string Store::stamp() const { return internal::formatStamp(Now()); }

}  // namespace blv::register_
