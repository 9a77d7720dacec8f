/*
 * Supplies what the preview's header and body share, namely fonts, header line heights and a mark
 * lookup, and implements Wrapped, one paragraph laid out with QTextLayout. layout() wraps the text
 * at a width. When the text needs more than max_lines lines, it lays out again a shortened text
 * ending in "…", with the marks trimmed to what is kept. draw() then paints the current layout
 * with one format per shown mark. line_top and draw reflect the last layout() call, and a repeated
 * call at the same width returns the stored height without laying out again.
 */
#include "view/preview_text.h"

#include <algorithm>
#include <cmath>

#include "view/drawing.h"
#include "view/helpers.h"

namespace tamsel::view::preview {

// Rounded up so that header lines fall on whole pixels: a 12 px font gives ceil(16.2) = 17.
qreal line_height(qreal px) { return std::ceil(px * 1.35); }

const Fonts& fonts() {
  // Built on the first call and shared by every later caller.
  static const Fonts f = [] {
    Fonts f;
    f.sender = ui_font(14, QFont::DemiBold);
    f.small = ui_font(12);
    f.subject = ui_font(16, QFont::DemiBold);
    f.chip = ui_font(11);
    f.initials = ui_font(15, QFont::DemiBold);
    f.empty = ui_font(17);
    f.body = ui_font(kBodyPx);
    // body_empty differs from body only in being italic.
    f.body_empty = ui_font(kBodyPx);
    f.body_empty.setItalic(true);
    return f;
  }();
  return f;
}

// With no highlighter the text simply has no marks.
std::vector<text::Range> ranges_of(const Highlighter* h, Part part, std::string_view text) {
  return h != nullptr ? h->ranges(part, text) : std::vector<text::Range>{};
}

Wrapped::Wrapped(QString text, std::vector<std::pair<int, int>> marks, const QFont& font,
                 qreal line_height, int max_lines)
    : text_(std::move(text)),
      marks_(std::move(marks)),
      line_height_(line_height),
      max_lines_(max_lines) {
  layout_.setFont(font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout_.setTextOption(option);
  layout_.setCacheEnabled(true);
}

qreal Wrapped::layout(qreal width) {
  // width_ starts at -1, so the first call always lays out.
  if (width == width_) return height_;
  width_ = width;
  // Start from the full set of marks each time, since an earlier cut may have trimmed them.
  shown_marks_ = marks_;
  int lines = lay_out(text_);
  cut_ = max_lines_ > 0 && lines > max_lines_;
  if (cut_) {
    // Cut the last line that is kept so that "…" fits after it.
    const QTextLine last = layout_.lineAt(max_lines_ - 1);
    const QString ellipsis = QStringLiteral("…");
    const qreal room = std::max<qreal>(0, width - text_width(ellipsis, layout_.font()));
    // A UTF-16 position on the last kept line, where the text must end to leave room for "…"; with
    // no room, nothing of that line is kept.
    int kept = room > 0 ? last.xToCursor(room, QTextLine::CursorOnCharacter) : last.textStart();
    kept = std::clamp(kept, last.textStart(), last.textStart() + last.textLength());
    while (kept > last.textStart() && text_.at(kept - 1).isSpace()) --kept;
    // Marks are clipped at the cut: with kept = 10, (8, 14) becomes (8, 10), while (12, 15)
    // becomes (12, 10) and is erased below.
    for (auto& m : shown_marks_) m.second = std::min(m.second, kept);
    std::erase_if(shown_marks_, [](const auto& m) { return m.first >= m.second; });
    lines = lay_out(text_.left(kept) + ellipsis);
  }
  // An empty text still takes one line.
  height_ = std::max(lines, 1) * line_height_;
  return height_;
}

qreal Wrapped::line_top(int at) const {
  if (layout_.lineCount() == 0) return 0;
  QTextLine line = layout_.lineForTextPosition(at);
  // A position past the end of the text counts as being on the last line.
  if (!line.isValid()) line = layout_.lineAt(layout_.lineCount() - 1);
  return line.lineNumber() * line_height_;
}

void Wrapped::draw(QPainter& p, QPointF at, const QColor& colour, const QTextCharFormat& style,
                   const QRectF& clip, int current, const QTextCharFormat& current_style) const {
  p.setPen(colour);
  const auto length = static_cast<int>(layout_.text().size());
  QList<QTextLayout::FormatRange> formats = mark_formats(shown_marks_, 0, length, style);
  // The shown marks lie inside the text and are not empty: one format each, in order.
  if (current >= 0 && current < formats.size()) formats[current].format = current_style;
  // QTextLayout takes the clip in the painter's coordinates and moves it by `at` itself.
  layout_.draw(&p, at, formats, clip);
}

int Wrapped::lay_out(const QString& text) {
  layout_.setText(text);
  int lines = 0;
  layout_.beginLayout();
  for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
    // At least 1 wide, so a zero or negative width still yields lines.
    line.setLineWidth(std::max<qreal>(width_, 1));
    // Lines sit on a grid of line_height_ and are centred in their slot: a 16 px line in a 19 px
    // slot starts 1.5 px down.
    line.setPosition(QPointF(0, lines * line_height_ + (line_height_ - line.height()) / 2));
    ++lines;
  }
  layout_.endLayout();
  return lines;
}

}  // namespace tamsel::view::preview
