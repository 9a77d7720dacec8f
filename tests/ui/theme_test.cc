// The palette, the appearance choice with its settings file, and the embedded assets.

#include "theme.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "assets.h"
#include "input.h"
#include "tm/base/paths.h"
#include "tm/base/temp_dir.h"
#include "ui_fixture.h"
#include "view/helpers.h"
#include "view/preview.h"
#include "view/rows.h"
#include "view/statusbar.h"
#include "view/toolbar.h"
#include "window.h"

using tamsel::Assets;
using tamsel::Choice;
using tamsel::Palette;
namespace fs = std::filesystem;

// Declaring std::string and Choice as metatypes lets them serve as QTest data columns, so
// addColumn and QFETCH can carry them in the data-driven tests below.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(Choice)

namespace {

// Returns the file's bytes, or the literal "<unreadable>" when reading fails, so a comparison
// against an expected word fails with a visible mismatch instead of stopping the test.
std::string slurp(const fs::path& path) {
  auto content = tamsel::read_file(path);
  return content.ok() ? *content : std::string("<unreadable>");
}

// Creates the parent directories first, so a fresh temp dir can take a nested path such as
// tm/appearance. The binary stream writes the bytes exactly as given, including CR, 0xff and an
// embedded NUL.
void spit(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Records the old value and whether the variable existed before overwriting it. qgetenv gives an
  // empty array both for an unset and for an empty variable, so had_ is what tells those two cases
  // apart.
  ScopedEnv(const char* name, const QByteArray& value)
      : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value);
  }
  // Puts back the old value when the variable existed, even if it was empty, and otherwise unsets
  // it. With two ScopedEnv objects on one name, reverse destruction order restores the inner value
  // first and then the original.
  ~ScopedEnv() { had_ ? (void)qputenv(name_, old_) : (void)qunsetenv(name_); }

 private:
  // Holds the caller's pointer, not a copy, so the name must outlive the object; every caller here
  // passes a string literal.
  const char* name_;
  QByteArray old_;
  bool had_;
};

// Aborts the whole run with the error chain when no temp directory can be made, because every
// settings test writes into one.
tamsel::TempDir temp_dir() {
  auto dir = tamsel::TempDir::create("theme-test");
  if (!dir.ok()) qFatal("%s", dir.error().chain().c_str());
  return std::move(*dir);
}

}  // namespace

// Qt Test runs each private slot as a test. A slot named X_data supplies the rows for X, and
// QFETCH reads the current row's columns.
class ThemeTest : public QObject {
  Q_OBJECT

 private slots:
  void palette_roles_data() {
    QTest::addColumn<int>("role");
    QTest::addColumn<QRgb>("dark");
    QTest::addColumn<QRgb>("light");
    // ARGB: the alpha byte first.
    struct Row {
      const char* name;
      QRgb dark, light;
    };
    const Row rows[] = {
        {"background", 0xff1e1e1e, 0xffffffff},
        {"panel", 0xff262626, 0xfff5f5f5},
        {"control", 0xff343434, 0xffffffff},
        {"control_strong", 0xff3f3f3f, 0xffebebeb},
        {"text", 0xd9ffffff, 0xd9000000},
        {"text_secondary", 0x8cffffff, 0x80000000},
        {"text_tertiary", 0x40ffffff, 0x40000000},
        {"separator", 0x1affffff, 0x1a000000},
        {"selection", 0xff0058d0, 0xff0063e1},
        {"selection_text", 0xffffffff, 0xffffffff},
        {"selection_text_secondary", 0xb3ffffff, 0xb3ffffff},
        {"accent", 0xff0a84ff, 0xff007aff},
        {"accent_faint", 0x400a84ff, 0x26007aff},
        {"highlight", 0xd9ffcc00, 0xbfffd500},
        {"highlight_text", 0xff1d1d1f, 0xff1d1d1f},
        {"accent_soft", 0x990a84ff, 0x80007aff},
    };
    // role is the index into Palette::roles(), so this table must keep the order of roles().
    // Inserting a row would shift the expected colours of every later role.
    int role = 0;
    for (const Row& row : rows) QTest::newRow(row.name) << role++ << row.dark << row.light;
  }

  void palette_roles() {
    QFETCH(int, role);
    QFETCH(QRgb, dark);
    QFETCH(QRgb, light);
    Palette night = Palette::make(true);
    Palette day = Palette::make(false);
    QVERIFY(night.dark);
    QVERIFY(!day.dark);
    // Compared as hex strings so that a failure prints readable values. rgba() keeps the alpha
    // byte, so translucency is checked too.
    QCOMPARE(QString::number(night.roles()[role].rgba(), 16), QString::number(dark, 16));
    QCOMPARE(QString::number(day.roles()[role].rgba(), 16), QString::number(light, 16));
  }

  void query_colours_and_highlight_style() {
    // rgb() drops alpha, so only the colour channels of the query colours are fixed here.
    QCOMPARE(tamsel::hsla_brown(true).rgb(), QColor(0xac8e68).rgb());
    QCOMPARE(tamsel::hsla_brown(false).rgb(), QColor(0xa2845e).rgb());
    QCOMPARE(tamsel::hsla_purple(true).rgb(), QColor(0xbf5af2).rgb());
    QCOMPARE(tamsel::hsla_purple(false).rgb(), QColor(0xaf52de).rgb());
    Palette p = Palette::make(false);
    QTextCharFormat format = tamsel::highlight_format(p);
    QCOMPARE(format.background().color(), p.highlight);
    QCOMPARE(format.foreground().color(), p.highlight_text);
    // The highlight format may set colours only; with no weight or size of its own, marked words
    // keep the metrics of the text around them.
    QVERIFY(!format.hasProperty(QTextFormat::FontWeight));
    QVERIFY(!format.hasProperty(QTextFormat::FontPointSize));
  }

  void choice_picks_the_variant() {
    // Explicit Light and Dark ignore the system flag; only System follows it.
    QVERIFY(!tamsel::is_dark(Choice::Light, true));
    QVERIFY(tamsel::is_dark(Choice::Dark, false));
    QVERIFY(tamsel::is_dark(Choice::System, true));
    QVERIFY(!tamsel::is_dark(Choice::System, false));
    QCOMPARE(tamsel::palette_for(Choice::Dark).dark, true);
    QCOMPARE(tamsel::palette_for(Choice::Light).dark, false);
  }

  void watcher_follows_the_platform_appearance() {
    // The application palette is saved here and restored at the end, so later tests see the
    // platform's own colours again.
    const QPalette original = QGuiApplication::palette();
    auto with_window = [&](const QColor& colour) {
      QPalette p = original;
      p.setColor(QPalette::Window, colour);
      QGuiApplication::setPalette(p);
    };
    // The palette is made light before the watcher exists, so the first switch to dark is a real
    // transition it must report.
    with_window(Qt::white);
    tamsel::AppearanceWatcher watcher;
    QSignalSpy spy(&watcher, &tamsel::AppearanceWatcher::changed);
    with_window(QColor(0x20, 0x20, 0x20));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QVERIFY(tamsel::system_is_dark());
    QCOMPARE(tamsel::palette_for(Choice::System).dark, true);
    QCOMPARE(tamsel::palette_for(Choice::Light).dark, false);
    // changed fires only on a transition between dark and light; a second dark shade leaves the
    // count at one.
    with_window(QColor(0x30, 0x30, 0x30));  // still dark: nothing to report
    QCOMPARE(spy.count(), 1);
    with_window(QColor(0xf0, 0xf0, 0xf0));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
    QGuiApplication::setPalette(original);
  }

  // Whitespace around the word, including tabs and CRLF, is trimmed, but the word must match
  // exactly and in lower case. Anything else, such as a longer word, two words, invalid UTF-8 or
  // an embedded NUL, falls back to System.
  void settings_file_contents_data() {
    QTest::addColumn<std::string>("content");
    QTest::addColumn<Choice>("expected");
    QTest::newRow("dark") << std::string("dark") << Choice::Dark;
    QTest::newRow("dark with a line break") << std::string("dark\n") << Choice::Dark;
    QTest::newRow("light in spaces") << std::string(" \tlight\r\n") << Choice::Light;
    QTest::newRow("case matters") << std::string("Dark") << Choice::System;
    QTest::newRow("system") << std::string("system") << Choice::System;
    QTest::newRow("empty") << std::string("") << Choice::System;
    QTest::newRow("longer word") << std::string("darkness") << Choice::System;
    QTest::newRow("two words") << std::string("dark light") << Choice::System;
    QTest::newRow("not UTF-8") << std::string("dark\xff") << Choice::System;
    // The length argument keeps the NUL inside the string; the plain literal would stop at it and
    // give "da".
    QTest::newRow("NUL inside") << std::string("da\0rk", 5) << Choice::System;
  }

  void settings_file_contents() {
    QFETCH(std::string, content);
    QFETCH(Choice, expected);
    auto dir = temp_dir();
    // The tm directory does not exist yet; spit creates it before writing.
    fs::path file = dir.path() / "tm" / "appearance";
    spit(file, content);
    QCOMPARE(tamsel::choice::load_from(file), expected);
  }

  void missing_or_unreadable_file_means_system() {
    auto dir = temp_dir();
    // A missing path and a directory in the file's place both read as System rather than as an
    // error.
    QCOMPARE(tamsel::choice::load_from(dir.path() / "none"), Choice::System);
    QCOMPARE(tamsel::choice::load_from(dir.path()), Choice::System);  // a directory
  }

  void save_writes_the_bare_word_and_round_trips_data() {
    QTest::addColumn<Choice>("choice");
    QTest::addColumn<std::string>("word");
    QTest::newRow("system") << Choice::System << std::string("system");
    QTest::newRow("light") << Choice::Light << std::string("light");
    QTest::newRow("dark") << Choice::Dark << std::string("dark");
  }

  void save_writes_the_bare_word_and_round_trips() {
    QFETCH(Choice, choice);
    QFETCH(std::string, word);
    auto dir = temp_dir();
    // Pointing XDG_CONFIG_HOME at an absolute path inside the temp dir makes settings_file resolve
    // to cfg/tm/appearance. That way save and load touch only the temp dir.
    ScopedEnv config("XDG_CONFIG_HOME", QByteArray::fromStdString((dir.path() / "cfg").string()));
    fs::path file = dir.path() / "cfg" / "tm" / "appearance";
    QCOMPARE(tamsel::settings_file(), std::optional<fs::path>(file));
    // The first save ensures the second one replaces an existing file. For the "dark" row, both
    // saves write the same word.
    tamsel::choice::save(Choice::Dark);  // the missing "tm" directory is created
    tamsel::choice::save(choice);        // and an existing file replaced
    // slurp returns the exact bytes, so the saved file must hold the bare word with no line break.
    QCOMPARE(slurp(file), word);
    QCOMPARE(tamsel::choice::load(), choice);
  }

  void settings_file_falls_back_to_the_home_config() {
    auto dir = temp_dir();
    // A relative XDG_CONFIG_HOME is ignored just as an empty one is, and the path falls back to
    // HOME/.config.
    ScopedEnv home("HOME", QByteArray::fromStdString(dir.path().string()));
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/dir");
    QCOMPARE(tamsel::settings_file(),
             std::optional<fs::path>(dir.path() / ".config" / "tm" / "appearance"));
    ScopedEnv empty("XDG_CONFIG_HOME", "");
    QCOMPARE(tamsel::settings_file(),
             std::optional<fs::path>(dir.path() / ".config" / "tm" / "appearance"));
  }

  void unwritable_settings_keep_the_old_file() {
    auto dir = temp_dir();
    fs::path file = dir.path() / "tm" / "appearance";
    // A valid Light file is written first, so the failed saves below can be shown to leave it
    // untouched.
    tamsel::choice::save_to(file, Choice::Light);
    // A directory where the file would go: neither writing nor renaming can succeed.
    fs::path blocked = dir.path() / "blocked" / "appearance";
    fs::create_directories(blocked);
    // A directory sits at the file's own path, so save_to must fail without removing it.
    tamsel::choice::save_to(blocked, Choice::Dark);
    QVERIFY(fs::is_directory(blocked));
    QCOMPARE(tamsel::choice::load_from(blocked), Choice::System);
    // A file where the directory would go.
    spit(dir.path() / "plain", "x");
    // The parent is a regular file, so the tm directory cannot be created. The save must fail
    // without touching "plain" or the earlier file.
    tamsel::choice::save_to(dir.path() / "plain" / "appearance", Choice::Dark);
    QCOMPARE(slurp(dir.path() / "plain"), std::string("x"));
    QCOMPARE(tamsel::choice::load_from(file), Choice::Light);
  }

  // A live switch of the appearance while results show repaints every view of the window in the
  // new palette at once, both ways (the list kept its light background under white text).
  void live_switch_repaints_every_view() {
    auto dir = temp_dir();
    ScopedEnv config("XDG_CONFIG_HOME", QByteArray::fromStdString((dir.path() / "cfg").string()));
    tamsel::choice::save(Choice::Light);
    auto generated = tamsel::testing::GeneratedIndex::make(120);
    tamsel::view::RootOptions options;
    options.paths = tamsel::Paths{generated.index_dir, generated.profile};
    // The window gets an environment lookup that finds no variable at all, and a 5 ms tick.
    options.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    options.tick = std::chrono::milliseconds(5);
    tamsel::Window window(std::move(options));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    tamsel::view::Root* root = window.root();
    // Waits up to 30 seconds for the generated index to open before typing.
    QTRY_COMPARE_WITH_TIMEOUT(root->screen(), tamsel::view::Root::Screen::Ready, 30000);
    // Typing "re" runs a search. At least three rows are required, so that row_rect(1) used by the
    // first spot exists.
    QTest::keyClicks(root->input(), QStringLiteral("re"));
    QVERIFY(root->session()->rows().size() >= 3);
    QVERIFY(root->result_list()->isVisible() && root->status_bar()->isVisible());

    // Dark, Light, Dark covers both directions and a switch back after a switch.
    for (Choice choice : {Choice::Dark, Choice::Light, Choice::Dark}) {
      root->set_choice(choice);
      // The expected palette is built fresh rather than read from the root, so a view that kept
      // its old colours fails the comparison.
      const Palette p = Palette::make(choice == Choice::Dark);
      QWidget* list = root->result_list()->viewport();
      QWidget* preview = root->preview();
      QWidget* status = root->status_bar();
      struct Spot {
        const char* view;
        QWidget* widget;
        QPoint at;
        QColor colour;
      };
      const Spot spots[] = {
          // Beside the card of the second row, and below the rows.
          {"list beside a row", list, QPoint(2, root->result_list()->row_rect(1).center().y()),
           p.panel},
          {"preview body", preview, QPoint(preview->width() - 30, preview->height() - 8),
           p.background},
          {"toolbar", root->toolbar(), QPoint(4, 4), p.panel},
          {"status bar", status, QPoint(status->width() - 4, status->height() / 2), p.panel},
      };
      // The title that shows while the index opens is a label with colours of its own.
      const QLabel* title = root->toolbar()->findChild<QLabel*>();
      QVERIFY(title != nullptr);
      QCOMPARE(title->palette().color(QPalette::WindowText).name(QColor::HexArgb),
               p.text_secondary.name(QColor::HexArgb));
      // The picture is saved before the pixel checks, so it exists even when a check fails.
      save_picture(tamsel::testing::on_screen(&window),
                   choice == Choice::Dark ? "switched-dark" : "switched-light");
      for (const Spot& spot : spots) {
        const QImage shown = tamsel::testing::on_screen(spot.widget);
        const QString what =
            QStringLiteral("%1 in %2")
                .arg(spot.view, QString::fromStdString(std::string(tamsel::choice::word(choice))));
        // Only rgb() is compared, so alpha differences in the grabbed image do not matter.
        QVERIFY2(shown.pixelColor(spot.at).rgb() == spot.colour.rgb(),
                 qPrintable(what + QStringLiteral(": %1 instead of %2")
                                       .arg(shown.pixelColor(spot.at).name(), spot.colour.name())));
      }
    }

    // Tool tips and alerts follow the appearance (dark now) and the window's font.
    const Palette dark = Palette::make(true);
    // The tool tip and the alert below must both use this family.
    const QString family = tamsel::view::general_font().family();
    QWidget* button = root->toolbar()->update_button();
    QToolTip::showText(button->mapToGlobal(QPoint(4, 4)), QStringLiteral("Update the index"),
                       button);
    QWidget* tip = nullptr;
    // The tool tip is a top-level widget of the non-public class QTipLabel, so it is found by
    // class name. The last visible match wins.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
    }
    QVERIFY(tip != nullptr);
    QCOMPARE(tip->font().family(), family);
    const QImage tip_shot = tamsel::testing::painted(tip);
    // Three pixels in at mid height lies in the tip's background, which must be the dark palette's
    // control colour.
    QCOMPARE(tip_shot.pixelColor(3, tip_shot.height() / 2).name(), dark.control.name());
    QToolTip::hideText();

    QColor alert_window;
    QString alert_family;
    // show_alert blocks in a modal loop. This 10 ms timer finds the modal box, records its window
    // colour and font, and closes it, which is what lets show_alert return.
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
      QWidget* box = QApplication::activeModalWidget();
      if (box == nullptr) return;
      poll.stop();
      alert_window = box->palette().color(QPalette::Window);
      alert_family = box->font().family();
      box->close();
    });
    poll.start(10);
    tamsel::view::Alert alert;
    alert.message = QStringLiteral("Rebuild the index?");
    alert.buttons = {QStringLiteral("Rebuild"), QStringLiteral("Cancel")};
    QCOMPARE(tamsel::view::show_alert(root, alert), 1);  // closed: the cancel button
    QCOMPARE(alert_window.name(), dark.background.name());
    QCOMPARE(alert_family, family);
  }

  // Assets::list keeps the table's order and filters by prefix: an empty prefix gives every asset,
  // and "fonts/" gives none.
  void asset_list_follows_the_table_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("expected");
    const QStringList all = {
        "icons/search.svg",       "icons/clear.svg",     "icons/refresh.svg",
        "icons/thread.svg",       "icons/trash.svg",     "icons/quote.svg",
        "icons/open.svg",         "icons/paperclip.svg", "icons/chevron-right.svg",
        "icons/chevron-down.svg", "icons/warning.svg"};
    QTest::newRow("icons") << QString("icons/") << all;
    QTest::newRow("everything") << QString("") << all;
    QTest::newRow("chevrons") << QString("icons/ch")
                              << QStringList{"icons/chevron-right.svg", "icons/chevron-down.svg"};
    QTest::newRow("nothing") << QString("fonts/") << QStringList{};
  }

  void asset_list_follows_the_table() {
    QFETCH(QString, prefix);
    QFETCH(QStringList, expected);
    QStringList listed;
    for (const std::string& path : Assets::list(prefix.toStdString())) {
      listed << QString::fromStdString(path);
    }
    // Comparing QStringLists checks order as well as content, so the table order is part of the
    // contract.
    QCOMPARE(listed, expected);
  }

  // Every listed asset must load non-empty, parse as SVG and declare a 16×16 default size. Unknown
  // names, and names without the icons/ prefix, load nothing.
  void every_asset_is_a_valid_16_pixel_svg() {
    for (const std::string& path : Assets::list("")) {
      auto bytes = Assets::load(path);
      QVERIFY2(bytes.has_value() && !bytes->isEmpty(), path.c_str());
      QSvgRenderer renderer(*bytes);
      QVERIFY2(renderer.isValid(), path.c_str());
      QCOMPARE(renderer.defaultSize(), QSize(16, 16));
    }
    QVERIFY(!Assets::load("icons/missing.svg").has_value());
    QVERIFY(!Assets::load("search.svg").has_value());
    for (bool dark : {false, true}) {
      QSvgRenderer renderer(tamsel::assets::app_icon_svg(dark));
      QVERIFY(renderer.isValid());
      QCOMPARE(renderer.defaultSize(), QSize(1024, 1024));
    }
  }

  void tinted_icons_paint_only_in_the_colour() {
    const QColor colour(0x0a, 0x84, 0xff, 0xd9);
    // Sized for 11 icons of 64 px with 12 gaps of 16 px: 704 + 192 = 896 wide, and 64 plus 16
    // above and below = 96 high.
    QImage sheet(64 * 11 + 16 * 12, 64 + 32, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int x = 16;
    for (const std::string& path : Assets::list("icons/")) {
      // Strips the six characters of "icons/" and the four of ".svg", so "icons/search.svg"
      // becomes "search".
      std::string name = path.substr(6, path.size() - 6 - 4);
      // At scale 2.0 the 32-unit pixmap holds 64×64 device pixels; deviceIndependentSize still
      // reports 32×32.
      QPixmap pixmap = tamsel::assets::tinted(name, 32, colour, 2.0);
      QVERIFY2(!pixmap.isNull(), name.c_str());
      QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(32, 32));
      // Converting to non-premultiplied ARGB lets pixelColor return channels that compare directly
      // with the tint.
      QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
      int painted = 0;
      for (int py = 0; py < image.height(); ++py) {
        for (int px = 0; px < image.width(); ++px) {
          QColor c = image.pixelColor(px, py);
          if (c.alpha() == 0) continue;
          ++painted;
          // Anti-aliased edges may be more transparent, but no pixel may exceed the tint's alpha
          // of 0xd9 (217).
          QVERIFY2(c.alpha() <= colour.alpha(), name.c_str());
          // Fully covered pixels carry the colour (up to premultiplication's rounding).
          if (c.alpha() == colour.alpha()) {
            QVERIFY2(std::abs(c.red() - colour.red()) <= 2 &&
                         std::abs(c.green() - colour.green()) <= 2 &&
                         std::abs(c.blue() - colour.blue()) <= 2,
                     name.c_str());
          }
        }
      }
      // Out of 64×64 = 4096 device pixels, more than 100 must be painted for the icon not to count
      // as blank.
      QVERIFY2(painted > 100, name.c_str());  // something was drawn, not a blank
      painter.drawPixmap(x, 16, tamsel::assets::tinted(name, 64, Qt::black));
      x += 64 + 16;
    }
    painter.end();
    // An unknown name yields a null pixmap rather than a placeholder.
    QVERIFY(tamsel::assets::tinted("missing", 16, Qt::black).isNull());
    save_picture(sheet, "icons");
    // Two 256 px icons with 16 px margins around and between them: 512 + 48 = 560 wide and 256 +
    // 32 = 288 high.
    QImage icons(2 * 256 + 48, 256 + 32, QImage::Format_ARGB32_Premultiplied);
    icons.fill(Qt::gray);
    QPainter app(&icons);
    app.drawPixmap(16, 16, tamsel::assets::app_icon(false, 256));
    app.drawPixmap(256 + 32, 16, tamsel::assets::app_icon(true, 256));
    app.end();
    // The size argument of app_icon is the pixmap's pixel size, here 96×96.
    QCOMPARE(tamsel::assets::app_icon(true, 96).size(), QSize(96, 96));
    save_picture(icons, "app-icons");
  }

 private:
  // Pictures for people: written only when TM_SCREENSHOTS names a directory.
  static void save_picture(const QImage& image, const char* name) {
    // Nothing is written when TM_SCREENSHOTS is unset or empty. QImage::save does not create the
    // directory, so it must already exist.
    QString dir = qEnvironmentVariable("TM_SCREENSHOTS");
    if (!dir.isEmpty()) QVERIFY(image.save(dir + "/" + name + ".png"));
  }
};

// QTEST_MAIN creates the QApplication that the widgets need and runs every test slot of ThemeTest.
QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
