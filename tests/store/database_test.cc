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

TEST_F(OpenDatabase, WalWithoutShmIsCopiedWithItsLogAndLeavesOutlooksFolderAlone) {
  make(1, "WAL");
  {
    // Keep a writer open so that its last changes stay in the log, then drop the "-shm" the
    // way a profile copied from another machine lacks it.
    SqlFile writer(path_);
    writer.exec("PRAGMA wal_autocheckpoint=0");
    writer.exec("INSERT INTO Mail (Record_RecordID, Record_AccountUID, PathToDataFile) VALUES (2, 1, 'm2')");
    fs::copy_file(path_.string() + "-wal", dir_->path() / "keep-wal");
  }
  fs::remove(path_.string() + "-shm");
  fs::copy_file(dir_->path() / "keep-wal", path_.string() + "-wal", fs::copy_options::overwrite_existing);
  fs::remove(dir_->path() / "keep-wal");
  ASSERT_TRUE(fs::exists(path_.string() + "-wal"));

  auto before = tree_contents(dir_->path());
  {
    auto db = open_database(path_);
    ASSERT_TRUE(db.ok()) << db.error().chain();
    ASSERT_TRUE(db->copy_dir().has_value());
    EXPECT_TRUE(fs::exists(*db->copy_dir() / "Outlook.sqlite-wal"));
    EXPECT_EQ(count(*db), 2u) << "the copy sees the logged insert";
  }
  EXPECT_EQ(tree_contents(dir_->path()), before);
}

TEST_F(OpenDatabase, NotADatabaseFailsAndRemovesTheCopy) {
  std::ofstream(path_) << "this is not an SQLite database, just some text that is long enough";
  // A private temporary directory shows whether the failed copy was cleaned up.
  fs::create_directory(dir_->path() / "tmp");
  const char* old = getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", (dir_->path() / "tmp").c_str(), 1);
  auto db = open_database(path_);
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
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

TEST_F(OpenDatabase, SnapshotSeesOneStateWhileOutlookWrites) {
  make(1, "WAL");
  SqlFile writer(path_);  // keeps the "-shm" alive so the live file is read
  auto db = open_database(path_);
  ASSERT_TRUE(db.ok()) << db.error().chain();
  EXPECT_EQ(db->copy_dir(), std::nullopt);
  auto snap = db->snapshot();
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(mail_states(snap->connection())->size(), 1u);
  writer.exec("INSERT INTO Mail (Record_RecordID, Record_AccountUID, PathToDataFile) VALUES (5, 1, 'x')");
  EXPECT_EQ(mail_states(snap->connection())->size(), 1u);
  ASSERT_TRUE(std::move(*snap).end().ok());
  EXPECT_EQ(mail_states(db->connection())->size(), 2u);
}

}  // namespace
}  // namespace tamsel
