#pragma once
// What the preview's header and body share: their fonts and line heights, and `Wrapped`, one
// paragraph of marked text wrapped to a width. Interface thread only.

#include <QFont>
#include <QPainter>
#include <QTextLayout>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "tm/index/highlight.h"

namespace tamsel::view::preview {

// The body's geometry.
inline constexpr qreal kBodyPadY = 16, kBodyPadX = 20, kBodyPx = 13, kBodyLineHeight = 1.45;

// The height of a header line set in a `px` font.
qreal line_height(qreal px);

struct Fonts {
  QFont sender, small, subject, chip, initials, empty, body, body_empty;
};
const Fonts& fonts();

// The marks of `part` in `text`; none without a highlighter.
std::vector<text::Range> ranges_of(const Highlighter* h, Part part, std::string_view text);

// One paragraph of text wrapped to a width, each line `line_height` high, its marks painted in
// the highlight style. With `max_lines` a text that needs more lines shows that many, the last
// one ending in "…".
class Wrapped {
 public:
  Wrapped(QString text, std::vector<std::pair<int, int>> marks, const QFont& font,
          qreal line_height, int max_lines = 0);

  // Lays the text out `width` wide; returns its height.
  qreal layout(qreal width);
  qreal height() const { return height_; }
  // Whether the text needed more than `max_lines` lines and was cut (after layout).
  bool cut() const { return cut_; }

  // The marks shown, in UTF-16 positions; and the top of the line that holds position `at`
  // (after layout; 0 before).
  const std::vector<std::pair<int, int>>& marks() const { return shown_marks_; }
  qreal line_top(int at) const;
  const QString& text() const { return text_; }

  // Draws the text at `at` in `colour`, its marks in `style`; the mark numbered `current` (if
  // any) in `current_style`.
  void draw(QPainter& p, QPointF at, const QColor& colour, const QTextCharFormat& style,
            const QRectF& clip = {}, int current = -1,
            const QTextCharFormat& current_style = {}) const;

 private:
  int lay_out(const QString& text);

  QString text_;
  QTextLayout layout_;
  std::vector<std::pair<int, int>> marks_, shown_marks_;
  qreal line_height_;
  int max_lines_;
  qreal width_ = -1;
  qreal height_ = 0;
  bool cut_ = false;
};

}  // namespace tamsel::view::preview
