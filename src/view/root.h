#pragma once
// The root view that fills the window: it owns the search session once the index is open, the
// job that opens it, the search field and the palette; it lays out the toolbar, the content of
// the current screen, the status bar and the completion popup, and carries the commands that the
// menus and keys run.

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "theme.h"
#include "tm/app/open.h"
#include "tm/app/refresh.h"
#include "tm/app/session.h"
#include "tm/index/when.h"
#include "tm/store/paths.h"
#include "view/coverage.h"
#include "view/watching.h"

class QStackedWidget;

namespace tamsel {
class TextInput;
class AppearanceWatcher;
}  // namespace tamsel

namespace tamsel::view {

class HomeScreen;
class LoadingScreen;
class Popup;
class Preview;
class ProblemScreen;
class ResultList;
class StatusBar;
class Toolbar;

// A question or a note in a system alert.
struct Alert {
  enum class Level { Informational, Warning };
  Level level = Level::Informational;
  QString message;
  QString detail;
  QStringList buttons;
};

// Shows an alert and answers the index of the button chosen (-1 when dismissed).
using AlertFn = std::function<int(const Alert&)>;
int show_alert(QWidget* parent, const Alert& alert);

// What the root view needs from outside: the paths, and seams for tests.
struct RootOptions {
  Paths paths;
  // The environment the opening job finds the profile with.
  Env env = process_env();
  // Unix seconds now; the system clock by default.
  std::function<int64_t()> clock;
  // The zone dates are shown in; the system's by default (UTC when it cannot be read).
  std::optional<query::Zone> zone;
  AlertFn alert;
  app::OpenOptions open;
  // Opens a mail in Outlook, on the session's background thread; app::open when empty.
  app::Opener opener;
  // How often the background work is polled.
  std::chrono::milliseconds tick{80};
  // The watch of the profile (tests inject a fake watcher and clock).
  WatchOptions watch;
  // --no-watch: no watching in this run, whatever the remembered setting says.
  bool no_watch = false;
};

// The root view. Interface thread only.
class Root : public QWidget {
  Q_OBJECT

 public:
  enum class Screen { Opening, Problem, Ready };

  explicit Root(RootOptions options, QWidget* parent = nullptr);
  ~Root() override;

  // Commands (menus, keys, buttons and clicks run these).
  void focus_search();
  void select_next() { step(1); }
  void select_previous() { step(-1); }
  void page_down() { step(page_size()); }
  void page_up() { step(-page_size()); }
  void select_first();
  void select_last();
  void select(int ix);
  void step(int64_t delta);
  void scroll_preview_down();
  void scroll_preview_up();
  // The preview's next (previous) marked word, round from the last to the first.
  void next_match();
  void previous_match();
  // The selected mail's subject and recipients whole in the preview, or its text again.
  void toggle_whole_header();
  void open();
  void complete();
  void cancel();
  void toggle_sort();
  void set_sort(int value);
  void toggle_thread();
  void toggle_deleted();
  void toggle_quoted();
  void update_index();
  void rebuild();
  void show_help();
  void about();
  void set_query(const QString& text);
  void start_job(bool rebuild);
  void accept_item(size_t index);
  void set_choice(Choice choice);
  // The search field's events. An edit only marks the search due: it runs from the event loop
  // once the keys that already wait have been taken in, so fast typing never falls behind.
  void edited();
  void caret_moved();
  // Runs the search that is due, if any, at once. Every command that reads the session's
  // results or moves its selection calls it first.
  void flush_search();
  // The window became active: update an index whose last sync is more than ten minutes old.
  void update_if_old();
  // Turns the watch of the profile on or off and remembers the choice.
  void set_watching(bool on);
  bool watching_on() const { return watch_on_; }

  // One poll of the background work; answers whether to keep polling.
  bool tick();

  // Rows a page moves: ⌊(height − 52 − 26) / 74⌋ − 1, at least 1.
  int page_size() const;
  // The four flag bytes the menus show (sorted by date, deleted, quoted, in an open thread).
  uint32_t current_menu_state() const;

  Screen screen() const { return screen_; }
  // The session, in step with the field: a search still due for the field's text runs first.
  app::Session* session() {
    flush_search();
    return session_ ? &*session_ : nullptr;
  }
  // Whether an edit of the field waits for its search (read-only, for tests and benchmarks).
  bool search_pending() const { return search_due_; }
  const std::optional<app::Job>& job() const { return job_; }
  TextInput* input() const { return input_; }
  const Palette& palette() const { return current_palette(); }
  Choice choice() const { return choice_; }
  bool ticking() const { return ticking_; }
  const std::optional<app::Failure>& problem() const { return problem_; }
  ResultList* result_list() const { return list_; }
  Preview* preview() const { return preview_; }
  StatusBar* status_bar() const { return status_; }
  Popup* popup() const { return popup_; }
  Toolbar* toolbar() const { return toolbar_; }
  LoadingScreen* loading_screen() const { return loading_; }
  HomeScreen* home_screen() const { return home_; }
  // The running watch; null while watching is off or no session has a profile.
  Watching* watching() const { return watching_.get(); }

 signals:
  // The menus' state changed: rebuild the menu bar.
  void menu_state_changed(uint32_t state);
  // The palette was replaced (the window's own parts, such as its menu bar, follow).
  void palette_changed(const Palette& palette);
  // The toolbar was double-clicked (the window zooms).
  void zoom_requested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void with_session(const std::function<void(app::Session&)>& operation);
  void start_ticking();
  // One poll of the background work, from the timer or at once when a check ends; the timer
  // stops when nothing is left to poll.
  void poll_now();
  // Shows the coverage check's lines once it has ended.
  void take_coverage();
  void send_menu_state();
  void set_palette(const Palette& palette);
  // Brings every part of the window in step with the state: which screen shows, the toolbar's
  // switches, the rows, the preview, the status bar and the popup.
  void redraw();
  void place_popup();
  void ready(app::Prepared prepared);
  // Starts a background update unless one runs; the watch learns that it takes in the changes.
  void start_update(std::optional<std::string> label);
  // Starts or stops the watch to match the setting and the session.
  void follow_watch_setting();
  // Starts working out what the index covers, for the home screen, unless that runs.
  void check_coverage();
  int64_t now() const;
  // The queued call after an edit: takes in the input events that wait, then searches once.
  void run_search();
  // Searches for the field's text and caret now and shows the results; no search is due after.
  void search();

  RootOptions options_;
  std::optional<app::Session> session_;
  std::optional<app::Job> job_;
  std::optional<app::Failure> problem_;
  Screen screen_ = Screen::Opening;
  query::Zone zone_ = nullptr;
  Choice choice_ = Choice::System;
  std::optional<uint32_t> menu_state_;
  uint64_t rows_generation_ = 0;  // the search the list shows
  size_t rows_count_ = 0;
  bool ticking_ = false;
  bool search_due_ = false;     // the field changed since its last search
  bool search_posted_ = false;  // run_search is queued or running
  bool watch_on_ = true;
  bool coverage_stale_ = true;  // the home screen's coverage lines are older than the index
  QTimer timer_;
  std::unique_ptr<Watching> watching_;
  std::optional<CoverageCheck> coverage_;
  std::optional<CoverageText> coverage_text_;  // the last coverage worked out

  TextInput* input_;
  Toolbar* toolbar_;
  QStackedWidget* content_;
  LoadingScreen* loading_;
  ProblemScreen* problem_screen_;
  HomeScreen* home_;
  QWidget* results_;
  QStackedWidget* list_pane_;
  ResultList* list_;
  QWidget* empty_;
  Preview* preview_;
  StatusBar* status_;
  Popup* popup_;
  AppearanceWatcher* appearance_;
};

}  // namespace tamsel::view
