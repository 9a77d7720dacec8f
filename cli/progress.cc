/*
 * Writes progress to standard error under one mutex. A phase gets its own line after any open bar
 * is closed; counts redraw a 30-column bar in place on a terminal, or else print a plain line each
 * time the finished tenth changes.
 */
#include "progress.h"

#include <cstdio>

namespace tamsel::cli {

void ProgressView::finish() {
  std::lock_guard lock(mutex_);
  if (bar_open_) std::fputc('\n', stderr);
  bar_open_ = false;
}

void ProgressView::draw_bar(uint64_t done, uint64_t total) {
  constexpr int kWidth = 30;
  // A zero total shows a full bar; 15 of 45 mails fills 10 columns.
  const int filled = total == 0 ? kWidth : static_cast<int>(kWidth * done / total);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kWidth, '-');
  std::fprintf(stderr, "\r[%s] %llu/%llu mails", bar.c_str(), static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total));
  std::fflush(stderr);
  bar_open_ = true;
}

void ProgressView::show(const Progress& p) {
  std::lock_guard lock(mutex_);
  if (p.kind == Progress::Kind::Phase) {
    if (bar_open_) std::fputc('\n', stderr);
    bar_open_ = false;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(p.phase.size()), p.phase.data());
    return;
  }
  if (terminal_) {
    // Redraw at most 20 times a second, and always at the end.
    auto now = std::chrono::steady_clock::now();
    // A final count is drawn even within 50 ms of the last draw.
    if (p.done != p.total && now - last_draw_ < std::chrono::milliseconds(50)) return;
    last_draw_ = now;
    draw_bar(p.done, p.total);
    return;
  }
  // last_tenth_ starts at -1 so the first count prints; 450 of 1000 is tenth 4.
  const int tenth = p.total == 0 ? 10 : static_cast<int>(10 * p.done / p.total);
  if (tenth == last_tenth_) return;
  last_tenth_ = tenth;
  std::fprintf(stderr, "%llu/%llu mails\n", static_cast<unsigned long long>(p.done),
               static_cast<unsigned long long>(p.total));
}

}  // namespace tamsel::cli
