/*
 * Shows the completion dropdown as a floating, shadowed box and lets the mouse pick from it.
 * show_dropdown keeps only the slice of items chosen by visible_items, so items_[row] is the item
 * at dropdown index window_.first + row. item_rect and row_at convert between dropdown indices,
 * shown rows and widget coordinates. hovered_ counts rows from the first shown one, while
 * selected_ is a dropdown index. Presses on the box emit dropdown indices, and presses on the
 * shadow pass through to the widget below.
 */
#include "view/popup.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "view/drawing.h"
#include "view/helpers.h"

namespace tamsel::view {
namespace {

// The room the shadow takes around the box: it falls below the box and spreads a little.
constexpr int kShadowLeft = 16;
constexpr int kShadowTop = 10;
constexpr int kShadowRight = 16;
constexpr int kShadowBottom = 26;
constexpr int kShadowBlur = 14;
constexpr int kShadowOffset = 8;

constexpr int kRightMaxWidth = 150;  // the count or description at the right of an item
constexpr int kItemGap = 10;

}  // namespace

// Example: with 20 items and 10 selected, around is 6 and min(12, 6) gives rows 6 to 13, with the
// selection at shown row 4. With 18 selected, around is 14 and the window is capped at 12, so the
// last eight items are shown.
VisibleItems visible_items(size_t count, size_t selected) {
  if (count <= Popup::kVisible) return {0, count};
  size_t around = selected > 4 ? selected - 4 : 0;
  return {std::min(count - Popup::kVisible, around), Popup::kVisible};
}

QPoint popup_origin(const QRectF& text_area, qreal caret_x, qreal scroll) {
  // The caret's visible x is left + caret_x − scroll, capped at the right edge. Example: left 100,
  // caret_x 50, scroll 20 gives x = 130 − 12 = 118.
  qreal x = std::min(text_area.right(), text_area.left() + caret_x - scroll) - 12;
  qreal y = text_area.bottom() + 10;
  return QPoint(int(std::round(x)), int(std::round(y)));
}

Popup::Popup(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("popup"));
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setMouseTracking(true);
  hide();
}

void Popup::show_dropdown(const complete::Dropdown& dropdown, QPoint origin) {
  if (dropdown.items.empty()) {
    hide_dropdown();
    return;
  }
  total_ = dropdown.items.size();
  selected_ = dropdown.selected;
  window_ = visible_items(total_, selected_);
  // Only the shown slice is copied, so paintEvent indexes items_ by row and never by dropdown
  // index.
  items_.assign(dropdown.items.begin() + std::ptrdiff_t(window_.first),
                dropdown.items.begin() + std::ptrdiff_t(window_.first + window_.count));

  // Example: eight shown rows with a footer give 8 + 8 × 24 + 18 = 218.
  int height = 2 * kPadding + int(window_.count) * kRowHeight + (has_footer() ? kFooterHeight : 0);
  if (QWidget* parent = parentWidget()) {
    // Keep the box inside the window: a caret near the right edge would push it out.
    origin.setX(std::clamp(origin.x(), 0, std::max(parent->width() - kWidth, 0)));
  }
  // The widget is grown by the shadow margins on every side, so the box itself starts at
  // (kShadowLeft, kShadowTop) inside it.
  setGeometry(origin.x() - kShadowLeft, origin.y() - kShadowTop,
              kWidth + kShadowLeft + kShadowRight, height + kShadowTop + kShadowBottom);
  raise();
  show();
  // A hovered row past the new window's end would point at no item.
  if (hovered_ && *hovered_ >= window_.count) hovered_.reset();
  update();
}

void Popup::hide_dropdown() {
  hide();
  items_.clear();
  total_ = 0;
  window_ = {};
  hovered_.reset();
}

QString Popup::footer_text() const {
  return QString::number(total_) +
         QStringLiteral(" in all \u00B7 \u2191\u2193 to move, \u21E5 or \u21A9 to insert");
}

QRect Popup::box() const {
  // The box's height is recovered from the widget's height, which show_dropdown set as the box
  // plus the shadow margins.
  return QRect(kShadowLeft, kShadowTop, kWidth, height() - kShadowTop - kShadowBottom);
}

QRect Popup::item_rect(size_t index) const {
  // The empty rect that comes back for unshown indices contains no point, which row_at relies on.
  if (index < window_.first || index >= window_.first + window_.count) return {};
  QRect b = box();
  int row = int(index - window_.first);
  return QRect(b.x() + kPadding, b.y() + kPadding + row * kRowHeight, kWidth - 2 * kPadding,
               kRowHeight);
}

std::optional<size_t> Popup::row_at(QPoint point) const {
  for (size_t row = 0; row < window_.count; ++row) {
    if (item_rect(window_.first + row).contains(point)) return row;
  }
  return std::nullopt;
}

void Popup::set_hovered(std::optional<size_t> row) {
  // An unchanged hover, for example a move within one row, causes no repaint.
  if (row == hovered_) return;
  hovered_ = row;
  update();
}

void Popup::mousePressEvent(QMouseEvent* event) {
  QPoint point = event->position().toPoint();
  if (!box().contains(point)) {
    // The shadow: let the press go on to the root view.
    event->ignore();
    return;
  }
  // Pressing anywhere on the box stops there, so nothing under it reacts; the search field
  // keeps the focus because the popup never takes it.
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  // The row is turned back into an index into the dropdown's items.
  if (std::optional<size_t> row = row_at(point)) emit item_pressed(window_.first + *row);
}

void Popup::mouseMoveEvent(QMouseEvent* event) {
  set_hovered(row_at(event->position().toPoint()));
  event->accept();
}

void Popup::leaveEvent(QEvent*) { set_hovered(std::nullopt); }

void Popup::paintEvent(QPaintEvent*) {
  if (window_.count == 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Palette& palette = current_palette();
  QRectF b = box();

  // A large soft shadow below the box: stacked rounded rectangles, densest near the box.
  qreal strength = palette.dark ? 0.5 : 0.16;
  // Each layer adds the same alpha: int(255 × 0.5 / 14) = 9 in dark mode and int(255 × 0.16 / 14)
  // = 2 in light mode. The innermost area lies under all fourteen layers and so comes out darkest.
  QRectF shadow = b.translated(0, kShadowOffset).adjusted(2, 0, -2, 0);
  painter.setPen(Qt::NoPen);
  for (int i = kShadowBlur; i > 0; --i) {
    QPainterPath path;
    path.addRoundedRect(shadow.adjusted(-i, -i, i, i), 8 + i, 8 + i);
    painter.fillPath(path, QColor(0, 0, 0, int(255 * strength / kShadowBlur)));
  }

  QPainterPath frame;
  // The half-pixel inset puts the one-pixel outline on whole pixels.
  frame.addRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  painter.fillPath(frame, palette.control);
  painter.setPen(QPen(palette.separator, 1));
  painter.drawPath(frame);

  QFont left_font = ui_font(13);
  QFont right_font = ui_font(11.5);
  QFontMetricsF left_metrics(left_font);
  QFontMetricsF right_metrics(right_font);
  for (size_t row = 0; row < window_.count; ++row) {
    size_t index = window_.first + row;
    const complete::Item& item = items_[row];
    QRectF r = item_rect(index);
    // selected_ is a dropdown index, so it is compared with index and not with row.
    bool selected = index == selected_;
    if (selected || hovered_ == row) {
      QPainterPath path;
      path.addRoundedRect(r, 5, 5);
      painter.fillPath(path, selected ? palette.selection : palette.control_strong);
    }
    QRectF content = r.adjusted(8, 0, -8, 0);

    // A nonzero count is shown as grouped digits, otherwise the detail text without marks is
    // shown. An empty result draws nothing on the right.
    QString right = item.count != 0 ? group_digits(item.count) : marked_text(item.detail, {}).text;
    qreal right_width = 0;
    if (!right.isEmpty()) {
      right = right_metrics.elidedText(right, Qt::ElideRight, kRightMaxWidth);
      right_width = std::ceil(right_metrics.horizontalAdvance(right));
      painter.setFont(right_font);
      painter.setPen(selected ? palette.selection_text_secondary : palette.text_secondary);
      painter.drawText(
          QRectF(content.right() - right_width, content.top(), right_width, content.height()),
          Qt::AlignVCenter | Qt::AlignRight, right);
    }
    // The gap is taken only when right-hand text exists. The width is floored at 0 before eliding.
    qreal left_width = content.width() - (right_width > 0 ? right_width + kItemGap : 0);
    QString left = left_metrics.elidedText(marked_text(item.label, {}).text, Qt::ElideRight,
                                           std::max<qreal>(left_width, 0));
    painter.setFont(left_font);
    painter.setPen(selected ? palette.selection_text : palette.text);
    painter.drawText(QRectF(content.left(), content.top(), left_width, content.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, left);
  }

  if (has_footer()) {
    // The footer starts just below the last shown row and is inset 8 to line up with the rows'
    // text.
    QRectF footer(b.left() + kPadding + 8,
                  b.top() + kPadding + qreal(window_.count) * kRowHeight + 2,
                  kWidth - 2 * kPadding - 16, kFooterHeight - 2);
    painter.setFont(ui_font(11));
    painter.setPen(palette.text_tertiary);
    painter.drawText(
        footer, Qt::AlignVCenter | Qt::AlignLeft,
        QFontMetricsF(ui_font(11)).elidedText(footer_text(), Qt::ElideRight, footer.width()));
  }
}

}  // namespace tamsel::view
