/*
 * Wraps the SQLite C API: Connection owns a database handle and hands out Statement objects, whose
 * typed column readers return errors instead of converting values. prepare_cached keeps a pool per
 * connection: a pooled statement moves from cache_ to lent_ while a Statement holds it, and that
 * Statement's destructor calls give_back, which resets it and returns it to cache_ or finalizes
 * it. A Statement keeps the address of the Connection that made it, so the Connection must stay at
 * that address until every such Statement is gone. The busy timeout is a process-wide value that
 * each connection reads when it opens.
 */
#include "tm/store/sqlite.h"

#include <sqlite3.h>

#include <atomic>
#include <system_error>

namespace tamsel::sqlite {

namespace {
// Milliseconds SQLite waits on a locked database before reporting it busy, 5000 by default; a
// change reaches only connections opened afterwards.
std::atomic<int> busy_timeout{5000};
}  // namespace

int busy_timeout_ms() { return busy_timeout.load(std::memory_order_relaxed); }
void set_busy_timeout_ms(int ms) { busy_timeout.store(ms, std::memory_order_relaxed); }

Statement::Statement(Statement&& other) noexcept
    : conn_(other.conn_), stmt_(other.stmt_), cached_(other.cached_) {
  // A null stmt_ makes the moved-from destructor do nothing, so the handle is released once.
  other.stmt_ = nullptr;
}

Statement::~Statement() {
  if (!stmt_) return;
  if (cached_) {
    conn_->give_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

Status Statement::bind(int index, int64_t value) {
  // SQLite numbers parameters from 1.
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return Error(conn_->last_error());
  return Ok{};
}

// True means a row is ready to read, false means the statement has finished.
Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Error(conn_->last_error());
}

Error Statement::column_error(int col, const char* problem) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return Error("column " + std::to_string(col) + " (" + (name ? name : "?") + ") " + problem);
}

Result<std::optional<int64_t>> Statement::optional_integer(int col) const {
  // Checks the storage class rather than converting, so a REAL or the text "12" is an error; NULL
  // gives an empty optional.
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_NULL:
      return std::optional<int64_t>();
    case SQLITE_INTEGER:
      return std::optional<int64_t>(sqlite3_column_int64(stmt_, col));
    default:
      return column_error(col, "holds a value that is not an integer");
  }
}

Result<int64_t> Statement::integer(int col) const {
  auto v = optional_integer(col);
  if (!v) return std::move(v).error();
  // Splits the two failures: a wrong type keeps optional_integer's message, while a NULL gets its
  // own.
  if (!*v) return column_error(col, "is NULL");
  return **v;
}

Result<std::optional<std::string_view>> Statement::optional_text_view(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_NULL:
      return std::optional<std::string_view>();
    case SQLITE_TEXT: {
      // The view points into SQLite's own buffer and stays valid only until this statement is
      // stepped, reset or finalized; column_bytes is read after column_text so it gives that
      // text's length in bytes.
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
      return std::optional<std::string_view>(std::in_place, p,
                                             static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
    }
    default:
      return column_error(col, "holds a value that is not text");
  }
}

Result<std::optional<std::string>> Statement::optional_text(int col) const {
  auto v = optional_text_view(col);
  if (!v) return std::move(v).error();
  if (!*v) return std::optional<std::string>();
  // Copies the bytes so the result outlives the next step.
  return std::optional<std::string>(std::in_place, **v);
}

Result<std::string_view> Statement::text_view(int col) const {
  auto v = optional_text_view(col);
  if (!v) return std::move(v).error();
  if (!*v) return column_error(col, "is NULL");
  return **v;
}

Result<std::string> Statement::text(int col) const {
  auto v = text_view(col);
  if (!v) return std::move(v).error();
  return std::string(*v);
}

namespace {

// `path` as an SQLite "file:" URI that marks the file immutable. SQLite decodes "%HH" in the
// path and ends it at "?" or "#", so those three are escaped; an absolute path keeps the URI free
// of an authority part.
std::string immutable_uri(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  // If absolute() fails, the path is used as given.
  if (ec) full = path;
  std::string plain = full.lexically_normal().string();
  while (plain.size() > 1 && plain[0] == '/' && plain[1] == '/') plain.erase(0, 1);
  // The loop above collapses leading slashes so that "//host/x" cannot be read as an authority
  // after "file:".
  std::string uri = "file:";
  for (char c : plain) {
    if (c == '%' || c == '?' || c == '#') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += '%';
      // High nibble, then low: '?' (0x3F) becomes "%3F", so "/tmp/a?b.db" gives
      // "file:/tmp/a%3Fb.db?immutable=1".
      uri += kHex[static_cast<unsigned char>(c) >> 4];
      uri += kHex[static_cast<unsigned char>(c) & 15];
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

Result<Connection> Connection::open_read_only(const std::filesystem::path& path, Access access) {
  sqlite3* db = nullptr;
  // NOMUTEX leaves locking to the caller, so one connection must not be used from two threads at
  // once.
  int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
  if (access == Access::kPrivateCopy) flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  std::string name = path.string();
  if (access == Access::kImmutable) {
    flags |= SQLITE_OPEN_URI;
    name = immutable_uri(path);
  }
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even on failure; its message is more specific and the
    // handle must still be closed, while closing a null handle does nothing.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return Error(msg);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busy_timeout_ms());
  if (access == Access::kPrivateCopy &&
      sqlite3_exec(db, "PRAGMA query_only=1", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(db);
    sqlite3_close(db);
    return Error(msg);
  }
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(other.db_),
      cache_(std::move(other.cache_)),
      lent_(std::move(other.lent_)),
      prepared_count_(other.prepared_count_) {
  other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Finalizes this connection's own pooled statements before taking over the other's handle.
    close();
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    lent_ = std::move(other.lent_);
    prepared_count_ = other.prepared_count_;
    other.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (!db_) return;
  // Only pooled statements are finalized here; lent ones are finalized later by give_back, which
  // finds db_ null.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  // Statements must not outlive the connection; sqlite3_close_v2 defers the close if any do.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::string Connection::last_error() const { return sqlite3_errmsg(db_); }

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    return Error(last_error());
  }
  // prepared_count_ counts fresh prepares only; a cache hit in prepare_cached does not add to it.
  ++prepared_count_;
  return Statement(this, stmt, false);
}

Result<Statement> Connection::prepare_cached(const std::string& sql) {
  if (auto it = cache_.find(sql); it != cache_.end()) {
    sqlite3_stmt* stmt = it->second;
    // The statement leaves cache_ while lent, so a second prepare_cached of the same SQL during
    // that time prepares a new statement.
    cache_.erase(it);
    lent_.emplace(stmt, sql);
    return Statement(this, stmt, true);
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    return Error(last_error());
  }
  ++prepared_count_;
  lent_.emplace(stmt, sql);
  return Statement(this, stmt, true);
}

void Connection::give_back(sqlite3_stmt* stmt) {
  // Reset and cleared bindings give the next borrower a clean statement.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  auto it = lent_.find(stmt);
  // Finalizes instead of pooling when the statement is unknown, the connection is closed, or the
  // same SQL is already pooled: of two lent copies of one query, the second to come back is
  // finalized.
  if (it == lent_.end() || !db_ || cache_.count(it->second)) {
    if (it != lent_.end()) lent_.erase(it);
    sqlite3_finalize(stmt);
    return;
  }
  cache_.emplace(std::move(it->second), stmt);
  lent_.erase(it);
}

Status Connection::execute(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // sqlite3_exec allocates err for the caller, who frees it with sqlite3_free, which ignores
    // null.
    std::string msg = err ? err : last_error();
    sqlite3_free(err);
    return Error(msg);
  }
  return Ok{};
}

// Autocommit is on exactly when no transaction is open.
bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

}  // namespace tamsel::sqlite
