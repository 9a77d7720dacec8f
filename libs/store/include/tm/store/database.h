#pragma once
// Read-only access to Outlook's catalogue, on the live file or on a private copy of it.

#include <filesystem>
#include <memory>
#include <optional>

#include "tm/base/error.h"
#include "tm/base/temp_dir.h"
#include "tm/store/sqlite.h"

namespace tamsel {

class Snapshot;

// An open, read-only connection to Outlook's database, possibly on a private temporary copy.
// Dropping it closes the connection first, then removes the copy. Used by one thread at a time.
class Database {
 public:
  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;

  sqlite::Connection& connection() { return *conn_; }
  // Starts a read transaction; see Snapshot::begin.
  Result<Snapshot> snapshot();
  // The directory holding the private copy, when the live file could not be read.
  std::optional<std::filesystem::path> copy_dir() const {
    if (!copy_) return std::nullopt;
    return copy_->path();
  }

 private:
  friend Result<Database> open_database(const std::filesystem::path& path);
  Database(std::unique_ptr<sqlite::Connection> conn, std::optional<TempDir> copy)
      : copy_(std::move(copy)), conn_(std::move(conn)) {}
  // Declared before the connection so that it is destroyed after it.
  std::optional<TempDir> copy_;
  std::unique_ptr<sqlite::Connection> conn_;
};

// Opens `path` read-only; when that fails, or its Mail table cannot be read, or a "-wal" file
// lies beside it without its "-shm" (SQLite would create the "-shm" even on a read-only open),
// reads a private copy of the database and its "-wal" in a new temporary directory instead.
// Errors: the temporary directory's I/O error, "… has no file name", "cannot copy …",
// "cannot open the copy at …", "the database has no readable Mail table" (each with its cause).
Result<Database> open_database(const std::filesystem::path& path);

// Runs "SELECT COUNT(*) FROM Mail". Error: "the database has no readable Mail table" with
// SQLite's message as cause.
Status probe(sqlite::Connection& conn);

// A read transaction on a Database: every statement through it sees one state of the database.
// Borrows the Database, which must outlive it. Dropping it without `end` rolls back silently.
class Snapshot {
 public:
  // Executes "BEGIN DEFERRED". Error: "cannot start a read transaction" with cause.
  static Result<Snapshot> begin(Database& db);

  Snapshot(Snapshot&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Snapshot& operator=(Snapshot&&) = delete;
  Snapshot(const Snapshot&) = delete;
  ~Snapshot();

  sqlite::Connection& connection() { return *conn_; }
  // Rolls back if a transaction is open. Error: "cannot end the read transaction" with cause.
  Status end() &&;

 private:
  explicit Snapshot(sqlite::Connection* conn) : conn_(conn) {}
  sqlite::Connection* conn_;
};

}  // namespace tamsel
