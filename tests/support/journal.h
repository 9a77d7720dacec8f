#pragma once
// The states Outlook's catalogue can be found in, made from a catalogue the stand-in wrote (in
// rollback-journal mode), so that a whole pipeline can run in each.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "outlook_process.h"

namespace tamsel::testing {

enum class Journal {
  kRollback,           // rollback journal, no other files
  kRollbackStaleShm,   // rollback journal and a "-shm" left from an earlier WAL run
  kWal,                // WAL, no log files (Outlook quit and checkpointed)
  kWalStaleShm,        // WAL, a stale "-shm" alone (its log is gone, and the change in it)
  kWalLogOnly,         // WAL, an uncheckpointed "-wal" and no "-shm"
  kWalLogAndShm,       // WAL, a stale "-wal" and "-shm" (Outlook stopped without checkpointing)
  kWalOutlookRunning,  // WAL, Outlook holds the database open and has just written
  kRollbackOutlookRunning,  // rollback journal, Outlook holds the database open and has just
                            // written
};

struct JournalCase {
  const char* name;
  Journal journal;
  bool change_seen;  // whether a reader must see the change (the deleted mail is gone)
};

// Every state, with whether its logged change is visible.
const std::vector<JournalCase>& journal_cases();

// Puts the catalogue `db` into `journal`. Where the state holds a change (a log, or a running
// Outlook's write), the change deletes mail `deleted` from the Mail table, so that a reader that
// missed it sees one mail too many. Returns the running Outlook for the running states (it holds
// its connection until dropped; dropping it checkpoints and changes the folder), else null.
// Failures are gtest failures.
std::unique_ptr<OutlookProcess> put_in_state(const std::filesystem::path& db, Journal journal,
                                             int64_t deleted);

}  // namespace tamsel::testing
