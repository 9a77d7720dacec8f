#pragma once
// A minimal owner of an SQLite connection and its statements for the stand-in writer. The
// program's reading code has its own; the writer does not share it.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tm/base/error.h"

namespace tamsel::outlook::detail {

// SQLite's message for `rc`, with the connection's detail when there is one.
Error sqlite_error(sqlite3* db, int rc);

// A prepared statement. Not thread-safe; must not outlive its connection.
class Stmt {
 public:
  Stmt() = default;
  explicit Stmt(sqlite3_stmt* s) : s_(s) {}

  Stmt& bind(int i, int64_t v) {
    sqlite3_bind_int64(s_.get(), i, v);
    return *this;
  }
  // Binds NULL for 0.
  Stmt& bind_or_null(int i, int64_t v) {
    if (v == 0)
      sqlite3_bind_null(s_.get(), i);
    else
      sqlite3_bind_int64(s_.get(), i, v);
    return *this;
  }
  Stmt& bind(int i, std::string_view v) {
    sqlite3_bind_text(s_.get(), i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind_null(int i) {
    sqlite3_bind_null(s_.get(), i);
    return *this;
  }
  // Runs to completion and resets the statement for another use.
  Status run();
  sqlite3_stmt* get() const { return s_.get(); }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  std::unique_ptr<sqlite3_stmt, Finalize> s_;
};

// A read-write connection. Not thread-safe.
class Db {
 public:
  static Result<Db> open(const std::filesystem::path& path, bool create);
  Status exec(std::string_view sql);
  Result<Stmt> prepare(std::string_view sql);
  sqlite3* get() const { return db_.get(); }
  // Closes the connection now; SQLite's result code.
  int close() {
    sqlite3* d = db_.release();
    return d ? sqlite3_close(d) : SQLITE_OK;
  }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Close> db_;
};

}  // namespace tamsel::outlook::detail
