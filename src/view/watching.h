#pragma once
// The window's watch of Outlook's profile: a thread waits on the platform watcher and hands each
// change to the interface thread, where a coalescer decides when the ordinary background update
// is to run. The root view runs that update, as the update command does, and tells this when an
// update starts and ends. The setting that turns watching off is kept beside the appearance
// setting.

#include <QObject>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tm/app/watch.h"
#include "tm/base/error.h"
#include "tm/store/profile.h"

namespace tamsel::view {

// Sets up the watch of a profile: app::watch_profile by default.
using WatchFn = std::function<Result<std::unique_ptr<app::Watcher>>(const Profile& profile)>;

// What a watch is made of; each has a default, tests inject fakes.
struct WatchOptions {
  WatchFn watch;
  // The coalescer's clock; the steady clock by default.
  std::function<app::WatchInstant()> clock;
  app::CoalesceTiming timing;
  // Whether a timer calls check() when an update falls due; tests that step a fake clock
  // themselves turn it off, so that no real timer starts an update between their steps.
  bool timer = true;
};

// The watch of one profile, from construction to destruction. Interface thread only, except
// that its own thread calls the watcher's `wait`.
class Watching : public QObject {
  Q_OBJECT

 public:
  // Sets the watch up and starts its thread. A watch that cannot be set up (or breaks down
  // later) falls back to app::periodic_watcher(app::kPeriodicCheck); `fallback()` then says
  // why, and `fell_back` is emitted (later, for a watch that breaks down).
  Watching(const Profile& profile, WatchOptions options, QObject* parent = nullptr);
  // Wakes the thread and joins it; the watcher's wait returns at once on a wake.
  ~Watching() override;

  // An update started (of the watch or of anyone else): it takes in every change seen so far.
  void started();
  // The update that started ended, well or not (a failed one is tried again after a while).
  void ended(bool ok);
  // What the timer runs at the instant `due`: emits `update_due` when an update is due by the
  // clock, else arms the timer again. Tests call it after moving their clock.
  void check();

  // Why the watch fell back to the periodic check: "cannot watch …; checking for changes every
  // minute instead"; nullopt while the platform's watch works.
  const std::optional<std::string>& fallback() const { return fallback_; }
  // Changes taken in from the watcher, for tests.
  uint64_t changes() const { return changes_; }
  const app::Coalescer& coalescer() const { return coalescer_; }
  const QTimer& timer() const { return timer_; }

 signals:
  // An update is due: the root view starts one unless one runs.
  void update_due();
  // The watch fell back to the periodic check; `fallback()` says why.
  void fell_back();

 private:
  void run_thread();
  void changed(uint64_t count);
  void broke(const std::string& why);
  void use_fallback(const Error& why);
  void arm();

  WatchOptions options_;
  app::Coalescer coalescer_;
  std::unique_ptr<app::Watcher> watcher_;
  std::optional<std::string> fallback_;
  uint64_t changes_ = 0;
  QTimer timer_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

namespace watch_setting {

// Where the setting is kept: "watch" beside the appearance file (see settings_file); nullopt
// when the home directory cannot be determined. Thread-safe.
std::optional<std::filesystem::path> file();

// Whether watching is on: true unless the file holds "off" (white space around the word is
// ignored). Never fails.
bool load();
bool load_from(const std::filesystem::path& file);

// Writes "on" or "off", creating the directory; a failure leaves the old file and is ignored.
void save(bool on);

}  // namespace watch_setting

}  // namespace tamsel::view
