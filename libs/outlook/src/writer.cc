/*
 * Builds a new profile database in one pass. create makes the Data directory and a fresh SQLite
 * file, turns journaling off and leaves one transaction open. add_account, add_folder and add_mail
 * then write rows through a RowWriter, and add_mail also writes mail files through a FileWriter.
 * begin_wal commits and reopens the transaction in WAL mode, and finish commits and closes. Every
 * add must come after create and before finish; write_stream keeps that order for a given mail
 * count, and write_profile feeds it a Catalogue.
 */
#include "tm/outlook/writer.h"

#include <optional>

#include "rows.h"
#include "stream.h"
#include "sqlite.h"
#include "tm/base/paths.h"

namespace tamsel::outlook {

using detail::Db;

namespace {

// SQLite salts a new write-ahead log with random numbers; a fixed seed makes the log's bytes
// repeatable. Seed 0 hands the generator back to the operating system's randomness.
void seed_sqlite_random(int seed) {
  sqlite3_test_control(SQLITE_TESTCTRL_PRNG_SEED, seed, static_cast<sqlite3*>(nullptr));
}

}  // namespace

struct ProfileWriter::Impl {
  std::filesystem::path db_path;
  Db db;
  std::optional<detail::RowWriter> rows;
  detail::FileWriter files;
  Catalogue accounts;  // accounts only, to know which mails belong to Exchange
  // The highest mail id seen so far, used to number mails that arrive with id 0.
  int64_t max_id = 0;
  uint64_t salt = 0;
  // Set once begin_wal has seeded SQLite's random source; finish and the destructor reseed with 0
  // only when it is set.
  bool wal = false;
  bool finished = false;

  Impl(std::filesystem::path path, Db d, std::filesystem::path data_dir, uint64_t s)
      : db_path(std::move(path)), db(std::move(d)), files(std::move(data_dir), s), salt(s) {}
};

std::filesystem::path database_path(const std::filesystem::path& profile_dir) {
  return profile_dir / "Data" / "Outlook.sqlite";
}

ProfileWriter::ProfileWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProfileWriter::ProfileWriter(ProfileWriter&&) noexcept = default;
ProfileWriter& ProfileWriter::operator=(ProfileWriter&&) noexcept = default;
ProfileWriter::~ProfileWriter() {
  // A writer dropped in WAL mode without `finish` must not leave SQLite's random source seeded.
  if (impl_ && impl_->wal && !impl_->finished) seed_sqlite_random(0);
}

Result<ProfileWriter> ProfileWriter::create(const std::filesystem::path& profile_dir, uint64_t salt,
                                            bool owned_blocks_index) {
  std::filesystem::path db_path = database_path(profile_dir);
  auto fail = [&](Error e) { return std::move(e).wrap("cannot create " + display(db_path)); };
  std::error_code ec;
  std::filesystem::create_directories(db_path.parent_path(), ec);
  if (ec) return fail(Error(ec.message()));
  // An existing file is refused rather than opened, so rows are never added to an older profile.
  if (std::filesystem::exists(db_path, ec)) return fail(Error("the file exists"));
  auto db = Db::open(db_path, true);
  if (!db) return fail(std::move(db).error());
  // A fresh file that nobody reads until it is complete needs no journal and no syncing.
  for (const char* sql : {"PRAGMA page_size = 4096", "PRAGMA journal_mode = OFF",
                          "PRAGMA synchronous = OFF", "BEGIN"}) {
    if (auto st = db->exec(sql); !st) return fail(std::move(st).error());
  }
  if (auto st = detail::create_tables(*db, owned_blocks_index); !st)
    return fail(std::move(st).error());
  auto impl = std::make_unique<Impl>(db_path, std::move(*db), db_path.parent_path(), salt);
  // The statements are prepared only after create_tables, because SQLite cannot compile a
  // statement that names a missing table. Impl is built first because the statements are prepared
  // on its Db.
  auto rows = detail::RowWriter::prepare(impl->db);
  if (!rows) return fail(std::move(rows).error());
  impl->rows.emplace(std::move(*rows));
  return ProfileWriter(std::move(impl));
}

Status ProfileWriter::add_account(const Account& account) {
  impl_->accounts.accounts.push_back(account);
  if (auto st = impl_->rows->account(account); !st)
    return std::move(st).error().wrap("cannot insert account " + std::to_string(account.id));
  return Ok{};
}

Status ProfileWriter::add_folder(const Folder& folder) {
  if (auto st = impl_->rows->folder(folder); !st)
    return std::move(st).error().wrap("cannot insert folder " + std::to_string(folder.id));
  return Ok{};
}

Status ProfileWriter::add_mail(Mail& mail) {
  // Example: mails with ids 5 and then 0 end up as 5 and 6. A later explicit id of 3 leaves max_id
  // at 6.
  if (mail.id == 0) mail.id = impl_->max_id + 1;
  impl_->max_id = std::max(impl_->max_id, mail.id);
  TM_TRY(impl_->files.write(mail));
  return impl_->rows->mail(mail, &impl_->accounts);
}

Status ProfileWriter::begin_wal() {
  if (impl_->wal) return Ok{};
  auto fail = [&](Error e) {
    return std::move(e).wrap("cannot switch " + display(impl_->db_path) + " to WAL mode");
  };
  // The journal mode cannot change inside a transaction, so the transaction opened by create is
  // committed first.
  if (auto st = impl_->db.exec("COMMIT"); !st) return fail(std::move(st).error());
  // salt % 0x7FFFFFFF is at most 0x7FFFFFFE, so the seed lies between 1 and 0x7FFFFFFF. It fits an
  // int and is never 0, which would hand the generator back to system randomness; salt 0 seeds 1.
  seed_sqlite_random(static_cast<int>(impl_->salt % 0x7FFFFFFF) + 1);
  impl_->wal = true;
  // Exclusive locking keeps the log's index in memory, so no "-shm" file is made.
  for (const char* sql :
       {"PRAGMA locking_mode = EXCLUSIVE", "PRAGMA journal_mode = WAL", "BEGIN"}) {
    if (auto st = impl_->db.exec(sql); !st) return fail(std::move(st).error());
  }
  return Ok{};
}

Status ProfileWriter::finish() {
  auto fail = [&](Error e) { return std::move(e).wrap("cannot write " + display(impl_->db_path)); };
  if (impl_->finished) return Ok{};
  impl_->finished = true;
  if (auto st = impl_->db.exec("COMMIT"); !st) return fail(std::move(st).error());
  // With no checkpoint on close, rows written after begin_wal stay in the "-wal" file instead of
  // being copied into the main file.
  if (impl_->wal) sqlite3_db_config(impl_->db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Statements are finalized before closing, because sqlite3_close refuses a connection that still
  // has statements open.
  impl_->rows.reset();
  int rc = impl_->db.close();
  if (impl_->wal) seed_sqlite_random(0);
  if (rc != SQLITE_OK) return fail(detail::sqlite_error(nullptr, rc));
  std::error_code ec;
  // Any error from removing a leftover "-shm" is ignored.
  std::filesystem::remove(std::filesystem::path(impl_->db_path.string() + "-shm"), ec);
  return Ok{};
}

namespace detail {

Status write_stream(const std::filesystem::path& profile_dir, const std::vector<Account>& accounts,
                    const std::vector<Folder>& folders, size_t total, const WriteOptions& options,
                    const std::function<Status(ProfileWriter&, size_t)>& add) {
  auto writer = ProfileWriter::create(profile_dir, options.salt, options.owned_blocks_index);
  if (!writer) return std::move(writer).error();
  for (const auto& a : accounts) TM_TRY(writer->add_account(a));
  for (const auto& f : folders) TM_TRY(writer->add_folder(f));
  // Example: total 10 with wal_tail 3 switches before mail 7. wal_tail 20 switches before mail 0,
  // so every mail goes to the log.
  size_t wal_from = total - std::min(total, options.wal_tail);
  for (size_t i = 0; i < total; ++i) {
    if (options.wal_tail > 0 && i == wal_from) TM_TRY(writer->begin_wal());
    TM_TRY(add(*writer, i));
    if (options.progress) options.progress(i + 1, total);
  }
  // This is reached only when total is 0 and wal_tail is set, so an empty profile still ends in
  // WAL mode.
  if (options.wal_tail > 0 && wal_from == total) TM_TRY(writer->begin_wal());
  return writer->finish();
}

}  // namespace detail

Result<Catalogue> write_profile(const std::filesystem::path& profile_dir, Catalogue catalogue,
                                const WriteOptions& options) {
  // add_mail fills in missing ids on the catalogue's own mails, so the Catalogue returned carries
  // the ids as they were written.
  TM_TRY(detail::write_stream(
      profile_dir, catalogue.accounts, catalogue.folders, catalogue.mails.size(), options,
      [&](ProfileWriter& writer, size_t i) { return writer.add_mail(catalogue.mails[i]); }));
  return catalogue;
}

}  // namespace tamsel::outlook
