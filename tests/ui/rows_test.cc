// The result list: relative dates, the model over the session's rows, presses on rows and
// badges, scrolling to the selection; with TM_SCREENSHOTS=dir also pictures of the results
// layout (list and preview side by side) in both appearances.

#include <QAbstractItemModelTester>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tm/app/session.h"
#include "tm/index/when.h"
#include "ui_fixture.h"
#include "view/preview.h"
#include "view/rows.h"

namespace tamsel {
namespace {

query::Zone berlin() {
  auto zone = query::find_zone("Europe/Berlin");
  if (!zone) qFatal("no zone Europe/Berlin");
  return *zone;
}

int64_t at(int year, unsigned month, unsigned day, int hour, int minute, query::Zone zone) {
  return query::local_to_instant(year, month, day, hour * 3600 + minute * 60, zone);
}

// The first row (from `from` on) whose conversation has more than one mail.
int thread_row(app::Session& session, size_t from = 0) {
  for (size_t i = from; i < session.rows().size(); ++i) {
    if (session.hit_at(i) == nullptr) continue;
    session.size_at(i);
    if (session.rows()[i].size.value_or(1) >= 2 && !session.rows()[i].member)
      return static_cast<int>(i);
  }
  return -1;
}

// Whether the model lists the session's rows, by mail id.
bool model_matches(const QAbstractItemModel& model, const app::Session& session) {
  if (model.rowCount() != static_cast<int>(session.rows().size())) return false;
  for (int i = 0; i < model.rowCount(); ++i) {
    if (model.data(model.index(i, 0), view::RowModel::kIdRole).toULongLong() !=
        session.rows()[i].found.id) {
      return false;
    }
  }
  return true;
}

}  // namespace

class RowsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    generated_ = std::make_unique<testing::GeneratedIndex>(testing::GeneratedIndex::make(400, 11));
  }

  void init() {
    session_ = std::make_unique<app::Session>(generated_->open(), Profile{generated_->profile});
    session_->set_query("budget", 6);
    QVERIFY2(session_->rows().size() >= 20,
             "the generated mails should give twenty hits for budget");
    list_ = std::make_unique<view::ResultList>();
    list_->resize(400, 700);
    list_->set_session(session_.get());
    list_->rows_changed(true);
    list_->show();
    QVERIFY(QTest::qWaitForWindowExposed(list_.get()));
  }

  void cleanup() {
    list_.reset();
    session_.reset();
    set_current_palette(Palette::make(false));
  }

  void date_text_data() {
    QTest::addColumn<int64_t>("date");
    QTest::addColumn<int64_t>("now");
    QTest::addColumn<bool>("utc");
    QTest::addColumn<QString>("expected");
    const query::Zone z = berlin();
    const int64_t now = at(2024, 2, 7, 10, 0, z);  // a Wednesday
    QTest::newRow("today") << at(2024, 2, 7, 9, 5, z) << now << false << "09:05";
    QTest::newRow("today, later than now") << at(2024, 2, 7, 23, 30, z) << now << false << "23:30";
    QTest::newRow("yesterday, under 24 hours old")
        << at(2024, 2, 6, 23, 59, z) << now << false << "Yesterday";
    QTest::newRow("two days ago") << at(2024, 2, 5, 0, 0, z) << now << false << "Monday";
    QTest::newRow("six days ago") << at(2024, 2, 1, 12, 0, z) << now << false << "Thursday";
    QTest::newRow("seven days ago") << at(2024, 1, 31, 12, 0, z) << now << false << "31 Jan 2024";
    QTest::newRow("tomorrow") << at(2024, 2, 8, 8, 0, z) << now << false << "8 Feb 2024";
    QTest::newRow("years ago") << at(2019, 12, 3, 8, 0, z) << now << false << "3 Dec 2019";
    // 00:10 in Berlin is 23:10 of the day before in UTC: the zone decides the day.
    const int64_t past_midnight = at(2024, 2, 7, 0, 30, z);
    QTest::newRow("zone's day") << at(2024, 2, 7, 0, 10, z) << past_midnight << false << "00:10";
    QTest::newRow("same instants in UTC")
        << at(2024, 2, 7, 0, 10, z) << past_midnight << true << "23:10";
    QTest::newRow("yesterday in the zone only")
        << at(2024, 2, 6, 23, 50, z) << at(2024, 2, 7, 0, 20, z) << false << "Yesterday";
    QTest::newRow("beyond the date library")
        << int64_t{9'000'000'000'000'000'000} << now << false << "";
    QTest::newRow("before the date library")
        << int64_t{-9'000'000'000'000'000'000} << now << false << "";
  }

  void date_text() {
    QFETCH(int64_t, date);
    QFETCH(int64_t, now);
    QFETCH(bool, utc);
    QFETCH(QString, expected);
    const query::Zone zone = utc ? query::Zone() : berlin();
    QCOMPARE(QString::fromStdString(view::date_text(date, now, zone)), expected);
  }

  // The model follows new searches with resets, and opened and closed threads with the
  // smallest removal and insertion; the tester checks every change for consistency.
  void model_tracks_rows() {
    QAbstractItemModel* model = list_->model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QVERIFY(model_matches(*model, *session_));

    const int ix = thread_row(*session_);
    QVERIFY(ix >= 0);
    session_->move_by(ix);
    QVERIFY(session_->expand());
    list_->rows_changed(false);
    QVERIFY(model_matches(*model, *session_));
    QCOMPARE(resets.size(), 0);
    QCOMPARE(removed.size(), 1);
    QCOMPARE(inserted.size(), 1);
    const size_t thread_size = *session_->rows()[ix].size;
    QCOMPARE(inserted.at(0).at(2).toInt() - inserted.at(0).at(1).toInt() + 1,
             static_cast<int>(thread_size));

    QVERIFY(session_->collapse());
    list_->rows_changed(false);
    QVERIFY(model_matches(*model, *session_));
    QCOMPARE(removed.size(), 2);
    QCOMPARE(inserted.size(), 2);

    // Nothing changed: no model signal at all.
    session_->move_by(1);
    list_->rows_changed(false);
    QCOMPARE(removed.size() + inserted.size() + resets.size(), 4);

    session_->set_query("meeting", 7);
    list_->rows_changed(true);
    QCOMPARE(resets.size(), 1);
    QVERIFY(model_matches(*model, *session_));

    session_->set_query("zzzqqqxxx", 9);
    list_->rows_changed(true);
    QCOMPARE(model->rowCount(), 0);

    list_->set_session(nullptr);
    QCOMPARE(model->rowCount(), 0);
  }

  // A press on the badge reports only the badge; the root then toggles the thread, after which
  // only the member that stands for the result keeps a badge, and pressing it closes the thread.
  void badge_press_toggles_thread() {
    const int ix = thread_row(*session_);
    QVERIFY(ix >= 0);
    session_->move_by(ix);
    list_->rows_changed(false);
    list_->scroll_to_selection(true);
    QSignalSpy badge(list_.get(), &view::ResultList::badge_pressed);
    QSignalSpy rows(list_.get(), &view::ResultList::row_pressed);
    connect(list_.get(), &view::ResultList::badge_pressed, this, [this](int i) {
      session_->move_by(i - static_cast<int64_t>(session_->selected()));
      if (session_->rows()[session_->selected()].member) {
        session_->collapse();
      } else {
        session_->expand();
      }
      list_->rows_changed(false);
    });

    QCoreApplication::processEvents();  // the badge is where the list painted it
    const QRect rect = list_->badge_rect(ix);
    QVERIFY(!rect.isEmpty());
    QVERIFY(list_->row_rect(ix).contains(rect));
    QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(badge.size(), 1);
    QCOMPARE(badge.at(0).at(0).toInt(), ix);
    QCOMPARE(rows.size(), 0);

    // Opened: members from ix on, the selection on the own member.
    const auto& all = session_->rows();
    const size_t own = session_->selected();
    QVERIFY(all[own].own);
    QCoreApplication::processEvents();
    for (size_t i = ix; i < all.size() && all[i].member; ++i) {
      QCOMPARE(list_->badge_rect(static_cast<int>(i)).isEmpty(), i != own);
    }
    list_->scroll_to_selection(false);
    QCoreApplication::processEvents();
    QVERIFY(!list_->badge_rect(static_cast<int>(own)).isEmpty());
    QTest::mouseClick(list_->viewport(), Qt::LeftButton, {},
                      list_->badge_rect(static_cast<int>(own)).center());
    QCOMPARE(badge.size(), 2);
    QCOMPARE(rows.size(), 0);
    QVERIFY(!session_->rows()[ix].member);
    QCOMPARE(list_->model()->rowCount(), static_cast<int>(session_->rows().size()));
  }

  void presses_on_rows() {
    QSignalSpy pressed(list_.get(), &view::ResultList::row_pressed);
    QSignalSpy doubled(list_.get(), &view::ResultList::row_double_clicked);
    QSignalSpy badge(list_.get(), &view::ResultList::badge_pressed);
    const QRect second = list_->row_rect(1);
    QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, second.topLeft() + QPoint(40, 20));
    QCOMPARE(pressed.size(), 1);
    QCOMPARE(pressed.at(0).at(0).toInt(), 1);
    QCOMPARE(doubled.size(), 0);

    pressed.clear();
    const QRect third = list_->row_rect(2);
    QTest::mouseDClick(list_->viewport(), Qt::LeftButton, {}, third.topLeft() + QPoint(40, 20));
    QCOMPARE(doubled.size(), 1);
    QCOMPARE(doubled.at(0).at(0).toInt(), 2);
    QVERIFY(!pressed.isEmpty());
    for (const auto& args : pressed) QCOMPARE(args.at(0).toInt(), 2);
    QCOMPARE(badge.size(), 0);

    // Below the last row nothing is pressed.
    const auto presses = pressed.size();
    session_->set_query("zzzqqqxxx", 9);
    list_->rows_changed(true);
    QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, QPoint(100, 100));
    QCOMPARE(pressed.size(), presses);
  }

  void scroll_to_selection_data() {
    QTest::addColumn<int>("start");     // the row selected and scrolled to the top first
    QTest::addColumn<int>("selected");  // counted from the end when negative
    QTest::addColumn<bool>("to_top");
    QTest::addColumn<QString>("expect");  // "top", "bottom" of the viewport, or "unmoved"
    QTest::newRow("into view from above") << 0 << 12 << false << "bottom";
    QTest::newRow("into view from below") << 12 << 3 << false << "top";
    QTest::newRow("already in view") << 5 << 7 << false << "unmoved";
    QTest::newRow("to the top") << 0 << 7 << true << "top";
    QTest::newRow("to the top as far as it goes") << 0 << -1 << true << "bottom";
  }

  void scroll_to_selection() {
    QFETCH(int, start);
    QFETCH(int, selected);
    QFETCH(bool, to_top);
    QFETCH(QString, expect);
    list_->resize(400, 4 * view::ResultList::kRowHeight + 30);
    const int count = list_->model()->rowCount();
    if (selected < 0) selected += count;
    session_->move_by(start);
    list_->scroll_to_selection(true);
    const int before = list_->row_rect(selected).top();
    session_->move_by(selected - start);
    list_->scroll_to_selection(to_top);
    const QRect row = list_->row_rect(selected);
    const int viewport = list_->viewport()->height();
    if (expect == "top") QCOMPARE(row.top(), 0);
    if (expect == "bottom") QCOMPARE(row.bottom(), viewport - 1);
    if (expect == "unmoved") QCOMPARE(row.top(), before);
  }

  // Pictures of the results layout, for people to look at: TM_SCREENSHOTS names the folder.
  // Rows keep their shaped lines between paints; whatever changes what a row shows must lay it
  // out again, so that the list always looks as a list painting for the first time would.
  void laid_out_rows_follow_changes() {
    const int64_t now = 1735689600 + 86400;
    list_->set_clock([now] { return now; });
    const auto fresh = [&] {
      view::ResultList list;
      list.resize(list_->size());
      list.set_clock([now] { return now; });
      list.set_session(session_.get());
      list.rows_changed(true);
      list.show();
      if (!QTest::qWaitForWindowExposed(&list)) qWarning("the fresh list was not exposed");
      QCoreApplication::processEvents();
      list.verticalScrollBar()->setValue(list_->verticalScrollBar()->value());
      return list.viewport()->grab().toImage();
    };
    const auto shown = [&] {
      QCoreApplication::processEvents();  // the list lays out a reset model's items later
      return list_->viewport()->grab().toImage();
    };

    QImage before = shown();
    QVERIFY(list_->laid_out_count() > 0);
    QCOMPARE(shown(), before);  // painted again from the kept lines
    QCOMPARE(before, fresh());

    // Another row selected: the old and the new selected rows change colours.
    session_->move_by(2);
    list_->rows_changed(false);
    QImage after = shown();
    QVERIFY(after != before);
    QCOMPARE(after, fresh());

    // Narrower: every line is cut again.
    before = after;
    list_->resize(300, 700);
    after = shown();
    QVERIFY(after.size() != before.size() || after != before);
    QCOMPARE(after, fresh());

    // The other appearance: other colours for the marks.
    before = after;
    set_current_palette(Palette::make(true));
    QCOMPARE(list_->laid_out_count(), size_t{0});
    after = shown();
    QVERIFY(after != before);
    QCOMPARE(after, fresh());

    // A new search over the same mails marks other words.
    before = after;
    const size_t kept = list_->laid_out_count();
    QVERIFY(kept > 0);
    session_->set_query("budget meeting", 14);
    QVERIFY(!session_->rows().empty());
    list_->rows_changed(true);
    QCOMPARE(list_->laid_out_count(), size_t{0});
    after = shown();
    QVERIFY(after != before);
    QCOMPARE(after, fresh());

    // A search that changes the marks without the list being told of a new search: the
    // session's generation alone drops the lines.
    before = after;
    session_->set_query("budget", 6);
    list_->rows_changed(false);
    after = shown();
    QVERIFY(after != before);
    QCOMPARE(after, fresh());
  }

  void screenshots() {
    const char* dir = std::getenv("TM_SCREENSHOTS");
    if (dir == nullptr || *dir == '\0')
      QSKIP("set TM_SCREENSHOTS to a folder to write the pictures");
    std::filesystem::create_directories(dir);
    const int64_t now = 1735689600 + 86400;  // a day after the newest generated mail
    // Open a thread below the first row, so that members, the line and the badges show.
    const int ix = thread_row(*session_, 1);
    QVERIFY(ix >= 0);
    session_->move_by(ix);
    QVERIFY(session_->expand());
    for (bool dark : {false, true}) {
      const Palette palette = Palette::make(dark);
      QWidget window;
      window.resize(1180, 700);
      auto* layout = new QHBoxLayout(&window);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(0);
      auto* list = new view::ResultList;
      list->setFixedWidth(400);
      auto* preview = new view::Preview;
      layout->addWidget(list);
      layout->addWidget(preview, 1);
      set_current_palette(palette);
      list->set_clock([now] { return now; });
      list->set_session(session_.get());
      list->rows_changed(true);
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      const auto& highlighter = session_->highlighter();
      preview->show_hit(session_->selection(), highlighter ? &*highlighter : nullptr);
      list->scroll_to_selection(false);
      const QString file = QString::fromStdString(
          (std::filesystem::path(dir) / (dark ? "results-dark.png" : "results-light.png"))
              .string());
      QVERIFY(window.grab().save(file));
      qInfo("wrote %s", qPrintable(file));
    }
    // A mail with cc and an attachment, selected on a plain row, with the pointer over the row
    // below it; and the empty preview.
    session_->set_query("budget", 6);
    size_t attached = 0;
    while (attached < session_->rows().size() &&
           (session_->hit_at(attached) == nullptr || !(session_->hit_at(attached)->flags & 2) ||
            session_->hit_at(attached)->cc.empty())) {
      ++attached;
    }
    QVERIFY(attached < session_->rows().size());
    session_->move_by(static_cast<int64_t>(attached));
    QWidget window;
    window.resize(1180, 700);
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* list = new view::ResultList;
    list->setFixedWidth(400);
    auto* preview = new view::Preview;
    layout->addWidget(list);
    layout->addWidget(preview, 1);
    list->set_clock([now] { return now; });
    list->set_session(session_.get());
    list->rows_changed(true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    list->scroll_to_selection(true);
    preview->show_hit(session_->selection(), &*session_->highlighter());
    const QPoint over = list->row_rect(static_cast<int>(attached) + 1).center();
    QMouseEvent move(QEvent::MouseMove, over, list->viewport()->mapToGlobal(over), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    QCOMPARE(list->hovered(), static_cast<int>(attached) + 1);
    const auto save = [&](const char* name) {
      const QString file = QString::fromStdString((std::filesystem::path(dir) / name).string());
      QVERIFY(window.grab().save(file));
      qInfo("wrote %s", qPrintable(file));
    };
    save("results-attachment-light.png");
    preview->show_hit(nullptr, nullptr);
    save("results-empty-preview-light.png");
  }

 private:
  std::unique_ptr<testing::GeneratedIndex> generated_;
  std::unique_ptr<app::Session> session_;
  std::unique_ptr<view::ResultList> list_;
};

}  // namespace tamsel

QTEST_MAIN(tamsel::RowsTest)
#include "rows_test.moc"
