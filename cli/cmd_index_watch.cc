// tm index --watch: the update loop driven by the profile's watch.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "index_watch.h"
#include "progress.h"
#include "tm/app/background.h"
#include "tm/app/watch.h"

namespace tamsel::cli {
namespace {

using namespace std::chrono_literals;

// While an update runs, the loop looks this often whether it has ended.
constexpr auto kUpdatePoll = 100ms;

// The write end of the pipe that carries signals from their handler to the stop thread.
std::atomic<int> signal_fd{-1};

void on_signal(int) {
  const int saved = errno;
  const char byte = 's';
  if (int fd = signal_fd.load(); fd >= 0) {
    [[maybe_unused]] auto r = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// Whether the running update may be dropped: it may until it begins to commit. The stop thread
// and the update's progress share this, so that a stop cannot come between the test and a
// commit.
class UpdateGate {
 public:
  void started() {
    std::lock_guard lock(mutex_);
    running_ = true;
    committing_ = false;
  }
  void ended() {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  void committing() {
    std::lock_guard lock(mutex_);
    committing_ = true;
  }
  // Ends the process when an update runs that has not begun to commit; otherwise returns.
  void drop_uncommitted() {
    std::lock_guard lock(mutex_);
    if (!running_ || committing_) return;
    std::fflush(stdout);
    std::fputs("\nstopped during an update; the index is as the last finished update left it\n",
               stderr);
    // The lock stays held: the update's progress cannot report a commit any more.
    std::_Exit(0);
  }

 private:
  std::mutex mutex_;
  // Guarded by mutex_.
  bool running_ = false;
  bool committing_ = false;
};

// SIGINT and SIGTERM, caught for the life of this object: each one sets `stopping`, drops an
// uncommitted update and wakes the watch. Not copyable; one per process.
class StopSignals {
 public:
  StopSignals(UpdateGate& gate, std::atomic<bool>& stopping) : gate_(gate), stopping_(stopping) {
    if (::pipe(fds_) != 0) return;
    for (int fd : fds_) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // A handler must never block on a full pipe; one byte there already means "stop".
    ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    signal_fd.store(fds_[1]);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &old_int_);
    ::sigaction(SIGTERM, &sa, &old_term_);
    thread_ = std::thread([this] { listen(); });
  }
  ~StopSignals() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    signal_fd.store(-1);
    if (fds_[1] >= 0) {
      const char quit = 'q';
      [[maybe_unused]] auto r = ::write(fds_[1], &quit, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The watch to wake on a stop; it must live until replaced (nullptr before it goes).
  void set_watcher(app::Watcher* w) {
    std::lock_guard lock(mutex_);
    watcher_ = w;
  }

 private:
  void listen() {
    for (;;) {
      char byte = 0;
      const ssize_t n = ::read(fds_[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || byte == 'q') return;
      stopping_.store(true);
      gate_.drop_uncommitted();
      std::lock_guard lock(mutex_);
      if (watcher_) watcher_->wake();
    }
  }

  UpdateGate& gate_;
  std::atomic<bool>& stopping_;
  std::mutex mutex_;
  app::Watcher* watcher_ = nullptr;  // guarded by mutex_
  int fds_[2] = {-1, -1};
  struct sigaction old_int_ {
  }, old_term_{};
  std::thread thread_;
};

void print_stats(const SyncStats& s) {
  std::printf(
      "indexed %llu, unchanged %llu, deleted %llu, unreadable %llu, empty %llu\n",
      static_cast<unsigned long long>(s.indexed), static_cast<unsigned long long>(s.unchanged),
      static_cast<unsigned long long>(s.deleted), static_cast<unsigned long long>(s.unreadable),
      static_cast<unsigned long long>(s.empty));
  std::fflush(stdout);
}

std::unique_ptr<app::Watcher> fallback(const Error& why) {
  std::fprintf(stderr, "%s; checking for changes every minute instead\n", why.chain().c_str());
  return app::periodic_watcher(app::kPeriodicCheck);
}

std::unique_ptr<app::Watcher> watch(const Profile& profile) {
  auto w = app::watch_profile(profile);
  if (!w) return fallback(w.error());
  return std::move(*w);
}

}  // namespace

int index_watch(const Context& ctx, MailIndex index, const Profile& profile) {
  UpdateGate gate;
  std::atomic<bool> stopping{false};
  StopSignals signals(gate, stopping);
  std::unique_ptr<app::Watcher> watcher = watch(profile);
  signals.set_watcher(watcher.get());

  app::Coalescer coalescer;
  app::Background<Result<SyncStats>> update;
  std::unique_ptr<ProgressView> view;
  auto start = [&] {
    coalescer.started(app::WatchClock::now());
    view = std::make_unique<ProgressView>(ctx.stderr_is_terminal);
    gate.started();
    ProgressSink show = view->sink();
    ProgressSink sink = [show, &gate](Progress p) {
      if (p.kind == Progress::Kind::Phase && p.phase == kCommitting) gate.committing();
      show(p);
    };
    update = app::Background<Result<SyncStats>>::start(
        [&index, profile, sink] { return index.sync(profile, sink); });
  };
  auto finish = [&] {
    auto result = update.take();
    gate.ended();
    view.reset();
    if (auto* stats = std::get_if<0>(&result); stats && stats->ok()) {
      coalescer.finished(app::WatchClock::now());
      print_stats(**stats);
    } else {
      coalescer.failed(app::WatchClock::now());
      std::fprintf(stderr, "update failed: %s\n",
                   stats ? stats->error().chain().c_str() : "the update thread panicked");
    }
  };

  start();
  while (!stopping.load()) {
    std::optional<std::chrono::milliseconds> timeout;
    if (update.running()) {
      timeout = kUpdatePoll;
    } else if (auto due = coalescer.due()) {
      const auto left = std::max<app::WatchClock::duration>(*due - app::WatchClock::now(), {});
      timeout = std::chrono::ceil<std::chrono::milliseconds>(left);
    }
    auto changes = watcher->wait(timeout);
    if (!changes) {
      signals.set_watcher(nullptr);
      watcher = fallback(changes.error());
      signals.set_watcher(watcher.get());
      // What broke the watch may itself be a change.
      changes = uint64_t{1};
    }
    const auto now = app::WatchClock::now();
    if (*changes != 0) coalescer.changed(now);
    if (update.finished()) finish();
    if (!update.running() && !stopping.load() && coalescer.should_start(now)) start();
  }
  // Stopped while an update was committing: let it end, so the index holds all of it.
  if (update.running()) {
    update.wait();
    finish();
  }
  signals.set_watcher(nullptr);
  return 0;
}

}  // namespace tamsel::cli
