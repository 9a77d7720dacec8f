// What differs by platform: the notation of keys in tooltips (the menus' own), the word keys of
// the search field, the application icon on the windows, and the desktop entry.

#include <QApplication>
#include <QFile>
#include <QSet>
#include <QTest>
#include <QWindow>

#include "identity.h"
#include "input.h"
#include "menus.h"
#include "view/toolbar.h"

using namespace tamsel;

class PlatformTest : public QObject {
  Q_OBJECT

 private slots:
  // The toolbar's tooltips write their keys as the menus do: ⌃/⌘ on macOS, Meta+/Ctrl+ elsewhere.
  void tooltips_write_keys_as_the_menus_do_data() {
    // Each row names a toolbar button, the tooltip text that precedes the key, and the key in the
    // menus' notation. The text ends in two spaces, which keep it apart from the key text that the
    // test appends.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::newRow("sort") << "sort"
                          << "Sort order  "
                          << "ctrl-t";
    QTest::newRow("thread") << "thread"
                            << "Open or close the thread  "
                            << "ctrl-=";
    QTest::newRow("deleted") << "deleted"
                             << "Include deleted mail  "
                             << "ctrl-o";
    QTest::newRow("quoted") << "quoted"
                            << "Search quoted text and meeting invites  "
                            << "ctrl-f";
    // Update is the only row that uses cmd, so the tooltips are checked with both the ctrl and the
    // cmd modifier.
    QTest::newRow("update") << "update"
                            << "Update the index  "
                            << "cmd-r";
  }
  void tooltips_write_keys_as_the_menus_do() {
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(QString, key);
    // The field is allocated with new and never deleted here.
    auto* input = new TextInput("");  // the toolbar's search box takes it
    view::Toolbar toolbar(input);
    // The names here must match the data rows: for a name that is not in the map, value() returns
    // a null pointer and toolTip() would be called on it.
    const QMap<QString, QWidget*> buttons = {
        {"sort", toolbar.sort()},
        {"thread", toolbar.thread_button()},
        {"deleted", toolbar.deleted_button()},
        {"quoted", toolbar.quoted_button()},
        {"update", toolbar.update_button()},
    };
    // The expected tooltip is built with the same key_text the menus use, so this comparison needs
    // no per-platform strings.
    QString expected = text + menus::key_text(key.toStdString());
    QCOMPARE(buttons.value(button)->toolTip(), expected);
#ifndef __APPLE__
    // Off macOS, key_text must equal Qt's native rendering of the same sequence, and the tooltip
    // must hold neither of the two glyphs that the macOS rows give for ctrl and cmd.
    QCOMPARE(menus::key_text(key.toStdString()),
             menus::key_sequence(key.toStdString()).toString(QKeySequence::NativeText));
    QVERIFY2(!expected.contains(QChar(0x2303)) && !expected.contains(QChar(0x2318)),
             qPrintable(expected));
#endif
  }

  void key_text_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
#ifdef __APPLE__
    QTest::newRow("control") << "ctrl-t"
                             << "\u2303T";
    QTest::newRow("command") << "cmd-r"
                             << "\u2318R";
    // The modifiers come out in a fixed order whatever order the input names them in: ctrl's glyph
    // comes first and cmd's last, although the input lists cmd first.
    QTest::newRow("order of modifiers") << "cmd-alt-shift-ctrl-f"
                                        << "\u2303\u2325\u21E7\u2318F";
    QTest::newRow("return") << "enter"
                            << "\u21A9";
    QTest::newRow("escape") << "escape"
                            << "esc";
    QTest::newRow("shift alone") << "shift"
                                 << "\u21E7";
#else
    // Off macOS the names swap: ctrl is shown as Meta and cmd as Ctrl.
    QTest::newRow("control is Meta") << "ctrl-t"
                                     << "Meta+T";
    QTest::newRow("command is Ctrl") << "cmd-r"
                                     << "Ctrl+R";
    // The input gives alt before cmd, but the text gives Ctrl before Alt, so the order is again
    // fixed.
    QTest::newRow("two modifiers") << "alt-cmd-right"
                                   << "Ctrl+Alt+Right";
    QTest::newRow("return") << "enter"
                            << "Return";
    QTest::newRow("escape") << "escape"
                            << "Esc";
    // A modifier with no key is rendered as the modifier alone, with no trailing plus.
    QTest::newRow("shift alone") << "shift"
                                 << "Shift";
#endif
  }
  void key_text() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    QCOMPARE(menus::key_text(key.toStdString()), text);
  }

  // Ctrl with Backspace and the arrows works on words on Linux, on the whole line on macOS.
  void ctrl_keys_in_the_field_data() {
    QTest::addColumn<int>("key");
    // All rows start from caret 10, just after "beta". Offset 6 is the start of "beta", and
    // t.size(), which is 16, is the end of the line.
    QTest::addColumn<size_t>("caret");      // from "alpha beta| gamma"
    QTest::addColumn<std::string>("text");  // afterwards
    const std::string t = "alpha beta gamma";
#ifdef __APPLE__
    QTest::newRow("cmd-left") << int(Qt::Key_Left) << size_t(0) << t;
    QTest::newRow("cmd-right") << int(Qt::Key_Right) << t.size() << t;
    // On macOS, cmd-backspace deletes from the caret to the start of the line. The 10 characters
    // "alpha beta" go, leaving " gamma" with the caret at 0.
    QTest::newRow("cmd-backspace") << int(Qt::Key_Backspace) << size_t(0) << std::string(" gamma");
#else
    QTest::newRow("ctrl-left") << int(Qt::Key_Left) << size_t(6) << t;
    QTest::newRow("ctrl-right") << int(Qt::Key_Right) << t.size() << t;
    // Off macOS, ctrl-backspace deletes back to the start of the word. The caret moves from 10 to
    // 6 and "beta" is removed, which leaves two spaces between the remaining words.
    QTest::newRow("ctrl-backspace")
        << int(Qt::Key_Backspace) << size_t(6) << std::string("alpha  gamma");
#endif
  }
  void ctrl_keys_in_the_field() {
    QFETCH(int, key);
    QFETCH(size_t, caret);
    QFETCH(std::string, text);
    TextInput field("");
    // The second argument puts the caret at 10, the starting point that every data row assumes.
    field.set_text_quietly("alpha beta gamma", 10);
    // Qt maps ControlModifier to the Command key on macOS, so this one modifier drives the cmd
    // rows there and the ctrl rows elsewhere.
    QTest::keyClick(&field, Qt::Key(key), Qt::ControlModifier);
    QCOMPARE(field.text(), text);
    QCOMPARE(field.caret(), caret);
  }

  // Every window carries the application icon (on X11 its _NET_WM_ICON), and the application
  // names the desktop entry that is installed beside it.
  void windows_carry_the_application_icon() {
    // The desktop file name is compared right after set_identity, and the window below is created
    // after it too.
    set_identity();
    QCOMPARE(QGuiApplication::desktopFileName(), QString::fromLatin1(kDesktopName));
    QWidget window;
    window.show();
    // The native window exists only once the widget is shown; windowHandle() is read after the
    // window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QIcon icon = window.windowHandle()->icon();
    QVERIFY(!icon.isNull());
    QSet<int> sizes;
    // Only widths are collected, so a size counts by its width alone.
    for (QSize size : icon.availableSizes()) sizes.insert(size.width());
    for (int size : {16, 32, 48, 256})
      QVERIFY2(sizes.contains(size), qPrintable(QString::number(size)));
    // The icon is the application icon, not a blank image.
    QImage image = icon.pixmap(48).toImage();
    // Nonzero alpha at the centre of the 48 px pixmap shows that the icon is not a fully
    // transparent image.
    QVERIFY(image.pixelColor(24, 24).alpha() > 0);
  }

  void the_desktop_entry_names_the_program_and_its_icon() {
    // TM_SOURCE_DIR is pasted onto the literal at compile time, so the entry is read from the
    // source tree.
    QFile file(QStringLiteral(TM_SOURCE_DIR "/src/desktop/tamsel.desktop"));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0), "[Desktop Entry]");
    for (const QString& line :
         {QString("Type=Application"), QString("Name=Tamsel!"), QString("Exec=tamsel"),
          QString("Icon=") + kDesktopName, QString("Terminal=false")}) {
      // Each expected line must appear whole and exactly as written, but in any order.
      QVERIFY2(lines.contains(line), qPrintable(line));
    }
  }
};

int main(int argc, char** argv) {
  // The QApplication is created before the test object because the tests create widgets.
  QApplication app(argc, argv);
  PlatformTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "platform_test.moc"
