#pragma once
// The search field: a one-line editor of our own on Qt's primitives. It keeps the text as UTF-8
// with byte offsets, colours the query by its syntax, scrolls to keep the caret visible, serves
// input methods, and tells its owner about edits (`changed`) and caret moves (`moved`).

#include <QWidget>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "input_editing.h"
#include "theme.h"

class QTextLayout;

namespace tamsel {

// The search field. Interface thread only.
//
// Keys: the field handles its own 23 bindings and typed text and claims them on
// ShortcutOverride, so no window shortcut takes them. Every other key press (up, down, page up,
// page down, return, enter, escape, tab, and keys with Command or Control that are not its
// bindings) is ignored by the field and so propagates to its parent widget, where the window's
// bindings handle it; Tab does not move the focus inside the field.
class TextInput : public QWidget {
  Q_OBJECT

 public:
  // The most text the field holds, in bytes: a thousand words or so, far more than any query
  // reads. A pasted megabyte is cut to it, so that colouring and shaping the whole line stay
  // within a few tens of milliseconds on every keystroke (shaping 32 KB took 100-300 ms).
  static constexpr size_t kMaxBytes = 8 * 1024;

  // An empty field showing `hint` while it is empty ("Search mail" in the window).
  explicit TextInput(const QString& hint, QWidget* parent = nullptr);
  ~TextInput() override;

  // The text (UTF-8, including text an input method is still composing).
  const std::string& text() const { return text_; }
  // The selection in bytes; empty means a plain caret.
  Range selection() const { return selection_; }
  // True when the caret is at the selection's start.
  bool caret_at_start() const { return caret_at_start_; }
  // The caret's byte offset.
  size_t caret() const { return caret_at_start_ ? selection_.start : selection_.end; }
  // The number of characters (Unicode scalar values) before the caret.
  size_t caret_chars() const;
  // The byte range an input method is still composing, if any.
  std::optional<Range> composing() const { return composing_; }
  // The horizontal scroll of the text in pixels (≥ 0).
  qreal scroll() const { return scroll_; }
  // The x of byte `offset` in the laid-out line (before scrolling).
  qreal x_of(size_t offset) const;
  // Where the caret stands, in this widget's coordinates (scroll applied).
  qreal caret_x() const { return x_of(caret()) - scroll_; }

  // Replaces the text with the caret at min(offset, text size) and no composition; no event.
  void set_text_quietly(std::string text, size_t offset);
  // The height of the one line (20 by default); the text is centred in it.
  void set_line_height(int pixels);
  // Moves keyboard focus to the field; text and selection stay.
  void focus();

  // Runs an editing action (the Edit menu dispatches Cut, Copy, Paste and Select All this way).
  void run(input::Action action);
  // Runs the action registered under `name`; false when no action has that name.
  bool run_named(std::string_view name);

  void backspace();
  void delete_next();
  void delete_word_left();
  void delete_to_start();
  void delete_to_end();
  void left();
  void right();
  void word_left();
  void word_right();
  void select_left();
  void select_right();
  void select_all();
  void home();
  void end();
  void copy();
  void cut();
  void paste();

  // Caret and selection primitives: a caret at `offset`; the caret end of the selection moved
  // to `offset`. Both send `moved`.
  void put_caret(size_t offset);
  void extend_to(size_t offset);

  // The text input protocol, in UTF-16 units; input method events go through these.
  std::pair<std::string, Range> text_for_range(Range units) const;
  Range selected_text_range() const;
  std::optional<Range> marked_text_range() const;
  void unmark_text();
  // Committed text replaces `units`, else the marked text, else the selection; sends `changed`.
  void replace_text_in_range(std::optional<Range> units, std::string_view new_text);
  // Composed text: replaced as above and marked; `selected` counts from the inserted text's
  // start. No event.
  void replace_and_mark_text_in_range(std::optional<Range> units, std::string_view new_text,
                                      std::optional<Range> selected);
  // The rectangle of `units` in this widget's coordinates.
  QRectF bounds_for_range(Range units) const;
  // The UTF-16 offset of the character under `point`; nullopt outside the field or past the
  // line's end.
  std::optional<size_t> character_index_for_point(QPointF point) const;
  // The byte offset nearest to `point` (widget coordinates).
  size_t offset_at_point(QPointF point) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 signals:
  // The text changed (typing, deleting, pasting, a committed composition); not sent by
  // set_text_quietly nor while composing.
  void changed();
  // The caret or the selection moved while the text stayed.
  void moved();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Replaces bytes `range` by `new_text` and leaves a caret after it; no event. The text never
  // grows beyond kMaxBytes: what does not fit of `new_text` is left out (at a character
  // boundary) and a tool tip says so.
  size_t splice(Range range, std::string_view new_text);
  void tell_cut_off();
  // Replaces the selection (or the marked text) by nothing, extending first to `target` when
  // the selection is empty. Sends nothing when there is nothing to delete.
  void delete_towards(size_t target);
  std::optional<input::Action> binding_for(const QKeyEvent& event) const;
  bool is_typing(const QKeyEvent& event) const;
  // Lays the line out again, recomputes the scroll and schedules a repaint.
  void relayout();
  void update_scroll();

  std::string text_;
  QString hint_;
  Range selection_;
  bool caret_at_start_ = false;
  std::optional<Range> composing_;
  // The text as the owner last heard of it, so that a cancelled composition can tell whether it
  // changed anything.
  std::string text_before_composition_;
  std::unique_ptr<QTextLayout> layout_;
  qreal scroll_ = 0;
  bool dragging_ = false;
  int line_height_ = 20;
};

}  // namespace tamsel
