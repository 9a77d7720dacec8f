// Catalogues that cannot be read the usual way: locked past the busy time-out, not SQLite at
// all, or with a log that cannot be copied. Each fails with a clear error or falls back to the
// private copy, leaves no copy behind and never changes Outlook's folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "fixture.h"
#include "guard.h"
#include "tm/base/temp_dir.h"
#include "tm/store/database.h"
#include "tm/store/mail.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using testing::SqlFile;

// Points the system's directory for temporary files at a private one, so that a copy left behind
// shows, and shortens the busy time-out so that a locked catalogue costs a fifth of a second.
class CatalogueFault : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TMPDIR");
    saved_tmpdir_ = old ? std::optional<std::string>(old) : std::nullopt;
    saved_timeout_ = sqlite::busy_timeout_ms();
    sqlite::set_busy_timeout_ms(200);
    base_ = fs::temp_directory_path();
    fresh();
  }
  void TearDown() override {
    if (saved_tmpdir_)
      setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
    sqlite::set_busy_timeout_ms(saved_timeout_);
  }
  // A new directory with an empty "Data" folder, for the next case of a table.
  void fresh() {
    auto d = TempDir::create_in(base_, "db-fault");
    ASSERT_TRUE(d.ok());
    dir_.emplace(std::move(*d));
    data_ = dir_->path() / "Data";
    tmp_ = dir_->path() / "tmp";
    fs::create_directories(data_);
    fs::create_directories(tmp_);
    path_ = data_ / "Outlook.sqlite";
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void make(int n, const char* journal) {
    SqlFile f(path_);
    f.exec(std::string("PRAGMA journal_mode=") + journal);
    f.exec(testing::kOutlookSchema);
    f.exec("BEGIN");
    for (int i = 1; i <= n; ++i) {
      f.exec("INSERT INTO Mail (Record_RecordID, Record_AccountUID, PathToDataFile) VALUES (" +
             std::to_string(i) + ", 1, 'm" + std::to_string(i) + "')");
    }
    f.exec("COMMIT");
  }
  bool no_copy_left() const { return fs::is_empty(tmp_); }
  void expect_log_not_copied(const std::function<void(const fs::path&)>& spoil);

  std::optional<TempDir> dir_;
  fs::path base_, data_, tmp_, path_;
  std::optional<std::string> saved_tmpdir_;
  int saved_timeout_ = 5000;
  // Declared after the directory, so that it compares before the directory goes.
  testing::ProfileGuard guard_;
};

// Outlook holds an exclusive lock (another process's, as Outlook's is) on a rollback-journal
// catalogue longer than the busy time-out: the live read gives up and the private copy is read.
// (In WAL mode a writer never blocks readers.)
TEST_F(CatalogueFault, LockedPastTheBusyTimeoutIsReadFromACopy) {
  make(3, "DELETE");
  testing::OutlookProcess outlook(path_);
  ASSERT_TRUE(outlook.run("SELECT COUNT(*) FROM Mail"));
  ASSERT_TRUE(outlook.run("BEGIN EXCLUSIVE"));
  guard_.watch(data_);
  {
    auto db = open_database(path_);
    ASSERT_TRUE(db.ok()) << db.error().chain();
    EXPECT_EQ(db->route(), Route::kCopy);
    auto snap = db->snapshot();
    ASSERT_TRUE(snap.ok()) << snap.error().chain();
    auto states = mail_states(snap->connection());
    ASSERT_TRUE(states.ok()) << states.error().chain();
    EXPECT_EQ(states->size(), 3u);
  }
  EXPECT_TRUE(no_copy_left());
  guard_.forget(data_);
  EXPECT_TRUE(outlook.run("ROLLBACK"));
}

// Outlook is inside a long transaction on its rollback-journal catalogue and has already written
// some of its pages into the file (its page cache spilled): a copy of the file alone is torn. The
// copy route copies the journal too and reads the last committed state.
TEST_F(CatalogueFault, CopyTakenInsideOutlooksTransactionSeesTheLastCommit) {
  make(2000, "DELETE");
  testing::OutlookProcess outlook(path_);
  ASSERT_TRUE(outlook.run("PRAGMA cache_size=5"));
  ASSERT_TRUE(outlook.run("BEGIN EXCLUSIVE"));
  ASSERT_TRUE(outlook.run("UPDATE Mail SET Message_NormalizedSubject = printf('%.300c', 'y')"));
  ASSERT_TRUE(outlook.run("DELETE FROM Mail WHERE Record_RecordID % 3 = 0"));
  ASSERT_TRUE(fs::exists(path_.string() + "-journal"));
  guard_.watch(data_);
  {
    auto db = open_database(path_);
    ASSERT_TRUE(db.ok()) << db.error().chain();
    EXPECT_EQ(db->route(), Route::kCopy);
    auto states = mail_states(db->connection());
    ASSERT_TRUE(states.ok()) << states.error().chain();
    EXPECT_EQ(states->size(), 2000u);
  }
  EXPECT_TRUE(no_copy_left());
  guard_.forget(data_);
  EXPECT_TRUE(outlook.run("ROLLBACK"));
}

// Files in the catalogue's place that are not an SQLite database: a clear error, no copy left,
// nothing changed beside them.
TEST_F(CatalogueFault, NotADatabase) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string error;
  } cases[] = {
      {"text",
       [](const fs::path& p) {
         std::ofstream(p) << "this is not an SQLite database, just some text";
       },
       "the database has no readable Mail table: file is not a database"},
      {"empty file", [](const fs::path& p) { std::ofstream{p}; },
       "the database has no readable Mail table: no such table: Mail"},
      {"SQLite header, then noise",
       [](const fs::path& p) {
         std::string bytes("SQLite format 3\0", 16);
         bytes += std::string("\x10\x00\x01\x01\x00\x40\x20\x20", 8);
         for (int i = 0; i < 8192; ++i) bytes += static_cast<char>((i * 131 + 7) & 0xff);
         std::ofstream(p, std::ios::binary) << bytes;
       },
       "the database has no readable Mail table: "},
      {"catalogue cut after its first page",
       [this](const fs::path& p) {
         make(200, "DELETE");
         fs::resize_file(p, 4096);
       },
       "the database has no readable Mail table: "},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, "cannot copy <path>: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    c.make(path_);
    guard_.watch(data_);
    auto db = open_database(path_);
    if (db.ok()) {
      // A readable remnant must at least be read through the Mail table without error.
      auto states = mail_states(db->connection());
      EXPECT_FALSE(states.ok()) << "a broken catalogue was read as " << states->size() << " mails";
    } else {
      std::string expected = c.error;
      if (auto at = expected.find("<path>"); at != std::string::npos)
        expected.replace(at, 6, path_.string());
      EXPECT_TRUE(db.error().chain().starts_with(expected)) << db.error().chain();
    }
    EXPECT_TRUE(no_copy_left());
    guard_.forget(data_);
  }
}

// A log that exists but cannot be copied fails the copy route with the log's name; the copy of
// the database is removed again.
void CatalogueFault::expect_log_not_copied(const std::function<void(const fs::path&)>& spoil) {
  make(2, "WAL");
  const fs::path wal = path_.string() + "-wal";
  spoil(wal);
  guard_.watch(data_);
  auto db = open_database(path_);
  ASSERT_FALSE(db.ok());
  EXPECT_TRUE(db.error().chain().starts_with("cannot copy " + wal.string() + ": "))
      << db.error().chain();
  EXPECT_TRUE(no_copy_left());
  guard_.forget(data_);
}

TEST_F(CatalogueFault, LogThatIsADirectory) {
  expect_log_not_copied([](const fs::path& wal) { fs::create_directory(wal); });
}

TEST_F(CatalogueFault, LogWithoutReadPermission) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root, which reads any file";
  expect_log_not_copied([](const fs::path& wal) {
    std::ofstream(wal) << std::string(4096, 'w');
    fs::permissions(wal, fs::perms::none);
  });
  fs::permissions(path_.string() + "-wal", fs::perms::owner_all);
}

}  // namespace
}  // namespace tamsel
