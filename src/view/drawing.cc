/*
 * Converts Unix instants into civil dates in a zone, decodes UTF-8 text with highlighted byte
 * ranges into UTF-16 with position spans, and shapes and draws that text as one clipped line.
 * marked_text produces a MarkedText whose marks prepare_line passes through mark_formats, so the
 * formats stop where an ellipsis cuts the text. draw_prepared then paints that cached QTextLayout
 * any number of times, while draw_line does both steps on every call. text_width keeps one
 * process-wide table of measured short labels. OverlayScrollBar copies the range and value of a
 * scroll area's hidden vertical bar and keeps itself over the viewport's right edge.
 */
#include "view/drawing.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHash>

#include <date/date.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>

#include "tm/base/utf8.h"

namespace tamsel::view {
namespace {

// The bar's width in pixels: place() sets the bar this far in from the viewport's right edge, and
// the style sheet gives it the same width.
constexpr int kOverlayWidth = 8;

constexpr int64_t kSecondsPerDay = 86'400;

// Division rounded toward negative infinity. C++ truncates toward zero, so when the remainder is
// nonzero and the signs differ the quotient is lowered by one: -1 / 86400 gives -1, not 0, so an
// instant before 1970 falls on the previous day.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The first and the last second of the years the date library represents.
int64_t first_second() {
  // Computed on the first call and kept in a function-local static, like the last second below.
  static const int64_t s =
      date::sys_days{date::year::min() / date::January / 1}.time_since_epoch().count() *
      kSecondsPerDay;
  return s;
}
int64_t last_second() {
  static const int64_t s =
      (date::sys_days{date::year::max() / date::December / 31}.time_since_epoch().count() + 1) *
          kSecondsPerDay -
      1;
  return s;
}

}  // namespace

// Checks the instant's range before asking the zone, and the shifted local time after, so the day
// count always lies within the library's years. An exception from the zone's offset lookup also
// gives none.
std::optional<LocalTime> local_time(int64_t instant, query::Zone zone) {
  if (instant < first_second() || instant > last_second()) return std::nullopt;
  int64_t offset = 0;
  try {
    offset = zone.offset_at(instant);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const int64_t local = instant + offset;
  if (local < first_second() || local > last_second()) return std::nullopt;
  // Floor division keeps the second of the day in 0..86399 for negative times: local -1 gives day
  // -1 and second 86399, so 23:59 on 1969-12-31.
  const int64_t days = floor_div(local, kSecondsPerDay);
  const int64_t seconds = local - days * kSecondsPerDay;
  const date::sys_days day{date::days{static_cast<int>(days)}};
  const date::year_month_day ymd{day};
  LocalTime t;
  t.day_number = days;
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<unsigned>(ymd.month());
  t.day = static_cast<unsigned>(ymd.day());
  // c_encoding counts Sunday as 0, the same numbering LocalTime::weekday uses.
  t.weekday = date::weekday{day}.c_encoding();
  t.hour = static_cast<unsigned>(seconds / 3600);
  t.minute = static_cast<unsigned>(seconds % 3600 / 60);
  return t;
}

std::string_view weekday_name(unsigned weekday) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  // The modulo keeps any value in range: 7 shows as Sunday again.
  return kNames[weekday % 7];
}

std::string_view month_name(unsigned month) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  // Shifts 1-based months onto the table: 1 gives index 0 (January) and 12 gives 11, while 0 wraps
  // to December and 13 to January.
  return kNames[(month + 11) % 12];
}

// The first three letters of the full name, so the view points into the static table and stays
// valid.
std::string_view month_abbreviation(unsigned month) { return month_name(month).substr(0, 3); }

// Pads the magnitude and puts the sign in front of the zeros: padded(-5, 3) gives "-005". A value
// already wider than `digits` is left whole.
std::string padded(int64_t value, int digits) {
  std::string s = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(s.size()) < digits) s.insert(0, digits - s.size(), '0');
  return value < 0 ? "-" + s : s;
}

// The number of combining marks kept in one uninterrupted run; marks after the eighth are dropped
// from the text.
constexpr int kMostMarks = 8;

MarkedText marked_text(std::string_view source, const std::vector<text::Range>& ranges) {
  MarkedText out;
  out.text.reserve(static_cast<qsizetype>(source.size()));
  // Range boundaries in the order they are met; each is converted when the walk reaches it.
  std::vector<size_t> bounds;
  // Each usable range adds its start and then its end, so `bounds` stays ascending only when the
  // ranges arrive sorted and apart, as the single forward walk below needs.
  bounds.reserve(ranges.size() * 2);
  for (const text::Range& r : ranges) {
    size_t start = std::min(r.start, source.size()), end = std::min(r.end, source.size());
    // Ranges are clipped to the text first; a range that is then empty or inverted adds no
    // boundary at all.
    if (start >= end) continue;
    bounds.push_back(start);
    bounds.push_back(end);
  }
  // positions[i] receives the UTF-16 position of bounds[i], so entries 2k and 2k+1 stay one
  // range's start and end.
  std::vector<int> positions(bounds.size(), 0);
  size_t next = 0;
  size_t at = 0;
  int marks_in_a_row = 0;
  while (at < source.size()) {
    size_t after = at;
    // utf8::next moves `after` past one decoded character, so `length` is that character's byte
    // count.
    const char32_t c = utf8::next(source, after);
    // A boundary lying before the end of this character's bytes, including one inside it, takes
    // the UTF-16 position where the character begins. With a two-byte é at bytes 3..4, a boundary
    // at 4 maps to é's start.
    const size_t length = after - at;
    while (next < bounds.size() && bounds[next] < at + length) positions[next++] = out.text.size();
    // A letter under hundreds of combining marks costs seconds to shape and draw and shows as a
    // smear; real scripts stack a few. The marks beyond kMostMarks on one character are dropped.
    marks_in_a_row = QChar::isMark(c) ? marks_in_a_row + 1 : 0;
    // A dropped mark adds nothing to the text, so a boundary that fell inside it has already taken
    // the position of whatever is output next.
    if (marks_in_a_row > kMostMarks) {
      at += length;
      continue;
    }
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
      // Control characters (a NUL in a subject) have no glyph: a space, not a missing-glyph box.
      out.text.append(QChar(u' '));
    } else if (c >= 0x10000) {
      // A character beyond the Basic Multilingual Plane takes two UTF-16 units, so every span
      // after it moves by two.
      out.text.append(QChar(QChar::highSurrogate(c)));
      out.text.append(QChar(QChar::lowSurrogate(c)));
    } else {
      out.text.append(QChar(static_cast<char16_t>(c)));
    }
    at += length;
  }
  while (next < bounds.size()) positions[next++] = out.text.size();
  // Walks the start/end pairs and drops those that collapsed to nothing because both boundaries
  // fell in one character. A span that touches or overlaps the previous one is merged into it:
  // [2,5) then [5,8) give one [2,8).
  for (size_t i = 0; i + 1 < positions.size(); i += 2) {
    int start = positions[i], end = positions[i + 1];
    if (start >= end) continue;
    if (!out.marks.empty() && start <= out.marks.back().second) {
      out.marks.back().second = std::max(out.marks.back().second, end);
    } else {
      out.marks.emplace_back(start, end);
    }
  }
  return out;
}

// Finds the first mark ending after `from` by binary search, which needs the marks sorted with
// ascending ends, as marked_text produces them. It then clips each mark until one starts at or
// past from + length. Example: marks [2,5) and [8,12) with from 4 and length 6 give a format at 0
// of length 1 and one at 4 of length 2.
QList<QTextLayout::FormatRange> mark_formats(const std::vector<std::pair<int, int>>& marks,
                                             int from, int length, const QTextCharFormat& style) {
  QList<QTextLayout::FormatRange> formats;
  const int to = from + length;
  auto first = std::lower_bound(marks.begin(), marks.end(), from,
                                [](const std::pair<int, int>& m, int x) { return m.second <= x; });
  for (auto it = first; it != marks.end() && it->first < to; ++it) {
    int start = std::max(it->first, from), end = std::min(it->second, to);
    if (start >= end) continue;
    formats.append(QTextLayout::FormatRange{start - from, end - start, style});
  }
  return formats;
}

qreal text_width(const QString& text, const QFont& font) {
  // Labels (dates, folders, counts) come back on every paint; long texts are rarely measured.
  constexpr qsizetype kLongest = 64;
  constexpr qsizetype kRemembered = 4096;
  // Texts longer than 64 units are measured on every call and never stored.
  if (text.size() > kLongest) return QFontMetricsF(font).horizontalAdvance(text);
  static QHash<QString, qreal> widths;
  // When the table reaches 4096 entries it is emptied whole rather than trimmed, which keeps its
  // size bounded.
  if (widths.size() >= kRemembered) widths.clear();
  // The key joins the font's key and the text with a NUL between them, so the same text in two
  // fonts gets two entries.
  const QString key = font.key();
  QString entry = key;
  entry += QChar(0);
  entry += text;
  auto it = widths.constFind(entry);
  if (it != widths.constEnd()) return *it;
  const qreal width = QFontMetricsF(font).horizontalAdvance(text);
  widths.insert(entry, width);
  return width;
}

// Shapes at most 1024 UTF-16 units once. When the text was cut or its natural width exceeds the
// box, it finds the character under the box width minus the ellipsis's advance, drops trailing
// spaces, appends the ellipsis and lays the shorter text out again on the same layout. `kept` is
// the number of original units still shown, and it bounds the formats.
PreparedLine prepare_line(qreal width, const MarkedText& text, const QFont& font,
                          const QTextCharFormat& style) {
  PreparedLine out;
  if (text.text.isEmpty() || width <= 0) return out;
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  // No line shows more than a few hundred characters: a longer text (a megabyte subject) is cut
  // before it is shaped, and then always ends in "…".
  constexpr qsizetype kLongestShaped = 1024;
  QString shown = text.text;
  const bool cut = shown.size() > kLongestShaped;
  // Cutting one unit short when unit 1023 is a high surrogate keeps a surrogate pair from being
  // split.
  if (cut)
    shown.truncate(shown.at(kLongestShaped - 1).isHighSurrogate() ? kLongestShaped - 1
                                                                  : kLongestShaped);
  int kept = static_cast<int>(shown.size());

  auto layout = std::make_shared<QTextLayout>(shown, font);
  layout->setTextOption(option);
  // Caching keeps the layout's shaped data, so repeated draws of this PreparedLine do not shape
  // again.
  layout->setCacheEnabled(true);
  layout->beginLayout();
  QTextLine line = layout->createLine();
  layout->endLayout();
  if (cut || line.naturalTextWidth() > width) {
    const QString ellipsis = QStringLiteral("…");
    qreal room = width - text_width(ellipsis, font);
    // With no room even for the ellipsis, nothing of the text is kept and only the ellipsis is
    // laid out.
    kept = room > 0 ? line.xToCursor(room, QTextLine::CursorOnCharacter) : 0;
    while (kept > 0 && shown.at(kept - 1).isSpace()) --kept;
    shown = shown.left(kept) + ellipsis;
    layout->setText(shown);
    layout->beginLayout();
    line = layout->createLine();
    layout->endLayout();
  }
  out.formats = mark_formats(text.marks, 0, kept, style);
  // The reported width never exceeds the box, even when the ellipsis alone is wider than it.
  out.width = std::min(line.naturalTextWidth(), width);
  out.height = line.height();
  out.layout = std::move(layout);
  return out;
}

qreal draw_prepared(QPainter& painter, const QRectF& box, const PreparedLine& line,
                    const QColor& colour) {
  if (!line.layout || box.width() <= 0) return 0;
  // Centres the line vertically: a 16-pixel line in a 24-pixel box starts 4 pixels below the box's
  // top.
  const qreal top = box.top() + (box.height() - line.height) / 2;
  // save and restore give the caller back its own pen and clip.
  painter.save();
  painter.setPen(colour);
  // The clip reaches 2 pixels above, below and to the right of the box, so glyph edges just past
  // the line stay visible. IntersectClip keeps any clip the caller has already set.
  painter.setClipRect(box.adjusted(0, -2, 2, 2), Qt::IntersectClip);
  line.layout->draw(&painter, QPointF(box.left(), top), line.formats);
  painter.restore();
  return line.width;
}

qreal draw_line(QPainter& painter, const QRectF& box, const MarkedText& text, const QFont& font,
                const QColor& colour, const QTextCharFormat& style) {
  // Shapes anew on every call; a caller that paints the same line repeatedly can keep a
  // PreparedLine from prepare_line instead.
  return draw_prepared(painter, box, prepare_line(box.width(), text, font, style), colour);
}

// Hides the area's own bar but keeps it as the model: range changes trigger sync, and values flow
// both ways. QScrollBar emits valueChanged only when the value actually changes, so the two
// connections settle instead of looping. The event filter on the area repositions this bar when
// the area is resized or shown.
OverlayScrollBar::OverlayScrollBar(QAbstractScrollArea* area)
    : QScrollBar(Qt::Vertical, area), area_(area) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QScrollBar* source = area->verticalScrollBar();
  connect(source, &QScrollBar::rangeChanged, this, [this] { sync(); });
  connect(source, &QScrollBar::valueChanged, this, &QScrollBar::setValue);
  connect(this, &QScrollBar::valueChanged, source, &QScrollBar::setValue);
  area->installEventFilter(this);
  follow_palette();
  // A palette change rebuilds the style sheet with the new handle colour.
  connect(palette_notifier(), &PaletteNotifier::changed, this, [this] { follow_palette(); });
  sync();
  place();
}

void OverlayScrollBar::follow_palette() {
  // Sets the bar width to kOverlayWidth and hides the arrow buttons by giving them zero height.
  // The track is left transparent, so only the handle shows over the content.
  setStyleSheet(QStringLiteral(
                    "QScrollBar:vertical { background: transparent; width: %1px; margin: 2px 1px; }"
                    "QScrollBar::handle:vertical { background: %2; border-radius: 3px; "
                    "min-height: 24px; }"
                    "QScrollBar::add-line, QScrollBar::sub-line { height: 0; border: none; }"
                    "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
                    .arg(kOverlayWidth)
                    .arg(current_palette().text_tertiary.name(QColor::HexArgb)));
}

bool OverlayScrollBar::eventFilter(QObject* watched, QEvent* event) {
  // Resize and Show are the moments after which the viewport's geometry may have changed.
  if (watched == area_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
    place();
  }
  // Returns the base result, so the area's events go on to their normal handling.
  return QScrollBar::eventFilter(watched, event);
}

void OverlayScrollBar::place() {
  const QRect viewport = area_->viewport()->geometry();
  // Uses the viewport's geometry in area coordinates: a viewport 400 wide at x 0 has right() 399,
  // so the bar goes at x 392 and is 8 wide.
  setGeometry(viewport.right() + 1 - kOverlayWidth, viewport.top(), kOverlayWidth,
              viewport.height());
  // raise keeps the bar above the viewport, which is another child of the area.
  raise();
}

void OverlayScrollBar::sync() {
  QScrollBar* source = area_->verticalScrollBar();
  setRange(source->minimum(), source->maximum());
  setPageStep(source->pageStep());
  setSingleStep(source->singleStep());
  setValue(source->value());
  // Shown only when the range is not empty; equal minimum and maximum mean the content fits.
  setVisible(source->maximum() > source->minimum());
}

}  // namespace tamsel::view
