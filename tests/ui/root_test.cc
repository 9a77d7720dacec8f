// The window as a person uses it: typing, keys, switches, menus and screens.

#include <QAction>
#include <QKeyEvent>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "input.h"
#include "menus.h"
#include "tm/base/temp_dir.h"
#include "tm/outlook/sample_profile.h"
#include "ui_fixture.h"
#include "view/home.h"
#include "view/popup.h"
#include "view/preview.h"
#include "view/rows.h"
#include "view/status.h"
#include "view/statusbar.h"
#include "window.h"

using namespace tamsel;
using view::Root;

namespace {

// Returns an environment lookup that answers no value for every name asked, so nothing read from
// the environment adds to the paths the window is given.
Env no_profile() {
  return [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
}

}  // namespace

// Drives a whole Window as a person would. The generated index is built once for the run; each
// test opens its own window, and cleanup drops it along with the alerts, the alert answer and the
// record of opened mails.
class RootTest : public QObject {
  Q_OBJECT

 private:
  // Built once in initTestCase with 300 mails and shared by every test that opens a window with
  // the default paths; rebuild_asks_first expects exactly this count afterwards.
  std::optional<testing::GeneratedIndex> fixture_;
  // Kept alive for the whole run because XDG_CONFIG_HOME points at it, so whatever the window
  // writes under the user's configuration lands in this folder.
  std::unique_ptr<TempDir> config_;
  std::unique_ptr<Window> window_;
  // Each alert the window raises, in order; rebuild_asks_first checks their count, message and
  // buttons.
  std::vector<view::Alert> alerts_;
  // The button index every alert answers with. In rebuild_asks_first, 1 picks "Cancel" and 0 picks
  // "Rebuild"; cleanup puts it back to -1.
  int answer_ = -1;
  // The ids of the mails handed to Outlook, from the opener's thread.
  struct Opened {
    std::mutex mutex;
    std::vector<uint64_t> ids;
  };
  // Shared with the opener lambda, which may run on another thread. cleanup swaps in a fresh
  // record, so an opener captured by an earlier window keeps writing into the old one and not into
  // the next test's.
  std::shared_ptr<Opened> opened_ = std::make_shared<Opened>();
  // Returns a copy taken under the lock, so a test can compare it while the opener may still be
  // appending.
  std::vector<uint64_t> opened() {
    std::lock_guard lock(opened_->mutex);
    return opened_->ids;
  }

  Root* root() { return window_->root(); }
  app::Session& session() { return *root()->session(); }
  QAction* action(std::string_view name) { return window_->menus()->action(name); }

  // A window over the generated index, ready for typing.
  void open_window(std::optional<Paths> paths = std::nullopt, Env env = no_profile()) {
    // Unless other paths are given, the window opens the shared generated index and its profile;
    // a_finished_update_keeps_the_previewed_mail and a_problem_screen_without_outlook_mail pass
    // their own.
    view::RootOptions options;
    options.paths = paths ? *paths : Paths{fixture_->index_dir, fixture_->profile};
    options.env = std::move(env);
    // Records the alert and answers with whatever answer_ holds at the moment the alert is raised.
    options.alert = [this](const view::Alert& a) {
      alerts_.push_back(a);
      return answer_;
    };
    // A 5 ms tick keeps the QTRY waits on screens and jobs short.
    options.tick = std::chrono::milliseconds(5);
    // Stands in for opening in Outlook: it logs the hit's id and returns the text the status bar
    // shows. return_opens_the_mail_past_a_popup_that_opened_by_itself expects that text there with
    // a capital first letter.
    options.opener = [opened = opened_](const Hit& hit,
                                        const app::OpenOptions&) -> Result<std::string> {
      std::lock_guard lock(opened->mutex);
      opened->ids.push_back(hit.id);
      return "opened " + std::to_string(hit.id) + " in Outlook";
    };
    window_ = std::make_unique<Window>(std::move(options));
    window_->show();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  }
  // Opening or building the index runs as a job, so the screen can take up to 30 s to reach Ready.
  void wait_ready() { QTRY_COMPARE_WITH_TIMEOUT(root()->screen(), Root::Screen::Ready, 30000); }
  void type(const char* text) { QTest::keyClicks(root()->input(), QString::fromUtf8(text)); }
  void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(root()->input(), k, m);
  }
  // Posts the key presses and releases of `text` (ASCII letters, digits, ':' and spaces) to the
  // field, as a platform queues keys typed faster than they are taken in.
  void post_keys(const QString& text) {
    for (QChar c : text) {
      // The key code comes from the upper-cased character: 'a' becomes "A" and so Qt::Key_A, while
      // the event's text keeps the original 'a'. A space gets Qt::Key_Space directly.
      const int k = c == u' ' ? int(Qt::Key_Space) : QKeySequence(QString(c).toUpper())[0].key();
      for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        // postEvent only queues the events. None reaches the field until the event loop runs, so
        // every key is waiting at once, as when typing outruns the window.
        QCoreApplication::postEvent(root()->input(),
                                    new QKeyEvent(type, k, Qt::NoModifier, QString(c)));
      }
    }
  }

 private slots:
  // The configuration folder must be set before any window is made, so that no window reads or
  // writes the real one.
  void initTestCase() {
    auto dir = TempDir::create("ui-config");
    QVERIFY(dir.ok());
    config_ = std::make_unique<TempDir>(std::move(*dir));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_->path().string()));
    fixture_.emplace(testing::GeneratedIndex::make(300));
  }

  // The window goes first, so no alert or open it still raises lands in the state being reset.
  void cleanup() {
    window_.reset();
    alerts_.clear();
    answer_ = -1;
    opened_ = std::make_shared<Opened>();
  }

  void typing_searches_and_keys_reach_the_list() {
    open_window();
    wait_ready();
    QVERIFY(root()->input()->hasFocus());
    QCOMPARE(root()->home_screen()->isVisible(), true);
    type("re");
    QCOMPARE(QString::fromStdString(session().query()), QStringLiteral("re"));
    QVERIFY(session().rows().size() > 3);
    QVERIFY(root()->result_list()->isVisible());
    QCOMPARE(root()->status_bar()->count_text(),
             view::hit_count_text(false, session().hit_count()));

    // The caret sits after "re", at 2; Down moves the selection to row 1 without touching the
    // caret.
    key(Qt::Key_Down);
    QCOMPARE(session().selected(), size_t{1});
    QCOMPARE(session().cursor(), size_t{2});
    key(Qt::Key_Left);
    QCOMPARE(session().cursor(), size_t{1});    // left moves the caret
    QCOMPARE(session().selected(), size_t{1});  // and not the selection
    key(Qt::Key_Down, Qt::ControlModifier);     // cmd-down: the last row
    QCOMPARE(session().selected(), session().rows().size() - 1);
    key(Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(session().selected(), size_t{0});
  }

  void escape_closes_then_clears_then_does_nothing() {
    open_window();
    wait_ready();
    // Ending on "is:" opens the dropdown of suggestions for that prefix.
    type("re is:");
    QVERIFY(session().dropdown().has_value());
    QVERIFY(root()->popup()->isVisible());
    key(Qt::Key_Down);
    QCOMPARE(session().dropdown()->selected, size_t{1});  // down moves in the open dropdown
    QCOMPARE(session().selected(), size_t{0});
    // Escape works in three steps: it closes the dropdown and keeps the text, then clears the
    // query and returns to the home screen, then does nothing.
    key(Qt::Key_Escape);
    QVERIFY(!session().dropdown().has_value());
    QCOMPARE(QString::fromStdString(session().query()), QStringLiteral("re is:"));
    key(Qt::Key_Escape);
    QCOMPARE(QString::fromStdString(session().query()), QString());
    QCOMPARE(QString::fromStdString(root()->input()->text()), QString());
    QVERIFY(root()->home_screen()->isVisible());
    QVERIFY2(!root()->status_bar()->isVisible(), "an empty query hides the status bar");
    key(Qt::Key_Escape);
    QCOMPARE(QString::fromStdString(session().query()), QString());
  }

  void tab_completes_and_enter_accepts() {
    open_window();
    wait_ready();
    type("fr");
    // Tab completes "fr" to "from:" and puts the caret after the colon, 5 characters in.
    key(Qt::Key_Tab);
    QCOMPARE(QString::fromStdString(root()->input()->text()), QStringLiteral("from:"));
    QCOMPARE(root()->input()->caret_chars(), size_t{5});
    // Setting the query directly also opens the dropdown, like typing it would.
    root()->set_query(QStringLiteral("is:"));
    QVERIFY(session().dropdown().has_value());
    key(Qt::Key_Down);  // into the popup
    // Return accepts the selected suggestion, which leaves a trailing space, and opens no mail.
    key(Qt::Key_Return);
    QCOMPARE(QString::fromStdString(root()->input()->text()), QStringLiteral("is:read "));
    QVERIFY(!session().dropdown().has_value());
    QVERIFY(opened().empty());
  }

  // Keys that wait when a search would start are taken in first: the field holds every key, one
  // search runs for the newest text and caret, and the window shows its results.
  void typing_ahead_runs_one_search_for_the_newest_text() {
    open_window();
    wait_ready();
    // The generation counts the searches run, so the difference after typing is the number of
    // searches the typed keys caused.
    const uint64_t before = session().generation();
    const QString typed = QStringLiteral("report budget meeting from the team ab");
    post_keys(typed);
    // A Left press after the text moves the caret one place back, so the search must use a caret
    // of typed.size() - 1.
    QCoreApplication::postEvent(root()->input(),
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier));
    QTRY_VERIFY(QString::fromStdString(root()->input()->text()) == typed &&
                !root()->search_pending());
    // Read before session(), which would run a search still due.
    QVERIFY(!root()->search_pending());
    QCOMPARE(QString::fromStdString(session().query()), typed);
    QCOMPARE(session().cursor(), size_t(typed.size() - 1));
    const uint64_t searches = session().generation() - before;
    // The 38 keys may cause at most two searches, not one per key.
    QVERIFY2(searches >= 1 && searches <= 2,
             qPrintable(QStringLiteral("%1 searches for %2 keys").arg(searches).arg(typed.size())));
    QVERIFY(root()->result_list()->isVisible() || session().rows().empty());
    QCOMPARE(root()->status_bar()->count_text(),
             view::hit_count_text(false, session().hit_count()));
  }

  // Return right after typing opens a mail of the newest text's results, as when each key
  // searched at once (Tab and the arrows right after typing: the tests above).
  void return_right_after_typing_opens_from_its_results() {
    open_window();
    wait_ready();
    type("is:unread");
    // Typing leaves the search still due, so this Return has to run it before it picks the mail to
    // open.
    QVERIFY(root()->search_pending());
    key(Qt::Key_Return);
    QVERIFY(!root()->search_pending());
    QCOMPARE(QString::fromStdString(session().query()), QStringLiteral("is:unread"));
    QVERIFY(!session().rows().empty());
    // The opener may run on another thread, so its record is waited for rather than read once.
    QTRY_COMPARE(opened(), std::vector<uint64_t>{session().rows()[session().selected()].found.id});
  }

  // The popup that opened by itself after "is:unread" leaves Return to the selected mail.
  void return_opens_the_mail_past_a_popup_that_opened_by_itself() {
    open_window();
    wait_ready();
    type("is:unread");
    QVERIFY(session().dropdown().has_value());
    QVERIFY(root()->popup()->isVisible());
    QVERIFY(!session().rows().empty());
    const uint64_t first = session().rows()[session().selected()].found.id;
    key(Qt::Key_Return);
    QCOMPARE(QString::fromStdString(root()->input()->text()), QStringLiteral("is:unread"));
    QVERIFY(!session().dropdown().has_value());
    QVERIFY(!root()->popup()->isVisible());
    QTRY_COMPARE(opened(), std::vector<uint64_t>{first});
    QTRY_COMPARE(root()->status_bar()->right().text,
                 QStringLiteral("Opened %1 in Outlook").arg(first));
  }

  // An update that removes a mail above the selection leaves the selection and the preview on
  // the mail that was selected.
  void a_finished_update_keeps_the_previewed_mail() {
    auto dir = TempDir::create("ui-update");
    QVERIFY(dir.ok());
    const std::filesystem::path profile = dir->path() / "profile", index = dir->path() / "index";
    // 40 mails with none missing or corrupt, so every mail lands in the index and the row counts
    // below are exact.
    outlook::GenerateOptions generate;
    generate.count = 40;
    generate.missing_rate = 0;
    generate.corrupt_rate = 0;
    auto sample = outlook::SampleProfile::generate(profile, generate);
    QVERIFY(sample.ok());
    {
      auto built = MailIndex::open(index);
      QVERIFY(built.ok());
      QVERIFY(built->sync(Profile{profile}, {}).ok());
    }
    open_window(Paths{index, profile});
    wait_ready();
    root()->set_query(QStringLiteral("-zzqx"));  // every mail, newest first
    root()->toggle_sort();
    QVERIFY(session().rows().size() >= 5);
    // Row 3 is selected and row 1 is deleted from the profile. After the update the list is one
    // shorter, so the same mail now sits at index 2.
    root()->select(3);
    const std::optional<uint64_t> shown = root()->preview()->shown();
    QVERIFY(shown.has_value());
    const size_t count = session().rows().size();
    const auto above = static_cast<int64_t>(session().rows()[1].found.id);
    QVERIFY(sample->delete_mails({above}).ok());

    root()->update_index();
    // refresh() holds a value while the update runs and none once it has ended; the test waits on
    // that.
    QVERIFY(session().refresh().has_value());
    QTRY_VERIFY_WITH_TIMEOUT(!session().refresh().has_value(), 30000);
    QCOMPARE(session().rows().size(), count - 1);
    QCOMPARE(session().selected(), size_t{2});
    QCOMPARE(root()->preview()->shown(), shown);
    window_.reset();  // before its index directory goes
  }

  void menu_titles_follow_the_switches() {
    open_window();
    wait_ready();
    QCOMPARE(action("ToggleSort")->text(), QStringLiteral("Sort by Date"));
    type("re");
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    const size_t selected = session().selected();
    // As key_strings shows, "ctrl" in the bindings is Qt::META, while Qt::ControlModifier above is
    // "cmd".
    key(Qt::Key_T, Qt::MetaModifier);  // ctrl-t
    QVERIFY(session().by_date());
    QCOMPARE(session().selected(), selected);  // a switch keeps the selected index
    QCOMPARE(action("ToggleSort")->text(), QStringLiteral("Sort by Relevance"));
    QCOMPARE(root()->status_bar()->qualifier_text(), QStringLiteral("newest first"));
    action("ToggleDeleted")->trigger();
    QCOMPARE(action("ToggleDeleted")->text(), QStringLiteral("Hide Deleted Mail"));
    QCOMPARE(root()->status_bar()->qualifier_text(), QStringLiteral("newest first · with deleted"));

    // Find a result with a conversation and open it.
    bool opened = false;
    // Tries each row in turn until toggling the thread leaves the selection on a member of an
    // opened conversation; rows without one leave member false.
    for (size_t i = 0; i < session().rows().size() && !opened; ++i) {
      root()->select(static_cast<int>(i));
      action("ToggleThread")->trigger();
      opened = session().rows()[session().selected()].member;
    }
    QVERIFY(opened);
    QCOMPARE(action("ToggleThread")->text(), QStringLiteral("Close Thread"));
    key(Qt::Key_Up, Qt::ControlModifier);
    // The first row may itself be a member of the open thread, so the "Open Thread" title is
    // checked only when it is not.
    if (!session().rows()[session().selected()].member) {
      QCOMPARE(action("ToggleThread")->text(), QStringLiteral("Open Thread"));
    }
  }

  void paging_follows_the_window_height() {
    open_window();
    wait_ready();
    // Page size follows the height: 8 rows at 800 pixels, and at least 1 even at 150.
    root()->resize(1180, 800);
    QCOMPARE(root()->page_size(), 8);
    root()->resize(1180, 150);
    QCOMPARE(root()->page_size(), 1);
  }

  void rebuild_asks_first() {
    open_window();
    wait_ready();
    // Starting the opening job puts the window on its Opening screen, where Rebuild is ignored
    // without raising an alert.
    root()->start_job(false);
    QCOMPARE(root()->screen(), Root::Screen::Opening);
    root()->rebuild();
    QVERIFY2(alerts_.empty(), "nothing while the index opens");
    wait_ready();
    answer_ = 1;  // Cancel
    action("Rebuild")->trigger();
    QCOMPARE(alerts_.size(), size_t{1});
    QCOMPARE(alerts_[0].message, QStringLiteral("Rebuild the index?"));
    QCOMPARE(alerts_[0].buttons,
             (QStringList{QStringLiteral("Rebuild"), QStringLiteral("Cancel")}));
    QCOMPARE(root()->screen(), Root::Screen::Ready);
    answer_ = 0;
    action("Rebuild")->trigger();
    QCOMPARE(root()->screen(), Root::Screen::Opening);
    // The session is dropped while the rebuild runs and comes back once the index is Ready.
    QVERIFY(root()->session() == nullptr);
    wait_ready();
    QCOMPARE(session().index()->len(), uint64_t{300});
  }

  void a_problem_screen_without_outlook_mail() {
    auto empty = TempDir::create("ui-empty");
    QVERIFY(empty.ok());
    // An empty folder with no profile path gives the NoMail problem, and the window stops ticking.
    open_window(Paths{empty->path() / "index", std::nullopt});
    QTRY_COMPARE_WITH_TIMEOUT(root()->screen(), Root::Screen::Problem, 30000);
    QCOMPARE(root()->problem()->kind, app::Failure::Kind::NoMail);
    QCOMPARE(root()->ticking(), false);
    QVERIFY(!root()->status_bar()->isVisible());
    root()->select_next();  // commands that need a session do nothing
    QCOMPARE(root()->screen(), Root::Screen::Problem);
  }

  void status_and_loading_texts() {
    struct Case {
      uint64_t done, total;
      std::optional<std::string_view> phase;
      bool building;
      double elapsed;
      QString status;
    };
    const QString n = QStringLiteral("\u202f");
    // Worked cases: 500 of 1000 after 10 s is 50 mails a second with 500 left, so "about 10 s".
    // 300 of 100000 after 6 s is 50 a second with 99700 left, 1994 s, which is expected as "about
    // 34 min". With 150 done after 10 s, or 500 after 2 s, no estimate is expected. With a phase
    // the total is shown, so 10 of 20 reads "20 mails". n is the narrow no-break space used as the
    // thousands separator.
    const Case cases[] = {
        {0, 0, std::nullopt, false, 1, QString()},
        {0, 0, std::nullopt, true, 1, QStringLiteral("Reading the Outlook database…")},
        {150, 1000, std::nullopt, true, 10,
         QStringLiteral("150 of 1") + n + QStringLiteral("000 mails")},
        {500, 1000, std::nullopt, true, 10,
         QStringLiteral("500 of 1") + n + QStringLiteral("000 mails · about 10 s left")},
        {300, 100000, std::nullopt, true, 6,
         QStringLiteral("300 of 100") + n + QStringLiteral("000 mails · about 34 min left")},
        {500, 1000, std::nullopt, true, 2,
         QStringLiteral("500 of 1") + n + QStringLiteral("000 mails")},
        {10, 20, std::string_view("committing the index"), false, 9,
         QStringLiteral("20 mails · committing the index")},
        {0, 0, std::string_view("merging segments"), false, 9,
         QStringLiteral("0 mails · merging segments")},
    };
    for (const Case& c : cases) {
      view::Loading l = view::loading(c.done, c.total, c.phase, c.building, c.elapsed);
      QCOMPARE(l.status, c.status);
    }
    QCOMPARE(view::loading(0, 0, std::nullopt, true, 0).title,
             QStringLiteral("Building the Index"));
    QCOMPARE(view::loading(0, 0, std::nullopt, false, 0).title,
             QStringLiteral("Opening the Index"));
    QVERIFY(!view::loading(0, 0, std::nullopt, false, 0).bar);
    // Counts are exact up to 199 and from 200 on read "200+". A true first argument gives no text
    // at all.
    QCOMPARE(view::hit_count_text(false, 1), QStringLiteral("1 mail"));
    QCOMPARE(view::hit_count_text(false, 0), QStringLiteral("0 mails"));
    QCOMPARE(view::hit_count_text(false, 199), QStringLiteral("199 mails"));
    QCOMPARE(view::hit_count_text(false, 200), QStringLiteral("200+ mails"));
    QCOMPARE(view::hit_count_text(true, 5), QString());
    QCOMPARE(view::qualifiers(true, true, true),
             QStringLiteral("newest first · with deleted · with quoted text and invites"));
  }

  void key_strings() {
    // In key strings "cmd" maps to Qt::CTRL and "ctrl" to Qt::META; each of the 34 bindings must
    // parse to a non-empty sequence.
    QCOMPARE(menus::key_sequence("cmd-f"), QKeySequence(Qt::CTRL | Qt::Key_F));
    QCOMPARE(menus::key_sequence("ctrl-="), QKeySequence(Qt::META | Qt::Key_Equal));
    QCOMPARE(menus::key_sequence("alt-cmd-right"),
             QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_Right));
    QCOMPARE(menus::key_sequence("shift-down"), QKeySequence(Qt::SHIFT | Qt::Key_Down));
    QCOMPARE(menus::key_sequence("shift-cmd-g"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_G));
    QCOMPARE(menus::kBindings.size(), size_t{34});
    QCOMPARE(menus::kActions.size(), size_t{35});
    for (const auto& b : menus::kBindings)
      QVERIFY2(!menus::key_sequence(b.key).isEmpty(), b.key.data());
  }
};

QTEST_MAIN(RootTest)
#include "root_test.moc"
