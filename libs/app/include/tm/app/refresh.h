#pragma once
// Background index work: the job that opens (migrates, builds, rebuilds) the index before a
// session exists, the progress both kinds of background work report, and the texts the window
// shows about them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tm/app/background.h"
#include "tm/index/mail_index.h"
#include "tm/index/sync.h"
#include "tm/store/paths.h"
#include "tm/store/profile.h"

namespace tamsel::app {

// Progress of one background task, written by its threads and read by the interface while it
// draws. Thread-safe: the phase sits behind a mutex, the counts are atomics (a reader may see a
// stale pair; `done` only grows).
class RefreshProgress {
 public:
  // Takes one report: counts raise `done` to the larger value and set `total`; a phase sets
  // the phase text (never cleared afterwards).
  void record(const Progress& progress);
  // The last reported phase, if any.
  std::optional<std::string_view> phase() const;
  // (done, total).
  std::pair<uint64_t, uint64_t> counts() const;
  // A sink that records into this progress; the sink keeps it alive.
  static ProgressSink sink(std::shared_ptr<RefreshProgress> progress);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string_view> phase_;  // guarded by mutex_; static texts only
  std::atomic<uint64_t> done_{0};
  std::atomic<uint64_t> total_{0};
};

// "index is {label}, updating" or "updating the index", then ": {phase}", ": {done} of {total}
// mails" or "...".
std::string refresh_status(const std::optional<std::string>& label,
                           const RefreshProgress& progress);

// A background update of the open index, owned by the session while it runs.
struct Refresh {
  std::optional<std::string> label;  // the index's age when it started because of it
  std::shared_ptr<RefreshProgress> progress;
  Background<Result<SyncStats>> handle;
  // The commit the update loaded and read ahead after changing the index, set by its thread
  // before it finishes; empty when nothing changed or the load failed.
  std::shared_ptr<std::optional<engine::LoadedCommit>> loaded;

  std::string status() const { return refresh_status(label, *progress); }
};

// Why the opening job failed; `kind` decides the problem screen.
struct Failure {
  enum class Kind : uint8_t {
    NoMail = 0,        // no profile, or no database, and the index is empty
    NeedsRebuild = 1,  // the index cannot be opened or migrated
    Unreadable = 2,    // the build, the rebuild or the first sync failed, or the job panicked
  };
  Kind kind = Kind::Unreadable;
  std::string message;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// The open index, and the profile the job found for it (none when there is none): the one the
// session updates from and the window watches.
struct Prepared {
  MailIndex index;
  std::optional<Profile> profile;
};

// What the opening job hands over.
using Opened = std::variant<Prepared, Failure>;

// The opening job's work, on the job thread: find the profile (the given one, or the one `env`
// points to), rebuild or migrate, open the index, and build it from Outlook when it is empty.
Opened prepare(const Paths& paths, bool rebuild, const ProgressSink& progress, const Env& env);
Opened prepare(const Paths& paths, bool rebuild, const ProgressSink& progress);

// The opening job. Not thread-safe: owned by the interface thread.
class Job {
 public:
  // Starts `prepare` on a thread of its own.
  static Job start(const Paths& paths, bool rebuild);
  // The same with a given environment for the profile search (tests).
  static Job start(const Paths& paths, bool rebuild, Env env);
  // The same, once `running` has ended: an update of the same index that a dropped session
  // leaves behind. A rebuild removes the index that such an update writes to, so it waits (on
  // the job's thread; the interface thread never does).
  static Job start(const Paths& paths, bool rebuild, Env env, std::optional<Refresh> running);

  // Nothing while the job runs (never blocks); then, once, the open index or the failure.
  std::optional<Opened> poll();
  // Whether the job still waits for the update it was started after.
  bool waiting() const { return waiting_ && waiting_->load(std::memory_order_acquire); }

  std::chrono::steady_clock::time_point since;
  std::shared_ptr<RefreshProgress> progress;
  // The job builds the index from scratch: a rebuild, or no "meta.json" in the index directory.
  bool building = false;

 private:
  Background<Opened> handle_;
  std::shared_ptr<std::atomic<bool>> waiting_;
};

// The index's age for the status line when it is stale: none below 6 hours; "{n}h old" below a
// day, "{n}d old" beyond; "of unknown age" without a sync time. `now` in Unix seconds.
std::optional<std::string> stale_age(std::optional<int64_t> last_synced, int64_t now);
std::optional<std::string> stale_age(const MailIndex& index);

// The help screen's "updated {}" words: "just now", "{n} minute(s) ago", "{n} hour(s) ago",
// "{n} day(s) ago"; none without a sync time. A time in the future counts as days.
std::optional<std::string> synced_words(std::optional<int64_t> last_synced, int64_t now);
std::optional<std::string> synced_words(const MailIndex& index);

// Unix seconds of the system clock.
int64_t now_seconds();

}  // namespace tamsel::app
