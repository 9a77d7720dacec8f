#include "tm/store/database.h"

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
  // A read-only open of a WAL database creates a missing "-shm" beside it: never do that in
  // Outlook's folder.
  const bool wal_without_shm = file_exists(with_suffix(path, "-wal")) && !file_exists(with_suffix(path, "-shm"));
  if (!wal_without_shm) {
    if (auto conn = sqlite::Connection::open_read_only(path)) {
      auto owned = std::make_unique<sqlite::Connection>(std::move(*conn));
      if (probe(*owned)) return Database(std::move(owned), std::nullopt);
    }
  }

  auto dir = TempDir::create(".tmp");
  if (!dir) return std::move(dir).error();
  if (!path.has_filename()) return Error(display(path) + " has no file name");
  const auto copy = dir->path() / path.filename();
  TM_TRY(copy_one(path, copy));
  if (const auto wal = with_suffix(path, "-wal"); file_exists(wal)) {
    TM_TRY(copy_one(wal, with_suffix(copy, "-wal")));
  }
  auto conn = sqlite::Connection::open_read_only(copy);
  if (!conn) return std::move(conn).error().wrap("cannot open the copy at " + display(copy));
  auto owned = std::make_unique<sqlite::Connection>(std::move(*conn));
  TM_TRY(probe(*owned));
  return Database(std::move(owned), std::move(*dir));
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
  if (auto s = conn->execute("ROLLBACK"); !s) return std::move(s).error().wrap("cannot end the read transaction");
  return Ok{};
}

}  // namespace tamsel
