/*
 * Wraps SQLite result codes as Error values. Db::open opens a connection and prepare compiles
 * statements on it. Stmt::run steps one statement to completion and leaves it ready for another
 * use.
 */
#include "sqlite.h"

namespace tamsel::outlook::detail {

// The connection's own message is added only when its last error code equals rc, so a message left
// from an earlier failure is never attached. It is also skipped when it only repeats the generic
// text.
Error sqlite_error(sqlite3* db, int rc) {
  std::string text = sqlite3_errstr(rc);
  if (db && sqlite3_errcode(db) == rc) {
    std::string detail = sqlite3_errmsg(db);
    if (detail != text) text += " (" + detail + ")";
  }
  return Error(text);
}

Status Stmt::run() {
  int rc;
  while ((rc = sqlite3_step(s_.get())) == SQLITE_ROW) {
  }
  sqlite3* db = sqlite3_db_handle(s_.get());
  sqlite3_reset(s_.get());
  sqlite3_clear_bindings(s_.get());
  if (rc != SQLITE_DONE) return sqlite_error(db, rc);
  return Ok{};
}

Result<Db> Db::open(const std::filesystem::path& path, bool create) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db;
  // Ownership is taken before the check, so a handle that SQLite returns even from a failed open
  // is still closed.
  db.db_.reset(raw);
  if (rc != SQLITE_OK) return sqlite_error(raw, rc).wrap("cannot open " + path.string());
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

Status Db::exec(std::string_view sql) {
  std::string text(sql);
  int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return sqlite_error(db_.get(), rc);
  return Ok{};
}

Result<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) return sqlite_error(db_.get(), rc);
  return Stmt(s);
}

}  // namespace tamsel::outlook::detail
