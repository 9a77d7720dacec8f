#pragma once
// Shows an update's progress on standard error: a bar redrawn in place on a terminal, a few
// plain lines otherwise. The sink is thread-safe.

#include <chrono>
#include <mutex>
#include <string>

#include "tm/index/sync.h"

namespace tamsel::cli {

class ProgressView {
 public:
  explicit ProgressView(bool terminal) : terminal_(terminal) {}
  ~ProgressView() { finish(); }

  // A sink for MailIndex::sync and migration::migrate; valid while this object lives.
  ProgressSink sink() {
    return [this](Progress p) { show(p); };
  }
  // Ends the bar's line, if one is drawn.
  void finish();

 private:
  void show(const Progress& p);
  void draw_bar(uint64_t done, uint64_t total);

  const bool terminal_;
  std::mutex mutex_;
  // Guarded by mutex_.
  bool bar_open_ = false;
  int last_tenth_ = -1;
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace tamsel::cli
