// Typing into the real window in its event loop (offscreen unless QT_QPA_PLATFORM says
// otherwise): each keystroke is posted to the search field, and the time runs until the result
// window has painted the frame that shows it. Also the start-up: from entering main to the
// painted frame of the ready window, and the first keystroke's frame. Prints medians and the 99th
// percentile per line. Then scrolling the 200 results of one line: holding the down arrow
// through them, paging, jumping to the end and turning the wheel, each frame timed from the
// command to its painted frame, the hits, snippets and the preview of newly shown mails
// included.
//
// usage: window_latency --index DIR [--rounds N] [LINE…]

#include <QApplication>
#include <QKeyEvent>
#include <QListView>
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
    "re", "report", "from:ann quarterly", "subject:\"budget 2024\" when:<2y", "is:unread has:attach",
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

void post_key(QWidget* to, int key, const QString& text) {
  QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
  QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
}

}  // namespace

int main(int argc, char** argv) {
  const auto entered = Clock::now();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string dir;
  size_t rounds = 10;
  std::vector<std::string> lines;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--index" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max<size_t>(1, std::strtoul(argv[++i], nullptr, 10));
    } else {
      lines.push_back(arg);
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: window_latency --index DIR [--rounds N] [LINE…]\n");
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
  post_key(input, Qt::Key_R, QStringLiteral("r"));
  until_painted(paints);
  const auto first_results = Clock::now();
  std::printf("index %s: %llu mails\n", dir.c_str(),
              static_cast<unsigned long long>(root->session()->index()->len()));
  std::printf("start-up: main to the ready window painted %.1f ms; the first keystroke to its results %.1f ms\n",
              ms(entered, ready), ms(typed, first_results));
  std::printf("%-36s %5s %9s %9s %9s\n", "line (ms, key to painted frame)", "keys", "median", "p99", "max");
  for (const std::string& line : lines) {
    std::vector<double> times;
    for (size_t round = 0; round < rounds; ++round) {
      root->set_query(QString());
      QCoreApplication::processEvents();
      for (char c : line) {
        QString text = QString(QChar(c));
        int key = QKeySequence(text.toUpper())[0].key();
        if (c == ' ') key = Qt::Key_Space;
        const auto start = Clock::now();
        post_key(input, key, text);
        until_painted(paints);
        times.push_back(ms(start, Clock::now()));
      }
    }
    std::printf("%-36s %5zu %9.3f %9.3f %9.3f\n", ("'" + line + "'").c_str(), times.size(), percentile(times, 0.5),
                percentile(times, 0.99), percentile(times, 1.0));
  }
  std::printf("%-36s %5s %9s %9s %9s\n", "scrolling 'report' (ms per frame)", "frames", "median", "p99", "max");
  auto frames = [&](const char* name, size_t count, const std::function<void()>& step) {
    std::vector<double> times;
    for (size_t i = 0; i < count; ++i) {
      const auto start = Clock::now();
      step();
      // A step that changes nothing (the wheel at an end) paints nothing: no frame to time.
      if (until_painted(paints)) times.push_back(ms(start, Clock::now()));
    }
    std::printf("%-36s %5zu %9.3f %9.3f %9.3f\n", name, times.size(), percentile(times, 0.5), percentile(times, 0.99),
                percentile(times, 1.0));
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
      QCoreApplication::postEvent(viewport, new QWheelEvent(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta),
                                                            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false));
    });
  }
  return 0;
}
