// The root view: it puts the toolbar, the list and the preview, the home, loading and problem
// screens together and drives them from the session. It is where keys, menu actions, polls and
// the palette meet, so it is the one long file of the window; each view it places has its own.

#include "view/root.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "assets.h"
#include "input.h"
#include "tm/base/utf8.h"
#include "view/helpers.h"
#include "view/home.h"
#include "view/popup.h"
#include "view/preview.h"
#include "view/problem.h"
#include "view/rows.h"
#include "view/statusbar.h"
#include "view/toolbar.h"

namespace tamsel::view {
namespace {

// Heights of the toolbar and the status bar, which page_size subtracts from the view's height
// before counting rows.
constexpr int kToolbarHeight = 52;
constexpr int kStatusHeight = 26;
// Pixels the preview moves per scroll command; scrolling down passes it negated, scrolling up
// passes it as is.
constexpr int kPreviewStep = 60;

// "No Results" and its advice, centred in the list pane.
class EmptyResults : public QWidget {
 public:
  // Never takes keyboard focus, by tab or by click.
  explicit EmptyResults(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

 protected:
  // Centres the title and the wrapped advice as one block. The block's height is the title line, a
  // 6-pixel gap and the advice's wrapped height, and the block starts at half the leftover height.
  // For example, a 400-pixel pane with a 22-pixel title and 16 pixels of advice gives 44 in all,
  // so y = (400 − 44) / 2 = 178.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const Palette& palette = current_palette();
    QFont title = ui_font(17, QFont::DemiBold);
    QFont advice = ui_font(12);
    QFontMetricsF tm(title), am(advice);
    // Keeps a 24-pixel margin on both sides. The advice is measured in this same width, so the
    // wrapped height it gets matches the text drawn later.
    QRectF area = QRectF(rect()).adjusted(24, 0, -24, 0);
    QRectF advice_box = am.boundingRect(area, Qt::AlignHCenter | Qt::TextWordWrap, kAdvice);
    qreal total = tm.height() + 6 + advice_box.height();
    qreal y = (height() - total) / 2;
    p.setFont(title);
    p.setPen(palette.text_secondary);
    p.drawText(QRectF(area.left(), y, area.width(), tm.height()), Qt::AlignHCenter,
               QStringLiteral("No Results"));
    p.setFont(advice);
    p.setPen(palette.text_tertiary);
    p.drawText(QRectF(area.left(), y + tm.height() + 6, area.width(), advice_box.height()),
               Qt::AlignHCenter | Qt::TextWordWrap, kAdvice);
  }

 private:
  static inline const QString kAdvice =
      QStringLiteral("Check the spelling, or try fewer words or filters.");
};

// The list pane's frame: `panel` behind, a 1-pixel line in `separator` on the right.
class ListPane : public QWidget {
 public:
  // Fixed at 400 pixels wide. The 1-pixel right margin keeps the list off the separator that
  // paintEvent draws in the last column.
  explicit ListPane(QWidget* parent) : QWidget(parent) {
    setFixedWidth(400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 1, 0);
    layout->setSpacing(0);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), current_palette().panel);
    // The separator fills the rightmost pixel column, which the layout's right margin leaves free.
    p.fillRect(QRect(width() - 1, 0, 1, height()), current_palette().separator);
  }
};

}  // namespace

// Runs a modal message box in the current palette and font. The first button gets the accept role
// and is the default; every later one gets the reject role. Afterwards the clicked button is
// looked up among the added ones, so the answer is its position in alert.buttons, or -1 when none
// of them was clicked.
int show_alert(QWidget* parent, const Alert& alert) {
  QMessageBox box(parent);
  box.setIcon(alert.level == Alert::Level::Warning ? QMessageBox::Warning
                                                   : QMessageBox::Information);
  box.setWindowTitle(QStringLiteral("Tamsel!"));
  box.setPalette(qt_palette(current_palette()));
  box.setFont(general_font());
  box.setText(alert.message);
  box.setInformativeText(alert.detail);
  std::vector<QPushButton*> buttons;
  for (int i = 0; i < alert.buttons.size(); ++i) {
    auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
    buttons.push_back(box.addButton(alert.buttons[i], role));
  }
  if (!buttons.empty()) box.setDefaultButton(buttons.front());
  box.exec();
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
  }
  return -1;
}

// Fills in the defaults for an absent clock, alert function and zone, and reads the saved
// appearance choice and watch setting. It then builds the widget tree, sets the palette, and
// starts the opening job right away on the Opening screen, with the timer polling it.
Root::Root(RootOptions options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
  if (!options_.clock) options_.clock = app::now_seconds;
  // The default alert is parented to this view, so the box opens over the window.
  if (!options_.alert) options_.alert = [this](const Alert& a) { return show_alert(this, a); };
  zone_ = options_.zone ? *options_.zone : query::system_zone();
  choice_ = choice::load();
  // With no_watch set, the short circuit skips reading the saved setting, and watching stays off
  // for this run.
  watch_on_ = !options_.no_watch && watch_setting::load();
  const Palette initial = palette_for(choice_);
  setAutoFillBackground(false);

  input_ = new TextInput(QStringLiteral("Search mail"));
  // The filter sees the field's focus changes, so eventFilter can show or hide the completion
  // popup.
  input_->installEventFilter(this);
  connect(input_, &TextInput::changed, this, &Root::edited);
  connect(input_, &TextInput::moved, this, &Root::caret_moved);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  toolbar_ = new Toolbar(input_, this);
  column->addWidget(toolbar_);
  connect(toolbar_, &Toolbar::double_clicked, this, &Root::zoom_requested);
  // Clearing goes through set_query, so the field regains focus and the empty search runs at once.
  connect(toolbar_->search_box(), &SearchBox::clear_clicked, this,
          [this] { set_query(QString()); });
  connect(toolbar_->sort(), &SortControl::chosen, this, &Root::set_sort);
  connect(toolbar_->thread_button(), &ToolButton::clicked, this, &Root::toggle_thread);
  connect(toolbar_->deleted_button(), &ToolButton::clicked, this, &Root::toggle_deleted);
  connect(toolbar_->quoted_button(), &ToolButton::clicked, this, &Root::toggle_quoted);
  connect(toolbar_->update_button(), &ToolButton::clicked, this, &Root::update_index);

  // Holds the loading, problem, home and results pages; redraw picks which one is current.
  content_ = new QStackedWidget(this);
  column->addWidget(content_, 1);
  loading_ = new LoadingScreen(content_);
  problem_screen_ = new ProblemScreen(content_);
  home_ = new HomeScreen(content_);
  results_ = new QWidget(content_);
  for (QWidget* w : {static_cast<QWidget*>(loading_), static_cast<QWidget*>(problem_screen_),
                     static_cast<QWidget*>(home_), results_}) {
    content_->addWidget(w);
  }
  // Try Again reopens the index as it is; Rebuild Index passes true to build it from scratch.
  connect(problem_screen_, &ProblemScreen::retry, this, [this] { start_job(false); });
  connect(problem_screen_, &ProblemScreen::rebuild, this, [this] { start_job(true); });
  connect(home_, &HomeScreen::query_chosen, this, &Root::set_query);

  auto* row = new QHBoxLayout(results_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* pane = new ListPane(results_);
  // Switches between the result rows and the "No Results" page, inside the list pane's frame.
  list_pane_ = new QStackedWidget(pane);
  pane->layout()->addWidget(list_pane_);
  list_ = new ResultList(list_pane_);
  empty_ = new EmptyResults(list_pane_);
  list_pane_->addWidget(list_);
  list_pane_->addWidget(empty_);
  preview_ = new Preview(results_);
  row->addWidget(pane);
  row->addWidget(preview_, 1);
  list_->set_zone(zone_);
  list_->set_clock(options_.clock);
  preview_->set_zone(zone_);
  preview_->set_clock(options_.clock);
  connect(list_, &ResultList::row_pressed, this, &Root::select);
  // Selects first, because open acts on the session's selection.
  connect(list_, &ResultList::row_double_clicked, this, [this](int ix) {
    select(ix);
    open();
  });
  // Selects the row whose badge was pressed, so toggle_thread acts on that row.
  connect(list_, &ResultList::badge_pressed, this, [this](int ix) {
    select(ix);
    toggle_thread();
  });
  connect(preview_, &Preview::open_requested, this, &Root::open);

  status_ = new StatusBar(this);
  column->addWidget(status_);

  // A child of the root view, hidden until place_popup finds a dropdown to show.
  popup_ = new Popup(this);
  popup_->hide();
  connect(popup_, &Popup::item_pressed, this, &Root::accept_item);

  appearance_ = new AppearanceWatcher(this);
  // A change of the system appearance recomputes the palette from the saved choice and the new
  // dark flag.
  connect(appearance_, &AppearanceWatcher::changed, this,
          [this](bool dark) { set_palette(Palette::make(is_dark(choice_, dark))); });

  // Polls every options_.tick (80 ms by default); poll_now stops the timer once tick answers
  // false.
  timer_.setInterval(options_.tick);
  connect(&timer_, &QTimer::timeout, this, &Root::poll_now);

  // Runs before the job starts. redraw, which it calls, sees screen_ still at Opening and shows
  // the loading page.
  set_palette(initial);
  job_ = app::Job::start(options_.paths, false, options_.env);
  loading_->set_job(job_->progress, job_->building, job_->since);
  screen_ = Screen::Opening;
  start_ticking();
  redraw();
}

Root::~Root() = default;

int64_t Root::now() const { return options_.clock(); }

// Idempotent: the ticking_ flag keeps a running timer from being restarted.
void Root::start_ticking() {
  if (ticking_) return;
  ticking_ = true;
  timer_.start();
}

// While the opening job exists, only the job is polled. No answer yet repaints the loading page; a
// failure switches to the problem screen and stops polling; a prepared index becomes the session.
// Once Ready, each call polls the session instead, redraws on loads, refreshes or openings, and
// keeps polling while the session is busy.
bool Root::tick() {
  if (job_) {
    std::optional<app::Opened> out = job_->poll();
    if (!out) {
      loading_->update();
      return true;
    }
    // Dropped before its answer is handled, so job() reads empty afterwards and the next tick
    // polls the session.
    job_.reset();
    if (auto* failure = std::get_if<app::Failure>(&*out)) {
      problem_ = *failure;
      screen_ = Screen::Problem;
      problem_screen_->set_problem(*failure);
      redraw();
      return false;
    }
    ready(std::move(std::get<app::Prepared>(*out)));
    return session_ && session_->busy();
  }
  // Opening without a job, Problem, or no session: there is nothing to poll, so the timer stops.
  if (screen_ != Screen::Ready || !session_) return false;
  // Read before the poll, so a refresh that replaced the rows can be told apart from one that did
  // not.
  const uint64_t generation = session_->generation();
  const app::Polled polled = session_->poll();
  if (polled.refreshed) {
    if (watching_) watching_->ended(*polled.refreshed);
    // New mail may change what the index covers; the home screen rechecks it on its next redraw.
    coverage_stale_ = true;
  }
  if (polled.loads || polled.refreshing || polled.opened) redraw();
  if (polled.refreshing) {
    if (session_->generation() != generation) list_->scroll_to_selection(false);
    send_menu_state();
  }
  return session_->busy();
}

// Runs from the coverage check's end callback. A poll with no answer leaves the check in place. On
// failure the error chain becomes the only line, with no warnings.
void Root::take_coverage() {
  if (!coverage_) return;
  std::optional<Result<coverage::Coverage>> out = coverage_->poll();
  if (!out) return;
  coverage_.reset();
  if (out->ok()) {
    coverage_text_ = coverage_text(**out, now(), zone_);
  } else {
    coverage_text_ = CoverageText{{QStringLiteral("What the index covers is unknown: ") +
                                   QString::fromStdString(out->error().chain())},
                                  {}};
  }
  redraw();
}

void Root::ready(app::Prepared prepared) {
  // Must be read before the index is moved into the session on the next line.
  std::optional<std::string> stale = app::stale_age(prepared.index.last_synced(), now());
  session_.emplace(std::move(prepared.index), std::move(prepared.profile));
  // A background load the session starts restarts the timer that polls it.
  session_->set_load_started([this] { start_ticking(); });
  session_->set_opener(options_.opener, options_.open);
  // The list reads rows straight from this session; start_job detaches it before the session is
  // destroyed.
  list_->set_session(&*session_);
  problem_.reset();
  screen_ = Screen::Ready;
  coverage_stale_ = true;
  input_->focus();
  search();
  // After the first search, which ends the notice that a watch falling back leaves.
  follow_watch_setting();
  // An index that is already old gets an update with the stale label, but only if there is a
  // profile to read from.
  if (stale && session_->profile()) start_update(stale);
  send_menu_state();
  redraw();
}

// Runs a session change with the view kept in step. It flushes a due search first, so the
// operation sees the field's text. It records the generation, query and cursor, and afterwards
// copies a rewritten query back into the field, redraws, scrolls to the selection and sends the
// menu state.
void Root::with_session(const std::function<void(app::Session&)>& operation) {
  flush_search();
  if (!session_) return;
  uint64_t generation = session_->generation();
  std::string query = session_->query();
  size_t cursor = session_->cursor();
  operation(*session_);
  // Completion rewrote the query: the field follows quietly, so no second search runs.
  if (session_->query() != query || session_->cursor() != cursor) {
    // The session counts its cursor in characters, while the field takes a byte offset into the
    // UTF-8 text, hence the conversion.
    input_->set_text_quietly(session_->query(),
                             utf8::byte_of(session_->query(), session_->cursor()));
  }
  redraw();
  list_->scroll_to_selection(session_->generation() != generation);
  send_menu_state();
}

// Packs one flag per byte: by_date in bits 0–7, with_deleted in 8–15, with_quoted in 16–23, and
// the selected row's thread membership in 24–31. Sorting by date with quoted text shown gives
// 0x00010001. With no session the state is 0.
uint32_t Root::current_menu_state() const {
  if (!session_) return 0;
  const auto& rows = session_->rows();
  // The bounds check covers an empty row list, where the selection has no row.
  bool member = session_->selected() < rows.size() && rows[session_->selected()].member;
  return uint32_t{session_->by_date()} | uint32_t{session_->with_deleted()} << 8 |
         uint32_t{session_->with_quoted()} << 16 | uint32_t{member} << 24;
}

void Root::send_menu_state() {
  uint32_t state = current_menu_state();
  // menu_state_ starts empty, so the first call always emits; after that, only changes are sent.
  if (menu_state_ == state) return;
  menu_state_ = state;
  emit menu_state_changed(state);
}

// If ResultList::kRowHeight is 74, a 700-pixel view gives (700 − 52 − 26) / 74 = 8, minus one = 7
// rows. A window too short for any row still moves by 1.
int Root::page_size() const {
  int rows = (height() - kToolbarHeight - kStatusHeight) / ResultList::kRowHeight - 1;
  return std::max(1, rows);
}

void Root::focus_search() { input_->focus(); }

void Root::step(int64_t delta) {
  with_session([delta](app::Session& s) {
    // An open dropdown takes the arrow keys instead of the result rows.
    if (s.dropdown()) {
      s.move_dropdown(delta);
    } else {
      s.move_by(delta);
    }
  });
}

void Root::select_first() {
  // Steps back by as many rows as there are, far enough from any selected row to reach the first.
  with_session([](app::Session& s) { s.move_by(-static_cast<int64_t>(s.rows().size())); });
}

void Root::select_last() {
  with_session([](app::Session& s) { s.move_by(static_cast<int64_t>(s.rows().size())); });
}

void Root::select(int ix) {
  with_session([ix](app::Session& s) {
    s.close_dropdown();
    // Moves by the difference from the current selection: from row 3 to row 7 is +4. The signed
    // casts keep a move upward negative instead of wrapping around.
    s.move_by(static_cast<int64_t>(ix) - static_cast<int64_t>(s.selected()));
  });
}

void Root::scroll_preview_down() {
  // The preview shows the selection of the current search before it scrolls.
  flush_search();
  preview_->scroll_by(-kPreviewStep);
}

void Root::scroll_preview_up() {
  flush_search();
  preview_->scroll_by(kPreviewStep);
}

void Root::next_match() {
  flush_search();
  preview_->next_match();
}

void Root::previous_match() {
  flush_search();
  preview_->previous_match();
}

void Root::toggle_whole_header() {
  flush_search();
  preview_->show_whole_header(!preview_->whole_header_shown());
}

void Root::open() {
  flush_search();
  if (!session_) return;
  if (session_->dropdown()) {
    // A popup that opened by itself while typing is passed by: Return opens the selected mail
    // unless the user moved into the popup or asked for it with Tab, or there is no mail.
    if (session_->dropdown_entered() || session_->rows().empty()) {
      with_session([](app::Session& s) { s.accept(); });
      return;
    }
    session_->close_dropdown();
    redraw();
  }
  // An open request that does not start leaves the view as it is. One that starts restarts
  // polling, so the session's opened report reaches redraw.
  if (!session_->open_selection()) return;
  redraw();
  start_ticking();
}

void Root::complete() {
  with_session([](app::Session& s) { s.complete(); });
}

void Root::accept_item(size_t index) {
  // Both steps run in one with_session call, so the field picks up the query that accepting
  // rewrites.
  with_session([index](app::Session& s) {
    s.select_dropdown(index);
    s.accept();
  });
}

// Escape's order: first close the dropdown, then clear a non-empty query; with neither, nothing
// happens.
void Root::cancel() {
  flush_search();
  if (!session_) return;
  if (session_->dropdown()) {
    session_->close_dropdown();
    redraw();
  } else if (!session_->query().empty()) {
    set_query(QString());
  }
}

void Root::toggle_sort() {
  with_session([](app::Session& s) { s.set_by_date(!s.by_date()); });
}

// Any nonzero value sorts by date.
void Root::set_sort(int value) {
  with_session([value](app::Session& s) { s.set_by_date(value != 0); });
}

void Root::toggle_thread() {
  with_session([](app::Session& s) {
    s.close_dropdown();
    const auto& rows = s.rows();
    // A selected row that is a thread member collapses its thread; any other row expands its own.
    if (s.selected() < rows.size() && rows[s.selected()].member) {
      s.collapse();
    } else {
      s.expand();
    }
  });
}

void Root::toggle_deleted() {
  with_session([](app::Session& s) { s.set_with_deleted(!s.with_deleted()); });
}

void Root::toggle_quoted() {
  with_session([](app::Session& s) { s.set_with_quoted(!s.with_quoted()); });
}

void Root::update_index() {
  // Goes through with_session so a due search runs first and the toolbar and menus show the update
  // afterwards.
  with_session([this](app::Session&) { start_update(std::nullopt); });
}

void Root::start_update(std::optional<std::string> label) {
  if (!session_) return;
  // Read before the update call, so the watch is told and ticking starts only when this call began
  // the refresh.
  const bool running = session_->refresh().has_value();
  session_->update(std::move(label));
  if (running || !session_->refresh()) return;
  if (watching_) watching_->started();
  start_ticking();
}

void Root::set_watching(bool on) {
  watch_on_ = on;
  // Saved before following, so the choice is kept even when no session can watch yet.
  watch_setting::save(on);
  follow_watch_setting();
  redraw();
}

void Root::follow_watch_setting() {
  // Watches only when the setting is on, the index is open, and the session has a profile;
  // otherwise any running watch is destroyed.
  const bool want = watch_on_ && screen_ == Screen::Ready && session_ && session_->profile();
  if (!want) {
    watching_.reset();
    return;
  }
  if (watching_) return;
  watching_ = std::make_unique<Watching>(*session_->profile(), options_.watch);
  connect(watching_.get(), &Watching::update_due, this, [this] {
    // An update already running takes in the changes itself.
    if (!session_ || session_->refresh()) return;
    start_update(std::nullopt);
    redraw();
  });
  connect(watching_.get(), &Watching::fell_back, this, [this] {
    if (session_ && watching_->fallback()) session_->set_notice(*watching_->fallback());
    redraw();
  });
  // A watch that fell back while it was being set up shows its notice at once.
  if (watching_->fallback()) session_->set_notice(*watching_->fallback());
}

void Root::check_coverage() {
  // Skipped while there is no session, a check is already running, nothing changed since the last
  // one, or a refresh is running.
  if (!session_ || coverage_ || !coverage_stale_ || session_->refresh()) return;
  // Cleared before the start, so the redraws that follow do not start a second check.
  coverage_stale_ = false;
  // The check tells when it has ended; nothing needs to poll for it.
  coverage_ = CoverageCheck::start(session_->index(), session_->profile(), this,
                                   [this] { take_coverage(); });
}

void Root::poll_now() {
  if (!tick()) {
    // ticking_ drops with the timer, so start_ticking can start it again later.
    ticking_ = false;
    timer_.stop();
  }
}

void Root::update_if_old() {
  if (!session_ || session_->refresh()) return;
  std::optional<int64_t> synced = session_->index()->last_synced();
  // Updates only past ten minutes: a sync at 1000 with now at 1600 is 600 seconds old and skipped;
  // at 1601 it updates. An index never synced is left alone.
  if (!synced || now() - *synced < 601) return;
  start_update(std::nullopt);
  if (session_->refresh()) session_->set_notice("");
  redraw();
}

void Root::rebuild() {
  // The opening job is already running, so the command is ignored.
  if (screen_ == Screen::Opening) return;
  Alert alert;
  alert.level = Alert::Level::Warning;
  alert.message = QStringLiteral("Rebuild the index?");
  alert.detail = QStringLiteral(
      "Tamsel! throws the index away and reads all mail from Outlook again. This takes a minute or "
      "two; you cannot "
      "search while it runs.");
  alert.buttons = {QStringLiteral("Rebuild"), QStringLiteral("Cancel")};
  // Button 0 is Rebuild. Cancel (1) or a dismissed box (-1) leaves the index as it is.
  if (options_.alert(alert) == 0) start_job(true);
}

// An empty query brings back the home screen, which redraw shows for a blank query.
void Root::show_help() { set_query(QString()); }

void Root::about() {
  Alert alert;
  alert.message = QStringLiteral("Tamsel!");
  alert.detail =
      QStringLiteral(
          "Version 0.5.0-beta.1\n\nSearch your Outlook mail as you type.\nThe index lives in %1.")
          .arg(QString::fromStdString(options_.paths.index.string()));
  alert.buttons = {QStringLiteral("OK")};
  options_.alert(alert);
}

void Root::set_query(const QString& text) {
  // The caret goes to the end, so its byte offset is the text's UTF-8 length. The quiet set queues
  // no search; search() runs it directly.
  std::string utf8 = text.toStdString();
  size_t end = utf8.size();
  input_->set_text_quietly(std::move(utf8), end);
  input_->focus();
  search();
}

void Root::start_job(bool rebuild) {
  // Detached first, so the list holds no pointer into the session destroyed below.
  list_->set_session(nullptr);
  // The job starts once the session's update has ended: a rebuild must not remove what it writes.
  std::optional<app::Refresh> running = session_ ? session_->take_refresh() : std::nullopt;
  // The watch and the coverage check end before the session they were started from.
  watching_.reset();
  coverage_.reset();
  coverage_text_.reset();
  session_.reset();
  problem_.reset();
  job_ = app::Job::start(options_.paths, rebuild, options_.env, std::move(running));
  loading_->set_job(job_->progress, job_->building, job_->since);
  screen_ = Screen::Opening;
  input_->set_text_quietly(std::string(), 0);
  // The field was just emptied; no search queued for the old text may run against the new session.
  search_due_ = false;
  start_ticking();
  send_menu_state();
  redraw();
}

void Root::edited() {
  // Before the index is open, edits search nothing.
  if (!session_) return;
  search_due_ = true;
  // At most one run_search is queued at a time; later edits only mark the search due again.
  if (search_posted_) return;
  search_posted_ = true;
  QMetaObject::invokeMethod(this, &Root::run_search, Qt::QueuedConnection);
}

void Root::run_search() {
  if (search_due_) {
    // Keys typed faster than searches run (a paste of keystrokes, a held key, a busy machine)
    // already wait: take them in first, so the field shows each at once and one search runs
    // for the newest text. An edit among them only marks the search due again; a command among
    // them runs the search itself before it reads the results. Timers wait: the poll of the
    // background work redraws, which can wait for the search.
    QPointer<Root> alive(this);
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers |
                                    QEventLoop::X11ExcludeTimers);
    // processEvents can run code that deletes this view; the guard returns before any member is
    // touched.
    if (!alive) return;
  }
  // Cleared only after the waiting events, so edits among them did not queue another call; one
  // search covers them all.
  search_posted_ = false;
  flush_search();
}

void Root::flush_search() {
  if (search_due_) search();
}

void Root::search() {
  // Cleared even without a session, so no stale search runs later.
  search_due_ = false;
  if (!session_) return;
  session_->set_query(input_->text(), input_->caret_chars());
  redraw();
  list_->scroll_to_selection(true);
  send_menu_state();
}

void Root::caret_moved() {
  // A search that is due takes the caret along: the caret does not run ahead of the query.
  if (!session_ || search_due_) return;
  size_t chars = input_->caret_chars();
  // A caret that did not move causes no redraw.
  if (chars == session_->cursor()) return;
  session_->move_caret(chars);
  redraw();
}

void Root::set_choice(Choice choice) {
  choice_ = choice;
  // The choice is saved before it is applied, so the next start opens in it.
  choice::save(choice);
  set_palette(palette_for(choice));
}

void Root::set_palette(const Palette& palette) {
  // The tool tips' style sheet first: it puts back the Qt palettes of the widgets polished again.
  style_tool_tips(palette, general_font());
  // The views read the current palette when they paint, and those that keep something drawn in
  // it follow its notifier.
  set_current_palette(palette);
  // Root::palette() hides QWidget's, so the Qt palette is reached explicitly; only the window and
  // window-text colours are changed.
  QPalette colours = this->QWidget::palette();
  colours.setColor(QPalette::Window, palette.background);
  colours.setColor(QPalette::WindowText, palette.text);
  QWidget::setPalette(colours);
  emit palette_changed(palette);
  redraw();
}

// Picks the page: loading while Opening, the problem page on failure, home for a blank query,
// results otherwise. Off the Ready screen it hides the status bar and popup and stops there;
// otherwise it sets every part from the session.
void Root::redraw() {
  const bool ready = screen_ == Screen::Ready && session_;
  toolbar_->set_ready(ready);
  if (screen_ == Screen::Opening) {
    content_->setCurrentWidget(loading_);
  } else if (screen_ == Screen::Problem) {
    content_->setCurrentWidget(problem_screen_);
  } else if (!session_ || blank(session_->query())) {
    content_->setCurrentWidget(home_);
  } else {
    content_->setCurrentWidget(results_);
  }
  if (!ready) {
    status_->hide();
    popup_->hide_dropdown();
    popup_->hide();
    update();
    return;
  }
  app::Session& s = *session_;
  toolbar_->search_box()->set_clearable(!s.query().empty());
  toolbar_->sort()->set_by_date(s.by_date());
  const auto& rows = s.rows();
  toolbar_->thread_button()->set_active(s.selected() < rows.size() && rows[s.selected()].member);
  toolbar_->deleted_button()->set_active(s.with_deleted());
  toolbar_->quoted_button()->set_active(s.with_quoted());
  toolbar_->update_button()->set_active(s.refresh().has_value());

  // Coverage is worked out only while the home page shows, and the watch line is added only when
  // there is a profile.
  if (content_->currentWidget() == home_) {
    home_->set_index(s.index()->len(), app::synced_words(s.index()->last_synced(), now()));
    QStringList lines = coverage_text_ ? coverage_text_->lines : QStringList();
    if (s.profile())
      lines << watch_line(watch_on_, watching_ ? watching_->fallback() : std::nullopt);
    home_->set_coverage(lines, coverage_text_ ? coverage_text_->warnings : QStringList());
    check_coverage();
  }
  // The count also marks rows as new within one generation, for example when a thread expands.
  bool new_rows = s.generation() != rows_generation_ || rows.size() != rows_count_;
  rows_generation_ = s.generation();
  rows_count_ = rows.size();
  list_->rows_changed(new_rows);
  list_pane_->setCurrentWidget(rows.empty() ? empty_ : static_cast<QWidget*>(list_));
  const Hit* hit = s.selection();
  // A selected row whose mail is still loading shows the loading state instead of an empty
  // preview.
  if (hit == nullptr && s.loading_at(s.selected())) {
    preview_->show_loading();
  } else {
    preview_->show_hit(hit, s.highlighter() ? &*s.highlighter() : nullptr);
  }

  if (status_shown(s)) {
    status_->set_content(hit_count_text(blank(s.query()), s.hit_count()),
                         qualifiers(s.by_date(), s.with_deleted(), s.with_quoted()),
                         status_right(s));
    status_->show();
  } else {
    status_->hide();
  }
  place_popup();
}

void Root::place_popup() {
  const auto& dropdown = session_ ? session_->dropdown() : std::nullopt;
  // The dropdown shows only on the Ready screen, with items, while the field is visible and has
  // focus; otherwise it is hidden.
  if (!session_ || screen_ != Screen::Ready || !dropdown || dropdown->items.empty() ||
      !input_->hasFocus() || !input_->isVisible()) {
    popup_->hide_dropdown();
    popup_->hide();
    return;
  }
  // The field's rectangle in root coordinates. The popup is placed from it, the caret's x position
  // and the field's scroll.
  QRectF area(QPointF(input_->mapTo(this, QPoint(0, 0))), QSizeF(input_->size()));
  popup_->show_dropdown(*dropdown,
                        popup_origin(area, input_->x_of(input_->caret()), input_->scroll()));
  popup_->raise();
}

void Root::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The field moves with the window, so the popup follows it.
  if (session_) place_popup();
}

bool Root::eventFilter(QObject* watched, QEvent* event) {
  // Focus entering or leaving the field shows or hides the popup; the event is always passed on.
  if (watched == input_ &&
      (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    place_popup();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tamsel::view
