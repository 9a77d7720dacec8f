// The window finds new mail on its own: a change below the profile leads to one update per burst
// and a search again that keeps the selected mail; a watch that cannot be set up falls back to
// the periodic check with a notice; the View menu and --no-watch turn watching off. The home
// screen says what the index covers.

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>

#include "input.h"
#include "menus.h"
#include "tm/base/paths.h"
#include "tm/base/temp_dir.h"
#include "tm/outlook/sample_profile.h"
#include "ui_fixture.h"
#include "view/coverage.h"
#include "theme.h"
#include "tm/app/refresh.h"
#include "view/home.h"
#include "view/preview.h"
#include "view/statusbar.h"
#include "window.h"

using namespace tamsel;
using namespace std::chrono_literals;
using view::Root;

namespace {

// One report of the fake watcher: changes, or the breakdown of the watch.
struct Event {
  uint64_t changes = 0;
  std::optional<std::string> broke;
};

// What the test hands to the fake watcher.
struct FakeEvents {
  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by mutex.
  std::deque<Event> queue;
  bool woken = false;

  void push(Event event) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(event));
    }
    cv.notify_all();
  }
};

// Reports what the test pushes, one event per wait.
class FakeWatcher final : public app::Watcher {
 public:
  explicit FakeWatcher(std::shared_ptr<FakeEvents> events) : events_(std::move(events)) {}

  Result<uint64_t> wait(std::optional<std::chrono::milliseconds>) override {
    std::unique_lock lock(events_->mutex);
    events_->cv.wait(lock, [&] { return events_->woken || !events_->queue.empty(); });
    if (events_->woken) {
      events_->woken = false;
      return uint64_t{0};
    }
    Event event = std::move(events_->queue.front());
    events_->queue.pop_front();
    if (event.broke) return Error(*event.broke);
    return event.changes;
  }

  void wake() override {
    {
      std::lock_guard lock(events_->mutex);
      events_->woken = true;
    }
    events_->cv.notify_all();
  }

 private:
  std::shared_ptr<FakeEvents> events_;
};

}  // namespace

class WatchTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> config_;
  std::unique_ptr<TempDir> dir_;
  std::optional<outlook::SampleProfile> sample_;
  std::filesystem::path index_;
  std::unique_ptr<Window> window_;
  std::shared_ptr<FakeEvents> events_;
  std::optional<Error> watch_error_;  // what setting the watch up fails with, if it should
  std::chrono::milliseconds clock_{0};
  bool timer_ = true;  // whether the watch's own timer may call check()
  std::shared_ptr<std::atomic<int>> updates_ = std::make_shared<std::atomic<int>>(0);
  int64_t unreadable_id_ = 0;

  Root* root() { return window_->root(); }
  app::Session& session() { return *root()->session(); }
  view::Watching* watching() { return root()->watching(); }
  QAction* action(std::string_view name) { return window_->menus()->action(name); }

  void open_window(bool no_watch = false) {
    view::RootOptions options;
    options.paths = Paths{index_, sample_->dir()};
    options.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    options.alert = [](const view::Alert&) { return -1; };
    options.tick = 5ms;
    options.no_watch = no_watch;
    options.watch.watch = [this](const Profile&) -> Result<std::unique_ptr<app::Watcher>> {
      if (watch_error_) return *watch_error_;
      return std::unique_ptr<app::Watcher>(std::make_unique<FakeWatcher>(events_));
    };
    options.watch.clock = [this] { return app::WatchInstant{} + clock_; };
    options.watch.timer = timer_;
    window_ = std::make_unique<Window>(std::move(options));
    window_->show();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QTRY_COMPARE_WITH_TIMEOUT(root()->screen(), Root::Screen::Ready, 30000);
    session().set_updater([updates = updates_](const MailIndex& index, const Profile& profile,
                                               const ProgressSink& progress) {
      ++*updates;
      return index.sync_without_reload(profile, progress);
    });
  }

  // One change reported by the watcher, taken in by the window at `at` on the test's clock.
  void change_at(std::chrono::milliseconds at) {
    clock_ = at;
    const uint64_t before = watching()->changes();
    events_->push(Event{.changes = 1, .broke = std::nullopt});
    QTRY_COMPARE(watching()->changes(), before + 1);
  }

  void wait_for_update() { QTRY_VERIFY_WITH_TIMEOUT(!session().refresh().has_value(), 30000); }

 private slots:
  void initTestCase() {
    auto config = TempDir::create("ui-config");
    QVERIFY(config.ok());
    config_ = std::make_unique<TempDir>(std::move(*config));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_->path().string()));
  }

  // A fresh profile of 40 readable mails but one, and its index, for every test.
  void init() {
    auto dir = TempDir::create("ui-watch");
    QVERIFY(dir.ok());
    dir_ = std::make_unique<TempDir>(std::move(*dir));
    outlook::GenerateOptions generate;
    generate.count = 40;
    generate.missing_rate = 0;
    generate.corrupt_rate = 0;
    auto sample = outlook::SampleProfile::generate(dir_->path() / "profile", generate);
    QVERIFY(sample.ok());
    sample_.emplace(std::move(*sample));
    unreadable_id_ = sample_->catalogue().mails[7].id;
    QVERIFY(sample_->corrupt_data_file(unreadable_id_).ok());
    index_ = dir_->path() / "index";
    auto built = MailIndex::open(index_);
    QVERIFY(built.ok());
    QVERIFY(built->sync(Profile{sample_->dir()}, {}).ok());
    events_ = std::make_shared<FakeEvents>();
    watch_error_.reset();
    clock_ = 0ms;
    timer_ = true;
    *updates_ = 0;
    std::filesystem::remove(*view::watch_setting::file());
  }

  void cleanup() {
    window_.reset();  // before its index directory goes
    sample_.reset();
    dir_.reset();
  }

  // A mail removed above the selected one: the watch's update runs once the changes are quiet,
  // and the list is searched again with the selection and the preview on the same mail.
  void a_change_updates_and_keeps_the_selected_mail() {
    open_window();
    root()->set_query(QStringLiteral("-zzqx"));  // every mail
    root()->toggle_sort();                       // newest first
    root()->select(3);
    const std::optional<uint64_t> shown = root()->preview()->shown();
    QVERIFY(shown.has_value());
    const size_t count = session().rows().size();
    QVERIFY(sample_->delete_mails({static_cast<int64_t>(session().rows()[1].found.id)}).ok());

    change_at(0ms);
    QVERIFY(watching()->timer().isActive());
    clock_ = 999ms;
    watching()->check();
    QVERIFY(!session().refresh().has_value());  // not quiet for long enough yet
    clock_ = 1000ms;
    watching()->check();
    QVERIFY(session().refresh().has_value());
    wait_for_update();
    QCOMPARE(updates_->load(), 1);
    QCOMPARE(session().rows().size(), count - 1);
    QCOMPARE(session().selected(), size_t{2});
    QCOMPARE(root()->preview()->shown(), shown);
    QVERIFY(!watching()->coalescer().pending());
    QVERIFY(!watching()->timer().isActive());
  }

  // Changes reported in bursts: the update starts once after the burst falls quiet, or 5 s
  // after its first change while it never does.
  void a_burst_leads_to_one_update_data() {
    QTest::addColumn<int>("gap");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("start");
    QTest::newRow("falls quiet") << 200 << 800 << 1800;
    QTest::newRow("Outlook keeps writing") << 500 << 9000 << 5000;
  }
  void a_burst_leads_to_one_update() {
    QFETCH(int, gap);
    QFETCH(int, last);
    QFETCH(int, start);
    // Only the steps below call check(): a real timer firing while a change is delivered would
    // start the update before the change it should take in.
    timer_ = false;
    open_window();
    std::optional<int> started;
    for (int t = 0; t <= 10'000 && !started; t += 100) {
      if (t % gap == 0 && t <= last) {
        change_at(std::chrono::milliseconds(t));
      } else {
        clock_ = std::chrono::milliseconds(t);
      }
      watching()->check();
      if (session().refresh()) started = t;
    }
    QCOMPARE(started, std::optional<int>(start));
    wait_for_update();
    QCOMPARE(updates_->load(), 1);
  }

  // Changes seen while an update runs make one more update after it, not one per change; a
  // failed update is tried again 5 s after it ended.
  void changes_during_an_update_and_a_failure() {
    open_window();
    change_at(0ms);
    clock_ = 1000ms;
    watching()->check();
    QVERIFY(session().refresh().has_value());
    change_at(1100ms);
    change_at(1200ms);
    watching()->check();
    wait_for_update();
    QCOMPARE(updates_->load(), 1);
    QVERIFY(watching()->timer().isActive());

    session().set_updater([updates = updates_](const MailIndex&, const Profile&,
                                               const ProgressSink&) -> Result<SyncStats> {
      ++*updates;
      return Error("the index is being updated by another process");
    });
    clock_ = 2200ms;
    watching()->check();
    QVERIFY(session().refresh().has_value());
    wait_for_update();
    QCOMPARE(updates_->load(), 2);
    QCOMPARE(root()->status_bar()->right().text,
             QStringLiteral("Update failed: the index is being updated by another process"));
    clock_ = 7199ms;
    watching()->check();
    QVERIFY(!session().refresh().has_value());
    clock_ = 7300ms;
    watching()->check();
    QVERIFY(session().refresh().has_value());
    wait_for_update();
    QCOMPARE(updates_->load(), 3);
  }

  // A watch that cannot be set up, or breaks down later, gives a notice and the periodic check,
  // never the problem screen.
  void a_watch_that_cannot_be_set_up_falls_back_with_a_notice() {
    watch_error_ = Error("cannot watch /p/Data/Messages: the system's limit on watches is reached");
    open_window();
    const QString notice = QStringLiteral(
        "cannot watch /p/Data/Messages: the system's limit on watches is reached; checking for "
        "changes every "
        "minute instead");
    QCOMPARE(QString::fromStdString(*watching()->fallback()), notice);
    QCOMPARE(root()->screen(), Root::Screen::Ready);
    QCOMPARE(root()->status_bar()->right().text, notice.at(0).toUpper() + notice.mid(1));
    QVERIFY(
        root()->home_screen()->coverage_lines().contains(notice.at(0).toUpper() + notice.mid(1)));
  }

  void a_watch_that_breaks_down_falls_back_and_counts_a_change() {
    open_window();
    QVERIFY(!watching()->fallback());
    events_->push(Event{.changes = 0, .broke = "cannot watch /p/Data: the watch was removed"});
    QTRY_VERIFY(watching()->fallback().has_value());
    QCOMPARE(QString::fromStdString(*watching()->fallback()),
             QStringLiteral("cannot watch /p/Data: the watch was removed; checking for changes "
                            "every minute instead"));
    QCOMPARE(root()->screen(), Root::Screen::Ready);
    QCOMPARE(watching()->changes(), uint64_t{1});
    clock_ = 1000ms;
    watching()->check();
    QVERIFY(session().refresh().has_value());
    wait_for_update();
  }

  // The View menu's switch stops and starts the watch and is remembered; --no-watch turns it
  // off for one run and leaves the setting alone.
  void the_view_menu_and_no_watch_turn_watching_off() {
    open_window();
    QAction* toggle = action("ToggleWatch");
    QCOMPARE(toggle->text(), QStringLiteral("Watch for New Mail"));
    QVERIFY(toggle->isCheckable());
    QVERIFY(toggle->isChecked());
    QVERIFY(watching() != nullptr);
    toggle->trigger();
    QVERIFY(!toggle->isChecked());
    QVERIFY(watching() == nullptr);
    QVERIFY(root()->home_screen()->coverage_lines().contains(
        QStringLiteral("Watching for new mail is off (View menu)")));
    auto saved = read_file(*view::watch_setting::file());
    QVERIFY(saved.ok());
    QCOMPARE(QString::fromStdString(*saved), QStringLiteral("off"));

    open_window();  // the next run remembers
    QVERIFY(watching() == nullptr);
    QVERIFY(!action("ToggleWatch")->isChecked());
    action("ToggleWatch")->trigger();
    QVERIFY(watching() != nullptr);
    QVERIFY(action("ToggleWatch")->isChecked());

    open_window(true);
    QVERIFY(watching() == nullptr);
    QVERIFY(!action("ToggleWatch")->isChecked());
    saved = read_file(*view::watch_setting::file());
    QVERIFY(saved.ok());
    QCOMPARE(QString::fromStdString(*saved), QStringLiteral("on"));
  }

  void the_setting_file_is_read_leniently_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("on");
    QTest::newRow("off") << QByteArray("off") << false;
    QTest::newRow("off with a line break") << QByteArray(" off\n") << false;
    QTest::newRow("on") << QByteArray("on") << true;
    QTest::newRow("empty") << QByteArray("") << true;
    QTest::newRow("anything else") << QByteArray("Off") << true;
  }
  void the_setting_file_is_read_leniently() {
    QFETCH(QByteArray, content);
    QFETCH(bool, on);
    const auto file = dir_->path() / "watch";
    QVERIFY(write_file_atomic(file, content.toStdString()).ok());
    QCOMPARE(view::watch_setting::load_from(file), on);
    QVERIFY(view::watch_setting::load_from(dir_->path() / "missing"));
  }

  // The home screen's coverage lines, worked out off the interface thread: the catalogue against
  // the index after Outlook dropped a mail, the unreadable mail, and the dates.
  void the_home_screen_says_what_the_index_covers() {
    QVERIFY(sample_->delete_mails({sample_->catalogue().mails[3].id}).ok());
    open_window();
    QVERIFY(root()->home_screen()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(root()->home_screen()->coverage_lines().size() == 4, 30000);
    int64_t oldest = INT64_MAX, newest = INT64_MIN;
    for (const outlook::Mail& m : sample_->catalogue().mails) {
      const int64_t date = m.time_received != 0 ? m.time_received : m.time_sent;
      oldest = std::min(oldest, date);
      newest = std::max(newest, date);
    }
    const QStringList lines = root()->home_screen()->coverage_lines();
    QCOMPARE(lines[0],
             QStringLiteral("Outlook lists 39 mails; the index holds 40, 1 waiting for an update"));
    // The broken data file leaves only the catalogue's preview of that mail.
    QCOMPARE(lines[1],
             QStringLiteral("1 could not be read \u00B7 0 empty \u00B7 1 with only a preview"));
    QVERIFY2(lines[2].startsWith(
                 QStringLiteral("Mail from %1 to %2 \u00B7 last update ")
                     .arg(QDateTime::fromSecsSinceEpoch(oldest, Qt::UTC).toString("d MMM yyyy"),
                          QDateTime::fromSecsSinceEpoch(newest, Qt::UTC).toString("d MMM yyyy"))),
             qPrintable(lines[2]));
    QCOMPARE(lines[3], QStringLiteral("Watching Outlook for new mail"));
    QVERIFY(root()->home_screen()->warnings().isEmpty());
  }
};

// The coverage's words, with the warnings, for a catalogue that Outlook stopped writing.
class CoverageTextTest : public QObject {
  Q_OBJECT

 private slots:
  void words() {
    constexpr int64_t kDay = 86400;
    constexpr int64_t kNow = 1'765'000'000;
    coverage::Coverage c;
    c.indexed = 12'000;
    c.catalogue = 12'345;
    c.waiting = 0;
    c.unreadable = 0;
    c.empty = 0;
    c.preview_only = 0;
    c.oldest = 1'300'000'000;
    c.newest = kNow - 20 * kDay;
    c.last_update = kNow - 20 * kDay;
    c.catalogue_written = kNow - 20 * kDay;
    c.data_files = 12'345;
    c.newest_data_file = kNow - kDay;
    view::CoverageText text = view::coverage_text(c, kNow, query::Zone{});
    QCOMPARE(text.lines,
             (QStringList{
                 QStringLiteral("Outlook lists 12\u202F345 mails; the index holds 12\u202F000"),
                 QStringLiteral("Every indexed mail was read in full"),
                 QStringLiteral("Mail from 13 Mar 2011 to 16 Nov 2025 \u00B7 last update 16 Nov "
                                "2025 at 05:46")}));
    QCOMPARE(text.warnings.size(), qsizetype(coverage::warnings(c, kNow).size()));
    QVERIFY(!text.warnings.isEmpty());

    coverage::Coverage unknown;
    unknown.indexed = 3;
    unknown.outlook_error = "cannot read /p/Data/Outlook.sqlite: no such file";
    QCOMPARE(view::coverage_text(unknown, kNow, query::Zone{}).lines,
             QStringList{QStringLiteral("Outlook's mail could not be counted: cannot read "
                                        "/p/Data/Outlook.sqlite: no such file")});
  }

  // The home screen with its coverage lines and a warning, light and dark, into TM_SCREENSHOTS;
  // skipped without it.
  void screenshots() {
    const QString dir = qEnvironmentVariable("TM_SCREENSHOTS");
    if (dir.isEmpty()) QSKIP("TM_SCREENSHOTS is not set");
    QDir().mkpath(dir);
    constexpr int64_t kDay = 86400;
    constexpr int64_t kNow = 1'765'000'000;
    coverage::Coverage c;
    c.indexed = 48'210;
    c.catalogue = 48'262;
    c.waiting = 52;
    c.unreadable = 3;
    c.empty = 17;
    c.preview_only = 41;
    c.oldest = 1'300'000'000;
    c.newest = kNow - 9 * kDay;
    c.last_update = kNow - 9 * kDay + 3600;
    c.catalogue_written = kNow - 9 * kDay;
    c.data_files = 48'262;
    c.newest_data_file = kNow - 3600;
    const view::CoverageText text = view::coverage_text(c, kNow, query::Zone{});
    for (bool dark : {false, true}) {
      view::HomeScreen home;
      set_current_palette(Palette::make(dark));
      home.set_index(c.indexed, app::synced_words(c.last_update, kNow));
      home.set_coverage(text.lines + QStringList{view::watch_line(true, std::nullopt)},
                        text.warnings);
      home.resize(1180, 780 - 52 - 26);
      home.show();
      QCoreApplication::processEvents();
      QVERIFY(home.grab().save(
          QStringLiteral("%1/home-coverage-%2.png").arg(dir, dark ? "dark" : "light")));
    }
  }
};

// The coverage check tells its owner when its result is there, on the owner's thread, so that
// the home screen shows it without waiting for the next poll; a check that was dropped tells
// nobody.
class CoverageCheckTest : public QObject {
  Q_OBJECT

 private:
  testing::GeneratedIndex generated_;
  std::shared_ptr<MailIndex> index_;

 private slots:
  void initTestCase() {
    generated_ = testing::GeneratedIndex::make(30);
    index_ = std::make_shared<MailIndex>(generated_.open());
  }

  void tells_its_owner_when_done() {
    QObject owner;
    std::optional<view::CoverageCheck> check;
    std::optional<Result<coverage::Coverage>> seen;
    bool on_owner_thread = false;
    check = view::CoverageCheck::start(index_, Profile{generated_.profile}, &owner, [&] {
      on_owner_thread = QThread::currentThread() == owner.thread();
      seen = check->poll();
    });
    QTRY_VERIFY_WITH_TIMEOUT(seen.has_value(), 30000);
    QVERIFY(on_owner_thread);
    QVERIFY2(seen->ok(), seen->ok() ? "" : seen->error().chain().c_str());
    QCOMPARE((*seen)->indexed, uint64_t{30});
    QCOMPARE((*seen)->catalogue, std::optional<uint64_t>(30));
    QVERIFY(!check->poll());
  }

  void a_dropped_check_tells_nobody() {
    QObject owner;
    auto told = std::make_shared<int>(0);
    // Dropped at once: its thread goes on alone, or has already ended and queued its call.
    {
      view::CoverageCheck dropped =
          view::CoverageCheck::start(index_, std::nullopt, &owner, [told] { ++*told; });
    }
    bool done = false;
    view::CoverageCheck kept =
        view::CoverageCheck::start(index_, std::nullopt, &owner, [&done] { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    QTest::qWait(50);
    QCOMPARE(*told, 0);
    auto out = kept.poll();
    QVERIFY(out && out->ok());
    QCOMPARE((*out)->outlook_error, std::optional<std::string>("no Outlook profile"));
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int status = 0;
  {
    WatchTest watch;
    status |= QTest::qExec(&watch, argc, argv);
  }
  {
    CoverageTextTest text;
    status |= QTest::qExec(&text, argc, argv);
  }
  {
    CoverageCheckTest check;
    status |= QTest::qExec(&check, argc, argv);
  }
  return status;
}

#include "watch_test.moc"
