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

// How a Database reads Outlook's catalogue. Outlook's folder is never written to on any route.
enum class Route {
  kLive,       // the live file with SQLite's locking: a rollback-journal catalogue without
               // log files, or a WAL catalogue whose "-shm" Outlook holds open
  kImmutable,  // the live file read as it stands: a WAL catalogue with no "-wal" (Outlook is
               // not running and nothing waits in a log), whose "-shm", if any, is stale
  kCopy,       // a private copy of the file and its "-wal": a log that no running Outlook holds,
               // or a live or immutable read that failed
};

// An open, read-only connection to Outlook's database, possibly on a private temporary copy.
// Dropping it closes the connection first, then removes the copy. Used by one thread at a time.
class Database {
 public:
  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;

  sqlite::Connection& connection() { return *conn_; }
  // Starts a read transaction; see Snapshot::begin.
  Result<Snapshot> snapshot();
  // The directory holding the private copy, when the route is kCopy.
  std::optional<std::filesystem::path> copy_dir() const {
    if (!copy_) return std::nullopt;
    return copy_->path();
  }
  Route route() const { return route_; }

 private:
  friend Result<Database> open_database(const std::filesystem::path& path);
  Database(std::unique_ptr<sqlite::Connection> conn, std::optional<TempDir> copy, Route route)
      : copy_(std::move(copy)), conn_(std::move(conn)), route_(route) {}
  // Declared before the connection so that it is destroyed after it.
  std::optional<TempDir> copy_;
  std::unique_ptr<sqlite::Connection> conn_;
  Route route_;
};

// Opens `path` read-only without creating or changing anything beside it. A read-only SQLite
// connection to a WAL catalogue creates a missing "-wal" and "-shm", and rebuilds a "-shm" that
// no other process holds, so the route follows the files beside `path` and the journal mode in
// its header: no "-wal" and a rollback journal → kLive; "-wal" and a "-shm" that another process
// (Outlook) holds → kLive; no "-wal" and a WAL header → kImmutable; any other "-wal" → kCopy. When
// a live or immutable open fails, or its Mail table cannot be read, the private copy (the database
// and its "-wal", never the "-shm") is read instead, in a new temporary directory; a rollback
// journal beside the file (a writer inside a transaction) is copied too, after the file, and rolls
// the copy back to the last commit. Must not be called while this process holds another connection
// to `path` (probing the "-shm"'s lock would release that connection's locks). Errors: the
// temporary directory's I/O error, "… has no file name", "cannot copy …", "cannot open the copy at
// …", "the database has no readable Mail table" (each with its cause).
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
