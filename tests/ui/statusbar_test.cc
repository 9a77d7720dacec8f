// The status bar: the refresh's progress track keeps its place while the counts grow, and the
// completion hint's count agrees with its noun.

#include <QtTest>

#include <optional>

#include "tm/app/session.h"
#include "ui_fixture.h"
#include "view/status.h"
#include "view/statusbar.h"

namespace tamsel {
namespace {

// The left edge of the progress fill: the first pixel in the accent colour on the bar's middle
// row, -1 when there is none.
int fill_left(const QImage& shot, const QColor& accent) {
  const int y = shot.height() / 2;
  for (int x = 0; x < shot.width(); ++x) {
    if (shot.pixelColor(x, y).rgb() == accent.rgb()) return x;
  }
  return -1;
}

}  // namespace

class StatusBarTest : public QObject {
  Q_OBJECT

 private slots:
  // The counts of a refresh gain digits as it runs ("9 of 1500", "10 of 1500", …): the track
  // stays where it was, and the text still ends inside the bar.
  void progress_track_keeps_its_place() {
    view::StatusBar bar;
    bar.resize(700, 26);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    const Palette palette = Palette::make(false);
    std::optional<int> first;
    for (const char* done : {"9", "10", "999", "1111", "1500"}) {
      view::StatusRight right;
      right.kind = view::StatusRight::Kind::Progress;
      right.text =
          QStringLiteral("Updating the index: %1 of 1500 mails").arg(QString::fromLatin1(done));
      right.fraction = 0.5;
      bar.set_content(QStringLiteral("12 mails"), QString(), right);
      const QImage shot = testing::painted(&bar);
      const int left = fill_left(shot, palette.accent);
      QVERIFY(left > 0);
      if (!first) first = left;
      QVERIFY2(left == *first, qPrintable(QStringLiteral("the track moved from %1 to %2 at %3")
                                              .arg(*first)
                                              .arg(left)
                                              .arg(QString::fromLatin1(done))));
      // Nothing drawn in the right padding: the text fits.
      const QColor panel = shot.pixelColor(shot.width() - 1, shot.height() / 2);
      for (int x = shot.width() - 11; x < shot.width(); ++x) {
        for (int y = 2; y < shot.height(); ++y) QCOMPARE(shot.pixelColor(x, y).rgb(), panel.rgb());
      }
    }
    // A new refresh places its track afresh: a short text moves it back to the right.
    bar.set_content(QStringLiteral("12 mails"), QString(), view::StatusRight{});
    view::StatusRight shorter;
    shorter.kind = view::StatusRight::Kind::Progress;
    shorter.text = QStringLiteral("Updating the index: 1 of 9 mails");
    shorter.fraction = 0.5;
    bar.set_content(QStringLiteral("12 mails"), QString(), shorter);
    QVERIFY(fill_left(testing::painted(&bar), palette.accent) > *first);
  }

  // "⇥ 1 flag", not "⇥ 1 flags": the count agrees with its noun as the hit count does.
  void completion_hint_agrees_in_number_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one flag") << "is:unr"
                              << "⇥ 1 flag";
    QTest::newRow("two flags") << "is:r"
                               << "⇥ 2 flags";
    QTest::newRow("date forms keep their noun") << "when:202"
                                                << "⇥ 4 when";
  }

  void completion_hint_agrees_in_number() {
    QFETCH(QString, query);
    QFETCH(QString, expected);
    static const testing::GeneratedIndex generated = testing::GeneratedIndex::make(30, 3);
    app::Session session(generated.open(), Profile{generated.profile});
    const std::string text = query.toStdString();
    session.set_query(text, text.size());
    const view::StatusRight right = view::status_right(session);
    QCOMPARE(right.kind, view::StatusRight::Kind::Text);
    QCOMPARE(right.text, expected);
  }
};

}  // namespace tamsel

QTEST_MAIN(tamsel::StatusBarTest)
#include "statusbar_test.moc"
