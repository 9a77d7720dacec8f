#pragma once
// A thin RAII wrapper of SQLite's C interface: a connection with a statement cache, and
// statements with typed column reads. A Connection is used by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tm/base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tamsel::sqlite {

class Connection;

// A prepared statement. Either owned (finalized on drop) or borrowed from the connection's cache
// (reset and returned to the cache on drop). The connection must outlive it.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Binds a 64-bit integer to the 1-based parameter `index`.
  Status bind(int index, int64_t value);
  // Steps once: true when a row is ready, false when done. Errors: SQLite's message.
  Result<bool> step();

  // Column reads of the current row. `optional_*` give nullopt for NULL; the others fail on
  // NULL. A value of another storage class fails with a conversion error naming the column.
  Result<int64_t> integer(int col) const;
  Result<std::optional<int64_t>> optional_integer(int col) const;
  Result<std::string> text(int col) const;
  // The text without a copy, valid until the next step; SQLite keeps a NUL after it.
  Result<std::string_view> text_view(int col) const;
  Result<std::optional<std::string>> optional_text(int col) const;

 private:
  friend class Connection;
  Statement(Connection* conn, sqlite3_stmt* stmt, bool cached)
      : conn_(conn), stmt_(stmt), cached_(cached) {}
  // The column's text as SQLite holds it (valid until the next step), nullopt for NULL.
  Result<std::optional<std::string_view>> optional_text_view(int col) const;
  Error column_error(int col, const char* problem) const;
  Connection* conn_;
  sqlite3_stmt* stmt_;
  bool cached_;
};

// An open SQLite connection. Not thread-safe; movable.
class Connection {
 public:
  // How a read-only open treats the file.
  enum class Access {
    kShared,       // SQLite's usual locking, with the write-ahead log and its "-shm" index
    kImmutable,    // the file is read as it stands: no locks, no log, no side files ever opened
    kPrivateCopy,  // our own copy, opened for writing (statements still only read: query_only)
                   // so that SQLite can roll back a hot journal copied with it
  };
  // Opens `path` read-only (no create flag), extended result codes on, busy time-out
  // `busy_timeout_ms()` (5000 ms).
  // `kShared` opens the path as given, without URI handling; `kImmutable` names it by a "file:"
  // URI with "immutable=1". Errors: SQLite's message.
  static Result<Connection> open_read_only(const std::filesystem::path& path,
                                           Access access = Access::kShared);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  ~Connection();

  // Prepares `sql` for one use.
  Result<Statement> prepare(std::string_view sql);
  // Prepares `sql` through the statement cache: the same text reuses the prepared statement.
  Result<Statement> prepare_cached(const std::string& sql);
  // Runs `sql` (no rows expected). Errors: SQLite's message.
  Status execute(const char* sql);
  // True when no transaction is open.
  bool autocommit() const;
  // How many statements were prepared on this connection (for tests of the cache).
  int prepared_count() const { return prepared_count_; }

  sqlite3* handle() const { return db_; }
  // SQLite's message for the last error of this connection.
  std::string last_error() const;

 private:
  friend class Statement;
  explicit Connection(sqlite3* db) : db_(db) {}
  void close();
  void give_back(sqlite3_stmt* stmt);
  sqlite3* db_ = nullptr;
  // Cached statements not currently lent out, by SQL text.
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  std::unordered_map<sqlite3_stmt*, std::string> lent_;
  int prepared_count_ = 0;
};

// How long a connection opened from now on waits for another process's lock before a statement
// fails, in milliseconds: 5000, unless a test sets a shorter time so that it need not wait five
// seconds for every locked catalogue. Safe to call from any thread.
int busy_timeout_ms();
void set_busy_timeout_ms(int ms);

}  // namespace tamsel::sqlite
