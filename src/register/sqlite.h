// Thin RAII layer over the SQLite C API for the register: one connection guarded by one lease,
// prepared statements that reset themselves, transactions that roll back unless committed, a
// distinct no-rows error and cancellation through a std::stop_token.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace blv::register_::sql {

// Category of SQLite (extended) result codes carried in Error::Code().
const std::error_category& Category();

// The error of an operation stopped through its stop token.
const Error& ErrCanceled();

// The error of an operation on a closed connection.
const Error& ErrClosed();

class Conn;
class Lease;

// Bytes bound as a BLOB (an empty one too, never NULL).
struct Blob {
  std::string_view Data;
};

// A prepared statement of a lease. Destroying it resets it (cached) or finalises it, so its
// rows are closed on every way out.
class Stmt {
 public:
  Stmt(Stmt&& o) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  // Binds the values to the parameters 1, 2, ... in order; integers, bools and texts.
  template <typename... A>
  Stmt& Bind(const A&... a) {
    int i = 0;
    (BindAt(++i, a), ...);
    return *this;
  }
  void BindAt(int i, int64_t v);
  void BindAt(int i, int v) { BindAt(i, int64_t{v}); }
  void BindAt(int i, bool v) { BindAt(i, int64_t{v ? 1 : 0}); }
  void BindAt(int i, std::string_view v);
  void BindAt(int i, const std::string& v) { BindAt(i, std::string_view(v)); }
  void BindAt(int i, const char* v) { BindAt(i, std::string_view(v)); }
  void BindAt(int i, Blob v);
  void BindAt(int i, std::nullptr_t);  // NULL

  // Steps once: true with a row, false when done.
  Result<bool> Step();
  // Steps to the end, ignoring rows.
  Result<void> Run();
  // Steps to the first row; the shared not-found error when there is none.
  Result<void> Row();
  // Calls f with the statement at each row; a failing step ends the loop with its error.
  template <typename F>
  Result<void> Each(F f) {
    for (;;) {
      auto r = Step();
      if (!r) return Fail(r.error());
      if (!*r) return {};
      f(static_cast<const Stmt&>(*this));
    }
  }

  int64_t Int(int col) const;
  // The text of a column; NULL reads as "".
  std::string Text(int col) const;
  // The bytes of a column read as a BLOB; NULL reads as "".
  std::string Bytes(int col) const;
  bool IsNull(int col) const;

 private:
  friend class Lease;
  Stmt(Conn* c, sqlite3_stmt* s, bool* busy) : c_(c), s_(s), busy_(busy) {}
  Conn* c_;
  sqlite3_stmt* s_;
  bool* busy_;  // in-use flag of a cached statement; nullptr for an uncached one
  int bindRC_ = 0;
};

// A transaction on a lease; rolled back when destroyed without Commit.
class Tx {
 public:
  Tx(Tx&& o) noexcept : l_(o.l_) { o.l_ = nullptr; }
  Tx& operator=(Tx&&) = delete;
  ~Tx();
  Result<void> Commit();

 private:
  friend class Lease;
  explicit Tx(Lease* l) : l_(l) {}
  Lease* l_;
};

// Exclusive use of the connection for the statements and transactions of one caller. Released
// when destroyed; a lease never waits for another lease of the same thread, so register
// operations take one lease and pass it down.
class Lease {
 public:
  Lease(Lease&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
  Lease& operator=(Lease&&) = delete;
  ~Lease();

  // A statement; fails when the token asks to stop or the SQL does not compile.
  Result<Stmt> Prepare(std::string_view sql);
  // A statement that is finalised after use instead of cached, for SQL built at run time.
  Result<Stmt> PrepareOnce(std::string_view sql);
  // Runs a script of one or more statements.
  Result<void> Exec(std::string_view script);
  // BEGIN (DEFERRED) or BEGIN IMMEDIATE.
  Result<Tx> Begin(bool immediate = false);

 private:
  friend class Conn;
  friend class Tx;
  explicit Lease(Conn* c) : c_(c) {}
  Conn* c_;
};

// One SQLite connection and the lease that serialises its users.
class Conn {
 public:
  // Opens the file name as given (no URI), creating it when missing. Extended result codes on.
  static Result<std::unique_ptr<Conn>> Open(const std::string& filename);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Waits until the connection is free. Fails with ErrCanceled when stop is requested first and
  // with ErrClosed after Close. During the lease a progress handler interrupts long statements
  // once stop is requested.
  Result<Lease> Acquire(std::stop_token stop = {});
  // Finalises cached statements and closes the connection; waits for a running lease.
  Result<void> Close();

 private:
  friend class Lease;
  friend class Stmt;
  friend class Tx;
  explicit Conn(sqlite3* db) : db_(db) {}
  void Release();
  bool StopRequested() const { return stop_.stop_requested(); }
  // The error of a failed call with result code rc.
  Error Err(int rc) const;
  static int Progress(void* self);

  sqlite3* db_;
  // mu_ guards busy_; cv_ wakes waiters. The lease holder alone touches db_, stop_ and cache_.
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool busy_ = false;
  std::stop_token stop_;
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;
  };
  std::unordered_map<std::string, Cached> cache_;
};

}  // namespace blv::register_::sql
