#pragma once
// Fixture profiles and indexes for the mail index's tests: a temporary directory holding an
// Outlook-style profile written by the stand-in and an index directory beside it.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile_test.h"
#include "sample_catalogue.h"
#include "tree.h"
#include "tm/index/mail_index.h"

namespace tamsel::testing {

// Records progress reports from any thread.
class ProgressLog {
 public:
  ProgressSink sink() {
    return [this](Progress p) {
      std::lock_guard lock(mutex_);
      reports_.push_back(p);
    };
  }
  // The phase texts in the order reported.
  std::vector<std::string> phases() const;
  // The largest `done` of the Mails reports and the totals seen.
  uint64_t max_done() const;
  std::vector<Progress> mails() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Progress> reports_;  // guarded by mutex_
};

// Holds an update at one of its phases until the test lets it go: a rebuild or another writer
// can then be started at a known point of the update, without sleeping. Thread-safe.
class PhaseGate {
 public:
  explicit PhaseGate(std::string_view phase) : phase_(phase) {}
  // A sink that blocks the reporting thread at the phase (the first time) until `release`.
  ProgressSink sink();
  // Waits until the update has reached the phase, or ended without it (see `ended`).
  void wait_reached();
  void release();
  // Called by the update's thread when the update has returned, so that no waiter hangs on an
  // update that failed early.
  void ended();

 private:
  std::string_view phase_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;   // guarded by mutex_
  bool released_ = false;  // guarded by mutex_
};

class IndexTest : public ProfileTest {
 protected:
  IndexTest() : ProfileTest("index-test") {}
  void SetUp() override;
  Profile profile() const { return Profile{profile_dir()}; }

  // Opens the index and runs one update with reload.
  SyncStats sync(ProgressLog* log = nullptr);
  // The stored document of mail `id`.
  engine::StoredDocument stored(int64_t id);
  // The number of documents holding the exact term `value` in `field`.
  uint64_t count(engine::FieldHandle field, const std::string& value);

  // An account, an inbox (id 10) and a deleted-items folder (id 11).
  static outlook::Catalogue base_catalogue() { return sample_catalogue(); }

  std::optional<MailIndex> index_;
};

}  // namespace tamsel::testing
