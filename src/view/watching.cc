/*
 * Runs a blocking wait on a watcher in its own thread and turns what it reports into queued calls
 * on the interface thread. There, change counts feed a coalescer, and a single-shot timer runs
 * check() when the coalescer's due instant comes. A breakdown of the watch swaps in a periodic
 * watcher and restarts the thread. The caller reports started and ended around each update so the
 * coalescer knows when one runs. The watch setting is a small text file handled at the end.
 */
#include "view/watching.h"

#include <QMetaObject>

#include <algorithm>
#include <system_error>

#include "theme.h"
#include "tm/app/background.h"
#include "tm/base/paths.h"

namespace tamsel::view {

Watching::Watching(const Profile& profile, WatchOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), coalescer_(options_.timing) {
  // Empty options get the defaults, so tests can pass only the parts they fake.
  if (!options_.watch) options_.watch = [](const Profile& p) { return app::watch_profile(p); };
  if (!options_.clock) options_.clock = [] { return app::WatchClock::now(); };
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &Watching::check);
  if (auto w = options_.watch(profile); w.ok()) {
    watcher_ = std::move(*w);
  } else {
    // A setup failure is handled before any thread exists, so use_fallback swaps the watcher
    // without emitting fell_back.
    use_fallback(w.error());
  }
  run_thread();
}

Watching::~Watching() {
  stopping_.store(true);
  watcher_->wake();
  if (thread_.joinable()) thread_.join();
}

void Watching::run_thread() {
  try {
    thread_ = std::thread([this] {
      while (!stopping_.load()) {
        Result<uint64_t> seen = watcher_->wait(std::nullopt);
        // Checked again after the wait, since the destructor's wake ends the wait with stopping_
        // already set.
        if (stopping_.load()) return;
        if (!seen.ok()) {
          // Queued onto the interface thread; the thread then returns so that use_fallback can
          // join it.
          QMetaObject::invokeMethod(
              this, [this, why = seen.error()] { use_fallback(why); }, Qt::QueuedConnection);
          return;
        }
        // A zero count reports no change and is dropped.
        if (*seen != 0) {
          QMetaObject::invokeMethod(
              this, [this, n = *seen] { changed(n); }, Qt::QueuedConnection);
        }
      }
    });
  } catch (...) {
    app::spawn_failed();
  }
}

void Watching::use_fallback(const Error& why) {
  const bool running = thread_.joinable();
  if (running) thread_.join();  // it ended after reporting the breakdown
  fallback_ = why.chain() + "; checking for changes every minute instead";
  watcher_ = app::periodic_watcher(app::kPeriodicCheck);
  if (running) {
    // What broke the watch may itself be a change.
    changed(1);
    run_thread();
    emit fell_back();
  }
}

void Watching::changed(uint64_t count) {
  // Each change is counted, given to the coalescer with the current time, and re-arms the timer.
  changes_ += count;
  coalescer_.changed(options_.clock());
  arm();
}

void Watching::started() {
  coalescer_.started(options_.clock());
  // No timer fires while an update runs; ended arms it again.
  timer_.stop();
}

void Watching::ended(bool ok) {
  // An end with no recorded start only re-arms the timer.
  if (!coalescer_.running()) {
    arm();
    return;
  }
  if (ok) {
    coalescer_.finished(options_.clock());
  } else {
    coalescer_.failed(options_.clock());
  }
  arm();
}

void Watching::check() {
  if (coalescer_.should_start(options_.clock())) {
    emit update_due();
  } else {
    // The timer came early or the due instant moved, so wait again.
    arm();
  }
}

void Watching::arm() {
  std::optional<app::WatchInstant> due = coalescer_.due();
  if (!due || !options_.timer) {
    timer_.stop();
    return;
  }
  // Rounded up so the timer does not fire before the due instant: 1.2 ms left becomes 2 ms, and a
  // past instant gives 0.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - options_.clock());
  timer_.start(std::max<std::chrono::milliseconds>(left, std::chrono::milliseconds(0)));
}

namespace watch_setting {

std::optional<std::filesystem::path> file() {
  auto appearance = settings_file();
  if (!appearance) return std::nullopt;
  return appearance->parent_path() / "watch";
}

bool load() {
  auto f = file();
  return f ? load_from(*f) : true;
}

bool load_from(const std::filesystem::path& file) {
  auto content = read_file(file);
  // A file that cannot be read, or one holding only white space, keeps watching on.
  if (!content.ok()) return true;
  std::string_view text = *content;
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return true;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  // Only the exact trimmed word "off" turns watching off: "  off\n" does, "Off" does not.
  return text != "off";
}

void save(bool on) {
  auto f = file();
  if (!f) return;
  std::error_code ignored;
  // The outcomes of creating the directory and of the write are both ignored.
  std::filesystem::create_directories(f->parent_path(), ignored);
  (void)write_file_atomic(*f, on ? "on" : "off");
}

}  // namespace watch_setting

}  // namespace tamsel::view
