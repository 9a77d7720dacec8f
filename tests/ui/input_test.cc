// The search field: editing actions and their events, grapheme and word rules, input method
// composition, UTF-16 conversion, clipboard, keys, mouse, scrolling and painting.

#include "input.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <string>
#include <vector>

#include "theme.h"

using tamsel::Range;
using tamsel::TextInput;
namespace input = tamsel::input;

// Registers std::string and std::vector<size_t> with Qt's meta-type system. QTest::addColumn and
// QFETCH need this before the data tables below can carry the field's own byte strings and lists
// of caret stops.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<size_t>)

namespace {

// A parent that takes every key the field lets through, as the window does (before Qt's own
// use of Tab for focus).
class Window : public QWidget {
 public:
  // Each non-modifier key that reached this parent, in order of arrival; keys() expects it to hold
  // none or exactly one entry.
  std::vector<int> keys;

 protected:
  // Overriding event() rather than keyPressEvent() sees a KeyPress before QWidget::event can spend
  // Tab on moving focus, so Tab lands in keys like any other key the field passes up.
  bool event(QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QWidget::event(event);
    // Only KeyPress reaches here; every other event type already went to QWidget::event above.
    int key = static_cast<QKeyEvent*>(event)->key();
    // QTest presses the modifier keys on their own first; the field leaves them alone too.
    if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Meta &&
        key != Qt::Key_Alt) {
      keys.push_back(key);
    }
    // Accepting and returning true ends the event's travel here, so no ancestor or focus chain
    // acts on it during a test.
    event->accept();
    return true;
  }
};

// The byte lengths set the test offsets. kFamily is three 4-byte emoji joined by two 3-byte
// joiners, 18 bytes in all. kFlag is two 4-byte regional indicators, 8 bytes. kGrin is 4 bytes in
// UTF-8 and two UTF-16 units.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 👨‍👩‍👧
const std::string kFlag = "\U0001F1E9\U0001F1EA";                          // 🇩🇪
const std::string kGrin = "\U0001F600";                                    // 😀

// Counts the field's events from its creation on.
struct Events {
  // The spies connect in the constructor, so only signals emitted after an Events is made are
  // counted; tests build it after their set-up, such as extend_to, to leave those signals out.
  explicit Events(TextInput& field)
      : changed(&field, &TextInput::changed), moved(&field, &TextInput::moved) {}
  QSignalSpy changed;
  QSignalSpy moved;
};

// The Cursor attribute is placed at the preedit's end in UTF-16 units with a visible length of 1.
// A commit string is attached only when non-empty. An empty preedit with no commit is how the
// tests cancel a composition.
void send_composition(TextInput& field, const QString& preedit, const QString& commit) {
  QList<QInputMethodEvent::Attribute> attributes;
  attributes.append({QInputMethodEvent::Cursor, int(preedit.size()), 1, QVariant()});
  QInputMethodEvent event(preedit, attributes);
  if (!commit.isEmpty()) event.setCommitString(commit);
  QApplication::sendEvent(&field, &event);
}

}  // namespace

class InputTest : public QObject {
  Q_OBJECT

 private slots:
  // From "abc" with the caret at 2, two select_lefts give 0..2 with the caret at its start. A
  // select_right gives 1..2, and right() collapses the selection at its end, 2. Each of the four
  // calls sends one moved and none sends changed.
  void selecting_with_shift_grows_shrinks_and_collapses() {
    TextInput field("Search mail");
    field.set_text_quietly("abc", 2);
    Events events(field);
    field.select_left();
    field.select_left();
    QCOMPARE(field.selection(), (Range{0, 2}));
    QCOMPARE(field.caret(), size_t(0));
    QVERIFY(field.caret_at_start());
    field.select_right();
    QCOMPARE(field.selection(), (Range{1, 2}));
    QCOMPARE(field.caret(), size_t(1));
    field.right();
    QCOMPARE(field.selection(), (Range{2, 2}));
    QCOMPARE(events.moved.count(), 4);
    QCOMPARE(events.changed.count(), 0);
  }

  // The anchor stays at 2. The first select_left shrinks 2..3 back to 2..2, and the second crosses
  // the anchor to 1..2.
  void selecting_across_the_caret_flips_the_direction() {
    TextInput field("");
    field.set_text_quietly("abcd", 2);
    field.select_right();  // 2..3, caret at the end
    field.select_left();
    field.select_left();  // back over the anchor: 1..2 with the caret at the start
    QCOMPARE(field.selection(), (Range{1, 2}));
    QVERIFY(field.caret_at_start());
    field.left();  // a selection collapses to its start
    QCOMPARE(field.selection(), (Range{1, 1}));
  }

  // Each row lists the caret after successive steps and repeats a stop where the caret stays at an
  // edge. In "from:(anna)" the colon is followed by "(" and not a letter, so it stands alone as
  // the stop at 4. In the emoji row the text is 1+1+18+1+1 = 22 bytes, and the family spans 2..20
  // as one word.
  void word_movement_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<bool>("rightwards");
    QTest::addColumn<size_t>("from");
    QTest::addColumn<std::vector<size_t>>("stops");
    QTest::newRow("colon between letters joins")
        << std::string("from:anna smith") << false << size_t(15) << std::vector<size_t>{10, 0, 0};
    QTest::newRow("parentheses are words")
        << std::string("from:(anna)") << false << size_t(11) << std::vector<size_t>{10, 6, 5, 4, 0};
    QTest::newRow("leading spaces skipped")
        << std::string("  hello world") << true << size_t(0) << std::vector<size_t>{7, 13, 13};
    QTest::newRow("from inside a word")
        << std::string("budget report") << false << size_t(10) << std::vector<size_t>{7, 0};
    QTest::newRow("apostrophe inside a word")
        << std::string("it's done") << true << size_t(0) << std::vector<size_t>{4, 9};
    QTest::newRow("emoji is one step")
        << ("a " + kFamily + " b") << false << size_t(22) << std::vector<size_t>{21, 2, 0};
  }

  // The caret starts at from and must land on each listed stop in turn, all in byte offsets.
  void word_movement() {
    QFETCH(std::string, text);
    QFETCH(bool, rightwards);
    QFETCH(size_t, from);
    QFETCH(std::vector<size_t>, stops);
    TextInput field("");
    field.set_text_quietly(text, from);
    for (size_t stop : stops) {
      rightwards ? field.word_right() : field.word_left();
      QCOMPARE(field.caret(), stop);
    }
  }

  void deleting_removes_whole_grapheme_clusters_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<size_t>("caret");
    QTest::addColumn<std::string>("expected");
    QTest::newRow("family emoji backwards")
        << ("a" + kFamily) << false << size_t(19) << std::string("a");
    QTest::newRow("flag backwards") << (kFlag + "x") << false << size_t(8) << std::string("x");
    QTest::newRow("family emoji forwards")
        << ("a" + kFamily + "b") << true << size_t(1) << std::string("ab");
    QTest::newRow("combining accent")
        << std::string("cafe\u0301!") << false << size_t(6) << std::string("caf!");
  }

  void deleting_removes_whole_grapheme_clusters() {
    QFETCH(std::string, text);
    QFETCH(bool, forward);
    QFETCH(size_t, caret);
    QFETCH(std::string, expected);
    TextInput field("");
    field.set_text_quietly(text, caret);
    Events events(field);
    forward ? field.delete_next() : field.backspace();
    QCOMPARE(field.text(), expected);
    QCOMPARE(events.changed.count(), 1);
    // Each deletion first extends a selection over the cluster, which sends the one moved, and
    // then removes it, which sends the one changed.
    QCOMPARE(events.moved.count(), 1);  // the extension before the deletion
  }

  // With the caret at 17, after the trailing space, the word "budget" and the space after it both
  // go. Then "from:anna " goes whole, because the colon between letters keeps it one word.
  void delete_word_left_takes_the_space_after_the_word() {
    TextInput field("");
    field.set_text_quietly("from:anna budget ", 17);
    field.delete_word_left();
    QCOMPARE(field.text(), std::string("from:anna "));
    field.delete_word_left();
    QCOMPARE(field.text(), std::string(""));
  }

  // Each call has nothing to act on: the caret is at 0 for the first two, at 3 for the next two,
  // and cut has no selection. The text must stay and no signal may be sent.
  void deleting_nothing_sends_nothing() {
    TextInput field("");
    field.set_text_quietly("abc", 0);
    Events events(field);
    field.backspace();
    field.delete_to_start();
    field.set_text_quietly("abc", 3);
    field.delete_next();
    field.delete_to_end();
    field.cut();
    QCOMPARE(field.text(), std::string("abc"));
    QCOMPARE(events.changed.count(), 0);
    QCOMPARE(events.moved.count(), 0);
  }

  // extend_to(4) from 1 selects "bcd". The spy is made afterwards, so the zero moved shows that
  // backspace removes a selection without a separate extension step.
  void a_selection_is_deleted_without_moving_first() {
    TextInput field("");
    field.set_text_quietly("abcdef", 1);
    field.extend_to(4);
    Events events(field);
    field.backspace();
    QCOMPARE(field.text(), std::string("aef"));
    QCOMPARE(field.selection(), (Range{1, 1}));
    QCOMPARE(events.changed.count(), 1);
    QCOMPARE(events.moved.count(), 0);
  }

  // The test pins select_all at two moved signals from a caret at 3. The single typed key then
  // replaces the whole selection with one changed.
  void select_all_then_typing_replaces_everything() {
    TextInput field("");
    field.set_text_quietly("old query", 3);
    Events events(field);
    field.select_all();
    QCOMPARE(events.moved.count(), 2);
    QTest::keyClicks(&field, "n");
    QCOMPARE(field.text(), std::string("n"));
    QCOMPARE(field.caret(), size_t(1));
    QCOMPARE(events.changed.count(), 1);
  }

  // "SEL" at 1..4 is selected and the paste replaces it, leaving the caret just before the final
  // "y", at expected.size() - 1. Only LF becomes a space: "\r\n" turns into "\r ". The emoji row
  // checks that a character outside the BMP arrives as its 4 UTF-8 bytes.
  void paste_turns_line_feeds_into_spaces_data() {
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<std::string>("expected");
    QTest::newRow("line feed") << QString("a\nb") << std::string("xa by");
    QTest::newRow("carriage return stays") << QString("a\r\nb") << std::string("xa\r by");
    QTest::newRow("above U+FFFF") << QString::fromUtf8("\xF0\x9F\x98\x80") << ("x" + kGrin + "y");
  }

  void paste_turns_line_feeds_into_spaces() {
    QFETCH(QString, clipboard);
    QFETCH(std::string, expected);
    TextInput field("");
    field.set_text_quietly("xSELy", 1);
    field.extend_to(4);
    QGuiApplication::clipboard()->setText(clipboard);
    Events events(field);
    field.paste();
    QCOMPARE(field.text(), expected);
    QCOMPARE(field.caret(), expected.size() - 1);
    QCOMPARE(events.changed.count(), 1);
  }

  // The selection 5..end covers "anna " plus the 4-byte emoji; copy hands it to the clipboard as
  // UTF-16, and cut removes it with one changed.
  void copy_and_cut_use_the_selection() {
    TextInput field("");
    field.set_text_quietly("from:anna " + kGrin, 5);
    field.extend_to(field.text().size());
    QGuiApplication::clipboard()->setText("before");
    field.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8("anna \xF0\x9F\x98\x80"));
    Events events(field);
    field.cut();
    QCOMPARE(field.text(), std::string("from:"));
    QCOMPARE(events.changed.count(), 1);
    QGuiApplication::clipboard()->clear();
    field.paste();  // no text on the clipboard: nothing happens
    QCOMPARE(field.text(), std::string("from:"));
    QCOMPARE(events.changed.count(), 1);
  }

  // The same preedit is measured two ways. composing is the byte range 3..5 because "´" is 2 UTF-8
  // bytes. marked_text_range is the UTF-16 range 3..4. The caret sits at 5 because the Cursor
  // attribute is at the preedit's end. Only the commit counts as a change.
  void composition_sends_one_changed_on_commit() {
    TextInput field("");
    field.set_text_quietly("caf", 3);
    Events events(field);
    send_composition(field, QString::fromUtf8("\xC2\xB4"), "");  // the dead accent ´
    QCOMPARE(field.text(), std::string("caf\u00B4"));
    QCOMPARE(field.composing(), (std::optional<Range>{Range{3, 5}}));
    QCOMPARE(field.marked_text_range(), (std::optional<Range>{Range{3, 4}}));
    QCOMPARE(field.caret(), size_t(5));
    send_composition(field, QString::fromUtf8("\xC3\xA9"), "");  // still composing
    QCOMPARE(events.changed.count(), 0);
    send_composition(field, "", QString::fromUtf8("\xC3\xA9"));  // committed é
    QCOMPARE(field.text(), std::string("caf\u00E9"));
    QVERIFY(!field.composing());
    QCOMPARE(field.caret(), size_t(5));
    QCOMPARE(events.changed.count(), 1);
  }

  // The pixels that differ between the marked and plain renderings must all lie between x_of(3)
  // and x_of(5), the composed "é", with one pixel of slack for antialiasing.
  void marked_text_is_underlined_and_nothing_else_changes() {
    TextInput field("");
    field.resize(200, 20);
    tamsel::set_current_palette(tamsel::Palette::make(false));
    field.set_text_quietly("caf ", 3);
    send_composition(field, QString::fromUtf8("\xC3\xA9"), "");
    QImage marked = field.grab().toImage();
    field.unmark_text();
    QImage plain = field.grab().toImage();
    QCOMPARE(field.text(), std::string("caf\u00E9 "));
    int first = -1, last = -1;
    for (int y = 0; y < marked.height(); ++y) {
      for (int x = 0; x < marked.width(); ++x) {
        if (marked.pixel(x, y) == plain.pixel(x, y)) continue;
        first = first < 0 ? x : std::min(first, x);
        last = std::max(last, x);
      }
    }
    QVERIFY(first >= 0);
    QVERIFY(first >= qFloor(field.x_of(3)) - 1);
    QVERIFY(last <= qCeil(field.x_of(5)) + 1);
    save_screenshot(marked.scaled(marked.size() * 4), "field-composing");
  }

  // "か" is inserted at byte 1 as 3 bytes. Cancelling drops it, puts the caret back at 1 and sends
  // no changed, since the committed text never differed.
  void cancelled_composition_restores_the_text_quietly() {
    TextInput field("");
    field.set_text_quietly("ab", 1);
    Events events(field);
    send_composition(field, QString::fromUtf8("\xE3\x81\x8B"), "");  // か
    QCOMPARE(field.text(), std::string("a\u304Bb"));
    send_composition(field, "", "");
    QCOMPARE(field.text(), std::string("ab"));
    QCOMPARE(field.caret(), size_t(1));
    QCOMPARE(events.changed.count(), 0);
  }

  // The composition replaced the selected "ab", and cancelling restores only the pre-composition
  // caret position, not the deleted bytes. The net loss is a real edit, reported as one changed.
  void composition_over_a_selection_reports_the_lost_selection() {
    TextInput field("");
    field.set_text_quietly("abc", 0);
    field.extend_to(2);
    Events events(field);
    send_composition(field, "x", "");
    QCOMPARE(field.text(), std::string("xc"));
    send_composition(field, "", "");
    QCOMPARE(field.text(), std::string("c"));
    QCOMPARE(events.changed.count(), 1);
  }

  // The protocol ranges count UTF-16 units. "a" is 1 unit and the emoji is 2, so the byte caret 5
  // becomes 3..3. A request for 1..2 splits the surrogate pair and widens to 1..3. An end of 99 is
  // clamped to the text. Marked text "😀x" inserted after the 4 units of "a😀!" spans 4..7. Its
  // selected range 2..2, after the emoji, is byte 1+4+1+4 = 10.
  void protocol_ranges_count_utf16_units() {
    TextInput field("");
    field.set_text_quietly("a" + kGrin + "b", 5);
    QCOMPARE(field.selected_text_range(), (Range{3, 3}));
    auto [text, actual] = field.text_for_range({1, 2});  // half the emoji: all of it
    QCOMPARE(text, kGrin);
    QCOMPARE(actual, (Range{1, 3}));
    field.replace_text_in_range(Range{3, 99}, "!");
    QCOMPARE(field.text(), "a" + kGrin + "!");
    field.replace_and_mark_text_in_range(std::nullopt, kGrin + "x", Range{2, 2});
    QCOMPARE(field.marked_text_range(), (std::optional<Range>{Range{4, 7}}));
    QCOMPARE(field.caret(), size_t(10));  // after the marked emoji, before the x
    field.unmark_text();
    QVERIFY(!field.marked_text_range());
    QCOMPARE(field.text(), "a" + kGrin + "!" + kGrin + "x");
  }

  // A caret past the end clamps to 3. A caret inside the emoji's 4 bytes snaps back to its start,
  // 0. Byte 4 is after the emoji, which caret_chars counts as one character.
  void set_text_quietly_sends_nothing_and_clamps() {
    TextInput field("");
    Events events(field);
    field.set_text_quietly("abc", 99);
    QCOMPARE(field.caret(), size_t(3));
    field.set_text_quietly(kGrin + "x", 2);  // inside a character: its start
    QCOMPARE(field.caret(), size_t(0));
    field.set_text_quietly(kGrin + "x", 4);
    QCOMPARE(field.caret_chars(), size_t(1));
    QCOMPARE(events.changed.count(), 0);
    QCOMPARE(events.moved.count(), 0);
  }

  // On Apple, Qt reports Command as ControlModifier and the Control key as MetaModifier. So rows
  // named ctrl-a, ctrl-w, ctrl-u and ctrl-t use MetaModifier, and the cmd rows use
  // ControlModifier.
  void keys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<size_t>("caret");      // where the caret is afterwards, from "ab cd|"
    QTest::addColumn<std::string>("text");  // the text afterwards
    QTest::addColumn<bool>("to_window");    // the key reached the parent
    const std::string t = "ab cd";
    QTest::newRow("left") << int(Qt::Key_Left) << 0 << size_t(4) << t << false;
    QTest::newRow("alt-left") << int(Qt::Key_Left) << int(Qt::AltModifier) << size_t(3) << t
                              << false;
#ifdef __APPLE__
    QTest::newRow("cmd-left") << int(Qt::Key_Left) << int(Qt::ControlModifier) << size_t(0) << t
                              << false;
#else
    QTest::newRow("ctrl-left is a word")
        << int(Qt::Key_Left) << int(Qt::ControlModifier) << size_t(3) << t << false;
#endif
    QTest::newRow("ctrl-a") << int(Qt::Key_A) << int(Qt::MetaModifier) << size_t(0) << t << false;
    QTest::newRow("home") << int(Qt::Key_Home) << 0 << size_t(0) << t << false;
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << 0 << size_t(4) << std::string("ab c")
                               << false;
    QTest::newRow("alt-backspace") << int(Qt::Key_Backspace) << int(Qt::AltModifier) << size_t(3)
                                   << std::string("ab ") << false;
    QTest::newRow("ctrl-w") << int(Qt::Key_W) << int(Qt::MetaModifier) << size_t(3)
                            << std::string("ab ") << false;
#ifdef __APPLE__
    QTest::newRow("cmd-backspace") << int(Qt::Key_Backspace) << int(Qt::ControlModifier)
                                   << size_t(0) << std::string("") << false;
#else
    QTest::newRow("ctrl-backspace is a word") << int(Qt::Key_Backspace) << int(Qt::ControlModifier)
                                              << size_t(3) << std::string("ab ") << false;
#endif
    QTest::newRow("ctrl-u") << int(Qt::Key_U) << int(Qt::MetaModifier) << size_t(0)
                            << std::string("") << false;
    QTest::newRow("typing") << int(Qt::Key_X) << 0 << size_t(6) << std::string("ab cdx") << false;
    QTest::newRow("down") << int(Qt::Key_Down) << 0 << size_t(5) << t << true;
    QTest::newRow("up") << int(Qt::Key_Up) << 0 << size_t(5) << t << true;
    QTest::newRow("pagedown") << int(Qt::Key_PageDown) << 0 << size_t(5) << t << true;
    QTest::newRow("return") << int(Qt::Key_Return) << 0 << size_t(5) << t << true;
    QTest::newRow("escape") << int(Qt::Key_Escape) << 0 << size_t(5) << t << true;
    QTest::newRow("tab") << int(Qt::Key_Tab) << 0 << size_t(5) << t << true;
    QTest::newRow("ctrl-t") << int(Qt::Key_T) << int(Qt::MetaModifier) << size_t(5) << t << true;
    QTest::newRow("cmd-r") << int(Qt::Key_R) << int(Qt::ControlModifier) << size_t(5) << t << true;
    QTest::newRow("shift-down") << int(Qt::Key_Down) << int(Qt::ShiftModifier) << size_t(5) << t
                                << true;
  }

  // The field is a child of window and is deleted with it. A key the field does not handle must
  // arrive at window exactly once.
  void keys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(size_t, caret);
    QFETCH(std::string, text);
    QFETCH(bool, to_window);
    Window window;
    auto* field = new TextInput("", &window);
    field->set_text_quietly("ab cd", 5);
    QTest::keyClick(field, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(field->text(), text);
    QCOMPARE(field->caret(), caret);
    QCOMPARE(window.keys.size(), size_t(to_window ? 1 : 0));
    if (to_window) QCOMPARE(window.keys.front(), key);
  }

  // Each binding string must parse, and no two may yield the same key combination. The spot checks
  // map "cmd" to Qt::CTRL and "ctrl" to Qt::META, and reject the unknown modifier "hyper".
  void every_binding_parses_to_a_distinct_key() {
    std::vector<QKeyCombination> seen;
    for (const input::Binding& binding : input::bindings()) {
      auto key = input::parse_key(binding.key);
      QVERIFY2(key.has_value(), binding.key.data());
      QVERIFY2(std::find(seen.begin(), seen.end(), *key) == seen.end(), binding.key.data());
      seen.push_back(*key);
    }
    QCOMPARE(input::parse_key("alt-cmd-right"),
             (std::optional<QKeyCombination>{Qt::ALT | Qt::CTRL | Qt::Key_Right}));
    QCOMPARE(input::parse_key("ctrl-="),
             (std::optional<QKeyCombination>{Qt::META | Qt::Key_Equal}));
    QVERIFY(!input::parse_key("hyper-x").has_value());
  }

  // run_named returns whether the name matched an action. "text_input::Undo" is not one, so it
  // returns false. The loop then checks that action_name and action_named invert each other for
  // every index below kActionCount.
  void every_action_runs_by_its_name() {
    TextInput field("");
    field.set_text_quietly("abc", 3);
    QVERIFY(field.run_named("text_input::SelectAll"));
    QCOMPARE(field.selection(), (Range{0, 3}));
    QVERIFY(field.run_named("text_input::Cut"));
    QCOMPARE(field.text(), std::string(""));
    QVERIFY(!field.run_named("text_input::Undo"));
    for (size_t i = 0; i < input::kActionCount; ++i) {
      auto action = input::Action(i);
      QCOMPARE(input::action_named(input::action_name(action)), std::optional(action));
    }
  }

  // After each of 40 typed "m"s, the caret's x must stay within 0..width-2, with 0.01 of slack for
  // fractional advances. Once the text overflows, the caret rests exactly at width-2.
  void scrolling_keeps_the_caret_visible() {
    TextInput field("");
    field.resize(120, 20);
    for (int i = 0; i < 40; ++i) {
      QTest::keyClick(&field, Qt::Key_M);
      QVERIFY(field.caret_x() >= 0);
      QVERIFY(field.caret_x() <= field.width() - 2 + 0.01);
    }
    QVERIFY(field.scroll() > 0);
    QCOMPARE(field.caret_x(), qreal(field.width() - 2));
    field.home();
    QCOMPARE(field.scroll(), qreal(0));
    field.end();
    QVERIFY(field.scroll() > 0);
    while (field.x_of(field.text().size()) > field.width() - 2) field.backspace();
    QCOMPARE(field.scroll(), qreal(0));  // the whole text fits again
  }

  // "from:anna" fits in 400 pixels, so neither end of the text may produce a scroll offset.
  void a_text_that_fits_never_scrolls() {
    TextInput field("");
    field.resize(400, 20);
    field.set_text_quietly("from:anna", 9);
    field.home();
    field.end();
    QCOMPARE(field.scroll(), qreal(0));
  }

  // The window is shown and activated so clicks can move focus. A click at 290, past the text,
  // puts the caret at its end. The shift-click at x_of(10) then extends back to the start of
  // "smith", giving 10..15.
  void mouse_places_extends_and_selects_words() {
    Window window;
    auto* field = new TextInput("", &window);
    field->setGeometry(0, 0, 300, 20);
    window.resize(300, 20);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field->set_text_quietly("from:anna smith", 0);
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(290, 10));
    QCOMPARE(field->caret(), field->text().size());
    QVERIFY(field->hasFocus());
    int x_of_s = qRound(field->x_of(10));
    QTest::mouseClick(field, Qt::LeftButton, Qt::ShiftModifier, QPoint(x_of_s, 10));
    QCOMPARE(field->selection(), (Range{10, 15}));
    QTest::mouseDClick(field, Qt::LeftButton, {}, QPoint(qRound(field->x_of(2)), 10));
    QCOMPARE(field->selection(), (Range{0, 9}));  // the word "from:anna"
    // On the right half of the word's last letter: still that word, not the space after it.
    QTest::mouseDClick(field, Qt::LeftButton, {}, QPoint(qFloor(field->x_of(9)) - 1, 10));
    QCOMPARE(field->selection(), (Range{0, 9}));
    // Points above the field map to offset 0 and points below map to the text's end.
    // character_index_for_point gives nothing past the last character, unlike offset_at_point.
    QCOMPARE(field->offset_at_point(QPointF(5, -3)), size_t(0));
    QCOMPARE(field->offset_at_point(QPointF(5, 25)), field->text().size());
    QVERIFY(!field->character_index_for_point(QPointF(290, 10)).has_value());
    QCOMPARE(field->character_index_for_point(QPointF(field->x_of(5) + 1, 10)),
             std::optional<size_t>(5));
  }

  // A second focusable widget lets focus leave the field, so the two grabs differ only in whether
  // it has focus.
  void caret_shows_only_with_focus_and_hint_in_its_colour() {
    Window window;
    auto* field = new TextInput("Search mail", &window);
    auto* other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    field->setGeometry(0, 0, 200, 20);
    other->setGeometry(0, 30, 10, 10);
    window.resize(200, 40);
    auto palette = tamsel::Palette::make(false);
    tamsel::set_current_palette(palette);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field->focus();
    QImage focused = field->grab().toImage();
    other->setFocus();
    QImage unfocused = field->grab().toImage();
    // The caret stands at the left edge of the placeholder, two pixels wide.
    QCOMPARE(focused.pixelColor(0, 10).rgb(), palette.accent.rgb());
    QVERIFY(unfocused.pixelColor(0, 10).rgb() != palette.accent.rgb());
    save_screenshot(focused, "field-empty");
    field->focus();
    field->set_text_quietly("from:anna -draft (OR \"q3 budget\") when:2024", 0);
    field->extend_to(5);
    save_screenshot(field->grab().toImage(), "field-query");
  }

  void query_parts_are_painted_in_their_colours_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }

  // The box paints the palette's control colour behind the field, as the window does. The query
  // holds a selection 5..9 and parts with their own colours, so the accent, purple and brown must
  // each appear somewhere in the image.
  void query_parts_are_painted_in_their_colours() {
    QFETCH(bool, dark);
    auto palette = tamsel::Palette::make(dark);
    QWidget box;
    box.setAutoFillBackground(true);
    QPalette background;
    background.setColor(QPalette::Window, palette.control);
    box.setPalette(background);
    auto* field = new TextInput("Search mail", &box);
    field->setGeometry(8, 5, 520, 20);
    box.resize(536, 30);
    tamsel::set_current_palette(palette);
    field->set_text_quietly("from:anna -draft (budget OR \"q3 plan\") when:2024", 0);
    field->put_caret(5);
    field->extend_to(9);
    QImage image = box.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Glyph stems cover whole pixels, so each part's colour appears unblended somewhere.
    for (const QColor& colour :
         {palette.accent, tamsel::hsla_purple(dark), tamsel::hsla_brown(dark)}) {
      QVERIFY2(has_pixel_near(image, colour), qPrintable(colour.name()));
    }
    save_screenshot(image.scaled(image.size() * 2), dark ? "field-dark" : "field-light");
  }

 private:
  // Looks for a pixel whose summed absolute red, green and blue difference from colour is at most
  // 12; alpha is ignored. It returns at the first match, so one pixel suffices.
  static bool has_pixel_near(const QImage& image, const QColor& colour) {
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                std::abs(c.blue() - colour.blue()) <=
            12) {
          return true;
        }
      }
    }
    return false;
  }

  // Pictures for people: written only when TM_SCREENSHOTS names a directory.
  static void save_screenshot(const QImage& image, const char* name) {
    // A failed save fails the calling test, but QVERIFY returns only from this helper.
    QString dir = qEnvironmentVariable("TM_SCREENSHOTS");
    if (!dir.isEmpty()) QVERIFY(image.save(dir + "/" + name + ".png"));
  }
};

// QTEST_MAIN builds the application object and runs each private slot as a test. Every slot ending
// in "_data" supplies the rows for the slot of the same name.
QTEST_MAIN(InputTest)
#include "input_test.moc"
