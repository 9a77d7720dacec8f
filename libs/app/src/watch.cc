#include "tm/app/watch.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace tamsel::app {

void Coalescer::changed(WatchInstant now) {
  if (!first_) first_ = now;
  last_ = std::max(last_, now);
}

void Coalescer::started(WatchInstant) {
  running_ = true;
  first_.reset();
}

void Coalescer::finished(WatchInstant now) {
  running_ = false;
  ended_ = now;
}

void Coalescer::failed(WatchInstant now) {
  running_ = false;
  changed(now);
  // `due` waits for the end of the last update; a failed one "ends" a while later.
  ended_ = now + timing_.max_wait;
}

std::optional<WatchInstant> Coalescer::due() const {
  if (running_ || !first_) return std::nullopt;
  const WatchInstant at = std::min(last_ + timing_.quiet, *first_ + timing_.max_wait);
  // Changes that came while the last update ran wait for it to end, not longer.
  return std::max(at, ended_);
}

namespace {

// Reports one change per period; `wake` cuts a wait short.
class PeriodicWatcher final : public Watcher {
 public:
  explicit PeriodicWatcher(std::chrono::milliseconds period)
      : period_(period), next_(WatchClock::now() + period) {}

  Result<uint64_t> wait(std::optional<std::chrono::milliseconds> timeout) override {
    std::unique_lock lock(mutex_);
    WatchInstant until = next_;
    if (timeout) until = std::min(until, WatchClock::now() + *timeout);
    cv_.wait_until(lock, until, [&] { return woken_; });
    if (woken_) {
      woken_ = false;
      return uint64_t{0};
    }
    const WatchInstant now = WatchClock::now();
    if (now < next_) return uint64_t{0};
    next_ = now + period_;
    return uint64_t{1};
  }

  void wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    cv_.notify_all();
  }

  bool periodic() const override { return true; }

 private:
  const std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Guarded by mutex_.
  WatchInstant next_;
  bool woken_ = false;
};

}  // namespace

std::unique_ptr<Watcher> periodic_watcher(std::chrono::milliseconds period) {
  return std::make_unique<PeriodicWatcher>(period);
}

#if !defined(__linux__) && !defined(__APPLE__)
Result<std::unique_ptr<Watcher>> watch_profile(const Profile&) {
  return Error("watching is not supported on this system");
}
#endif

}  // namespace tamsel::app
