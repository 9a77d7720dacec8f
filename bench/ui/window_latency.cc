// Typing into the real window in its event loop (offscreen unless QT_QPA_PLATFORM says
// otherwise): each keystroke is posted to the search field, and the time runs until the window
// has painted the frame that shows its results. Also the start-up: from entering main to the
// painted frame of the ready window, and the first keystroke's frame. Prints medians and the 99th
// percentile per line. Then typing ahead: a 150-character line keyed at 5 ms a key (a paste of
// keystrokes, a held key), each key posted once its time has come whatever the window is doing,
// as the platform queues keys; timed from the last key's time to the frame that shows the
// results of the whole line. Then scrolling the 200 results of one line: holding the down arrow
// through them, paging, jumping to the end and turning the wheel, each frame timed from the
// command to its painted frame, the hits, snippets and the preview of newly shown mails
// included.
//
// usage: window_latency --index DIR [--rounds N] [--ahead-only] [LINE…]

#include <QApplication>
#include <QKeyEvent>
#include <QListView>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "input.h"
#include "percentile.h"
#include "tm/index/mail_text.h"
#include "view/root.h"
#include "view/rows.h"
#include "window.h"
#include "window_bench.h"

namespace {

using tamsel::bench::percentile;

using tamsel::bench::Clock;
using tamsel::bench::ms;
using tamsel::bench::PaintCounter;

const std::vector<std::string> kDefaultLines = {
    "re",
    "report",
    "from:ann quarterly",
    "subject:\"budget 2024\" when:<2y",
    "is:unread has:attach",
    "mee* -invite OR folder:Inbox",
};

// Runs the event loop until the window has painted again; false when a second passed without.
bool until_painted(PaintCounter& counter) {
  const int before = counter.count;
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  while (counter.count == before && Clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  return counter.count != before;
}

// Runs the event loop until the window paints a frame that shows the results of `text` in the
// field (a frame may show the field's new text before its search has run); false when two
// seconds passed without.
bool until_shown(PaintCounter& counter, tamsel::view::Root* root, const std::string& text) {
  counter.shown.reset();
  counter.shows = [root, &text] {
    return !root->search_pending() && root->session()->query() == text;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (!counter.shown && Clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  counter.shows = nullptr;
  return counter.shown.has_value();
}

void post_key(QWidget* to, char c) {
  const QString text = QString(QChar(c));
  const int key = c == ' ' ? int(Qt::Key_Space) : QKeySequence(text.toUpper())[0].key();
  QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
  QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
}

// 150 characters, typed ahead.
const std::string kAheadLine =
    "please send the quarterly report and the budget review before the team meeting on friday so "
    "we can plan "
    "the project schedule for next month thanks ann";
constexpr std::chrono::milliseconds kAheadGap{5};

}  // namespace

int main(int argc, char** argv) {
  const auto entered = Clock::now();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string dir;
  size_t rounds = 10;
  std::vector<std::string> lines;
  bool ahead_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--ahead-only") {
      ahead_only = true;
    } else if (arg == "--index" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max<size_t>(1, std::strtoul(argv[++i], nullptr, 10));
    } else {
      lines.push_back(arg);
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: window_latency --index DIR [--rounds N] [--ahead-only] [LINE…]\n");
    return 2;
  }
  if (lines.empty()) lines = kDefaultLines;
  tamsel::text::init();
  QApplication app(argc, argv);
  tamsel::view::RootOptions options;
  options.paths.index = dir;
  options.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  tamsel::Window window(std::move(options));
  tamsel::view::Root* root = window.root();
  PaintCounter paints(&window);
  app.installEventFilter(&paints);
  window.show();
  if (!tamsel::bench::until_ready(root)) return 1;
  // The ready frame may already have been painted while the job was polled: settle, then take
  // the time of the last paint.
  while (until_painted(paints)) {
  }
  const auto ready = paints.last;
  QWidget* input = root->input();
  const auto typed = Clock::now();
  post_key(input, 'r');
  until_shown(paints, root, "r");
  const auto first_results = paints.shown.value_or(Clock::now());
  std::printf("index %s: %llu mails\n", dir.c_str(),
              static_cast<unsigned long long>(root->session()->index()->len()));
  std::printf(
      "start-up: main to the ready window painted %.1f ms; the first keystroke to its results %.1f "
      "ms\n",
      ms(entered, ready), ms(typed, first_results));
  std::printf("%-36s %5s %9s %9s %9s\n", "line (ms, key to its results' frame)", "keys", "median",
              "p99", "max");
  for (const std::string& line : ahead_only ? std::vector<std::string>{} : lines) {
    std::vector<double> times;
    for (size_t round = 0; round < rounds; ++round) {
      root->set_query(QString());
      QCoreApplication::processEvents();
      for (size_t i = 0; i < line.size(); ++i) {
        const auto start = Clock::now();
        post_key(input, line[i]);
        until_shown(paints, root, line.substr(0, i + 1));
        times.push_back(ms(start, paints.shown.value_or(Clock::now())));
      }
    }
    std::printf("%-36s %5zu %9.3f %9.3f %9.3f\n", ("'" + line + "'").c_str(), times.size(),
                percentile(times, 0.5), percentile(times, 0.99), percentile(times, 1.0));
  }
  {
    // Typing ahead, in the event loop as it runs for a person: it waits for events rather than
    // spinning. Keys are posted by a 1 ms timer once their time has come.
    std::vector<double> lags, searches;
    for (size_t round = 0; round < rounds; ++round) {
      root->set_query(QString());
      QCoreApplication::processEvents();
      const uint64_t before = root->session()->generation();
      QEventLoop loop;
      paints.shown.reset();
      paints.shows = [root] {
        return !root->search_pending() && root->session()->query() == kAheadLine;
      };
      paints.on_shown = [&loop] { loop.quit(); };
      const auto start = Clock::now();
      const auto last_key = start + kAheadGap * (kAheadLine.size() - 1);
      size_t next = 0;
      QTimer keys;
      keys.setTimerType(Qt::PreciseTimer);
      keys.setInterval(1);
      QObject::connect(&keys, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        while (next < kAheadLine.size() && start + kAheadGap * next <= now)
          post_key(input, kAheadLine[next++]);
        if (next == kAheadLine.size()) keys.stop();
      });
      keys.start();
      QTimer::singleShot(std::chrono::seconds(120), &loop, &QEventLoop::quit);
      loop.exec();
      keys.stop();
      paints.shows = nullptr;
      paints.on_shown = nullptr;
      if (!paints.shown) {
        std::fprintf(stderr, "error: typing ahead never showed the whole line's results\n");
        return 1;
      }
      lags.push_back(ms(last_key, *paints.shown));
      searches.push_back(static_cast<double>(root->session()->generation() - before));
    }
    std::printf("%-36s %5s %9s %9s %9s\n", "typing ahead (ms, last key to frame)", "keys", "median",
                "max", "searches");
    std::printf("%-36s %5zu %9.1f %9.1f %9.0f\n", "  150 characters at 5 ms a key",
                kAheadLine.size(), percentile(lags, 0.5), percentile(lags, 1.0),
                percentile(searches, 0.5));
  }
  if (ahead_only) return 0;
  std::printf("%-36s %5s %9s %9s %9s\n", "scrolling 'report' (ms per frame)", "frames", "median",
              "p99", "max");
  auto frames = [&](const char* name, size_t count, const std::function<void()>& step) {
    std::vector<double> times;
    for (size_t i = 0; i < count; ++i) {
      const auto start = Clock::now();
      step();
      // A step that changes nothing (the wheel at an end) paints nothing: no frame to time.
      if (until_painted(paints)) times.push_back(ms(start, Clock::now()));
    }
    std::printf("%-36s %5zu %9.3f %9.3f %9.3f\n", name, times.size(), percentile(times, 0.5),
                percentile(times, 0.99), percentile(times, 1.0));
  };
  for (size_t round = 0; round < rounds; ++round) {
    root->set_query(QStringLiteral("report"));
    QCoreApplication::processEvents();
    const size_t rows = root->session()->rows().size();
    frames("  down arrow held", rows, [&] { root->select_next(); });
    frames("  page up", rows / 8 + 1, [&] { root->page_up(); });
    frames("  page down", rows / 8 + 1, [&] { root->page_down(); });
    frames("  first, last", 10, [&, first = true]() mutable {
      first ? root->select_first() : root->select_last();
      first = !first;
    });
    root->select_first();
    until_painted(paints);
    QWidget* viewport = root->result_list()->viewport();
    frames("  wheel", 40, [&, down = 0]() mutable {
      QPointF at(200, 200);
      int delta = (down++ < 20) ? -120 : 120;
      QCoreApplication::postEvent(
          viewport, new QWheelEvent(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta),
                                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false));
    });
  }
  return 0;
}
