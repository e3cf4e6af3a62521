/*
 * Wraps one SQLite connection so that one user at a time works with it, and turns result codes
 * into Result errors. Acquire hands out a Lease, the Lease prepares statements or begins a
 * transaction, and its destructor lets the next waiter in. A Stmt and a Tx work on the leased
 * connection, so both must end before the Lease does. The stop token given to Acquire applies
 * until the release and can interrupt a running statement.
 */
#include "register/sqlite.h"

#include <sqlite3.h>

#include "i18n/i18n.h"

namespace blv::register_::sql {

namespace {

class SqliteCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "sqlite"; }
  std::string message(int rc) const override { return sqlite3_errstr(rc); }
};

// Virtual-machine steps between two looks at the stop token.
constexpr int kProgressSteps = 1000;

}  // namespace

const std::error_category& Category() {
  static const SqliteCategory c;
  return c;
}

const Error& ErrCanceled() {
  static const Error e = Error::Sentinel([] { return i18n::UI().S("Vorgang abgebrochen"); });
  return e;
}

const Error& ErrClosed() {
  static const Error e = Error::Sentinel([] { return i18n::UI().S("Rechnungsbuch ist geschlossen"); });
  return e;
}

// ---- Conn ----

Result<std::unique_ptr<Conn>> Conn::Open(const std::string& filename) {
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_URI: the name is a plain file name. The lease serialises all use, so the
  // connection needs no mutex of its own.
  int rc = sqlite3_open_v2(filename.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                               SQLITE_OPEN_EXRESCODE,
                           nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close. SQLite can return a
    // handle even when opening fails, and it has to be closed all the same.
    Error e(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), std::error_code(rc, Category()));
    sqlite3_close_v2(db);
    return Fail(std::move(e));
  }
  std::unique_ptr<Conn> c(new Conn(db));
  // The handler keeps the raw address of the Conn. That address stays valid when the unique_ptr is
  // moved, because the object itself does not move.
  sqlite3_progress_handler(db, kProgressSteps, &Conn::Progress, c.get());
  return c;
}

Conn::~Conn() { (void)Close(); }

// A nonzero result makes SQLite end the running statement with SQLITE_INTERRUPT, which Err turns
// into ErrCanceled.
int Conn::Progress(void* self) { return static_cast<Conn*>(self)->StopRequested() ? 1 : 0; }

Result<Lease> Conn::Acquire(std::stop_token stop) {
  std::unique_lock lk(mu_);
  // Returns false only if a stop was requested while the connection was still busy. If it is free,
  // a stopped token still gets the lease, and Prepare, Exec or Begin then report the cancellation.
  if (!cv_.wait(lk, stop, [this] { return !busy_; })) return Fail(ErrCanceled());
  if (db_ == nullptr) return Fail(ErrClosed());
  busy_ = true;
  stop_ = std::move(stop);
  return Lease(this);
}

void Conn::Release() {
  {
    std::lock_guard lk(mu_);
    stop_ = {};
    busy_ = false;
  }
  cv_.notify_one();
}

Result<void> Conn::Close() {
  std::unique_lock lk(mu_);
  // Waits without a stop token, so a thread that calls this while holding the lease would wait for
  // itself forever.
  cv_.wait(lk, [this] { return !busy_; });
  if (db_ == nullptr) return {};
  // sqlite3_close refuses with SQLITE_BUSY while statements exist, so the cached ones go first.
  for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
  cache_.clear();
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    Error e = Err(rc);
    // Leave the handle to SQLite: it closes once its last statement is gone.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return Fail(std::move(e));
  }
  db_ = nullptr;
  return {};
}

Error Conn::Err(int rc) const {
  // The low byte is the primary code; extended codes are switched on at opening. An interrupt
  // without a stop request stays an ordinary error.
  if ((rc & 0xff) == SQLITE_INTERRUPT && StopRequested()) return ErrCanceled();
  // The handle's message describes its latest failure, so it is used only if that failure has the
  // same code; otherwise the general text for rc is taken.
  std::string msg = db_ != nullptr && sqlite3_extended_errcode(db_) == rc ? sqlite3_errmsg(db_)
                                                                          : sqlite3_errstr(rc);
  return Error(std::move(msg), std::error_code(rc, Category()));
}

// ---- Lease ----

Lease::~Lease() {
  if (c_ != nullptr) c_->Release();
}

Result<Stmt> Lease::Prepare(std::string_view sql) {
  if (c_->StopRequested()) return Fail(ErrCanceled());
  std::string key(sql);
  auto it = c_->cache_.find(key);
  // If the cached statement is still in use, for example in a nested query with the same SQL, a
  // second one is prepared that belongs to its Stmt alone.
  if (it != c_->cache_.end() && !it->second.busy) {
    it->second.busy = true;
    return Stmt(c_, it->second.stmt, &it->second.busy);
  }
  sqlite3_stmt* s = nullptr;
  bool cache = it == c_->cache_.end();
  int rc = sqlite3_prepare_v3(c_->db_, sql.data(), static_cast<int>(sql.size()),
                              cache ? SQLITE_PREPARE_PERSISTENT : 0, &s, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return Fail(c_->Err(rc));
  }
  if (!cache) return Stmt(c_, s, nullptr);
  Conn::Cached& slot = c_->cache_[std::move(key)];
  slot.stmt = s;
  slot.busy = true;
  // The Stmt keeps a pointer to this flag, so cache_ must not move its entries when it grows.
  return Stmt(c_, s, &slot.busy);
}

Result<Stmt> Lease::PrepareOnce(std::string_view sql) {
  if (c_->StopRequested()) return Fail(ErrCanceled());
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(c_->db_, sql.data(), static_cast<int>(sql.size()), 0, &s, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return Fail(c_->Err(rc));
  }
  return Stmt(c_, s, nullptr);
}

Result<void> Lease::Exec(std::string_view script) {
  if (c_->StopRequested()) return Fail(ErrCanceled());
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  std::string s(script);
  int rc = sqlite3_exec(c_->db_, s.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Fail(c_->Err(rc));
  return {};
}

Result<Tx> Lease::Begin(bool immediate) {
  auto r = Exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!r) return Fail(r.error());
  return Tx(this);
}

// ---- Tx ----

Tx::~Tx() {
  if (l_ == nullptr) return;
  // Nothing to report from a roll-back on the way out: the caller returns its own error.
  if (!sqlite3_get_autocommit(l_->c_->db_)) sqlite3_exec(l_->c_->db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void> Tx::Commit() {
  sqlite3* db = l_->c_->db_;
  int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Fail(l_->c_->Err(rc));  // the destructor rolls back
  // Marks the transaction as finished, so the destructor leaves it alone.
  l_ = nullptr;
  return {};
}

// ---- Stmt ----

Stmt::Stmt(Stmt&& o) noexcept : c_(o.c_), s_(o.s_), busy_(o.busy_), bindRC_(o.bindRC_) {
  // Leaves the source empty, so only the new object finalizes the statement or returns it to the
  // cache.
  o.s_ = nullptr;
}

Stmt::~Stmt() {
  if (s_ == nullptr) return;
  // Without a busy flag the statement is not in the cache and ends here. A cached one is reset and
  // stripped of its values, so that the next user does not inherit them.
  if (busy_ == nullptr) {
    sqlite3_finalize(s_);
    return;
  }
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
  *busy_ = false;
}

void Stmt::BindAt(int i, int64_t v) {
  int rc = sqlite3_bind_int64(s_, i, v);
  // Only the first bind error is kept, and Step reports it before running anything, so callers
  // need not check each bind.
  if (bindRC_ == SQLITE_OK) bindRC_ = rc;
}

void Stmt::BindAt(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go away before the
  // statement runs.
  int rc = sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (bindRC_ == SQLITE_OK) bindRC_ = rc;
}

void Stmt::BindAt(int i, Blob v) {
  // A null data pointer would bind NULL: an empty BLOB is bound as a zero-length one.
  int rc = v.Data.empty() ? sqlite3_bind_zeroblob(s_, i, 0)
                          : sqlite3_bind_blob64(s_, i, v.Data.data(), v.Data.size(), SQLITE_TRANSIENT);
  if (bindRC_ == SQLITE_OK) bindRC_ = rc;
}

void Stmt::BindAt(int i, std::nullptr_t) {
  int rc = sqlite3_bind_null(s_, i);
  if (bindRC_ == SQLITE_OK) bindRC_ = rc;
}

Result<bool> Stmt::Step() {
  if (bindRC_ != SQLITE_OK) return Fail(c_->Err(bindRC_));
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(c_->Err(rc));
}

Result<void> Stmt::Run() {
  return Each([](const Stmt&) {});
}

// Expects a row and fails with ErrNotFound if there is none. Further rows are not looked at.
Result<void> Stmt::Row() {
  auto r = Step();
  if (!r) return Fail(r.error());
  if (!*r) return Fail(i18n::ErrNotFound());
  return {};
}

int64_t Stmt::Int(int col) const { return sqlite3_column_int64(s_, col); }

std::string Stmt::Text(int col) const {
  const unsigned char* p = sqlite3_column_text(s_, col);
  // NULL and empty text both come back as an empty string; IsNull tells them apart.
  if (p == nullptr) return {};
  // The length is asked for after the text, because the first call may convert the value and so
  // change its size.
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s_, col)));
}

std::string Stmt::Bytes(int col) const {
  const void* p = sqlite3_column_blob(s_, col);
  if (p == nullptr) return {};
  return std::string(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s_, col)));
}

bool Stmt::IsNull(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }

}  // namespace blv::register_::sql
