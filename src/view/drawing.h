#pragma once
// Drawing helpers shared by the result rows and the preview: local dates with English names,
// UTF-8 texts with their marked byte ranges turned into Qt text, one line of marked text cut with
// an ellipsis, and a thin scroll bar laid over the right edge of a scroll area. Interface thread
// only.

#include <QAbstractScrollArea>
#include <QFont>
#include <QList>
#include <QPainter>
#include <QScrollBar>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "theme.h"
#include "tm/index/snippet.h"
#include "tm/index/when.h"
#include "view/helpers.h"  // ui_font

namespace tamsel::view {

// A civil date and time in some zone.
struct LocalTime {
  int64_t day_number = 0;  // days since 1970-01-01 in that zone
  int year = 0;
  unsigned month = 1;    // 1..12
  unsigned day = 1;      // 1..31
  unsigned weekday = 0;  // 0 = Sunday
  unsigned hour = 0, minute = 0;
};

// `instant` (Unix seconds) in `zone`; none when it lies outside the years the date library
// represents.
std::optional<LocalTime> local_time(int64_t instant, query::Zone zone);

// English names: "Sunday".."Saturday" for weekday 0..6, "January".."December" and
// "Jan".."Dec" for month 1..12.
std::string_view weekday_name(unsigned weekday);
std::string_view month_name(unsigned month);
std::string_view month_abbreviation(unsigned month);

// `value` in decimal with at least `digits` digits (zeros in front; a minus sign before them).
std::string padded(int64_t value, int digits);

// A UTF-8 text decoded to UTF-16, with byte ranges turned into [start, end) spans of UTF-16
// positions. Each invalid sequence becomes one U+FFFD (as utf8::next reads it), and each control
// character other than tab, line feed and carriage return a space.
struct MarkedText {
  QString text;
  std::vector<std::pair<int, int>> marks;  // sorted, not overlapping
};

// Decodes `utf8` in one pass and converts `ranges` (sorted by start, not overlapping, as the
// highlighter gives them). Ranges beyond the text are clipped; empty ones are dropped. A range
// boundary inside a character moves to that character's start. Of a run of combining marks only
// the first eight are kept.
MarkedText marked_text(std::string_view utf8, const std::vector<text::Range>& ranges);

// The marks that overlap [from, from + length), shifted by -from and clipped, as formats in
// `style`.
QList<QTextLayout::FormatRange> mark_formats(const std::vector<std::pair<int, int>>& marks,
                                             int from, int length, const QTextCharFormat& style);

// One line of marked text shaped, cut and laid out for a box `width` wide, ready to be drawn
// any number of times without shaping again. Empty (draws nothing) for an empty text or a box
// without width. Copies share the layout.
struct PreparedLine {
  std::shared_ptr<QTextLayout> layout;
  QList<QTextLayout::FormatRange> formats;
  qreal width = 0;   // the width drawn
  qreal height = 0;  // the line's height
};

// Shapes `text` in `font` as one line for a box `width` wide, the marks in `style`. A text wider
// than the box is cut at a character and ends in "…"; the marks stop at the cut.
PreparedLine prepare_line(qreal width, const MarkedText& text, const QFont& font,
                          const QTextCharFormat& style);

// Draws a prepared line in its box `box` (the text centred vertically in it) in `colour`.
// Returns the width drawn.
qreal draw_prepared(QPainter& painter, const QRectF& box, const PreparedLine& line,
                    const QColor& colour);

// Draws `text` as one line whose box is `box` (the text centred vertically in it) in `font` and
// `colour`, the marks in `style`, as `prepare_line` cuts it. Returns the width drawn.
qreal draw_line(QPainter& painter, const QRectF& box, const MarkedText& text, const QFont& font,
                const QColor& colour, const QTextCharFormat& style);

// The advance of `text` in `font`. Remembers the advances of recent short texts, so that the
// same label measured on every paint is shaped once.
qreal text_width(const QString& text, const QFont& font);

// A thin vertical scroll bar that floats over the right edge of `area` and mirrors the area's
// own (hidden) vertical scroll bar, so that content keeps its full width whether or not it
// scrolls. Owned by `area`; shown only while there is something to scroll. Its handle takes the
// current palette's `text_tertiary`.
class OverlayScrollBar : public QScrollBar {
 public:
  explicit OverlayScrollBar(QAbstractScrollArea* area);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The handle's colour lives in the bar's style sheet, made again for a new palette.
  void follow_palette();
  void place();
  void sync();

  QAbstractScrollArea* area_;
};

}  // namespace tamsel::view
