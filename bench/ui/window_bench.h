#pragma once
// What the window benchmarks share: milliseconds between two instants, a counter of the window's
// paints, and waiting for the root view to be ready.

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include "view/root.h"

namespace tamsel::bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Counts the paints of the widgets of one window: a frame paints every changed widget in one go.
// With `shows` set, `shown` is when the first paint began for which `shows` held (a frame that
// shows what is waited for), and `on_shown` runs then.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* window) : window_(window) {}
  int count = 0;
  Clock::time_point last;  // when the last paint began
  std::function<bool()> shows;
  std::optional<Clock::time_point> shown;
  std::function<void()> on_shown;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint && object->isWidgetType() &&
        static_cast<QWidget*>(object)->window() == window_) {
      ++count;
      last = Clock::now();
      if (shows && !shown && shows()) {
        shown = last;
        if (on_shown) on_shown();
      }
    }
    return false;
  }

 private:
  QWidget* window_;
};

// Runs the event loop until `root` shows its ready screen; false, with a message, when it shows a
// problem screen instead.
inline bool until_ready(view::Root* root) {
  while (root->screen() != view::Root::Screen::Ready) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (root->screen() == view::Root::Screen::Problem) {
      std::fprintf(stderr, "error: the index did not open\n");
      return false;
    }
  }
  return true;
}

}  // namespace tamsel::bench
