#pragma once
// Watching Outlook's profile for changes, so that the index catches up on its own: a platform
// watcher reports that something changed below the profile's "Data" folder, and a coalescer
// turns bursts of such reports into a few "run an update now" decisions. The update itself is
// the ordinary incremental one; nothing here reads, opens or locks Outlook's files.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "tm/base/error.h"
#include "tm/store/profile.h"

namespace tamsel::app {

using WatchClock = std::chrono::steady_clock;
using WatchInstant = WatchClock::time_point;

// How changes are coalesced into updates.
struct CoalesceTiming {
  // An update runs once no change has been seen for this long…
  std::chrono::milliseconds quiet{1000};
  // …or this long after the first change it will take in, if changes never fall quiet (Outlook
  // keeps writing): then at most one update starts per `max_wait`.
  std::chrono::milliseconds max_wait{5000};
};

// Decides when an update is due from the instants of changes and of updates starting and
// ending. Pure: the caller passes the time, so tests run any timing without waiting. No update
// is due while one runs; changes seen meanwhile make one more due after it ends. Not
// thread-safe: owned by the thread that runs the watch loop.
class Coalescer {
 public:
  explicit Coalescer(CoalesceTiming timing = {}) : timing_(timing) {}

  // Something changed at `now`.
  void changed(WatchInstant now);
  // An update started at `now`; it takes in every change seen so far.
  void started(WatchInstant now);
  // The running update ended at `now`.
  void finished(WatchInstant now);
  // The running update failed at `now` (e.g. another process was updating the index): the
  // changes it took in are pending again, and the retry waits `max_wait`.
  void failed(WatchInstant now);

  bool running() const { return running_; }
  // Changes seen that no started update has taken in.
  bool pending() const { return first_.has_value(); }
  // When the next update is due: nullopt while nothing is pending or an update runs.
  std::optional<WatchInstant> due() const;
  // Whether an update is to start at `now`.
  bool should_start(WatchInstant now) const {
    auto d = due();
    return d && now >= *d;
  }

 private:
  CoalesceTiming timing_;
  bool running_ = false;
  std::optional<WatchInstant> first_;  // the first change not yet taken in
  WatchInstant last_{};                // the last change seen
  WatchInstant ended_{};               // when the last update ended
};

// Reports changes below a profile. Implementations: inotify on Linux, FSEvents on macOS, and
// the periodic fallback. `wait` is called by one thread at a time; `wake` may be called from
// any thread (not from a signal handler).
class Watcher {
 public:
  virtual ~Watcher() = default;
  // Blocks until changes arrive, `timeout` passes (nullopt: no limit) or `wake` is called;
  // returns how many changes were seen (0 on a timeout or a wake; a lost event queue counts
  // as one change). Errors: the system's, when the watch broke down ("cannot watch …").
  virtual Result<uint64_t> wait(std::optional<std::chrono::milliseconds> timeout) = 0;
  // Makes a blocked or the next `wait` return at once.
  virtual void wake() = 0;
  // True for the periodic fallback, which sees no changes and reports one every period.
  virtual bool periodic() const { return false; }
};

// Watches the profile's "Data" folder (the catalogue, its "-wal" and journal) and every folder
// below its "Messages" and "Message Sources" folders, adding folders that appear later. Only
// folders are watched; no file of Outlook's is opened. The caller owns the watcher. Errors:
// "cannot watch " + folder with the system's reason (a missing folder, no permission, the
// system's limit on watches: the message names the setting to raise), or "watching is not
// supported on this system".
Result<std::unique_ptr<Watcher>> watch_profile(const Profile& profile);

// The fallback when the profile cannot be watched: reports one change every `period` (first
// after one period). Never fails.
std::unique_ptr<Watcher> periodic_watcher(std::chrono::milliseconds period);

// The period of the fallback check: the window's own check on activation is ten minutes; a
// watch that could not be set up checks every minute instead.
inline constexpr std::chrono::milliseconds kPeriodicCheck{60'000};

#if defined(__linux__)
// The inotify calls the Linux watcher makes. Tests replace them to make a call fail as the
// system would (e.g. the limit on watches, ENOSPC).
struct InotifyCalls {
  int (*init)(int flags);
  int (*add_watch)(int fd, const char* path, uint32_t mask);
};
// The system's calls.
InotifyCalls system_inotify();
Result<std::unique_ptr<Watcher>> watch_profile(const Profile& profile, const InotifyCalls& calls);
#endif

}  // namespace tamsel::app
