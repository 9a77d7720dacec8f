// Hostile mails through the whole program in one process: the profile of tests/ui/hostile_profile.h
// is written, indexed, and then shown in the real window (offscreen unless QT_QPA_PLATFORM says
// otherwise). Each case runs a search that finds one hostile mail, selects it, paints the rows and
// the preview and scrolls the preview to its end; the field takes a pasted 1 MB line and a
// keystroke after it (a line of one character, of words, and of letters under hundreds of
// combining marks). Everything runs on the interface thread, so the time from a command to its
// painted frame is the stall it causes. A long mail is read on a thread of its own; the longest
// pass of the event loop while it arrives counts as one more frame. Prints per case the median and
// the longest of those frames over the rounds, and the process's peak resident memory after the
// case.
//
// usage: hostile_window --dir DIR [--rounds N] [--only TEXT]
//   DIR/profile and DIR/index are made when missing.

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../../tests/ui/hostile_profile.h"
#include "input.h"
#include "percentile.h"
#include "tm/index/mail_index.h"
#include "tm/index/mail_text.h"
#include "view/preview.h"
#include "view/root.h"
#include "view/rows.h"
#include "window.h"
#include "window_bench.h"

namespace {

using tamsel::bench::Clock;
using tamsel::bench::ms;
using tamsel::bench::PaintCounter;
using tamsel::bench::percentile;

double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs `step` and then the event loop until the window has painted; returns the milliseconds
// from the step's start to the end of the painted frame, or to the end of the step when nothing
// was painted within a second (the step changed nothing visible). Everything runs on the
// interface thread, so this is the stall the step caused.
double frame(PaintCounter& counter, const std::function<void()>& step) {
  const int before = counter.count;
  const auto start = Clock::now();
  step();
  auto end = Clock::now();
  const auto deadline = end + std::chrono::seconds(1);
  while (Clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (counter.count != before) {
      end = Clock::now();
      break;
    }
  }
  return ms(start, end);
}

// Lets the long mails being read arrive: runs the event loop until the session reads none, and
// returns the longest single pass of the loop meanwhile (the stall that taking one in caused),
// or nothing when none was being read.
std::optional<double> arrivals(tamsel::view::Root* root) {
  if (root->session() == nullptr || !root->session()->loading()) return std::nullopt;
  double longest = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (root->session()->loading() && Clock::now() < deadline) {
    const auto start = Clock::now();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    longest = std::max(longest, ms(start, Clock::now()));
  }
  // The redraw that took the last one in paints on the next pass.
  const auto start = Clock::now();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return std::max(longest, ms(start, Clock::now()));
}

bool make_index(const std::filesystem::path& dir) {
  const auto profile = dir / "profile", index_dir = dir / "index";
  if (!std::filesystem::exists(profile)) {
    const auto start = Clock::now();
    auto written = tamsel::testing::hostile::write(profile);
    if (!written.ok()) {
      std::fprintf(stderr, "error: %s\n", written.error().chain().c_str());
      return false;
    }
    std::printf("profile written in %.0f ms, peak %.0f MB\n", ms(start, Clock::now()), peak_mb());
  }
  if (!std::filesystem::exists(index_dir / "meta.json")) {
    const auto start = Clock::now();
    auto index = tamsel::MailIndex::open(index_dir);
    if (!index.ok()) {
      std::fprintf(stderr, "error: %s\n", index.error().chain().c_str());
      return false;
    }
    auto synced = index->sync(tamsel::Profile{profile}, [](tamsel::Progress) {});
    if (!synced.ok()) {
      std::fprintf(stderr, "error: %s\n", synced.error().chain().c_str());
      return false;
    }
    std::printf("index built in %.0f ms, peak %.0f MB\n", ms(start, Clock::now()), peak_mb());
  }
  return true;
}

struct Case {
  const char* name;
  const char* query;
};

const Case kCases[] = {
    {"50 MB HTML body (mark at the start)", "zebracorn"},
    {"50 MB HTML body (mark at the end)", "finalword"},
    {"100,000 nested elements", "deepword"},
    {"invalid UTF-8, lone surrogates", "invalidword"},
    {"NUL bytes", "nulword"},
    {"10,000 recipients", "crowdword"},
    {"1 MB subject", "subjectword"},
    {"right-to-left text", "rtlword"},
    {"combining marks", "combinedword"},
    {"4 MB line", "longlineword"},
    {"every mail in the rows", "from:anna"},
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::filesystem::path dir;
  size_t rounds = 3;
  std::string only;  // runs only the cases whose name holds this
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max<size_t>(1, std::strtoul(argv[++i], nullptr, 10));
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: hostile_window --dir DIR [--rounds N] [--only TEXT]\n");
    return 2;
  }
  tamsel::text::init();
  if (!make_index(dir)) return 1;
  QApplication app(argc, argv);
  tamsel::view::RootOptions options;
  options.paths.index = dir / "index";
  options.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  tamsel::Window window(std::move(options));
  window.resize(1180, 780);
  tamsel::view::Root* root = window.root();
  PaintCounter paints(&window);
  app.installEventFilter(&paints);
  window.show();
  if (!tamsel::bench::until_ready(root)) return 1;
  std::printf("%-38s %6s %9s %9s %9s\n", "case (ms, command to painted frame)", "frames", "median",
              "max", "peak MB");
  auto report = [](const char* name, std::vector<double> times) {
    std::printf("%-38s %6zu %9.1f %9.1f %9.0f\n", name, times.size(), percentile(times, 0.5),
                percentile(times, 1.0), peak_mb());
    std::fflush(stdout);
  };
  for (const Case& c : kCases) {
    if (std::string(c.name).find(only) == std::string::npos) continue;
    std::vector<double> times;
    // A step, then the long mails it started reading, each counted as a frame of its own.
    auto measure = [&](const std::function<void()>& step) {
      times.push_back(frame(paints, step));
      if (auto arrived = arrivals(root)) times.push_back(*arrived);
    };
    for (size_t round = 0; round < rounds; ++round) {
      measure([&] { root->set_query(QString()); });
      measure([&] { root->set_query(QString::fromUtf8(c.query)); });
      const size_t rows = root->session() ? root->session()->rows().size() : 0;
      for (size_t i = 1; i < rows; ++i) measure([&] { root->select_next(); });
      if (rows > 1) measure([&] { root->select_first(); });
      for (int i = 0; i < 5; ++i) measure([&] { root->scroll_preview_down(); });
      // Dragging the scroll bar to the end of the mail.
      auto* area = root->preview()->findChild<QScrollArea*>();
      if (area != nullptr) {
        measure([&] { area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum()); });
        measure(
            [&] { area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() / 2); });
      }
    }
    report(c.name, std::move(times));
  }
  if (std::string("1 MB line pasted").find(only) != std::string::npos) {
    std::vector<double> paste, typed;
    const QString line = QString(1 << 20, QChar(u'('));
    const QString words =
        QString::fromUtf8(tamsel::testing::hostile::repeat("report ", (1u << 20) / 7).c_str());
    // Letters under 300 combining marks each: the field keeps every mark it is given.
    QString marks;
    while (marks.size() < (1 << 20)) {
      marks += QChar(u'z');
      for (int i = 0; i < 300; ++i) marks += QChar(static_cast<char16_t>(0x300 + i % 0x70));
    }
    for (size_t round = 0; round < rounds; ++round) {
      for (const QString& text : {line, words, marks}) {
        root->set_query(QString());
        QCoreApplication::processEvents();
        QGuiApplication::clipboard()->setText(text);
        paste.push_back(frame(paints, [&] { root->input()->paste(); }));
        for (const char* key : {"x", "y", "z"}) {
          typed.push_back(frame(paints, [&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QString::fromLatin1(key));
            QCoreApplication::sendEvent(root->input(), &press);
          }));
        }
        typed.push_back(frame(paints, [&] { root->input()->home(); }));
        typed.push_back(frame(paints, [&] { root->input()->end(); }));
        typed.push_back(frame(paints, [&] { root->input()->backspace(); }));
      }
    }
    report("1 MB line pasted into the field", std::move(paste));
    report("keys after the 1 MB line", std::move(typed));
  }
  if (std::string("completing 10,000 recipients").find(only) != std::string::npos) {
    // Tab on "to:pe" offers every one of the ten thousand addresses; the dropdown opens, moves
    // and closes.
    std::vector<double> times;
    size_t offered = 0;
    for (size_t round = 0; round < rounds; ++round) {
      root->set_query(QString());
      QCoreApplication::processEvents();
      times.push_back(frame(paints, [&] { root->set_query(QStringLiteral("to:pe")); }));
      times.push_back(frame(paints, [&] { root->complete(); }));
      if (root->session() && root->session()->dropdown())
        offered = root->session()->dropdown()->items.size();
      for (int i = 0; i < 5; ++i) times.push_back(frame(paints, [&] { root->select_next(); }));
      times.push_back(frame(paints, [&] { root->set_query(QStringLiteral("to:person99")); }));
      times.push_back(frame(paints, [&] { root->cancel(); }));
    }
    report("completing 10,000 recipients", std::move(times));
    std::printf("  (Tab offered %zu addresses)\n", offered);
  }
  return 0;
}
