/*
 * Keeps a written sample profile's catalogue database, its "Data" files and an in-memory Catalogue
 * in step. Each mutation writes or removes files, then applies its database change in one
 * transaction through change(). The in-memory catalogue is updated only after that change
 * succeeds. prepare_sample_dir empties a directory only when a marker file shows it was written
 * here before. write_maildir lays mails out as maildir files instead.
 */
#include "tm/outlook/sample_profile.h"

#include <algorithm>
#include <chrono>

#include "rows.h"
#include "sqlite.h"
#include "tm/base/paths.h"
#include "tm/outlook/data_files.h"

namespace tamsel::outlook {
namespace fs = std::filesystem;
using detail::Db;

namespace {

// Opens the catalogue for a change. A profile with a "-wal" file keeps that shape: exclusive
// locking keeps the log's index out of a "-shm" file, and closing does not checkpoint.
Result<Db> open_for_change(const fs::path& profile_dir) {
  fs::path path = database_path(profile_dir);
  auto db = Db::open(path, false);
  if (!db) return std::move(db).error();
  std::error_code ec;
  // If the existence check itself fails, it returns false and the profile is opened without the
  // WAL handling.
  if (fs::exists(path.string() + "-wal", ec)) {
    sqlite3_db_config(db->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    TM_TRY(db->exec("PRAGMA locking_mode = EXCLUSIVE"));
  }
  return db;
}

// BEGIN IMMEDIATE takes the write lock before body runs. If body fails, the transaction is rolled
// back and the rollback's own status is ignored. close is checked separately so an error at close
// is reported, and every error is wrapped with the database path.
Status change(const fs::path& profile_dir, const std::function<Status(Db&)>& body) {
  auto fail = [&](Error e) {
    return std::move(e).wrap("cannot change " + display(database_path(profile_dir)));
  };
  auto db = open_for_change(profile_dir);
  if (!db) return fail(std::move(db).error());
  if (auto st = db->exec("BEGIN IMMEDIATE"); !st) return fail(std::move(st).error());
  if (auto st = body(*db); !st) {
    (void)db->exec("ROLLBACK");
    return fail(std::move(st).error());
  }
  if (auto st = db->exec("COMMIT"); !st) return fail(std::move(st).error());
  if (int rc = db->close(); rc != SQLITE_OK) return fail(detail::sqlite_error(nullptr, rc));
  return Ok{};
}

// The order matters: Blocks rows are found through Mail_OwnedBlocks, so deleting the links first
// would leave their blocks behind. An unknown id deletes nothing and succeeds.
Status delete_rows(Db& db, int64_t id) {
  for (const char* sql : {"DELETE FROM Blocks WHERE BlockID IN (SELECT BlockID FROM "
                          "Mail_OwnedBlocks WHERE Record_RecordID = ?1)",
                          "DELETE FROM Mail_OwnedBlocks WHERE Record_RecordID = ?1",
                          "DELETE FROM Mail WHERE Record_RecordID = ?1"}) {
    auto s = db.prepare(sql);
    if (!s) return std::move(s).error();
    TM_TRY(s->bind(1, id).run());
  }
  return Ok{};
}

// Errors are ignored, and a data file that is already gone is not an error.
void remove_files(const fs::path& data_dir, const Mail& m) {
  std::error_code ec;
  fs::remove(data_dir / m.data_file, ec);
  if (!m.source_file.empty()) fs::remove(data_dir / m.source_file, ec);
}

}  // namespace

Result<SampleProfile> SampleProfile::write(const fs::path& dir, Catalogue catalogue,
                                           const WriteOptions& options) {
  auto written = write_profile(dir, std::move(catalogue), options);
  if (!written) return std::move(written).error();
  return SampleProfile(dir, std::move(*written), options.salt);
}

Result<SampleProfile> SampleProfile::generate(const fs::path& dir, const GenerateOptions& options,
                                              const WriteOptions& write) {
  WriteOptions w = write;
  // A salt of 0 means "use the seed", so the same seed yields the same file paths.
  if (w.salt == 0) w.salt = options.seed;
  return SampleProfile::write(dir, outlook::generate(options), w);
}

// Returns an empty path for an unknown id.
fs::path SampleProfile::data_file(int64_t id) const {
  const Mail* m = catalogue_.mail(id);
  return m ? dir_ / "Data" / m->data_file : fs::path();
}

// Returns an empty path for an unknown id or a mail without a source block.
fs::path SampleProfile::source_file(int64_t id) const {
  const Mail* m = catalogue_.mail(id);
  return m && !m->source_file.empty() ? dir_ / "Data" / m->source_file : fs::path();
}

Result<Mail*> SampleProfile::find(int64_t id) {
  Mail* m = catalogue_.mail(id);
  if (!m) return Error("no mail " + std::to_string(id));
  return m;
}

// Rewrites the file with its own bytes, then sets its time to the old time plus two seconds. If
// the old time could not be read, the file is still rewritten but an error is returned.
Status SampleProfile::touch_data_file(int64_t id) {
  auto m = find(id);
  if (!m) return std::move(m).error();
  fs::path path = data_file(id);
  auto bytes = read_file(path);
  if (!bytes) return std::move(bytes).error().wrap("cannot touch " + display(path));
  std::error_code ec;
  auto before = fs::last_write_time(path, ec);
  detail::FileWriter files(dir_ / "Data", salt_);
  TM_TRY(files.put((*m)->data_file, *bytes));
  if (!ec) fs::last_write_time(path, before + std::chrono::seconds(2), ec);
  if (ec) return Error(ec.message()).wrap("cannot touch " + display(path));
  return Ok{};
}

// The catalogue's mod_date changes only after the update commits.
Status SampleProfile::set_mod_date(int64_t id, int64_t stamp) {
  auto m = find(id);
  if (!m) return std::move(m).error();
  TM_TRY(change(dir_, [&](Db& db) -> Status {
    auto s = db.prepare("UPDATE Mail SET Record_ModDate = ?2 WHERE Record_RecordID = ?1");
    if (!s) return std::move(s).error();
    return s->bind(1, id).bind(2, stamp).run();
  }));
  (*m)->mod_date = stamp;
  return Ok{};
}

// Empty paths in the new mail inherit the stored ones, so an update keeps its files in place. The
// database rows are deleted and inserted again, which gives any source block a new BlockID.
Status SampleProfile::update_mail(Mail mail) {
  auto m = find(mail.id);
  if (!m) return std::move(m).error();
  if (mail.data_file.empty()) mail.data_file = (*m)->data_file;
  if (mail.with_source && mail.source_file.empty()) mail.source_file = (*m)->source_file;
  if (!mail.with_source && !(*m)->source_file.empty()) {
    std::error_code ec;
    fs::remove(dir_ / "Data" / (*m)->source_file, ec);
  }
  detail::FileWriter files(dir_ / "Data", salt_);
  TM_TRY(files.write(mail));
  // FileWriter::write skips the data file for kMissing, so an older file at that path is removed
  // here.
  if (mail.file_state == FileState::kMissing) {
    std::error_code ec;
    fs::remove(dir_ / "Data" / mail.data_file, ec);
  }
  TM_TRY(change(dir_, [&](Db& db) -> Status {
    TM_TRY(delete_rows(db, mail.id));
    auto rows = detail::RowWriter::prepare(db);
    if (!rows) return std::move(rows).error();
    return rows->mail(mail, &catalogue_);
  }));
  **m = std::move(mail);
  return Ok{};
}

// New ids continue from the largest existing one: with a maximum of 40, three mails get 41, 42 and
// 43. All files are written before one transaction inserts every row. An empty input still runs an
// empty transaction and returns no ids.
Result<std::vector<int64_t>> SampleProfile::add_mails(std::vector<Mail> mails) {
  std::vector<int64_t> ids;
  int64_t next = catalogue_.max_mail_id();
  detail::FileWriter files(dir_ / "Data", salt_);
  for (auto& m : mails) {
    m.id = ++next;
    m.data_file.clear();
    m.source_file.clear();
    TM_TRY(files.write(m));
    ids.push_back(m.id);
  }
  TM_TRY(change(dir_, [&](Db& db) -> Status {
    auto rows = detail::RowWriter::prepare(db);
    if (!rows) return std::move(rows).error();
    for (const auto& m : mails) TM_TRY(rows->mail(m, &catalogue_));
    return Ok{};
  }));
  for (auto& m : mails) catalogue_.mails.push_back(std::move(m));
  return ids;
}

// Rows are deleted in one transaction before any file is removed. Ids that match no mail are
// ignored.
Status SampleProfile::delete_mails(const std::vector<int64_t>& ids) {
  TM_TRY(change(dir_, [&](Db& db) -> Status {
    for (int64_t id : ids) TM_TRY(delete_rows(db, id));
    return Ok{};
  }));
  auto& mails = catalogue_.mails;
  for (const auto& m : mails)
    if (std::find(ids.begin(), ids.end(), m.id) != ids.end()) remove_files(dir_ / "Data", m);
  mails.erase(std::remove_if(mails.begin(), mails.end(),
                             [&](const Mail& m) {
                               return std::find(ids.begin(), ids.end(), m.id) != ids.end();
                             }),
              mails.end());
  return Ok{};
}

// Only the file changes; the database row is left as it was.
Status SampleProfile::corrupt_data_file(int64_t id) {
  auto m = find(id);
  if (!m) return std::move(m).error();
  detail::FileWriter files(dir_ / "Data", salt_);
  TM_TRY(files.put((*m)->data_file, corrupt_file_bytes(**m)));
  (*m)->file_state = FileState::kCorrupt;
  return Ok{};
}

// A file that is already absent is not an error, because fs::remove reports that through its
// return value and not through ec.
Status SampleProfile::remove_data_file(int64_t id) {
  auto m = find(id);
  if (!m) return std::move(m).error();
  std::error_code ec;
  fs::remove(data_file(id), ec);
  if (ec) return Error(ec.message()).wrap("cannot remove " + display(data_file(id)));
  (*m)->file_state = FileState::kMissing;
  return Ok{};
}

// A directory that does not exist is created. An existing one is refused if it has entries but no
// marker. For a profile it is also refused if anything other than the marker and "Data" is
// present. A marked maildir may hold anything. An accepted directory is emptied completely, marker
// included, and the marker is then written again.
Status prepare_sample_dir(const fs::path& dir, bool maildir) {
  const std::string marker = maildir ? ".tm-sample-maildir" : kSampleMarker;
  auto fail = [&](Error e) { return std::move(e).wrap("cannot prepare " + display(dir)); };
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return fail(Error(ec.message()));
  } else {
    if (!fs::is_directory(dir, ec)) return Error(display(dir) + " is not a directory");
    bool marked = false, foreign = false;
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string name = e.path().filename().string();
      entries.push_back(e.path());
      if (name == marker)
        marked = true;
      else if (!maildir && name != "Data")
        foreign = true;
    }
    if (ec) return fail(Error(ec.message()));
    if (!entries.empty() && (!marked || foreign))
      return Error(display(dir) + (maildir ? " holds files that are not a sample maildir"
                                           : " holds files that are not a sample profile"));
    for (const auto& p : entries) {
      fs::remove_all(p, ec);
      if (ec) return fail(Error(ec.message()));
    }
  }
  detail::FileWriter files(dir, 0);
  return files.put(marker,
                   "written by tm sample-profile; the directory is emptied when it writes again\n");
}

namespace {

// Falls back to "Account" and "Inbox". Backslashes and colons become '_' in both parts, while dots
// and slashes are replaced only in the account. So account "a.b/c" gives "a_b_c", and a '/' in a
// folder name makes nested directories.
std::string maildir_folder(const Catalogue& c, const Mail& m) {
  const Folder* f = c.folder(m.folder);
  const Account* a = c.account(m.account);
  std::string account = a && !a->name.empty() ? a->name : "Account";
  std::string folder = f ? f->name : "Inbox";
  for (std::string* s : {&account, &folder})
    for (char& ch : *s)
      if (ch == '\\' || ch == ':' || (ch == '.' && s == &account)) ch = '_';
  std::replace(account.begin(), account.end(), '/', '_');
  return account + "/" + folder;
}

class MaildirWriter {
 public:
  explicit MaildirWriter(const fs::path& dir) : files_(dir, 0) {}
  Status add(const Catalogue& c, const Mail& m) {
    // An id of 5 on a read mail gives "5.tamsel:2,S", stored under the folder's cur directory.
    std::string name = std::to_string(m.id) + ".tamsel:2," + (m.read ? "S" : "");
    return files_.put(maildir_folder(c, m) + "/cur/" + name, m.mime);
  }

 private:
  detail::FileWriter files_;
};

}  // namespace

Status write_maildir(const fs::path& dir, const Catalogue& catalogue, const ProgressFn& progress) {
  MaildirWriter w(dir);
  // progress receives the count written so far and the total after each mail.
  for (size_t i = 0; i < catalogue.mails.size(); ++i) {
    TM_TRY(w.add(catalogue, catalogue.mails[i]));
    if (progress) progress(i + 1, catalogue.mails.size());
  }
  return Ok{};
}

Status write_maildir(const fs::path& dir, const Generator& generator, const ProgressFn& progress) {
  // The shape holds only accounts and folders, enough for maildir_folder to resolve names. Mails
  // are produced by index one at a time and never added to it.
  Catalogue shape;
  shape.accounts = generator.accounts();
  shape.folders = generator.folders();
  MaildirWriter w(dir);
  for (size_t i = 0; i < generator.size(); ++i) {
    TM_TRY(w.add(shape, generator.mail(i)));
    if (progress) progress(i + 1, generator.size());
  }
  return Ok{};
}

}  // namespace tamsel::outlook
