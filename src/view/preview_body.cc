/*
 * Lays out and paints a mail's text in the preview, split into paragraphs that are measured and
 * given their marks only when needed. set_text or set_marked_text first clears all state through
 * reset, then split cuts the text into paragraphs. set_width gives each paragraph an estimated
 * height, and restack turns the heights into tops_, which index_at searches. lay_out measures the
 * paragraphs near the view, and ranges_in finds a paragraph's marks and carries on a running count
 * over the paragraphs looked at from the first without a gap. A zero-interval timer extends that
 * count in 4 ms slices and reports through first_found_ and matches_changed_, while first_match,
 * step_match and make_current move the current mark.
 */
#include "view/preview_body.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QStringList>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <limits>

#include "theme.h"
#include "tm/base/utf8.h"
#include "view/drawing.h"

namespace tamsel::view {

using preview::fonts;
using preview::kBodyLineHeight;
using preview::kBodyPadX;
using preview::kBodyPadY;
using preview::kBodyPx;
using preview::Wrapped;

namespace {

// The style of the current mark: the accent behind the selection's text, so that it stands out
// from the other marks in either variant.
QTextCharFormat current_format(const Palette& palette) {
  QTextCharFormat format;
  format.setBackground(palette.accent);
  format.setForeground(palette.selection_text);
  return format;
}

// A note paragraph, such as a cut body's notes or a heading: unmarked text in the body_empty font
// at the body's line height.
std::unique_ptr<Wrapped> note(const QString& text, qreal line) {
  return std::make_unique<Wrapped>(text, std::vector<std::pair<int, int>>{}, fonts().body_empty,
                                   line);
}

// Divides by 2²⁰ and keeps one decimal, so 3 670 016 bytes give "3.5".
QString megabytes(size_t bytes) {
  return QString::number(static_cast<double>(bytes) / (1 << 20), 'f', 1);
}

}  // namespace

PreviewBody::PreviewBody(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

PreviewBody::~PreviewBody() = default;

void PreviewBody::reset(std::string_view text) {
  // The new text may take the same height as the old one, and then nothing else repaints it.
  update();
  paragraphs_.clear();
  tops_.clear();
  before_.reset();
  note_.reset();
  before_height_ = 0;
  // -1 matches no real width, so the next set_width lays everything out again, and lay_out does
  // nothing until then.
  width_ = -1;
  highlighter_ = nullptr;
  part_ = Part::Body;
  text_ = text;
  current_.reset();
  wants_first_ = false;
  counted_paragraphs_ = counted_marks_ = 0;
  // A count still running for the old text would otherwise go on reading paragraphs that no longer
  // exist.
  if (count_timer_ != 0) killTimer(count_timer_);
  count_timer_ = 0;
}

void PreviewBody::set_text(std::string_view body, size_t body_bytes, const Highlighter* highlighter,
                           size_t skipped, Part part) {
  reset(body);
  highlighter_ = highlighter;
  part_ = part;
  // Whole texts are tested with Qt's trimming, which knows Unicode white space; a body is tested
  // byte by byte for ASCII space, tab, LF, VT, FF and CR.
  const bool empty = whole() ? QString::fromUtf8(text_.data(), static_cast<qsizetype>(text_.size()))
                                   .trimmed()
                                   .isEmpty()
                             : std::all_of(text_.begin(), text_.end(), [](char c) {
                                 return c == ' ' || (c >= '\t' && c <= '\r');
                               });
  // "No text" is said only when nothing was cut off before or after; a cut body that is blank
  // still gets its notes.
  if (empty && skipped == 0 && body.size() == body_bytes) {
    note_ = note(QStringLiteral("This mail has no text."), line_);
    return;
  }
  split(text_);
  if (whole()) {
    // Whole texts get all their marks at once, so their count is known at once; a body's marks are
    // found lazily, and its count runs on a 0 ms timer, that is, whenever the event loop is idle.
    hand_out(preview::ranges_of(highlighter, part, text_));
  } else {
    count_timer_ = startTimer(0);
  }
  if (skipped > 0) {
    before_ = note(QStringLiteral("The first %1 MB of this mail are not shown here; what follows "
                                  "is the part around its first match …")
                       .arg(megabytes(skipped)),
                   line_);
  }
  // The bytes neither skipped nor shown lie after the shown part: with body_bytes 10 MB, 2 MB
  // skipped and 1 MB shown, the note says 7.0 MB.
  if (skipped + body.size() < body_bytes) {
    note_ = note(QStringLiteral("… The rest of this mail (%1 MB) is not shown here; open it in "
                                "Outlook to read it all.")
                     .arg(megabytes(body_bytes - skipped - body.size())),
                 line_);
  }
}

void PreviewBody::set_marked_text(std::string_view text, const std::vector<text::Range>& ranges,
                                  const QString& heading) {
  reset(text);
  split(text_);
  hand_out(ranges);
  if (!heading.isEmpty()) before_ = note(heading, line_);
}

// Expects `ranges` sorted by position. A range that crosses paragraph borders is clipped into each
// paragraph it touches, as offsets from the paragraph's start: range [8, 14) in paragraph [10, 20)
// gives [0, 4). `r` passes only ranges that end before the paragraph, since one range may go on
// into the next paragraph.
void PreviewBody::hand_out(const std::vector<text::Range>& ranges) {
  auto r = ranges.begin();
  for (Paragraph& p : paragraphs_) {
    std::vector<text::Range> in;
    while (r != ranges.end() && r->end <= p.begin) ++r;
    for (auto s = r; s != ranges.end() && s->start < p.end; ++s) {
      in.push_back({std::max(s->start, p.begin) - p.begin, std::min(s->end, p.end) - p.begin});
    }
    counted_marks_ += in.size();
    p.ranges = std::move(in);
  }
  // Every paragraph now has its ranges, so match_count is known without the timer.
  counted_paragraphs_ = paragraphs_.size();
}

void PreviewBody::set_width(int width) {
  if (width != width_) {
    width_ = width;
    text_width_ = std::max<qreal>(1, width - 2 * kBodyPadX);
    // The estimate treats bytes as characters: 250 bytes at 100 characters a line give ceil(2.5) =
    // 3 lines. exact is cleared so lay_out measures each paragraph again at the new width.
    const qreal per_line =
        std::max<qreal>(1, text_width_ / QFontMetricsF(fonts().body).averageCharWidth());
    for (Paragraph& p : paragraphs_) {
      p.exact = false;
      // Characters are about bytes in the Latin scripts; an estimate only sets the scroll range
      // until the paragraph is laid out.
      p.height =
          std::ceil(std::max<qreal>(1, static_cast<qreal>(p.end - p.begin) / per_line)) * line_;
    }
    // The note before the text is followed by a blank line.
    if (before_) before_height_ = before_->layout(text_width_) + line_;
    if (note_) note_height_ = note_->layout(text_width_);
    restack(0);
    // Whole texts are laid out in full at once; a body only around the view, through lay_out.
    if (whole()) lay_out(0, std::numeric_limits<qreal>::max());
  }
  // Runs even when the width is unchanged, so the widget's size follows height_.
  if (size() != QSize(width, height_)) resize(width, height_);
}

// Creates the paragraph's layout on first use and measures it at the current width. It returns
// true only when the measured height differs from the estimate, which is when the tops below it
// have to be stacked again.
bool PreviewBody::lay_out_paragraph(size_t i) {
  Paragraph& p = paragraphs_[i];
  if (p.exact) return false;
  if (!p.laid_out) p.laid_out = make_paragraph(p);
  const qreal height = p.laid_out->layout(text_width_);
  p.exact = true;
  if (height == p.height) return false;
  p.height = height;
  return true;
}

qreal PreviewBody::lay_out(qreal top, qreal bottom) {
  if (paragraphs_.empty() || width_ < 0) return 0;
  const qreal margin = bottom - top;
  // The band is the view plus one view's height above and below, so short scrolls find their text
  // laid out already.
  const qreal from = top - margin, to = bottom + margin;
  size_t i = index_at(from);
  qreal shift = 0;
  size_t first_changed = paragraphs_.size();
  qreal y = tops_[i];
  for (; i < paragraphs_.size() && y <= to; ++i) {
    const qreal before = paragraphs_[i].height;
    if (lay_out_paragraph(i)) {
      // Height changes above the view's top are added up and returned, so the caller can move the
      // scroll offset by that much and keep the visible text in place.
      if (tops_[i] < top) shift += paragraphs_[i].height - before;
      first_changed = std::min(first_changed, i);
    }
    y += paragraphs_[i].height;
  }
  if (first_changed < paragraphs_.size()) {
    restack(first_changed);
    resize(width_, height_);
  }
  return shift;
}

QString PreviewBody::notes() const {
  QStringList lines;
  if (before_) lines << before_->text();
  if (note_) lines << note_->text();
  return lines.join(QLatin1Char('\n'));
}

std::optional<size_t> PreviewBody::match_count() const {
  // Unknown until every paragraph's marks have been counted; match_text shows "3 of …" meanwhile.
  if (counted_paragraphs_ < paragraphs_.size()) return std::nullopt;
  return counted_marks_;
}

std::optional<size_t> PreviewBody::current_match() const {
  if (!current_) return std::nullopt;
  return current_->number;
}

std::optional<qreal> PreviewBody::current_top() const {
  if (!current_) return std::nullopt;
  const Paragraph& p = paragraphs_[current_->paragraph];
  // Before its paragraph is laid out (or when the mark lies past the marks its layout holds), the
  // paragraph's top stands in for the mark's line.
  if (!p.laid_out || current_->mark >= p.laid_out->marks().size())
    return tops_[current_->paragraph];
  return tops_[current_->paragraph] +
         p.laid_out->line_top(p.laid_out->marks()[current_->mark].first);
}

// Paragraphs whose marks are known are searched whatever the time. Once the budget is spent, the
// first paragraph still unsearched stops the search and sets wants_first_, and the timer finishes
// it. With a budget of 0, only paragraphs already searched are looked at.
std::optional<qreal> PreviewBody::first_match(int budget_ms) {
  QElapsedTimer clock;
  clock.start();
  wants_first_ = false;
  for (size_t i = 0; i < paragraphs_.size(); ++i) {
    if (!paragraphs_[i].ranges && clock.elapsed() >= budget_ms) {
      wants_first_ = true;
      break;
    }
    if (!ranges_in(paragraphs_[i]).empty()) return make_current(i, 0);
  }
  // Nothing was found, either because there are no marks or because the budget ran out; current_
  // is left empty either way.
  current_.reset();
  return std::nullopt;
}

std::optional<qreal> PreviewBody::step_match(bool forward) {
  const size_t n = paragraphs_.size();
  if (!current_) {
    // With nothing current, forward starts at the first mark and backward at the last one,
    // searching from the end.
    if (forward) return first_match();
    for (size_t k = n; k-- > 0;) {
      const size_t marks = ranges_in(paragraphs_[k]).size();
      if (marks > 0) return make_current(k, marks - 1);
    }
    return std::nullopt;
  }
  const size_t p = current_->paragraph, m = current_->mark;
  if (forward && m + 1 < ranges_in(paragraphs_[p]).size()) return make_current(p, m + 1);
  if (!forward && m > 0) return make_current(p, m - 1);
  // The paragraphs after (or before) this one, then round from the other end back to it.
  for (size_t step = 1; step <= n; ++step) {
    const size_t k = forward ? (p + step) % n : (p + n - step) % n;
    const size_t marks = ranges_in(paragraphs_[k]).size();
    if (marks > 0) return make_current(k, forward ? 0 : marks - 1);
  }
  return std::nullopt;
}

qreal PreviewBody::make_current(size_t paragraph, size_t mark) {
  size_t number = mark;
  // number counts from 0 across the body; this looks up the marks of every earlier paragraph as it
  // goes.
  for (size_t i = 0; i < paragraph; ++i) number += ranges_in(paragraphs_[i]).size();
  current_ = Current{paragraph, mark, number};
  // The paragraph is laid out now so that current_top gives the mark's real line rather than the
  // paragraph's top.
  if (lay_out_paragraph(paragraph)) {
    restack(paragraph);
    resize(width_, height_);
  }
  update();
  matches_changed();
  // current_ was just set, so current_top has a value.
  return *current_top();
}

const std::vector<text::Range>& PreviewBody::ranges_in(Paragraph& p) {
  if (!p.ranges) {
    p.ranges = preview::ranges_of(highlighter_, part_, text_.substr(p.begin, p.end - p.begin));
  }
  // The count runs on over the paragraphs looked at without a gap from the first on.
  while (counted_paragraphs_ < paragraphs_.size() && paragraphs_[counted_paragraphs_].ranges) {
    counted_marks_ += paragraphs_[counted_paragraphs_].ranges->size();
    ++counted_paragraphs_;
  }
  return *p.ranges;
}

bool PreviewBody::count_some(int budget_ms) {
  QElapsedTimer clock;
  clock.start();
  // Normally handles at least one paragraph per call, since the clock starts below the budget.
  while (counted_paragraphs_ < paragraphs_.size() && clock.elapsed() < budget_ms) {
    ranges_in(paragraphs_[counted_paragraphs_]);
  }
  return counted_paragraphs_ == paragraphs_.size();
}

void PreviewBody::timerEvent(QTimerEvent* event) {
  // Timers other than the count's go to the base class.
  if (event->timerId() != count_timer_) return QWidget::timerEvent(event);
  // A slice at a time, so that keys and paints come between.
  const bool done = count_some(4);
  // The marks looked at so far hold the first one: no budget needed to find it.
  if (wants_first_ && counted_marks_ > 0) {
    // first_match clears wants_first_ and finds the mark within the counted paragraphs, so this
    // reports the first mark only once.
    if (const std::optional<qreal> top = first_match(0); top && first_found_) first_found_(*top);
  }
  if (done) {
    wants_first_ = false;
    killTimer(count_timer_);
    count_timer_ = 0;
    // The count is complete now, so the match text can show its total.
    matches_changed();
  }
}

void PreviewBody::matches_changed() const {
  if (matches_changed_) matches_changed_();
}

void PreviewBody::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const Palette& palette = current_palette();
  const QRectF exposed = event->rect();
  p.fillRect(exposed, palette.background);
  const QTextCharFormat marked = highlight_format(palette);
  const QTextCharFormat current = current_format(palette);
  if (before_) {
    before_->draw(p, QPointF(kBodyPadX, kBodyPadY), palette.text_tertiary, marked, exposed);
  }
  // Starts at the paragraph holding the exposed top and stops past the exposed bottom; with no
  // paragraphs index_at gives 0 and the loop does not run.
  for (size_t i = index_at(exposed.top()); i < paragraphs_.size() && tops_[i] <= exposed.bottom();
       ++i) {
    // A paragraph not laid out yet lies outside the view the scroll area showed last.
    if (!paragraphs_[i].exact) continue;
    // Only the current mark's paragraph gets its index; -1 draws every mark in the plain style.
    const int mark = current_ && current_->paragraph == i ? static_cast<int>(current_->mark) : -1;
    paragraphs_[i].laid_out->draw(p, QPointF(kBodyPadX, tops_[i]), palette.text, marked, exposed,
                                  mark, current);
  }
  if (note_) note_->draw(p, QPointF(kBodyPadX, note_top_), palette.text_tertiary, marked, exposed);
}

// Paragraphs at line breaks (LF, CR LF, a lone CR); longer ones in pieces of at most
// kChunkBytes, cut after white space where there is some in the last quarter of the piece.
void PreviewBody::split(std::string_view t) {
  size_t start = 0;
  // i runs to t.size() inclusive, so the end of the text ends the last paragraph. An empty text
  // gives one empty paragraph, and a text ending in a line break gives an empty last one.
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i < t.size() && t[i] != '\n' && t[i] != '\r') continue;
    size_t from = start;
    while (i - from > kChunkBytes) {
      size_t cut = utf8::prefix(t.substr(from, i - from), kChunkBytes).size();
      const size_t space = t.substr(from, cut).find_last_of(" \t");
      // Moves the cut back to just after the last space or tab if it lies in the last quarter:
      // with cut 1000, a space at 800 gives 801, while one at 700 leaves 1000.
      if (space != std::string_view::npos && space >= cut * 3 / 4) cut = space + 1;
      if (cut == 0) cut = kChunkBytes;  // not UTF-8 at all: any byte will do
      paragraphs_.push_back(Paragraph{from, from + cut, 0, false, std::nullopt, nullptr});
      from += cut;
    }
    paragraphs_.push_back(Paragraph{from, i, 0, false, std::nullopt, nullptr});
    // CR LF counts as a single break; a lone CR or LF ends the paragraph by itself.
    if (i + 1 < t.size() && t[i] == '\r' && t[i + 1] == '\n') ++i;
    start = i + 1;
  }
}

std::unique_ptr<Wrapped> PreviewBody::make_paragraph(Paragraph& p) {
  const std::string_view bytes = text_.substr(p.begin, p.end - p.begin);
  // Looks up the paragraph's marks first if they are not known yet, so laying out a paragraph also
  // extends the count.
  MarkedText t = marked_text(bytes, ranges_in(p));
  return std::make_unique<Wrapped>(std::move(t.text), std::move(t.marks), fonts().body, line_);
}

// The tops of the paragraphs from `from` on, the note's top and the widget's height.
void PreviewBody::restack(size_t from) {
  tops_.resize(paragraphs_.size());
  const qreal first = kBodyPadY + before_height_;
  // Paragraphs above `from` keep their tops; the first paragraph starts below the top padding and
  // the note before the text.
  qreal y = from == 0 ? first : tops_[from - 1] + paragraphs_[from - 1].height;
  for (size_t i = from; i < paragraphs_.size(); ++i) {
    tops_[i] = y;
    y += paragraphs_[i].height;
  }
  // With no paragraphs, the note starts right after the padding and the note before it.
  if (paragraphs_.empty()) y = first;
  // A cut body's note stands apart from the text it follows, by a blank line.
  if (!paragraphs_.empty() && note_) y += line_;
  note_top_ = y;
  if (note_) y += note_height_;
  // Example: padding 8, paragraphs ending at 200.5, a blank line of 20 and a note of 20 give
  // ceil(248.5) = 249.
  height_ = static_cast<int>(std::ceil(y + kBodyPadY));
}

// The paragraph that holds body coordinate `y` (the first or the last one beyond the ends).
size_t PreviewBody::index_at(qreal y) const {
  // upper_bound finds the first top above y, and the paragraph before it holds y; a y above every
  // top gives 0, and an empty tops_ also gives 0.
  auto first = std::upper_bound(tops_.begin(), tops_.end(), y);
  return first == tops_.begin() ? 0 : static_cast<size_t>(first - tops_.begin()) - 1;
}

}  // namespace tamsel::view
