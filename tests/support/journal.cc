/*
 * Puts a fixture Outlook database into one of the journal states listed by journal_cases before a
 * test reads it. The states cover rollback or WAL mode, with or without leftover -wal and -shm
 * files, or with an OutlookProcess holding the file open. put_in_state sets the journal mode,
 * deletes the mail `deleted` where the state calls for it, and then checks that exactly the
 * expected log files exist.
 */
#include "journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>

namespace tamsel::testing {

namespace fs = std::filesystem;

namespace {

// sqlite3_free accepts a null pointer, so freeing after every call covers both outcomes.
void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    ADD_FAILURE() << "fixture SQL failed: " << (err ? err : "?") << "\n" << sql;
  }
  sqlite3_free(err);
}

// sqlite3_open can hand back a connection even when it fails, so close runs on both paths.
void with_db(const fs::path& db, const std::function<void(sqlite3*)>& fn) {
  sqlite3* conn = nullptr;
  if (sqlite3_open(db.c_str(), &conn) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << db;
  } else {
    fn(conn);
  }
  sqlite3_close(conn);
}

std::string delete_sql(int64_t id) {
  return "DELETE FROM Mail WHERE Record_RecordID = " + std::to_string(id);
}

// Writes the deletion into a "-wal" that stays uncheckpointed, with its "-shm", the way an
// Outlook that stopped without checkpointing leaves them.
void leave_logged_delete(const fs::path& db, int64_t id) {
  with_db(db, [&](sqlite3* c) {
    exec(c, "PRAGMA wal_autocheckpoint=0");
    sqlite3_db_config(c, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    exec(c, delete_sql(id));
  });
}

// Writes a -shm of non-zero bytes that no connection ever wrote.
void stale_shm(const fs::path& db) {
  std::ofstream(db.string() + "-shm", std::ios::binary) << std::string(32768, '\x01');
}

}  // namespace

const std::vector<JournalCase>& journal_cases() {
  // The flag is true exactly for the states in which put_in_state leaves the deletion in a -wal or
  // makes it through a running process.
  static const std::vector<JournalCase> cases = {
      {"rollback journal", Journal::kRollback, false},
      {"rollback journal, stale -shm only", Journal::kRollbackStaleShm, false},
      {"WAL, no log files (Outlook quit)", Journal::kWal, false},
      {"WAL, stale -shm only", Journal::kWalStaleShm, false},
      {"WAL, -wal only", Journal::kWalLogOnly, true},
      {"WAL, stale -wal and -shm", Journal::kWalLogAndShm, true},
      {"WAL, Outlook running", Journal::kWalOutlookRunning, true},
      {"rollback journal, Outlook running", Journal::kRollbackOutlookRunning, true},
  };
  return cases;
}

std::unique_ptr<OutlookProcess> put_in_state(const fs::path& db, Journal journal, int64_t deleted) {
  const std::string wal = db.string() + "-wal", shm = db.string() + "-shm";
  // WAL mode is stored in the database file, so the other states set DELETE explicitly rather than
  // rely on the fixture's default.
  const bool wal_mode = journal == Journal::kWal || journal == Journal::kWalStaleShm ||
                        journal == Journal::kWalLogOnly || journal == Journal::kWalLogAndShm ||
                        journal == Journal::kWalOutlookRunning;
  with_db(db, [&](sqlite3* c) {
    exec(c, wal_mode ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
  });
  std::unique_ptr<OutlookProcess> outlook;
  switch (journal) {
    case Journal::kRollback:
    case Journal::kWal:
      break;
    case Journal::kRollbackStaleShm:
      stale_shm(db);
      break;
    case Journal::kWalStaleShm:
      // The delete is logged and then its -wal removed, so only the -shm is left and the deletion
      // is gone.
      leave_logged_delete(db, deleted);
      fs::remove(wal);
      break;
    case Journal::kWalLogOnly:
      leave_logged_delete(db, deleted);
      fs::remove(shm);
      break;
    case Journal::kWalLogAndShm:
      leave_logged_delete(db, deleted);
      break;
    case Journal::kWalOutlookRunning:
    case Journal::kRollbackOutlookRunning:
      outlook = std::make_unique<OutlookProcess>(db);
      EXPECT_TRUE(outlook->run(delete_sql(deleted)));
      // Outlook reads after its write, as it does all the time, which leaves it a current read
      // mark in the "-shm".
      EXPECT_TRUE(outlook->run("SELECT COUNT(*) FROM Mail"));
      break;
  }
  // Rollback with Outlook running leaves neither file. The WAL cases without a process keep only
  // what the switch above left.
  const bool has_wal = journal == Journal::kWalLogOnly || journal == Journal::kWalLogAndShm ||
                       journal == Journal::kWalOutlookRunning;
  const bool has_shm = journal == Journal::kRollbackStaleShm || journal == Journal::kWalStaleShm ||
                       journal == Journal::kWalLogAndShm || journal == Journal::kWalOutlookRunning;
  EXPECT_EQ(fs::exists(wal), has_wal) << wal;
  EXPECT_EQ(fs::exists(shm), has_shm) << shm;
  // The caller must keep the returned process alive for as long as the running states must hold;
  // it is null in every other state.
  return outlook;
}

}  // namespace tamsel::testing
