#include "tm/store/database.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fixture.h"
#include "tm/base/temp_dir.h"
#include "tm/store/mail.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using testing::SqlFile;
using testing::tree_contents;

class OpenDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.reset();
    auto d = TempDir::create("db-test");
    ASSERT_TRUE(d.ok());
    dir_.emplace(std::move(*d));
    path_ = dir_->path() / "Outlook.sqlite";
  }
  // A catalogue with `n` mails in the given journal mode.
  void make(int n, const char* journal = "DELETE") {
    SqlFile f(path_);
    f.exec(std::string("PRAGMA journal_mode=") + journal);
    f.exec(testing::kOutlookSchema);
    for (int i = 1; i <= n; ++i) {
      f.exec("INSERT INTO Mail (Record_RecordID, Record_AccountUID, PathToDataFile) VALUES (" +
             std::to_string(i) + ", 1, 'm" + std::to_string(i) + "')");
    }
  }
  // Adds mail `id` so that it stays in the "-wal" only, and leaves the log and its "-shm" behind
  // the way an Outlook that stopped without checkpointing does.
  void leave_logged_row(int id) {
    SqlFile writer(path_);
    writer.exec("PRAGMA wal_autocheckpoint=0");
    sqlite3_db_config(writer.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    writer.exec("INSERT INTO Mail (Record_RecordID, Record_AccountUID, PathToDataFile) VALUES (" +
                std::to_string(id) + ", 1, 'm')");
  }
  static size_t count(Database& db) {
    auto states = mail_states(db.connection());
    EXPECT_TRUE(states.ok());
    return states ? states->size() : 0;
  }

  std::optional<TempDir> dir_;
  fs::path path_;
};

TEST_F(OpenDatabase, LiveFileIsReadInPlaceAndUnchanged) {
  make(3);
  auto before = tree_contents(dir_->path());
  {
    auto db = open_database(path_);
    ASSERT_TRUE(db.ok()) << db.error().chain();
    EXPECT_EQ(db->copy_dir(), std::nullopt);
    EXPECT_EQ(count(*db), 3u);
  }
  EXPECT_EQ(tree_contents(dir_->path()), before);
}

TEST_F(OpenDatabase, LockedDatabaseIsCopiedAndCopyRemoved) {
  make(2);
  SqlFile writer(path_);
  writer.exec("BEGIN EXCLUSIVE");
  fs::path copy_dir;
  {
    auto db = open_database(path_);  // waits out the busy time-out, then copies
    ASSERT_TRUE(db.ok()) << db.error().chain();
    ASSERT_TRUE(db->copy_dir().has_value());
    copy_dir = *db->copy_dir();
    EXPECT_EQ(copy_dir.parent_path(), fs::temp_directory_path());
    EXPECT_EQ(copy_dir.filename().string().substr(0, 4), ".tmp");
    EXPECT_EQ(copy_dir.filename().string().size(), 10u);
    EXPECT_EQ(count(*db), 2u);
  }
  writer.exec("ROLLBACK");
  EXPECT_FALSE(fs::exists(copy_dir));
}

// Every state Outlook's catalogue can be found in: nothing may appear in or change under its
// folder, and the mails in the log must be seen.
TEST_F(OpenDatabase, JournalStatesLeaveOutlooksFolderAsItWas) {
  struct Case {
    const char* name;
    const char* journal;
    bool logged_row;  // one more mail in an uncheckpointed "-wal" (and a stale "-shm")
    bool keep_wal, keep_shm;
    bool outlook_running;
    Route route;
    size_t count;
  } cases[] = {
      {"rollback journal", "DELETE", false, false, false, false, Route::kLive, 3},
      {"WAL, no log files (Outlook quit)", "WAL", false, false, false, false, Route::kImmutable, 3},
      {"WAL, stale -shm only", "WAL", true, false, true, false, Route::kImmutable, 3},
      {"rollback journal, stale -shm only", "DELETE", false, false, true, false, Route::kLive, 3},
      {"WAL, -wal only", "WAL", true, true, false, false, Route::kCopy, 4},
      {"WAL, stale -wal and -shm", "WAL", true, true, true, false, Route::kCopy, 4},
      {"WAL, Outlook running", "WAL", false, true, true, true, Route::kLive, 4},
      {"rollback journal, Outlook running", "DELETE", false, false, false, true, Route::kLive, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    make(3, c.journal);
    if (c.logged_row) leave_logged_row(4);
    if (c.keep_shm && !fs::exists(path_.string() + "-shm")) {
      // A "-shm" without a log: what a WAL run that ended without removing it leaves.
      std::ofstream(path_.string() + "-shm", std::ios::binary) << std::string(32768, '\x01');
    }
    if (c.logged_row && !c.keep_wal) fs::remove(path_.string() + "-wal");
    if (c.logged_row && !c.keep_shm) fs::remove(path_.string() + "-shm");
    std::optional<testing::OutlookProcess> outlook;
    if (c.outlook_running) {
      outlook.emplace(path_);
      ASSERT_TRUE(
          outlook->run("INSERT INTO Mail (Record_RecordID, Record_AccountUID, PathToDataFile) "
                       "VALUES (4, 1, 'm4')"));
      // Outlook reads after its write, as it does all the time, which leaves it a current read
      // mark in the "-shm".
      ASSERT_TRUE(outlook->run("SELECT COUNT(*) FROM Mail"));
    }
    ASSERT_EQ(fs::exists(path_.string() + "-wal"), c.keep_wal);
    ASSERT_EQ(fs::exists(path_.string() + "-shm"), c.keep_shm);

    auto before = tree_contents(dir_->path());
    {
      auto db = open_database(path_);
      ASSERT_TRUE(db.ok()) << db.error().chain();
      EXPECT_EQ(db->route(), c.route);
      EXPECT_EQ(db->copy_dir().has_value(), c.route == Route::kCopy);
      auto snap = db->snapshot();
      ASSERT_TRUE(snap.ok());
      EXPECT_EQ(mail_states(snap->connection())->size(), c.count);
    }
    EXPECT_EQ(tree_contents(dir_->path()), before);
  }
}

// The immutable route names the file by a URI: spaces, "%", "?" and "#" in Outlook's path must
// reach the same file.
TEST_F(OpenDatabase, ImmutableRouteReadsAnyPath) {
  const fs::path odd = dir_->path() / "Outlook 15 Profiles %41?#x";
  fs::create_directory(odd);
  path_ = odd / "Outlook.sqlite";
  make(2, "WAL");
  auto before = tree_contents(dir_->path());
  {
    auto db = open_database(path_);
    ASSERT_TRUE(db.ok()) << db.error().chain();
    EXPECT_EQ(db->route(), Route::kImmutable);
    EXPECT_EQ(count(*db), 2u);
  }
  EXPECT_EQ(tree_contents(dir_->path()), before);
}

// While Outlook runs, a snapshot of the live file keeps seeing one state of it.
TEST_F(OpenDatabase, SnapshotSeesOneStateWhileOutlookWrites) {
  make(1, "WAL");
  testing::OutlookProcess outlook(path_);
  ASSERT_TRUE(outlook.run("SELECT COUNT(*) FROM Mail"));
  auto db = open_database(path_);
  ASSERT_TRUE(db.ok()) << db.error().chain();
  EXPECT_EQ(db->route(), Route::kLive);
  auto snap = db->snapshot();
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(mail_states(snap->connection())->size(), 1u);
  EXPECT_TRUE(outlook.run(
      "INSERT INTO Mail (Record_RecordID, Record_AccountUID, PathToDataFile) VALUES (5, 1, 'x')"));
  EXPECT_EQ(mail_states(snap->connection())->size(), 1u);
  ASSERT_TRUE(std::move(*snap).end().ok());
  EXPECT_EQ(mail_states(db->connection())->size(), 2u);
}

TEST_F(OpenDatabase, NotADatabaseFailsAndRemovesTheCopy) {
  std::ofstream(path_) << "this is not an SQLite database, just some text that is long enough";
  // A private temporary directory shows whether the failed copy was cleaned up.
  fs::create_directory(dir_->path() / "tmp");
  const char* old = getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", (dir_->path() / "tmp").c_str(), 1);
  auto db = open_database(path_);
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().chain(), "the database has no readable Mail table: file is not a database");
  EXPECT_TRUE(fs::is_empty(dir_->path() / "tmp"));
}

TEST_F(OpenDatabase, MissingFileCannotBeCopied) {
  auto db = open_database(path_);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().chain(), "cannot copy " + path_.string() + ": No such file or directory");
}

TEST_F(OpenDatabase, NoMailTable) {
  {
    SqlFile f(path_);
    f.exec("CREATE TABLE Other (x)");
  }
  auto db = open_database(path_);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().chain(), "the database has no readable Mail table: no such table: Mail");
}

TEST_F(OpenDatabase, SnapshotEndsWithAndWithoutStatements) {
  make(1);
  auto db = open_database(path_);
  ASSERT_TRUE(db.ok());
  {
    auto snap = db->snapshot();
    ASSERT_TRUE(snap.ok()) << snap.error().chain();
    EXPECT_TRUE(std::move(*snap).end().ok());
  }
  {
    auto snap = db->snapshot();
    ASSERT_TRUE(snap.ok());
    EXPECT_EQ(mail_states(snap->connection())->size(), 1u);
    EXPECT_FALSE(db->connection().autocommit());
  }
  EXPECT_TRUE(db->connection().autocommit()) << "dropping the snapshot rolled back";
}

}  // namespace
}  // namespace tamsel
