#pragma once
// A thread whose end can be tested without blocking, so that the interface thread never waits
// on background work.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

namespace tamsel::app {

// What a background function ended with when it threw instead of returning.
struct Panic {
  friend bool operator==(const Panic&, const Panic&) = default;
};

// Stops the program when a thread cannot be started; there is no sensible way on without it.
[[noreturn]] inline void spawn_failed() {
  std::fputs("failed to spawn thread\n", stderr);
  std::abort();
}

// Runs `fn` on a thread of its own and keeps its result. `finished` tests without blocking
// whether the thread has stored its result; `take` joins it then (at once). A task dropped
// while its thread still runs lets the thread go on alone (detached); the thread owns
// everything it works on. Not thread-safe: owned by one thread.
template <typename T>
class Background {
 public:
  Background() = default;

  template <typename Fn>
  static Background start(Fn fn) {
    Background b;
    b.slot_ = std::make_shared<Slot>();
    try {
      b.thread_ = std::thread([slot = b.slot_, fn = std::move(fn)]() mutable {
        try {
          slot->value.emplace(fn());
        } catch (...) {
          slot->value.reset();
        }
        slot->done.store(true, std::memory_order_release);
      });
    } catch (...) {
      spawn_failed();
    }
    return b;
  }

  Background(Background&&) noexcept = default;
  Background& operator=(Background&& other) noexcept {
    if (this != &other) {
      release();
      slot_ = std::move(other.slot_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  ~Background() { release(); }

  // True while a thread is held, finished or not.
  bool running() const { return slot_ != nullptr; }
  // True once the thread has stored its result (or thrown); never blocks.
  bool finished() const { return slot_ && slot_->done.load(std::memory_order_acquire); }
  // Blocks until the thread has ended; for owners that must outlive it.
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  // The result, or a Panic when the function threw; joins the thread. Requires finished().
  std::variant<T, Panic> take() {
    if (thread_.joinable()) thread_.join();
    auto slot = std::move(slot_);
    if (!slot->value) return Panic{};
    return std::variant<T, Panic>(std::in_place_index<0>, std::move(*slot->value));
  }

 private:
  struct Slot {
    std::optional<T> value;
    std::atomic<bool> done{false};
  };
  void release() {
    if (thread_.joinable()) {
      if (finished()) {
        thread_.join();
      } else {
        thread_.detach();
      }
    }
    slot_.reset();
  }

  std::shared_ptr<Slot> slot_;
  std::thread thread_;
};

}  // namespace tamsel::app
