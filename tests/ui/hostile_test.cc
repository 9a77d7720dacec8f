// Hostile mails through the whole program: the profile of hostile_profile.h is indexed, searched
// through a session (hits, marks, snippets, address completion) and shown in the window (rows and
// preview painted, the preview scrolled to its end, a megabyte pasted into the search field).
// Each case must come out as a sensible, bounded result; the times are measured in
// bench/ui/hostile_window.cc.

#include <QApplication>
#include <QClipboard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <optional>
#include <string>

#include "hostile_profile.h"
#include "input.h"
#include "tm/app/session.h"
#include "tm/base/temp_dir.h"
#include "tm/index/mail_text.h"
#include "view/drawing.h"
#include "view/helpers.h"
#include "view/preview.h"
#include "view/root.h"
#include "view/rows.h"
#include "window.h"

namespace tamsel {

using view::Root;
namespace hostile = testing::hostile;

class HostileTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> dir_;
  std::filesystem::path profile_, index_dir_;
  std::unique_ptr<Window> window_;

  Root* root() { return window_->root(); }

  // The session's rows as mail ids.
  std::vector<uint64_t> row_ids(app::Session& session) {
    std::vector<uint64_t> ids;
    for (const app::Row& row : session.rows()) ids.push_back(row.found.id);
    return ids;
  }

  static void add_cases() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<qulonglong>("id");
    QTest::newRow("50 MB body, word at its start") << "zebracorn" << qulonglong(hostile::kHugeHtml);
    QTest::newRow("50 MB body, word at its end") << "finalword" << qulonglong(hostile::kHugeHtml);
    QTest::newRow("invalid UTF-8 and lone surrogates")
        << "invalidword" << qulonglong(hostile::kInvalidText);
    QTest::newRow("NUL bytes") << "nulword" << qulonglong(hostile::kNulBytes);
    QTest::newRow("10,000 recipients") << "crowdword" << qulonglong(hostile::kManyRecipients);
    QTest::newRow("1 MB subject") << "subjectword" << qulonglong(hostile::kHugeSubject);
    QTest::newRow("right to left") << "rtlword" << qulonglong(hostile::kRightToLeft);
    QTest::newRow("combining marks") << "combinedword" << qulonglong(hostile::kCombining);
    QTest::newRow("4 MB line") << "longlineword" << qulonglong(hostile::kLongLine);
    QTest::newRow("ordinary") << "quarterly" << qulonglong(hostile::kOrdinary1);
  }

 private slots:
  void initTestCase() {
    text::init();
    auto dir = TempDir::create("ui-hostile");
    QVERIFY(dir.ok());
    dir_ = std::make_unique<TempDir>(std::move(*dir));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir_->path().string()));
    profile_ = dir_->path() / "profile";
    index_dir_ = dir_->path() / "index";
    auto written = hostile::write(profile_);
    QVERIFY2(written.ok(), written.ok() ? "" : written.error().chain().c_str());
    auto index = MailIndex::open(index_dir_);
    QVERIFY(index.ok());
    auto synced = index->sync(Profile{profile_}, [](Progress) {});
    QVERIFY2(synced.ok(), synced.ok() ? "" : synced.error().chain().c_str());
  }

  void init() {
    view::RootOptions options;
    options.paths = Paths{index_dir_, profile_};
    options.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    options.tick = std::chrono::milliseconds(5);
    window_ = std::make_unique<Window>(std::move(options));
    window_->resize(1180, 780);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTRY_COMPARE_WITH_TIMEOUT(root()->screen(), Root::Screen::Ready, 60000);
  }

  void cleanup() { window_.reset(); }

  // Every hostile mail was indexed and is found by a word of its body or subject; its hit
  // loads, and the marks and the snippet stay inside its texts.
  void session_finds_each_mail_data() { add_cases(); }
  void session_finds_each_mail() {
    QFETCH(QString, query);
    QFETCH(qulonglong, id);
    app::Session& session = *root()->session();
    session.set_query(query.toStdString(), static_cast<size_t>(query.size()));
    QVERIFY(!session.near());
    const auto ids = row_ids(session);
    QVERIFY2(std::find(ids.begin(), ids.end(), id) != ids.end(), qPrintable(query));
    // A long mail arrives from its own thread; the window's timer takes it in.
    QTRY_VERIFY_WITH_TIMEOUT(session.selection() != nullptr, 60000);
    const Hit* hit = session.selection();
    QVERIFY(session.highlighter().has_value());
    const Highlighter& h = *session.highlighter();
    for (const auto& [part, text] : {std::pair{Part::Subject, hit->subject},
                                     {Part::From, hit->from_name},
                                     {Part::To, hit->to},
                                     {Part::Cc, hit->cc}}) {
      for (const text::Range& r : h.ranges(part, text))
        QVERIFY(r.start < r.end && r.end <= text.size());
    }
    const text::Snippet snippet = h.body_snippet(utf8::prefix(hit->body, 1 << 20), 160);
    // Bounded by columns, not bytes: zero-width combining marks make a snippet long in bytes.
    QVERIFY(snippet.text.size() <= (size_t{256} << 10));
    // A mark in the snippet when the word is in the shown part of the body.
    if (hit->id == id && query != "finalword" && query != "subjectword")
      QVERIFY(!snippet.ranges.empty());
  }

  // Selecting each hostile mail paints its row and its preview; the header stays a header (a
  // megabyte subject or 10,000 recipients are cut to a few lines), a cut body says so, and the
  // preview scrolls to the end of what it shows.
  void window_shows_each_mail_data() { add_cases(); }
  void window_shows_each_mail() {
    QFETCH(QString, query);
    QFETCH(qulonglong, id);
    root()->set_query(query);
    app::Session& session = *root()->session();
    const auto ids = row_ids(session);
    const auto at = std::find(ids.begin(), ids.end(), id);
    QVERIFY(at != ids.end());
    root()->select(static_cast<int>(at - ids.begin()));
    QCoreApplication::processEvents();
    view::Preview* preview = root()->preview();
    // A long mail may still be on its way: the window says so meanwhile.
    if (const QString shots = qEnvironmentVariable("TM_SCREENSHOTS");
        !shots.isEmpty() && !preview->shown()) {
      QVERIFY(window_->grab().save(shots + QStringLiteral("/hostile-%1-loading.png").arg(id)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(preview->shown(), std::optional<uint64_t>(id), 60000);
    QVERIFY(!root()->result_list()->grab().isNull());
    QVERIFY(!preview->grab().isNull());
    // TM_SCREENSHOTS=dir keeps a picture of the window for people to look at.
    if (const QString shots = qEnvironmentVariable("TM_SCREENSHOTS"); !shots.isEmpty()) {
      QVERIFY(window_->grab().save(shots + QStringLiteral("/hostile-%1.png").arg(id)));
    }
    QVERIFY2(preview->header_height() < preview->height() / 2,
             qPrintable(QString::number(preview->header_height())));
    preview->scroll_by(-1'000'000'000);
    QCoreApplication::processEvents();
    QVERIFY(!preview->grab().isNull());
    if (const QString shots = qEnvironmentVariable("TM_SCREENSHOTS"); !shots.isEmpty()) {
      QVERIFY(window_->grab().save(shots + QStringLiteral("/hostile-%1-end.png").arg(id)));
    }
    const int end = preview->scroll_offset();
    if (id == hostile::kHugeHtml || id == hostile::kLongLine) {
      QVERIFY(end < -1000);
      // The end of what is shown stays put once the paragraphs near it are laid out.
      preview->scroll_by(-1'000'000'000);
      QCoreApplication::processEvents();
      QVERIFY(preview->scroll_offset() <= end);
    }
    preview->scroll_by(1'000'000'000);
    QCOMPARE(preview->scroll_offset(), 0);
  }

  // How hostile bytes reach the screen: controls as spaces, invalid bytes as U+FFFD, at most
  // eight marks on a letter; marks keep pointing at their words.
  void marked_text_of_hostile_bytes_data() {
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<int>("mark_start");  // a byte range to mark
    QTest::addColumn<int>("mark_end");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("shown_start");
    QTest::addColumn<int>("shown_end");
    QTest::newRow("NUL") << QByteArray("Nul\0subject", 11) << 4 << 11
                         << QStringLiteral("Nul subject") << 4 << 11;
    QTest::newRow("other controls") << QByteArray(
                                           "a\x01\x1b\x7f"
                                           "b")
                                    << 4 << 5 << QStringLiteral("a   b") << 4 << 5;
    QTest::newRow("tab and line breaks stay")
        << QByteArray("a\tb\r\nc") << 0 << 1 << QStringLiteral("a\tb\r\nc") << 0 << 1;
    QTest::newRow("invalid byte") << QByteArray("x\xffy") << 2 << 3 << QStringLiteral("x\uFFFDy")
                                  << 2 << 3;
    QTest::newRow("cut sequence") << QByteArray("x\xe2\x82y") << 3 << 4
                                  << QStringLiteral("x\uFFFDy") << 2 << 3;
    QByteArray marks("e");
    for (int i = 0; i < 12; ++i) marks += "\xcc\x81";  // U+0301
    marks += "z";
    QTest::newRow("twelve marks on a letter")
        << marks << 25 << 26 << (QStringLiteral("e") + QString(8, QChar(0x301)) + "z") << 9 << 10;
  }
  void marked_text_of_hostile_bytes() {
    QFETCH(QByteArray, utf8);
    QFETCH(int, mark_start);
    QFETCH(int, mark_end);
    QFETCH(QString, shown);
    QFETCH(int, shown_start);
    QFETCH(int, shown_end);
    const view::MarkedText m = view::marked_text(
        std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())),
        {text::Range{static_cast<size_t>(mark_start), static_cast<size_t>(mark_end)}});
    QCOMPARE(m.text, shown);
    QCOMPARE(m.marks.size(), size_t{1});
    QCOMPARE(m.marks[0], (std::pair<int, int>{shown_start, shown_end}));
  }

  // Tab on "to:pe" offers each of the ten thousand recipients; the popup shows them, and
  // accepting one puts it in the query.
  void completing_ten_thousand_recipients() {
    root()->input()->setFocus();
    root()->set_query(QStringLiteral("to:pe"));
    root()->complete();
    app::Session& session = *root()->session();
    QVERIFY(session.dropdown().has_value());
    QCOMPARE(session.dropdown()->items.size(), size_t{10'000});
    QVERIFY(!window_->grab().isNull());
    root()->select_next();
    const std::string chosen = session.dropdown()->items[session.dropdown()->selected].label;
    QVERIFY(chosen.starts_with("person"));
    root()->open();  // Return accepts the selected item
    QVERIFY(!session.dropdown().has_value());
    QCOMPARE(session.query(), "to:" + chosen + " ");
    root()->set_query(QString());
  }

  // Every mail at once in the rows (a search that matches them all), painted top to bottom.
  void rows_paint_every_hostile_mail() {
    root()->set_query(QStringLiteral("from:anna"));
    app::Session& session = *root()->session();
    QVERIFY(session.rows().size() >= static_cast<size_t>(hostile::kCount) - 3);
    for (size_t i = 0; i < session.rows().size(); ++i) {
      root()->select(static_cast<int>(i));
      QVERIFY(!window_->grab().isNull());
    }
  }

  // A pasted megabyte is cut to what the field holds; the field stays editable after it.
  void pasting_a_megabyte_into_the_field_data() {
    QTest::addColumn<QString>("pasted");
    QTest::newRow("parentheses") << QString(1 << 20, QChar(u'('));
    QTest::newRow("words") << QString::fromStdString(hostile::repeat("report ", (1 << 20) / 7));
    QTest::newRow("lone surrogates") << QString(1 << 19, QChar(0xD800));
  }
  void pasting_a_megabyte_into_the_field() {
    QFETCH(QString, pasted);
    TextInput* field = root()->input();
    QSignalSpy changed(field, &TextInput::changed);
    QGuiApplication::clipboard()->setText(pasted);
    field->paste();
    QCOMPARE(changed.size(), 1);
    QVERIFY(!field->text().empty());
    QVERIFY(field->text().size() <= TextInput::kMaxBytes);
    QCOMPARE(QString::fromStdString(field->text()).toStdString(), field->text());  // still UTF-8
    QVERIFY(!window_->grab().isNull());
    field->backspace();
    QTest::keyClicks(field, QStringLiteral("x"));
    QCOMPARE(field->text().back(), 'x');
    field->home();
    QCOMPARE(field->caret(), size_t{0});
    field->end();
    QCOMPARE(field->caret(), field->text().size());
    QVERIFY(!window_->grab().isNull());
  }
};

}  // namespace tamsel

QTEST_MAIN(tamsel::HostileTest)
#include "hostile_test.moc"
