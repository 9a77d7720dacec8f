// The search field's widget. Its editing, the input-method protocol and its drawing share one
// state (text, selection, composition, layout), so they stay in one file; what the field knows of
// its text without drawing it is in input_editing.cc.

#include "input.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>
#include <vector>

#include "tm/base/utf8.h"
#include "tm/index/syntax.h"
#include "view/helpers.h"

namespace tamsel {
namespace {

// Converts straight from UTF-8 without an intermediate std::string.
QString qstring(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace

TextInput::TextInput(const QString& hint, QWidget* parent) : QWidget(parent), hint_(hint) {
  // The query's colours are shaped into the layout; the rest is read when painting.
  connect(palette_notifier(), &PaletteNotifier::changed, this, [this] { relayout(); });
  setAttribute(Qt::WA_InputMethodEnabled);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::IBeamCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  QFont font = view::general_font();
  // A fixed 14-pixel size whatever the general font's size.
  font.setPixelSize(14);
  setFont(font);
  // Builds the first layout now, so painting and input-method queries have one even before any
  // text arrives.
  relayout();
}

TextInput::~TextInput() = default;

size_t TextInput::caret_chars() const {
  // caret() is a byte offset; this counts the characters before it.
  return utf8::char_count(std::string_view(text_).substr(0, caret()));
}

qreal TextInput::x_of(size_t offset) const {
  // Empty text gives 0: the layout then holds the hint, whose positions do not belong to text_.
  if (!layout_ || layout_->lineCount() == 0 || text_.empty()) return 0;
  // QTextLayout counts positions in UTF-16 units, so the byte offset is converted first.
  return layout_->lineAt(0).cursorToX(int(utf8::utf16_units(text_, offset)));
}

// Emits neither changed nor moved, and clears the selection, composition and drag state.
void TextInput::set_text_quietly(std::string text, size_t offset) {
  text_ = std::move(text);
  // An overlong text is cut on a character boundary, without the cut-off tooltip.
  if (text_.size() > kMaxBytes) text_.resize(utf8::prefix(text_, kMaxBytes).size());
  text_before_composition_ = text_;
  offset = std::min(offset, text_.size());
  // The owner's offset may come from a character count; keep it on a character boundary.
  offset = utf8::byte_of_utf16(text_, utf8::utf16_units(text_, offset));
  selection_ = {offset, offset};
  caret_at_start_ = false;
  dragging_ = false;
  composing_.reset();
  relayout();
}

void TextInput::set_line_height(int pixels) {
  // Kept at 1 pixel or more.
  line_height_ = std::max(1, pixels);
  updateGeometry();
  relayout();
}

void TextInput::focus() { setFocus(Qt::OtherFocusReason); }

void TextInput::run(input::Action action) {
  using input::Action;
  switch (action) {
    case Action::Backspace:
      return backspace();
    case Action::Delete:
      return delete_next();
    case Action::DeleteWordLeft:
      return delete_word_left();
    case Action::DeleteToStart:
      return delete_to_start();
    case Action::DeleteToEnd:
      return delete_to_end();
    case Action::Left:
      return left();
    case Action::Right:
      return right();
    case Action::WordLeft:
      return word_left();
    case Action::WordRight:
      return word_right();
    case Action::SelectLeft:
      return select_left();
    case Action::SelectRight:
      return select_right();
    case Action::SelectAll:
      return select_all();
    case Action::Home:
      return home();
    case Action::End:
      return end();
    case Action::Copy:
      return copy();
    case Action::Cut:
      return cut();
    case Action::Paste:
      return paste();
  }
}

bool TextInput::run_named(std::string_view name) {
  auto action = input::action_named(name);
  if (!action) return false;
  run(*action);
  return true;
}

// With a selection or marked text, that range is deleted and target is ignored; otherwise the
// caret is extended to target and the new selection deleted.
void TextInput::delete_towards(size_t target) {
  if (selection_.empty() && !composing_) {
    // Nothing to delete: no events, so the owner does not search the same text again.
    if (target == caret()) return;
    extend_to(target);
  }
  replace_text_in_range(std::nullopt, "");
}

void TextInput::backspace() { delete_towards(input::previous_boundary(text_, caret())); }
void TextInput::delete_next() { delete_towards(input::next_boundary(text_, caret())); }
void TextInput::delete_word_left() { delete_towards(input::previous_word(text_, caret())); }
void TextInput::delete_to_start() { delete_towards(0); }
void TextInput::delete_to_end() { delete_towards(text_.size()); }

void TextInput::left() {
  // With a selection, Left collapses to its start instead of moving one character.
  put_caret(selection_.empty() ? input::previous_boundary(text_, caret()) : selection_.start);
}

void TextInput::right() {
  put_caret(selection_.empty() ? input::next_boundary(text_, caret()) : selection_.end);
}

void TextInput::word_left() { put_caret(input::previous_word(text_, caret())); }
// Goes to the end of the next word, not the start of the one after it.
void TextInput::word_right() { put_caret(input::next_word_end(text_, caret())); }
void TextInput::select_left() { extend_to(input::previous_boundary(text_, caret())); }
void TextInput::select_right() { extend_to(input::next_boundary(text_, caret())); }

void TextInput::select_all() {
  // put_caret makes the end the moving edge, so the caret finishes at the end of the text.
  put_caret(0);
  extend_to(text_.size());
}

void TextInput::home() { put_caret(0); }
void TextInput::end() { put_caret(text_.size()); }

void TextInput::copy() {
  if (selection_.empty()) return;
  std::string_view selected =
      std::string_view(text_).substr(selection_.start, selection_.end - selection_.start);
  QGuiApplication::clipboard()->setText(qstring(selected));
}

void TextInput::cut() {
  if (selection_.empty()) return;
  // An empty selection changes neither the clipboard nor the text.
  copy();
  replace_text_in_range(std::nullopt, "");
}

void TextInput::paste() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasText()) return;
  // toStdString yields UTF-8, the encoding text_ uses.
  std::string pasted = data->text().toStdString();
  // One line: a line feed becomes a space; a carriage return is left as it is.
  std::replace(pasted.begin(), pasted.end(), '\n', ' ');
  // Replaces the selection or marked text; splice may shorten the paste to fit the byte limit.
  replace_text_in_range(std::nullopt, pasted);
}

void TextInput::put_caret(size_t offset) {
  offset = std::min(offset, text_.size());
  selection_ = {offset, offset};
  // caret_at_start_ tells which end of selection_ the caret is on; the other end is the anchor, as
  // inputMethodQuery reads them.
  caret_at_start_ = false;
  emit moved();
  update_scroll();
  update();
}

void TextInput::extend_to(size_t offset) {
  offset = std::min(offset, text_.size());
  // Moves only the caret's end: {2,5} with the caret at 5 and extend_to(1) becomes {2,1}, then is
  // swapped to {1,2} with the caret at the start.
  if (caret_at_start_) {
    selection_.start = offset;
  } else {
    selection_.end = offset;
  }
  if (selection_.end < selection_.start) {
    std::swap(selection_.start, selection_.end);
    caret_at_start_ = !caret_at_start_;
  }
  // A selection change emits moved, never changed.
  emit moved();
  update_scroll();
  update();
}

size_t TextInput::splice(Range range, std::string_view new_text) {
  range.end = std::min(range.end, text_.size());
  range.start = std::min(range.start, range.end);
  // Bytes left for new_text once the range is removed; std::min keeps this 0 rather than wrapping
  // when the rest already fills the limit. With a limit of 10, an 8-byte text and a 3-byte
  // selection, 5 bytes remain and room is 5.
  const size_t room = kMaxBytes - std::min(kMaxBytes, text_.size() - (range.end - range.start));
  if (new_text.size() > room) {
    // utf8::prefix shortens the text to at most room bytes, and the tooltip explains the loss.
    new_text = utf8::prefix(new_text, room);
    tell_cut_off();
  }
  text_.replace(range.start, range.end - range.start, new_text);
  size_t after = range.start + new_text.size();
  // The selection collapses just after the inserted text; the return value is where that text
  // starts.
  selection_ = {after, after};
  return range.start;
}

std::pair<std::string, Range> TextInput::text_for_range(Range units) const {
  // Input methods speak in UTF-16 ranges; the range given back is the one that was actually used
  // after conversion to bytes.
  Range bytes = input::range_from_utf16(text_, units);
  return {text_.substr(bytes.start, bytes.end - bytes.start), input::range_to_utf16(text_, bytes)};
}

Range TextInput::selected_text_range() const { return input::range_to_utf16(text_, selection_); }

std::optional<Range> TextInput::marked_text_range() const {
  if (!composing_) return std::nullopt;
  return input::range_to_utf16(text_, *composing_);
}

void TextInput::unmark_text() {
  composing_.reset();
  relayout();
}

void TextInput::replace_text_in_range(std::optional<Range> units, std::string_view new_text) {
  // Chooses the target: the given UTF-16 range, else the marked text, else the selection.
  Range range = units ? input::range_from_utf16(text_, *units) : composing_.value_or(selection_);
  splice(range, new_text);
  composing_.reset();
  // The committed text is the new baseline against which inputMethodEvent detects a cancelled
  // composition.
  text_before_composition_ = text_;
  relayout();
  emit changed();
}

void TextInput::replace_and_mark_text_in_range(std::optional<Range> units,
                                               std::string_view new_text,
                                               std::optional<Range> selected) {
  // Emits no changed signal: marked text is provisional until it is committed.
  Range range = units ? input::range_from_utf16(text_, *units) : composing_.value_or(selection_);
  size_t start = splice(range, new_text);
  if (new_text.empty()) {
    composing_.reset();
  } else {
    composing_ = Range{start, start + new_text.size()};
  }
  if (selected) {
    // selected counts UTF-16 units inside new_text: preedit "ab" with {1,1} puts the caret between
    // a and b.
    Range inside = input::range_from_utf16(new_text, *selected);
    selection_ = {start + inside.start, start + inside.end};
  }
  relayout();
}

QRectF TextInput::bounds_for_range(Range units) const {
  Range bytes = input::range_from_utf16(text_, units);
  qreal left = x_of(bytes.start);
  // Widget coordinates over the field's full height.
  return QRectF(left - scroll_, 0, x_of(bytes.end) - left, height());
}

std::optional<size_t> TextInput::character_index_for_point(QPointF point) const {
  // No index for a point outside the field, for empty text, or past the end of the text.
  if (!rect().contains(point.toPoint()) || !layout_ || layout_->lineCount() == 0) {
    return std::nullopt;
  }
  if (text_.empty()) return std::nullopt;
  QTextLine line = layout_->lineAt(0);
  qreal x = point.x() + scroll_;
  if (x > line.naturalTextWidth()) return std::nullopt;
  // CursorOnCharacter picks the character under the point rather than the nearest edge.
  int position = line.xToCursor(x, QTextLine::CursorOnCharacter);
  return utf8::utf16_units(text_, utf8::byte_of_utf16(text_, size_t(std::max(position, 0))));
}

size_t TextInput::offset_at_point(QPointF point) const {
  if (text_.empty() || !layout_ || layout_->lineCount() == 0) return 0;
  // Points above the field map to the start and points below it to the end, so a drag out of the
  // field selects to that end.
  if (point.y() < 0) return 0;
  if (point.y() > height()) return text_.size();
  int position =
      layout_->lineAt(0).xToCursor(point.x() + scroll_, QTextLine::CursorBetweenCharacters);
  return utf8::byte_of_utf16(text_, size_t(std::max(position, 0)));
}

QSize TextInput::sizeHint() const { return QSize(200, line_height_); }

QSize TextInput::minimumSizeHint() const { return QSize(20, line_height_); }

QVariant TextInput::inputMethodQuery(Qt::InputMethodQuery query) const {
  // Input methods see the committed text only; the marked text is theirs.
  std::string committed = text_;
  size_t cursor = caret();
  size_t anchor = caret_at_start_ ? selection_.end : selection_.start;
  if (composing_) {
    committed.erase(composing_->start, composing_->end - composing_->start);
    cursor = anchor = composing_->start;
  }
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle:
      return QRectF(caret_x(), 0, 1, height());
    case Qt::ImAnchorRectangle:
      return QRectF(x_of(anchor) - scroll_, 0, 1, height());
    case Qt::ImFont:
      return font();
    case Qt::ImCursorPosition:
    case Qt::ImAbsolutePosition:
      // Qt expects these positions in UTF-16 units of the reported text.
      return int(utf8::utf16_units(committed, cursor));
    case Qt::ImAnchorPosition:
      return int(utf8::utf16_units(committed, anchor));
    case Qt::ImSurroundingText:
      return qstring(committed);
    case Qt::ImTextBeforeCursor:
      return qstring(std::string_view(committed).substr(0, cursor));
    case Qt::ImTextAfterCursor:
      return qstring(std::string_view(committed).substr(cursor));
    case Qt::ImCurrentSelection:
      return composing_ ? QString()
                        : qstring(std::string_view(text_).substr(
                              selection_.start, selection_.end - selection_.start));
    case Qt::ImHints:
      // Turns off automatic capitals and word prediction.
      return int(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    case Qt::ImEnterKeyType:
      return int(Qt::EnterKeySearch);
    case Qt::ImInputItemClipRectangle:
      return QRectF(rect());
    default:
      return QWidget::inputMethodQuery(query);
  }
}

bool TextInput::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // Our own keys reach keyPressEvent instead of a window shortcut with the same keys.
    auto* key = static_cast<QKeyEvent*>(event);
    if (binding_for(*key) || is_typing(*key)) {
      key->accept();
      return true;
    }
  }
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Returning before QWidget::event skips its Tab focus handling; the ignored event then goes on
    // to the parent.
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      // Tab belongs to the window (completion), not to focus navigation.
      key->ignore();
      return true;
    }
  }
  return QWidget::event(event);
}

std::optional<input::Action> TextInput::binding_for(const QKeyEvent& event) const {
  constexpr auto kMask =
      Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
  // Keypad and other modifiers are masked out, so only Shift, Control, Alt and Meta decide the
  // match.
  QKeyCombination pressed(event.modifiers() & kMask, Qt::Key(event.key()));
  for (const input::Binding& binding : input::bindings()) {
    // Each binding's key is parsed on every press, and the first match in bindings() order wins.
    if (input::parse_key(binding.key) == pressed) return binding.action;
  }
  return std::nullopt;
}

bool TextInput::is_typing(const QKeyEvent& event) const {
  Qt::KeyboardModifiers commands = Qt::ControlModifier | Qt::MetaModifier;
#ifndef Q_OS_MACOS
  // Option composes characters on macOS; elsewhere Alt with a letter is a command.
  commands |= Qt::AltModifier;
#endif
  if (event.modifiers() & commands) return false;
  QString typed = event.text();
  if (typed.isEmpty()) return false;
  for (QChar c : typed) {
    // Keys such as Return ("\r") or Backspace ("\b") carry control characters and are not typing.
    if (c.category() == QChar::Other_Control) return false;
  }
  return true;
}

void TextInput::keyPressEvent(QKeyEvent* event) {
  if (auto action = binding_for(*event)) {
    run(*action);
    event->accept();
    return;
  }
  if (is_typing(*event)) {
    // Typed text replaces the selection or marked text, like a paste.
    replace_text_in_range(std::nullopt, event->text().toStdString());
    event->accept();
    return;
  }
  // The window's keys: the parent widget gets them.
  event->ignore();
}

void TextInput::inputMethodEvent(QInputMethodEvent* event) {
  bool had_marked = composing_.has_value();
  if (composing_) {
    // Qt sends the whole state each time: drop the old marked text, then apply the event.
    splice(*composing_, "");
    composing_.reset();
  }
  std::optional<Range> replace;
  // Counted from the caret: a caret at 3 units with replacementStart -1 and length 1 gives {2,3}.
  if (event->replacementLength() > 0 || event->replacementStart() != 0) {
    // Counted in UTF-16 units from the caret.
    qsizetype from = qsizetype(utf8::utf16_units(text_, caret())) + event->replacementStart();
    // A start before the text is pulled back to 0; an end past it is cut back by splice.
    from = std::max<qsizetype>(from, 0);
    replace = Range{size_t(from), size_t(from + std::max(event->replacementLength(), 0))};
  }
  std::string commit = event->commitString().toStdString();
  // A replacement with an empty commit string still counts as a commit and deletes the range.
  bool committed = !commit.empty() || replace.has_value();
  if (committed) {
    replace_text_in_range(replace, commit);
  } else if (had_marked && text_ != text_before_composition_) {
    // A cancelled composition that had replaced a selection.
    text_before_composition_ = text_;
    relayout();
    emit changed();
  }
  std::string preedit = event->preeditString().toStdString();
  if (!preedit.empty()) {
    std::optional<Range> selected;
    for (const QInputMethodEvent::Attribute& a : event->attributes()) {
      if (a.type == QInputMethodEvent::Cursor) {
        // Only the cursor attribute is used, collapsed to its start; formatting attributes are not
        // read.
        selected = Range{size_t(std::max(a.start, 0)), size_t(std::max(a.start, 0))};
      }
    }
    // With composing_ cleared above, the new marked text goes where the selection or caret stands
    // now.
    replace_and_mark_text_in_range(std::nullopt, preedit, selected);
  }
  // Covers events that carry neither a commit nor preedit text, such as a cancelled composition.
  relayout();
  event->accept();
}

void TextInput::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  setFocus(Qt::MouseFocusReason);
  // While set, mouse moves extend the selection.
  dragging_ = true;
  size_t offset = offset_at_point(event->position());
  // Shift-click keeps the anchor and moves the caret to the click.
  if (event->modifiers() & Qt::ShiftModifier) {
    extend_to(offset);
  } else {
    put_caret(offset);
  }
}

void TextInput::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) extend_to(offset_at_point(event->position()));
}

void TextInput::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

void TextInput::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The word under the pointer: the character it is on, not the nearest character edge, so a
  // click on a word's last letter does not select the space after it.
  size_t offset = text_.size();
  if (layout_ && layout_->lineCount() > 0 && !text_.empty()) {
    int position =
        layout_->lineAt(0).xToCursor(event->position().x() + scroll_, QTextLine::CursorOnCharacter);
    offset = utf8::byte_of_utf16(text_, size_t(std::max(position, 0)));
  }
  Range word = input::word_at(text_, offset);
  dragging_ = false;
  // Collapsing first and then extending leaves the caret at the word's end.
  put_caret(word.start);
  extend_to(word.end);
}

void TextInput::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // Repaints so the caret appears or disappears with the focus.
  update();
}

void TextInput::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void TextInput::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The scroll offset depends on the width, and relayout recomputes it.
  relayout();
}

void TextInput::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The layout is built with font(), so a new font needs a new layout.
  if (event->type() == QEvent::FontChange) relayout();
}

void TextInput::tell_cut_off() {
  // Shown where the caret will stand: at the end of what was kept.
  QToolTip::showText(
      mapToGlobal(QPoint(std::clamp(int(caret_x()), 0, width()), height())),
      QStringLiteral("The search field holds at most 8 KB: the rest of the text was left out."),
      this, QRect(), 4000);
}

void TextInput::relayout() {
  struct Run {
    size_t start, end;  // bytes
    QTextCharFormat format;
  };
  std::vector<Run> runs;
  QString shown;
  const Palette& palette = current_palette();
  // Empty text shows the hint, with no syntax runs.
  if (text_.empty()) {
    shown = hint_;
  } else {
    shown = qstring(text_);
    QTextCharFormat plain;
    plain.setForeground(palette.text);
    size_t at = 0;
    // The gaps between spans become plain runs: spans {0,5} and {8,10} in a 12-byte text give
    // [0,5), [5,8) plain, [8,10) and [10,12) plain.
    for (const syntax::Span& span : syntax::parts(text_)) {
      if (span.start > at) runs.push_back({at, span.start, plain});
      runs.push_back({span.start, span.end, query_part_format(span.part, palette)});
      at = span.end;
    }
    if (at < text_.size()) runs.push_back({at, text_.size(), plain});
  }
  QList<QTextLayout::FormatRange> formats;
  // Runs come in text order: their UTF-16 positions are counted on from the previous one, and a
  // run that continues the previous one in the same style joins it ("((((" is one range).
  size_t counted_bytes = 0, counted_units = 0;
  auto units_at = [&](size_t bytes) {
    // A position before the last one counted restarts from 0, so the count is right in any order,
    // only slower.
    if (bytes < counted_bytes) counted_bytes = counted_units = 0;
    // Counts only the bytes since the last position: "é" adds two bytes but one UTF-16 unit.
    counted_units +=
        utf8::utf16_units(std::string_view(text_).substr(counted_bytes), bytes - counted_bytes);
    counted_bytes = bytes;
    return int(counted_units);
  };
  auto add = [&](size_t start, size_t end, const QTextCharFormat& format, bool underline) {
    if (start >= end) return;
    QTextLayout::FormatRange range;
    range.start = units_at(start);
    range.length = units_at(end) - range.start;
    range.format = format;
    if (underline) {
      range.format.setFontUnderline(true);
      // The underline takes the text's own colour.
      range.format.setUnderlineColor(format.foreground().color());
    }
    // A range that starts where the previous one ends, in an equal format, lengthens it instead of
    // adding another.
    if (!formats.isEmpty() && formats.back().start + formats.back().length == range.start &&
        formats.back().format == range.format) {
      formats.back().length += range.length;
      return;
    }
    formats.push_back(range);
  };
  if (text_.empty()) {
    // The hint is drawn whole in the tertiary text colour.
    QTextLayout::FormatRange range;
    range.start = 0;
    range.length = int(shown.size());
    range.format.setForeground(palette.text_tertiary);
    formats.push_back(range);
  }
  for (const Run& run : runs) {
    if (!composing_) {
      add(run.start, run.end, run.format, false);
      continue;
    }
    // Split at the marked text's ends; the marked part is underlined in its own colour.
    size_t cut1 = std::clamp(composing_->start, run.start, run.end);
    size_t cut2 = std::clamp(composing_->end, run.start, run.end);
    add(run.start, cut1, run.format, false);
    add(cut1, cut2, run.format, true);
    add(cut2, run.end, run.format, false);
  }

  layout_ = std::make_unique<QTextLayout>(shown, font());
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  // Left-to-right text aligned absolutely left keeps x 0 at the start of the text, which the
  // scroll arithmetic assumes.
  option.setTextDirection(Qt::LeftToRight);
  option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
  layout_->setTextOption(option);
  layout_->setFormats(formats);
  layout_->setCacheEnabled(true);
  layout_->beginLayout();
  QTextLine line = layout_->createLine();
  if (line.isValid()) {
    // A line far wider than any field, so its natural width decides where text ends.
    line.setLineWidth(1e6);
    // Centres the line vertically within line_height_.
    line.setPosition(QPointF(0, (line_height_ - line.height()) / 2));
  }
  layout_->endLayout();
  update_scroll();
  update();
}

void TextInput::update_scroll() {
  if (!layout_ || layout_->lineCount() == 0 || text_.empty()) {
    scroll_ = 0;
    return;
  }
  // Two pixels are kept back so the 2-pixel caret stays visible at the right edge.
  qreal avail = width() - 2;
  qreal line_width = layout_->lineAt(0).naturalTextWidth();
  qreal x = x_of(caret());
  // Scrolls just enough to keep the caret in view: with 198 pixels available, a caret at x 250
  // sets scroll_ to 52, and a later caret at x 30 sets it to 30.
  if (line_width <= avail) {
    scroll_ = 0;
  } else if (x - scroll_ > avail) {
    scroll_ = x - avail;
  } else if (x < scroll_) {
    scroll_ = x;
  }
}

void TextInput::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Centres the line_height_ band in the widget, whose height may be larger.
  qreal top = (height() - line_height_) / 2.0;
  if (!selection_.empty()) {
    qreal left = x_of(selection_.start) - scroll_;
    QColor selection = current_palette().accent;
    // The selection uses the accent colour at 30 percent of its own alpha.
    selection.setAlphaF(selection.alphaF() * 0.3f);
    painter.fillRect(QRectF(left, 0, x_of(selection_.end) - scroll_ - left, height()), selection);
  }
  if (layout_) layout_->draw(&painter, QPointF(-scroll_, top));
  // The caret does not blink and shows only while the field has the keyboard focus.
  if (selection_.empty() && hasFocus()) {
    // A 2-pixel bar in the accent colour, over the full height.
    painter.fillRect(QRectF(caret_x(), 0, 2, height()), current_palette().accent);
  }
}

}  // namespace tamsel
