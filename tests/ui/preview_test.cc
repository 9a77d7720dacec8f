// The preview pane: avatar initials and colour, the header's date, the scroll offset kept for the
// same mail and reset for another, the empty state, the open button, and following a real
// session's selection.

#include <QAbstractButton>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tm/app/session.h"
#include "tm/index/when.h"
#include "ui_fixture.h"
#include "view/preview.h"

namespace tamsel {
namespace {

Hit long_mail(uint64_t id, int lines) {
  Hit hit;
  hit.id = id;
  hit.subject = "Quarterly budget";
  hit.from_name = "Anna Berg";
  hit.from_addr = "anna.berg@example.com";
  hit.to = "team@example.com";
  hit.folder = "Inbox";
  hit.date = 1706965620;
  for (int i = 0; i < lines; ++i)
    hit.body += "Line " + std::to_string(i) + " of the budget mail.\n";
  return hit;
}

// A mail of `lines` lines of filler (none says "budget") with "budget" in the lines `marked`.
Hit mail_marked_at(uint64_t id, int lines, std::vector<int> marked, size_t line_bytes = 0) {
  Hit hit = long_mail(id, 0);
  for (int i = 0; i < lines; ++i) {
    std::string line = "Line " + std::to_string(i) + " of the report";
    if (std::find(marked.begin(), marked.end(), i) != marked.end()) line += " on the budget";
    if (line.size() < line_bytes) line += std::string(line_bytes - line.size(), '.');
    hit.body += line + ".\n";
  }
  return hit;
}

// The highlighter of the query "budget" over a generated index.
Highlighter budget_highlighter() {
  auto generated = testing::GeneratedIndex::make(50, 5);
  app::Session session(generated.open(), Profile{generated.profile});
  session.set_query("budget", 6);
  if (!session.highlighter()) qFatal("no highlighter for budget");
  return *session.highlighter();
}

}  // namespace

class PreviewTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    preview_ = std::make_unique<view::Preview>();
    preview_->resize(780, 600);
    preview_->show();
    QVERIFY(QTest::qWaitForWindowExposed(preview_.get()));
  }

  void cleanup() { preview_.reset(); }

  void initials_data() {
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("expected");
    QTest::newRow("name") << "Anna Berg"
                          << "AB";
    QTest::newRow("lower case") << "anna berg"
                                << "AB";
    QTest::newRow("address") << "anna.berg@example.com"
                             << "AB";
    QTest::newRow("one word") << "Ünal"
                              << "Ü";
    QTest::newRow("three words") << "Jan van Dijk"
                                 << "JV";
    QTest::newRow("surname first") << "Berg, Anna"
                                   << "BA";
    QTest::newRow("piece without letters skipped") << "-- Anna Berg"
                                                   << "AB";
    QTest::newRow("letter later in a piece") << "(anna) berg"
                                             << "AB";
    QTest::newRow("digits") << "3M Support"
                            << "3S";
    QTest::newRow("full upper-case mapping") << "ßeta x"
                                             << "SSX";
    QTest::newRow("no letters") << "--- !!!"
                                << "";
    QTest::newRow("empty") << ""
                           << "";
  }

  void initials() {
    QFETCH(QString, sender);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(view::avatar(sender.toStdString())), expected);
  }

  void avatar_colour_data() {
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("hue");
    QTest::addColumn<double>("saturation");
    QTest::addColumn<double>("lightness");
    // Hues from h = h × 31 + byte over the UTF-8 bytes, modulo 2³², then modulo 360.
    QTest::newRow("light") << "Anna Berg" << false << 48 << 0.50 << 0.55;
    QTest::newRow("dark") << "Anna Berg" << true << 48 << 0.45 << 0.42;
    QTest::newRow("case changes the hue") << "anna berg" << false << 192 << 0.50 << 0.55;
    QTest::newRow("bytes, not characters") << "Ünal" << false << 96 << 0.50 << 0.55;
    QTest::newRow("empty") << "" << false << 0 << 0.50 << 0.55;
  }

  void avatar_colour() {
    QFETCH(QString, sender);
    QFETCH(bool, dark);
    QFETCH(int, hue);
    QFETCH(double, saturation);
    QFETCH(double, lightness);
    const QColor c = view::avatar_colour(sender.toStdString(), dark);
    QCOMPARE(c.alpha(), 255);
    const QColor expected = QColor::fromHslF(hue / 360.0f, saturation, lightness);
    QCOMPARE(c.rgb(), expected.rgb());
  }

  void header_date() {
    auto berlin = query::find_zone("Europe/Berlin");
    QVERIFY(berlin);
    const int64_t date = query::local_to_instant(2024, 2, 3, 14 * 3600 + 7 * 60, *berlin);
    QCOMPARE(view::preview_date(date, *berlin), std::string("Saturday, 3 February 2024 at 14:07"));
    QCOMPARE(view::preview_date(date, query::Zone()),
             std::string("Saturday, 3 February 2024 at 13:07"));
    QCOMPARE(view::preview_date(9'000'000'000'000'000'000, *berlin), std::string());
  }

  // The reader's place survives redraws of the same mail (also with another score or another
  // highlighter), and another mail, or the same one after the empty state, opens at its top.
  void scroll_follows_the_shown_mail() {
    const Hit a = long_mail(1, 400), b = long_mail(2, 400);
    preview_->show_hit(&a, nullptr);
    QCOMPARE(preview_->scroll_offset(), 0);
    preview_->scroll_by(-300);
    QCOMPARE(preview_->scroll_offset(), -300);

    Hit a_again = a;
    a_again.score = 3.5f;
    preview_->show_hit(&a_again, nullptr);
    QCOMPARE(preview_->scroll_offset(), -300);

    preview_->show_hit(&b, nullptr);
    QCOMPARE(preview_->scroll_offset(), 0);
    preview_->scroll_by(60);
    QCOMPARE(preview_->scroll_offset(), 0);
    preview_->scroll_by(-1'000'000);
    const int end = preview_->scroll_offset();
    QVERIFY(end < -300);
    preview_->scroll_by(-60);
    QCOMPARE(preview_->scroll_offset(), end);
    preview_->scroll_by(60);
    QCOMPARE(preview_->scroll_offset(), end + 60);

    preview_->show_hit(&a, nullptr);
    QCOMPARE(preview_->scroll_offset(), 0);
    preview_->scroll_by(-120);
    preview_->show_hit(nullptr, nullptr);
    QCOMPARE(preview_->shown(), std::nullopt);
    preview_->show_hit(&a, nullptr);
    QCOMPARE(preview_->scroll_offset(), 0);
  }

  // A mail opens with its first match in the upper third of the body's view, and the matches
  // are stepped through both ways, round from the last to the first; "n of m" says where.
  void opens_at_the_first_match_and_steps_through_them() {
    const Highlighter budget = budget_highlighter();
    struct Case {
      const char* name;
      Hit hit;
    } cases[] = {
        // Laid out whole when shown.
        {"short body", mail_marked_at(1, 600, {250, 420})},
        // Over 64 KB: marked a paragraph at a time; 300 KB before the first match.
        {"long body", mail_marked_at(2, 3000, {2500, 2900}, 120)},
    };
    for (const Case& c : cases) {
      QVERIFY2(c.hit.body.size() > 10'000, c.name);
      preview_->show_hit(&c.hit, &budget);
      QTRY_COMPARE(preview_->match_text(), QStringLiteral("1 of 2"));
      const auto in_upper_third = [&] {
        const std::optional<int> y = preview_->current_match_y();
        return y && *y >= 0 && *y <= preview_->body_view_height() / 3 + 20;
      };
      QVERIFY2(in_upper_third(), c.name);
      QVERIFY2(preview_->scroll_offset() < -1000, c.name);

      preview_->next_match();
      QCOMPARE(preview_->match_text(), QStringLiteral("2 of 2"));
      QVERIFY2(in_upper_third(), c.name);
      preview_->next_match();
      QCOMPARE(preview_->match_text(), QStringLiteral("1 of 2"));
      QVERIFY2(in_upper_third(), c.name);
      preview_->previous_match();
      QCOMPARE(preview_->match_text(), QStringLiteral("2 of 2"));
      preview_->previous_match();
      QCOMPARE(preview_->match_text(), QStringLiteral("1 of 2"));
      QVERIFY2(in_upper_third(), c.name);
      QCOMPARE(testing::on_screen(preview_.get()), testing::painted(preview_.get()));
    }
  }

  // Without marks in the body the mail opens at its top and says nothing of matches; stepping
  // does nothing. A match near the top needs no scrolling.
  void a_body_without_far_matches_opens_at_its_top() {
    const Highlighter budget = budget_highlighter();
    const Hit none = mail_marked_at(1, 400, {}), near = mail_marked_at(2, 400, {2});
    preview_->show_hit(&none, &budget);
    QCOMPARE(preview_->scroll_offset(), 0);
    QCOMPARE(preview_->match_text(), QString());
    preview_->next_match();
    QCOMPARE(preview_->scroll_offset(), 0);
    QCOMPARE(preview_->current_match_y(), std::nullopt);

    preview_->show_hit(&near, &budget);
    QCOMPARE(preview_->scroll_offset(), 0);
    QCOMPARE(preview_->match_text(), QStringLiteral("1 of 1"));
  }

  // A long body's first match that the opening had no time for is found while the interface is
  // idle: the body scrolls to it, unless the reader has scrolled meanwhile.
  void a_late_first_match_scrolls_only_an_unmoved_body() {
    const Highlighter budget = budget_highlighter();
    preview_->set_first_match_budget_ms(0);
    const Hit a = mail_marked_at(3, 7000, {6900}, 140), b = mail_marked_at(4, 7000, {6900}, 140);
    QVERIFY(a.body.size() > 900'000);
    preview_->show_hit(&a, &budget);
    QCOMPARE(preview_->current_match_y(), std::nullopt);
    QCOMPARE(preview_->scroll_offset(), 0);
    QTRY_COMPARE(preview_->match_text(), QStringLiteral("1 of 1"));
    QVERIFY(preview_->scroll_offset() < -100'000);
    QVERIFY(preview_->current_match_y() <= preview_->body_view_height() / 3 + 20);

    preview_->show_hit(&b, &budget);
    QCOMPARE(preview_->current_match_y(), std::nullopt);
    preview_->scroll_by(-200);
    QTRY_COMPARE(preview_->match_text(), QStringLiteral("1 of 1"));
    QCOMPARE(preview_->scroll_offset(), -200);
  }

  // Pictures of a long mail opened at its match, the second of three current, for people to
  // look at: TM_SCREENSHOTS names the folder.
  void screenshots() {
    const char* dir = std::getenv("TM_SCREENSHOTS");
    if (dir == nullptr || *dir == '\0')
      QSKIP("set TM_SCREENSHOTS to a folder to write the pictures");
    std::filesystem::create_directories(dir);
    const Highlighter budget = budget_highlighter();
    Hit hit = mail_marked_at(7, 400, {180, 183, 300});
    hit.cc = "finance@example.com; board@example.com";
    for (bool dark : {false, true}) {
      set_current_palette(Palette::make(dark));
      preview_->show_hit(nullptr, nullptr);
      preview_->show_hit(&hit, &budget);
      preview_->next_match();
      QCOMPARE(preview_->match_text(), QStringLiteral("2 of 3"));
      const std::string name = dark ? "preview-match-dark.png" : "preview-match-light.png";
      const QString file = QString::fromStdString((std::filesystem::path(dir) / name).string());
      QVERIFY(testing::painted(preview_.get()).save(file));
      qInfo("wrote %s", qPrintable(file));
    }
    set_current_palette(Palette::make(false));
    // A list of recipients too long for the header, shown whole.
    for (int i = 0; i < 60; ++i) hit.to += "; person" + std::to_string(i) + "@example.com";
    preview_->show_hit(&hit, &budget);
    preview_->show_whole_header(true);
    const QString file =
        QString::fromStdString((std::filesystem::path(dir) / "preview-whole-header.png").string());
    QVERIFY(testing::painted(preview_.get()).save(file));
    qInfo("wrote %s", qPrintable(file));
  }

  // A long mail read around its first match says what is left out before and after, and opens at
  // the match.
  void a_body_cut_around_its_match_says_what_is_left_out() {
    const Highlighter budget = budget_highlighter();
    Hit hit = mail_marked_at(5, 2000, {1500});
    hit.body_skipped = size_t{3} << 20;
    hit.body_bytes = hit.body_skipped + hit.body.size() + (size_t{2} << 20);
    preview_->show_hit(&hit, &budget);
    QCOMPARE(preview_->match_text(), QStringLiteral("1 of 1"));
    const std::optional<int> y = preview_->current_match_y();
    QVERIFY(y && *y >= 0 && *y <= preview_->body_view_height() / 3 + 20);
    const QString notes = preview_->body_notes();
    QVERIFY2(notes.contains(QStringLiteral("The first 3.0 MB of this mail are not shown here")),
             qPrintable(notes));
    QVERIFY2(notes.contains(QStringLiteral("The rest of this mail (2.0 MB) is not shown here")),
             qPrintable(notes));
  }

  // A recipient list cut to a few lines is shown whole in the body's place on a click, marks
  // included, one recipient a line; a click goes back, and so does another mail.
  void a_cut_recipient_list_is_shown_whole_on_a_click() {
    const Highlighter budget = budget_highlighter();
    Hit hit = mail_marked_at(8, 50, {});
    hit.to.clear();
    for (int i = 0; i < 400; ++i) hit.to += "person" + std::to_string(i) + "@example.com; ";
    hit.to += "last@example.com";
    preview_->show_hit(&hit, &budget);
    QVERIFY(preview_->header_cut());
    QCOMPARE(preview_->match_text(), QString());
    const QPoint recipients(200, preview_->header_height() / 2);
    QTest::mouseClick(preview_.get(), Qt::LeftButton, {}, recipients);
    QVERIFY(preview_->whole_header_shown());
    // The subject's "budget" is marked there too.
    QCOMPARE(preview_->match_text(), QStringLiteral("1 match"));
    preview_->next_match();
    QCOMPARE(preview_->match_text(), QStringLiteral("1 of 1"));
    preview_->scroll_by(-1'000'000);
    QVERIFY2(preview_->scroll_offset() < -5000, "401 recipients, a line each");
    QCOMPARE(testing::on_screen(preview_.get()), testing::painted(preview_.get()));

    QTest::mouseClick(preview_.get(), Qt::LeftButton, {}, recipients);
    QVERIFY(!preview_->whole_header_shown());
    QCOMPARE(preview_->scroll_offset(), 0);
    preview_->show_whole_header(true);
    const Hit other = mail_marked_at(9, 50, {});
    preview_->show_hit(&other, &budget);
    QVERIFY(!preview_->whole_header_shown());
    // A header with nothing cut does not react to clicks.
    QVERIFY(!preview_->header_cut());
    QTest::mouseClick(preview_.get(), Qt::LeftButton, {}, recipients);
    QVERIFY(!preview_->whole_header_shown());
  }

  void empty_state_and_open_button() {
    auto* button = preview_->findChild<QAbstractButton*>();
    QVERIFY(button != nullptr);
    QSignalSpy open(preview_.get(), &view::Preview::open_requested);

    QCOMPARE(preview_->shown(), std::nullopt);
    QCOMPARE(preview_->header_height(), 0);
    QVERIFY(!button->isVisible());

    const Hit a = long_mail(5, 3);
    preview_->show_hit(&a, nullptr);
    QCOMPARE(preview_->shown(), std::optional<uint64_t>(5));
    QVERIFY(preview_->header_height() > 0);
    QVERIFY(button->isVisible());
    QCOMPARE(button->toolTip(), QStringLiteral("Show this mail in Outlook  ↩"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(open.size(), 1);

    preview_->show_hit(nullptr, nullptr);
    QVERIFY(!button->isVisible());
    QCOMPARE(preview_->header_height(), 0);
  }

  // A body that fills the pane is painted down to the pane's bottom, not only its top half.
  void body_is_painted_down_to_the_bottom() {
    const Hit a = long_mail(8, 200);
    preview_->show_hit(&a, nullptr);
    const QImage shot = preview_->grab().toImage();
    const QRgb background = shot.pixel(shot.width() - 2, shot.height() - 2);
    // Text in the lowest eighth of the pane: a row of pixels there that is not all background.
    bool text = false;
    for (int y = shot.height() * 7 / 8; y < shot.height() - 4 && !text; ++y) {
      for (int x = 0; x < shot.width() / 4 && !text; ++x) text = shot.pixel(x, y) != background;
    }
    QVERIFY2(text, "no text in the lower part of the body");
  }

  // A header with a cc line, wrapping recipients and an attachment is taller than a plain one.
  void header_grows_with_its_lines() {
    Hit plain = long_mail(7, 1);
    preview_->show_hit(&plain, nullptr);
    const int plain_height = preview_->header_height();
    Hit full = plain;
    full.id = 8;
    full.cc = "carl@example.com";
    full.flags = 2;
    for (int i = 0; i < 40; ++i) full.to += "person" + std::to_string(i) + "@example.com, ";
    preview_->show_hit(&full, nullptr);
    QVERIFY(preview_->header_height() > plain_height + 20);
  }

  // Another mail whose body takes exactly the same height as the one before shows its own body,
  // not the old one's pixels (the header alone used to change until the pane was resized).
  void body_of_the_same_height_is_repainted() {
    Hit a = long_mail(11, 6), b = long_mail(12, 6);
    b.body.clear();
    for (int i = 0; i < 6; ++i)
      b.body += "Other " + std::to_string(i) + " words in the next mail!\n";
    preview_->show_hit(&a, nullptr);
    const QImage first = testing::on_screen(preview_.get());
    QCOMPARE(first, testing::painted(preview_.get()));
    preview_->show_hit(&b, nullptr);
    const QImage second = testing::on_screen(preview_.get());
    QVERIFY2(second == testing::painted(preview_.get()), "the pane shows what it no longer holds");
    QVERIFY2(second != first, "the second mail looks like the first");
  }

  // The same mail under a new query's marks: the body shows the new marks, not the old ones
  // (typing "b" then "budget" left every word beginning with b marked).
  void body_follows_new_marks_of_the_same_mail() {
    auto generated = testing::GeneratedIndex::make(200, 5);
    app::Session session(generated.open(), Profile{generated.profile});
    session.set_query("b", 1);
    QVERIFY(session.highlighter().has_value());
    const Highlighter prefix = *session.highlighter();
    session.set_query("budget", 6);
    QVERIFY(session.selection() != nullptr && session.highlighter().has_value());
    const Hit hit = *session.selection();
    const Highlighter word = *session.highlighter();

    preview_->show_hit(&hit, &prefix);
    QCOMPARE(testing::on_screen(preview_.get()), testing::painted(preview_.get()));
    const int header = preview_->header_height();
    const auto body = [header](const QImage& shot) {
      return shot.copy(0, header, shot.width(), shot.height() - header);
    };
    const QImage before = body(testing::painted(preview_.get()));
    preview_->show_hit(&hit, &word);
    QCOMPARE(preview_->header_height(), header);
    QVERIFY2(testing::on_screen(preview_.get()) == testing::painted(preview_.get()),
             "the body shows the marks of the query before");
    QVERIFY2(body(testing::painted(preview_.get())) != before, "the body's marks did not change");
  }

  // With a real session: the preview follows the selection, opening each newly selected mail at
  // its top.
  void follows_the_session() {
    auto generated = testing::GeneratedIndex::make(200, 5);
    app::Session session(generated.open(), Profile{generated.profile});
    session.set_query("budget", 6);
    QVERIFY(session.rows().size() >= 2);
    const auto& highlighter = session.highlighter();
    QVERIFY(highlighter.has_value());
    preview_->show_hit(session.selection(), &*highlighter);
    QCOMPARE(preview_->shown(), std::optional<uint64_t>(session.selection()->id));
    preview_->scroll_by(-60);
    const int kept = preview_->scroll_offset();
    preview_->show_hit(session.selection(), &*highlighter);
    QCOMPARE(preview_->scroll_offset(), kept);
    QVERIFY(session.move_by(1));
    preview_->show_hit(session.selection(), &*highlighter);
    QCOMPARE(preview_->shown(), std::optional<uint64_t>(session.selection()->id));
    QCOMPARE(preview_->scroll_offset(), 0);
  }

 private:
  std::unique_ptr<view::Preview> preview_;
};

}  // namespace tamsel

QTEST_MAIN(tamsel::PreviewTest)
#include "preview_test.moc"
