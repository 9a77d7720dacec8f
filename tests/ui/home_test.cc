// The view helpers, the home screen and the problem screens.

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QtTest/qtestmouse.h>
#include <QtWidgets/qtestsupport_widgets.h>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "tm/app/refresh.h"
#include "view/helpers.h"
#include "view/home.h"
#include "view/problem.h"

using namespace tamsel;

namespace {

// The separator that group_digits is expected to place between groups of three digits; the
// expected strings below are built from it.
const QString kNarrow = QString(QChar(0x202F));

// The content area of the 1180 × 780 window: less the toolbar (52) and the status bar (26).
constexpr QSize kContent(1180, 780 - 52 - 26);

// A window with a focused line edit above `screen`, as the search field sits above the content.
struct Window {
  // `top` owns the layout, the field and, once it is added, the screen, so a screen created with
  // new is deleted together with the Window.
  QWidget top;
  // Owned by `top`; kept so that tests can check that focus returns to it.
  QLineEdit* field;

  explicit Window(QWidget* screen) {
    auto* layout = new QVBoxLayout(&top);
    field = new QLineEdit(&top);
    layout->addWidget(field);
    layout->addWidget(screen, 1);
    top.resize(kContent);
    top.show();
    // The window is shown and activated before the field takes focus, and tests wait for
    // activation before checking focus.
    top.activateWindow();
    field->setFocus();
  }
};

// Collects the buttons visible within the screen and orders them left to right in the screen's
// coordinates, so lists of labels can be compared in reading order. Buttons that are hidden rather
// than deleted are left out.
std::vector<QAbstractButton*> buttons_in_order(QWidget* screen) {
  std::vector<QAbstractButton*> buttons;
  for (QAbstractButton* button : screen->findChildren<QAbstractButton*>()) {
    if (button->isVisibleTo(screen)) buttons.push_back(button);
  }
  // The sort compares x alone, so it assumes one row of buttons. std::sort is not stable, so two
  // buttons at the same x have no defined order.
  std::sort(buttons.begin(), buttons.end(), [&](QAbstractButton* a, QAbstractButton* b) {
    return a->mapTo(screen, QPoint()).x() < b->mapTo(screen, QPoint()).x();
  });
  return buttons;
}

}  // namespace

// Table-driven checks of the two view helpers; each _data slot feeds its rows to the slot of the
// same name.
class HelpersTest : public QObject {
  Q_OBJECT

 private slots:
  void group_digits_data() {
    QTest::addColumn<quint64>("count");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << quint64(0) << "0";
    QTest::newRow("three digits") << quint64(999) << "999";
    QTest::newRow("four digits") << quint64(1000) << "1" + kNarrow + "000";
    QTest::newRow("five digits") << quint64(12345) << "12" + kNarrow + "345";
    QTest::newRow("six digits") << quint64(999999) << "999" + kNarrow + "999";
    QTest::newRow("seven digits") << quint64(1234567) << "1" + kNarrow + "234" + kNarrow + "567";
    // The largest 64-bit value has 20 digits, which group as 2 + 3 × 6. The first group is short,
    // as in the 1 000 and 12 345 rows.
    QTest::newRow("largest") << quint64(std::numeric_limits<uint64_t>::max())
                             << QString("18 446 744 073 709 551 615").replace(' ', kNarrow);
  }
  void group_digits() {
    QFETCH(quint64, count);
    QFETCH(QString, expected);
    QCOMPARE(view::group_digits(count), expected);
  }

  void capitalized_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("notice") << "update failed: disk full"
                            << "Update failed: disk full";
    QTest::newRow("already upper") << "Opening in Outlook"
                                   << "Opening in Outlook";
    QTest::newRow("digit first") << "1 mail"
                                 << "1 mail";
    // Capitalizing can change the length of the text: in the next two rows one character becomes
    // two.
    QTest::newRow("accented") << "\u00E9t\u00E9"
                              << "\u00C9t\u00E9";
    QTest::newRow("sharp s becomes two") << "\u00DFig"
                                         << "SSig";
    QTest::newRow("ligature becomes two") << "\uFB01le"
                                          << "FIle";
    // A character that has a separate title-case form must still get its upper-case form.
    QTest::newRow("upper not title case") << "\u01C6x"
                                          << "\u01C4x";
    // A character outside the Basic Multilingual Plane takes two UTF-16 units in a QString but is
    // still capitalized as one letter.
    QTest::newRow("outside the BMP") << "\U00010428x"
                                     << "\U00010400x";
    QTest::newRow("only the first") << "ab cd"
                                    << "Ab cd";
  }
  void capitalized() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // capitalized takes UTF-8, so the text is encoded first. The string_view points into `bytes`,
    // which lives until the comparison ends.
    QByteArray bytes = text.toUtf8();
    QCOMPARE(view::capitalized(std::string_view(bytes.constData(), size_t(bytes.size()))),
             expected);
  }
};

// Tests of the home screen: clicks on help rows, the key caps, the index line, and the layout as
// width and content change.
class HomeTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row is found by its object name, "help-" plus its text. `chosen` is what the click must
  // emit, which is only part of the text for the wildcard and phrase rows.
  void rows_choose_their_text_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("filter") << "help-from:"
                            << "from:";
    QTest::newRow("wildcard inserts the word only") << "help-serv*"
                                                    << "serv*";
    QTest::newRow("phrase inserts one quote") << "help-\""
                                              << "\"";
    QTest::newRow("minus") << "help--"
                           << "-";
    QTest::newRow("range") << "help-when:2024-01..2024-03"
                           << "when:2024-01..2024-03";
    QTest::newRow("group") << "help-(a OR b) c"
                           << "(a OR b) c";
  }
  // A click on a help row asks for its text and leaves the focus in the field.
  void rows_choose_their_text() {
    QFETCH(QString, row);
    QFETCH(QString, chosen);
    // Created with new because the Window's top widget takes ownership of it.
    auto* home = new view::HomeScreen;
    Window window(home);
    // Waiting for activation first means the later focus check reflects the click, not a window
    // that never had focus.
    QVERIFY(QTest::qWaitForWindowActive(&window.top));
    QSignalSpy spy(home, &view::HomeScreen::query_chosen);
    auto* widget = home->findChild<QWidget*>(row);
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), chosen);
    // After the click, focus must still be in the search field, not on the row.
    QCOMPARE(QApplication::focusWidget(), window.field);
  }

  // Counts every descendant whose name starts with "help-", so the total covers nested widgets
  // too. Then it checks that a click on a key row emits nothing.
  void sixteen_help_rows_and_keys_that_do_nothing() {
    auto* home = new view::HomeScreen;
    Window window(home);
    QVERIFY(QTest::qWaitForWindowActive(&window.top));
    QSignalSpy spy(home, &view::HomeScreen::query_chosen);
    int rows = 0;
    for (QWidget* child : home->findChildren<QWidget*>()) {
      if (child->objectName().startsWith("help-")) ++rows;
    }
    QCOMPARE(rows, 16);
    auto* key = home->findChild<QWidget*>("key-escape");
    QVERIFY(key);
    QTest::mouseClick(key, Qt::LeftButton, {}, key->rect().center());
    QCOMPARE(spy.count(), 0);
  }

  // The key caps write keys as the menus and tooltips do: the symbols on macOS, Qt's words
  // elsewhere (the menus show Meta+T, so the cap must not show ⌃T).
  void key_caps_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("cap");
    QTest::addColumn<QString>("explanation");
#ifdef __APPLE__
    QTest::newRow("open") << "key-enter"
                          << "\u21A9"
                          << "Open the mail in Outlook";
    QTest::newRow("complete") << "key-tab"
                              << "\u21E5"
                              << "Complete a filter or a value";
    QTest::newRow("move") << "key-up"
                          << "\u2191 \u2193"
                          << "Move through the hits; \u21E7 scrolls the mail";
    QTest::newRow("thread") << "key-ctrl-="
                            << "\u2303="
                            << "Open or close the thread";
    QTest::newRow("sort") << "key-ctrl-t"
                          << "\u2303T"
                          << "Sort by date or by relevance";
    QTest::newRow("update") << "key-cmd-r"
                            << "\u2318R"
                            << "Update the index";
    QTest::newRow("clear") << "key-escape"
                           << "esc"
                           << "Clear the search";
#else
    QTest::newRow("open") << "key-enter"
                          << "Return"
                          << "Open the mail in Outlook";
    QTest::newRow("complete") << "key-tab"
                              << "Tab"
                              << "Complete a filter or a value";
    QTest::newRow("move") << "key-up"
                          << "Up Down"
                          << "Move through the hits; Shift scrolls the mail";
    // In Qt the Meta modifier is the Control key on macOS, which is why the key-ctrl rows read ⌃
    // there and Meta+ elsewhere.
    QTest::newRow("thread") << "key-ctrl-="
                            << "Meta+="
                            << "Open or close the thread";
    QTest::newRow("sort") << "key-ctrl-t"
                          << "Meta+T"
                          << "Sort by date or by relevance";
    QTest::newRow("update") << "key-cmd-r"
                            << "Ctrl+R"
                            << "Update the index";
    QTest::newRow("clear") << "key-escape"
                           << "Esc"
                           << "Clear the search";
#endif
  }
  // The caps are compared through their accessible name and description, so the screen is never
  // shown.
  void key_caps() {
    QFETCH(QString, row);
    QFETCH(QString, cap);
    QFETCH(QString, explanation);
    view::HomeScreen home;
    auto* key = home.findChild<QWidget*>(row);
    QVERIFY(key);
    QCOMPARE(key->accessibleName(), cap);
    QCOMPARE(key->accessibleDescription(), explanation);
  }

  void index_line_data() {
    QTest::addColumn<quint64>("mails");
    QTest::addColumn<qint64>("age");  // seconds since the last update; -1: never
    QTest::addColumn<QString>("line");
    // The first row shows grouping and hour wording together. The last shows that without an
    // update the line ends after the count.
    QTest::newRow("grouped, two hours")
        << quint64(12345) << qint64(7200)
        << "12" + kNarrow + "345 mails in the index \u00B7 updated 2 hours ago";
    QTest::newRow("just now") << quint64(3) << qint64(10)
                              << "3 mails in the index \u00B7 updated just now";
    QTest::newRow("never updated") << quint64(0) << qint64(-1) << "0 mails in the index";
  }
  void index_line() {
    QFETCH(quint64, mails);
    QFETCH(qint64, age);
    QFETCH(QString, line);
    // A fixed "now" keeps the wording independent of the clock. age -1 leaves synced empty, which
    // stands for never updated.
    int64_t now = 1'700'000'000;
    std::optional<int64_t> synced;
    if (age >= 0) synced = now - age;
    view::HomeScreen home;
    home.set_index(mails, app::synced_words(synced, now));
    auto* block = home.findChild<view::TextBlock*>("index-line");
    QVERIFY(block);
    QCOMPARE(block->text(), line);
  }

  // Two help columns need 2 × 320 + 24 plus the page's padding of 2 × 32: 728 pixels.
  void narrow_window_wraps_the_second_column_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("beside");
    QTest::newRow("full window") << 1180 << true;
    // 728 is exactly the sum above, so this row and the next pin the threshold from both sides.
    QTest::newRow("just wide enough") << 728 << true;
    QTest::newRow("one pixel short") << 727 << false;
    QTest::newRow("narrow") << 500 << false;
  }
  void narrow_window_wraps_the_second_column() {
    QFETCH(int, width);
    QFETCH(bool, beside);
    view::HomeScreen home;
    home.resize(width, 3000);  // tall enough for no scroll bar
    home.show();
    QVERIFY(QTest::qWaitForWindowExposed(&home));
    // Each column is taken as the parent of one of its rows: the filter row for the first, the
    // wildcard row for the second.
    QWidget* filters = home.findChild<QWidget*>("help-from:")->parentWidget();
    QWidget* words = home.findChild<QWidget*>("help-serv*")->parentWidget();
    QPoint a = filters->mapTo(&home, QPoint());
    QPoint b = words->mapTo(&home, QPoint());
    // Beside means the same top edge and a gap of at least 24 pixels. Wrapped means the same left
    // edge, with the second column at least 24 pixels below the first.
    if (beside) {
      QCOMPARE(b.y(), a.y());
      QVERIFY2(b.x() >= a.x() + filters->width() + 24, qPrintable(QString::number(b.x())));
    } else {
      QCOMPARE(b.x(), a.x());
      QVERIFY(b.y() >= a.y() + filters->height() + 24);
    }
    // Nothing of a column leaves the screen.
    QVERIFY(b.x() + words->width() <= width);
  }

  // Coverage lines and warnings arrive after the screen shows; the help below them moves down
  // instead of being cut off at the old height.
  void coverage_arriving_late_pushes_the_help_down() {
    view::HomeScreen home;
    home.resize(1180, 3000);  // tall enough for no scroll bar
    home.show();
    QVERIFY(QTest::qWaitForWindowExposed(&home));
    // The help column is found by climbing from a row until the parent is the scroll area's
    // content widget.
    QWidget* last = home.findChild<QWidget*>("help-from:")->parentWidget();
    QWidget* column = last->parentWidget();
    while (column->parentWidget() != home.findChild<QScrollArea*>("help")->widget()) {
      column = column->parentWidget();
    }
    // The height before the coverage arrives, to compare with once the new lines are laid out.
    const int before = column->height();
    home.set_coverage({"Outlook lists 2 000 mails; the index holds 2 000", "22 could not be read",
                       "Mail from 5 Jan 2019 to 29 Nov 2024", "Watching Outlook for new mail"},
                      {"Outlook has not written its catalogue for 9 days."});
    // QTRY_VERIFY retries while processing events, so a relayout that happens after set_coverage
    // returns still passes.
    QTRY_VERIFY(column->height() > before);
    // The final height must equal what the column's layout asks for at its width, so that nothing
    // is cut off or stretched.
    QCOMPARE(column->height(), column->heightForWidth(column->width()));
  }
};

// Tests of the problem screen: titles and buttons for each kind, the signal or URL each button
// yields, and replacing the problem from inside a click.
class ProblemTest : public QObject {
  Q_OBJECT

 public slots:
  // Registered by name as the URL handler, this records each URL instead of opening it, which is
  // why it is a slot.
  void open_url(const QUrl& url) { opened.push_back(url); }

 private:
  std::vector<QUrl> opened;

 private slots:
  // The texts speak of the platform, and only buttons that do something there are shown.
  void screens_by_kind_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("buttons");
#ifdef __APPLE__
    // Off macOS only "Try Again" is expected, so any settings button must be hidden there.
    const QStringList settings_and_retry{"Open Privacy Settings", "Try Again"};
#else
    const QStringList settings_and_retry{"Try Again"};
#endif
    QTest::newRow("no mail") << 0 << "No Outlook Mail Found" << settings_and_retry;
    QTest::newRow("needs a rebuild")
        << 1 << "The Index Needs a Rebuild" << QStringList{"Rebuild Index"};
    QTest::newRow("unreadable") << 2 << "Could Not Read Outlook's Mail" << settings_and_retry;
  }
  void screens_by_kind() {
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(QStringList, buttons);
    view::ProblemScreen screen;
    // Another kind first: its buttons must not stay.
    screen.set_problem({app::Failure::Kind(kind == 1 ? 0 : 1), "earlier"});
    // The message must be shown exactly as given, while the title depends on the kind alone.
    std::string message =
        "cannot open /Users/anna/Library/Caches/tm/index: format 1 is not 2: run tm index "
        "--rebuild";
    screen.set_problem({app::Failure::Kind(kind), message});
    screen.resize(kContent);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    QCOMPARE(screen.findChild<view::TextBlock*>("title")->text(), title);
    QCOMPARE(screen.findChild<view::TextBlock*>("message")->text(),
             QString::fromStdString(message));
    // The buttons are read in left-to-right order, so the expected list also fixes their order.
    QStringList labels;
    for (QAbstractButton* button : buttons_in_order(&screen)) labels << button->text();
    QCOMPARE(labels, buttons);
#ifndef __APPLE__
    // Off macOS, the explanation must not use wording that only fits a Mac.
    const QString explanation = screen.findChild<view::TextBlock*>("explanation")->text();
    for (const char* mac_only : {"this Mac", "macOS", "System Settings", "Privacy"}) {
      QVERIFY2(!explanation.contains(mac_only), qPrintable(explanation));
    }
#endif
  }

  void buttons_emit_their_actions_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("rebuilds");
    QTest::addColumn<int>("urls");
    // Each row clicks one button by its object name and expects exactly one of three outcomes: a
    // retry, a rebuild, or an opened URL.
    QTest::newRow("try again") << 0 << "retry" << 1 << 0 << 0;
    QTest::newRow("try again after unreadable") << 2 << "retry" << 1 << 0 << 0;
    QTest::newRow("rebuild") << 1 << "rebuild" << 0 << 1 << 0;
#ifdef __APPLE__
    QTest::newRow("privacy settings") << 2 << "settings" << 0 << 0 << 1;
#endif
  }
  void buttons_emit_their_actions() {
    QFETCH(int, kind);
    QFETCH(QString, button);
    QFETCH(int, retries);
    QFETCH(int, rebuilds);
    QFETCH(int, urls);
    opened.clear();
    // The handler is installed before the click, so a settings button's URL reaches open_url, and
    // removed right after, so it does not outlive this test.
    QDesktopServices::setUrlHandler("x-apple.systempreferences", this, "open_url");
    view::ProblemScreen screen;
    screen.set_problem({app::Failure::Kind(kind), "x"});
    screen.resize(kContent);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    QSignalSpy retry(&screen, &view::ProblemScreen::retry);
    QSignalSpy rebuild(&screen, &view::ProblemScreen::rebuild);
    auto* widget = screen.findChild<QAbstractButton*>(button);
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    QDesktopServices::unsetUrlHandler("x-apple.systempreferences");
    QCOMPARE(retry.count(), retries);
    QCOMPARE(rebuild.count(), rebuilds);
    QCOMPARE(int(opened.size()), urls);
    // Only the settings row opens a URL, and that URL is compared in full.
    if (urls == 1) {
      QCOMPARE(opened[0].toString(),
               "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");
    }
  }

  // The root may answer "Try Again" by showing the next failure at once.
  void a_new_problem_from_inside_a_click() {
    view::ProblemScreen screen;
    screen.set_problem({app::Failure::Kind::Unreadable, "first"});
    // The retry handler replaces the problem while the retry button's click is still being
    // handled, so the screen has to swap its buttons without breaking that click.
    connect(&screen, &view::ProblemScreen::retry, &screen, [&] {
      screen.set_problem({app::Failure::Kind::NeedsRebuild, "second"});
    });
    screen.resize(kContent);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    auto* retry = screen.findChild<QAbstractButton*>("retry");
    QTest::mouseClick(retry, Qt::LeftButton, {}, retry->rect().center());
    // Deferred deletions are run by hand because no event loop is turning here. Afterwards only
    // the new problem's button may remain visible.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList labels;
    for (QAbstractButton* button : buttons_in_order(&screen)) labels << button->text();
    QCOMPARE(labels, QStringList{"Rebuild Index"});
  }
};

// Screenshots of the home screen and the problem screens, light and dark, into the folder named
// by TM_SCREENSHOTS; skipped without it.
class HomeScreenshots : public QObject {
  Q_OBJECT

 private slots:
  void screenshots() {
    const char* dir = std::getenv("TM_SCREENSHOTS");
    // QSKIP returns from the slot, so without the variable nothing is written.
    if (!dir || !*dir) QSKIP("TM_SCREENSHOTS is not set");
    QDir().mkpath(dir);
    for (bool dark : {false, true}) {
      QString variant = dark ? "dark" : "light";
      Palette palette = Palette::make(dark);
      {
        // Each screen lives in its own scope, so it is destroyed before the next one is made. The
        // palette is set after the screen is created and before it is shown.
        view::HomeScreen home;
        set_current_palette(palette);
        home.set_index(12345, app::synced_words(1'700'000'000 - 7200, 1'700'000'000));
        home.resize(kContent);
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        QVERIFY(home.grab().save(QString("%1/home-%2.png").arg(dir, variant)));
        // The narrow grab uses 720 pixels, below the 728 that two columns need. processEvents lets
        // the relayout at that width run before the grab.
        home.resize(720, 780 - 52 - 26);
        QCoreApplication::processEvents();
        QVERIFY(home.grab().save(QString("%1/home-narrow-%2.png").arg(dir, variant)));
      }
      struct Case {
        app::Failure::Kind kind;
        const char* name;
        const char* message;
      };
      const Case cases[] = {
          {app::Failure::Kind::NoMail, "nomail",
           "no Outlook profile found: /Users/anna/Library/Group Containers/UBF8T346G9.Office/"
           "Outlook/Outlook 15 Profiles does not exist"},
          {app::Failure::Kind::NeedsRebuild, "rebuild",
           "cannot open the index /Users/anna/Library/Caches/tm/index: the index has format 1, "
           "this program reads format 2: run tm index --rebuild"},
          {app::Failure::Kind::Unreadable, "unreadable",
           "cannot update the index from Outlook: cannot read /Users/anna/Library/Group "
           "Containers/UBF8T346G9.Office/Outlook/Outlook 15 Profiles/Main Profile/Data/"
           "Outlook.sqlite: unable to open database file: operation not permitted"},
      };
      for (const Case& c : cases) {
        view::ProblemScreen screen;
        set_current_palette(palette);
        screen.set_problem({c.kind, c.message});
        screen.resize(kContent);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QVERIFY(screen.grab().save(QString("%1/problem-%2-%3.png").arg(dir, c.name, variant)));
      }
    }
  }
};

// All test objects share one QApplication. Their results are OR-ed, so any class with a failure
// makes the exit status non-zero.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int status = 0;
  {
    // The test objects live in an inner scope, so they are destroyed before the QApplication.
    HelpersTest helpers;
    status |= QTest::qExec(&helpers, argc, argv);
    HomeTest home;
    status |= QTest::qExec(&home, argc, argv);
    ProblemTest problem;
    status |= QTest::qExec(&problem, argc, argv);
    HomeScreenshots screenshots;
    status |= QTest::qExec(&screenshots, argc, argv);
  }
  return status;
}

#include "home_test.moc"
