/*
 * Draws the status bar and the loading screen from texts worked out elsewhere. The status bar
 * stores its count, qualifiers and right side through set_content, which repaints only on a
 * change, and draws them on each paint in the current palette. While a refresh runs, the status
 * bar remembers the widest space its progress text has needed. The loading screen keeps a shared
 * progress object, a building flag and a start time from set_job. On each paint it turns the
 * current counts and phase into a Loading through loading() and lays out a centred column around
 * it.
 */
#include "view/statusbar.h"

#include <QPainter>
#include <QTextOption>

#include "assets.h"
#include "view/helpers.h"

namespace tamsel::view {
namespace {

// The width of `text` once its counts are as long as the longest one in it ("9 of 1500" as
// wide as "1500 of 1500"), each digit as wide as the widest.
qreal widest_counts_width(const QString& text, const QFontMetricsF& m) {
  // The first pass finds the longest run of digits; for "9 of 1500" the runs are 1 and 4 long, so
  // longest is 4.
  qsizetype longest = 0;
  for (qsizetype i = 0; i < text.size();) {
    qsizetype end = i;
    while (end < text.size() && text[end].isDigit()) ++end;
    longest = std::max(longest, end - i);
    // Jumping to the run's end, or one step past a non-digit, moves i forward on every turn, so
    // the loop always ends.
    i = end > i ? end : i + 1;
  }
  qreal digit = 0;
  // One width for every digit, the widest of the ten, so the result does not depend on which
  // digits appear.
  for (char c = '0'; c <= '9'; ++c) digit = std::max(digit, m.horizontalAdvance(QChar(c)));
  QString rest;
  qsizetype digits = 0;
  for (qsizetype i = 0; i < text.size();) {
    if (!text[i].isDigit()) {
      rest += text[i++];
      continue;
    }
    while (i < text.size() && text[i].isDigit()) ++i;
    // Every run is counted as longest digits wide: "9 of 1500" gives rest " of " and 8 digits, the
    // same as "1500 of 1500".
    digits += longest;
  }
  return m.horizontalAdvance(rest) + static_cast<qreal>(digits) * digit;
}

}  // namespace

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(26);
  setFocusPolicy(Qt::NoFocus);
}

void StatusBar::set_content(QString count, QString qualifiers, StatusRight right) {
  // Equal content returns before update(), so repeated calls with the same texts cause no repaint.
  if (count == count_ && qualifiers == qualifiers_ && right.kind == right_.kind &&
      right.text == right_.text && right.fraction == right_.fraction) {
    return;
  }
  count_ = std::move(count);
  qualifiers_ = std::move(qualifiers);
  // Leaving progress resets the remembered width, so the next refresh measures its own texts from
  // nothing; while progress goes on, the width only grows.
  if (right.kind != StatusRight::Kind::Progress) progress_width_ = 0;
  right_ = std::move(right);
  update();
}

void StatusBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Palette& palette = current_palette();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), palette.panel);
  p.fillRect(QRect(0, 0, width(), 1), palette.separator);
  p.setFont(ui_font(11.5));
  QFontMetricsF m(p.font());
  // The vertical middle below the 1-pixel separator at the top: a height of 26 gives 13.5.
  const qreal mid = 1 + (height() - 1) / 2.0;
  // Puts the middle of the band between ascent and descent on mid.
  const qreal baseline = mid + (m.ascent() - m.descent()) / 2.0;
  qreal x = 12;
  if (!count_.isEmpty()) {
    p.setPen(palette.text);
    p.drawText(QPointF(x, baseline), count_);
    x += m.horizontalAdvance(count_) + 10;
  }
  if (!qualifiers_.isEmpty()) {
    p.setPen(palette.text_tertiary);
    p.drawText(QPointF(x, baseline), qualifiers_);
    x += m.horizontalAdvance(qualifiers_) + 10;
  }
  if (right_.kind == StatusRight::Kind::None) return;
  // The right side keeps its natural width but never runs over the left side.
  const qreal room = std::max<qreal>(0, width() - 12 - x);
  // A progress right side needs 80 for the bar plus a gap of 10 before its text.
  qreal track = right_.kind == StatusRight::Kind::Progress ? 80 + 10 : 0;
  QString text = m.elidedText(right_.text, Qt::ElideRight, std::max<qreal>(0, room - track));
  qreal w = m.horizontalAdvance(text);
  if (right_.kind == StatusRight::Kind::Progress) {
    // The counts gain digits as the refresh runs: the track keeps the place that its widest
    // text needs, so that it does not creep to the left.
    progress_width_ = std::max(progress_width_, widest_counts_width(right_.text, m));
    // At least the remembered width, so the bar stays put as counts grow, but never more than the
    // room; text narrower than w is drawn at the left of its reserved place.
    w = std::min(std::max(w, progress_width_), std::max<qreal>(0, room - track));
  }
  // Right-aligned with a 12 margin; the bar starts here and the text follows after the track.
  qreal start = width() - 12 - w - track;
  if (right_.kind == StatusRight::Kind::Progress) {
    QRectF bar(start, mid - 2, 80, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(palette.separator);
    p.drawRoundedRect(bar, 2, 2);
    if (right_.fraction > 0) {
      p.setBrush(palette.accent);
      // The filled part is fraction of 80 wide: 0.25 gives 20.
      p.drawRoundedRect(QRectF(bar.left(), bar.top(), 80 * right_.fraction, 4), 2, 2);
    }
    start += track;
  }
  p.setPen(palette.text_secondary);
  p.drawText(QPointF(start, baseline), text);
}

LoadingScreen::LoadingScreen(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

void LoadingScreen::set_job(std::shared_ptr<app::RefreshProgress> progress, bool building,
                            std::chrono::steady_clock::time_point since) {
  progress_ = std::move(progress);
  building_ = building;
  since_ = since;
  update();
}

Loading LoadingScreen::content() const {
  uint64_t done = 0, total = 0;
  std::optional<std::string_view> phase;
  if (progress_) {
    // Without a progress object the counts stay 0 and no phase is passed.
    std::tie(done, total) = progress_->counts();
    phase = progress_->phase();
  }
  // Seconds since the time given to set_job, measured again on each paint.
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - since_).count();
  return loading(done, total, phase, building_, elapsed);
}

void LoadingScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Palette& palette = current_palette();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), palette.background);
  const Loading shown = content();

  // The column: icon 96, title (padding 6), explanation, bar (margin 10), status; gap 10.
  const qreal column = 420;
  QFont title_font = ui_font(20, QFont::DemiBold);
  QFont text_font = ui_font(13);
  QFont status_font = ui_font(12);
  QFontMetricsF title_m(title_font), text_m(text_font), status_m(status_font);
  QTextOption centred(Qt::AlignHCenter);
  centred.setWrapMode(QTextOption::WordWrap);
  // The explanation's wrapped height at the 420 column width; the 1000-high box only gives room to
  // measure it.
  QRectF explanation_box =
      shown.explanation.isEmpty()
          ? QRectF()
          : text_m.boundingRect(QRectF(0, 0, column, 1000), Qt::AlignHCenter | Qt::TextWordWrap,
                                shown.explanation);
  // Adds up the same pieces and gaps that the drawing below steps through, so the column's
  // measured and drawn heights agree only while both are changed together.
  qreal height = 96 + 10 + 6 + title_m.height();
  if (!shown.explanation.isEmpty()) height += 10 + explanation_box.height();
  if (shown.bar) height += 10 + 10 + 6;
  height += 10 + status_m.height();

  const qreal left = (width() - column) / 2.0;
  // Centres the column vertically, but starts it at 0 when the widget is shorter than the column.
  qreal y = std::max<qreal>(0, (this->height() - height) / 2.0);
  p.drawPixmap(QPointF((width() - 96) / 2.0, y),
               assets::app_icon(palette.dark, 96, devicePixelRatioF()));
  y += 96 + 10 + 6;
  p.setFont(title_font);
  p.setPen(palette.text);
  p.drawText(QRectF(left, y, column, title_m.height()), Qt::AlignHCenter, shown.title);
  y += title_m.height();
  if (!shown.explanation.isEmpty()) {
    y += 10;
    p.setFont(text_font);
    p.setPen(palette.text_secondary);
    p.drawText(QRectF(left, y, column, explanation_box.height()), shown.explanation, centred);
    y += explanation_box.height();
  }
  if (shown.bar) {
    // The gap of 10 and the bar's margin of 10, matching the 10 + 10 + 6 counted into height.
    y += 10 + 10;
    p.setPen(Qt::NoPen);
    p.setBrush(palette.separator);
    p.drawRoundedRect(QRectF(left, y, column, 6), 3, 3);
    if (shown.fraction > 0) {
      p.setBrush(palette.accent);
      p.drawRoundedRect(QRectF(left, y, column * shown.fraction, 6), 3, 3);
    }
    y += 6;
  }
  y += 10;
  p.setFont(status_font);
  p.setPen(palette.text_secondary);
  p.drawText(QRectF(left, y, column, status_m.height()), Qt::AlignHCenter, shown.status);
}

}  // namespace tamsel::view
