#include "tm/store/database.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <system_error>

#include "tm/base/paths.h"

namespace tamsel {
namespace {

std::filesystem::path with_suffix(const std::filesystem::path& p, const char* suffix) {
  auto out = p;
  out += suffix;
  return out;
}

Status copy_one(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return Error(ec.message()).wrap("cannot copy " + display(from));
  return Ok{};
}

// Whether the database header says WAL (file format write and read versions 2). An unreadable or
// foreign header says no: the open that follows fails on it anyway.
bool header_says_wal(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::array<char, 20> head{};
  const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
  ::close(fd);
  return n == static_cast<ssize_t>(head.size()) &&
         std::memcmp(head.data(), "SQLite format 3", 16) == 0 && head[18] == 2 && head[19] == 2;
}

// Whether another process holds the "-shm" open through SQLite: SQLite keeps a read lock on the
// "dead man switch" byte at offset 128 of the file (the same on Linux and macOS) for as long as
// a connection uses it. Only a lock of another process is seen. Closing the descriptor drops
// this process's own locks on the file, which is why the caller must hold none.
bool shm_in_use(const std::filesystem::path& shm) {
  const int fd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 128;
  lock.l_len = 1;
  const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

Route choose_route(const std::filesystem::path& path) {
  const bool wal = file_exists(with_suffix(path, "-wal"));
  if (wal) return shm_in_use(with_suffix(path, "-shm")) ? Route::kLive : Route::kCopy;
  // A rollback-journal connection never opens a "-shm", stale or not.
  return header_says_wal(path) ? Route::kImmutable : Route::kLive;
}

// A connection to a private copy, with the directory that holds it.
struct Copy {
  TempDir dir;
  std::unique_ptr<sqlite::Connection> conn;
};

Result<Copy> open_copy(const std::filesystem::path& path) {
  auto dir = TempDir::create(".tmp");
  if (!dir) return std::move(dir).error();
  if (!path.has_filename()) return Error(display(path) + " has no file name");
  const auto copy = dir->path() / path.filename();
  // A rollback journal beside the file means a writer is inside a transaction (or died in one):
  // pages it has already written to the file are only undone with the journal. Copied after the
  // file (a journal only grows during its transaction), it lets SQLite roll the copy back to the
  // last commit, which needs a connection that may write to our own copy. When the journal goes
  // while it is copied, its transaction has just ended and the file is copied again.
  bool journal = false;
  for (int attempt = 0;; ++attempt) {
    TM_TRY(copy_one(path, copy));
    const auto j = with_suffix(path, "-journal");
    journal = file_exists(j);
    if (!journal) break;
    auto copied = copy_one(j, with_suffix(copy, "-journal"));
    if (copied) break;
    if (file_exists(j) || attempt == 2) return std::move(copied).error();
    std::error_code ec;
    std::filesystem::remove(with_suffix(copy, "-journal"), ec);
  }
  if (const auto wal = with_suffix(path, "-wal"); file_exists(wal)) {
    TM_TRY(copy_one(wal, with_suffix(copy, "-wal")));
  }
  auto conn =
      sqlite::Connection::open_read_only(copy, journal ? sqlite::Connection::Access::kPrivateCopy
                                                       : sqlite::Connection::Access::kShared);
  if (!conn) return std::move(conn).error().wrap("cannot open the copy at " + display(copy));
  auto owned = std::make_unique<sqlite::Connection>(std::move(*conn));
  TM_TRY(probe(*owned));
  return Copy{std::move(*dir), std::move(owned)};
}

}  // namespace

Status probe(sqlite::Connection& conn) {
  auto check = [&]() -> Status {
    auto stmt = conn.prepare("SELECT COUNT(*) FROM Mail");
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return Error("no row");
    auto count = stmt->integer(0);
    if (!count) return std::move(count).error();
    return Ok{};
  };
  auto s = check();
  if (!s) return std::move(s).error().wrap("the database has no readable Mail table");
  return Ok{};
}

Result<Database> open_database(const std::filesystem::path& path) {
  const Route route = choose_route(path);
  if (route != Route::kCopy) {
    const auto access = route == Route::kLive ? sqlite::Connection::Access::kShared
                                              : sqlite::Connection::Access::kImmutable;
    if (auto conn = sqlite::Connection::open_read_only(path, access)) {
      auto owned = std::make_unique<sqlite::Connection>(std::move(*conn));
      if (probe(*owned)) return Database(std::move(owned), std::nullopt, route);
    }
  }
  auto copy = open_copy(path);
  if (!copy) return std::move(copy).error();
  return Database(std::move(copy->conn), std::move(copy->dir), Route::kCopy);
}

Result<Snapshot> Snapshot::begin(Database& db) {
  if (auto s = db.connection().execute("BEGIN DEFERRED"); !s) {
    return std::move(s).error().wrap("cannot start a read transaction");
  }
  return Snapshot(&db.connection());
}

Result<Snapshot> Database::snapshot() { return Snapshot::begin(*this); }

Snapshot::~Snapshot() {
  if (conn_ && !conn_->autocommit()) (void)conn_->execute("ROLLBACK");
}

Status Snapshot::end() && {
  sqlite::Connection* conn = conn_;
  conn_ = nullptr;
  if (conn->autocommit()) return Ok{};
  if (auto s = conn->execute("ROLLBACK"); !s)
    return std::move(s).error().wrap("cannot end the read transaction");
  return Ok{};
}

}  // namespace tamsel
