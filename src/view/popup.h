#pragma once
// The completion popup: the floating list of the open dropdown's items under the word being
// completed, at most eight at a time around the selection, with a footer that counts them when
// there are more. A child of the root view, raised above every other child so that it covers the
// list, the preview and the status bar without moving them. It never takes the keyboard focus:
// the search field keeps it, also while an item is clicked.

#include <QPoint>
#include <QRectF>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <vector>

#include "theme.h"
#include "tm/index/complete.h"

namespace tamsel::view {

// Which items the popup shows: `count` of them from index `first`.
struct VisibleItems {
  size_t first = 0;
  size_t count = 0;
  bool operator==(const VisibleItems&) const = default;
};

// The items shown for `count` items with `selected` highlighted: all of them up to eight;
// beyond, eight from min(count − 8, max(0, selected − 4)), so that the selection stays near the
// fourth row and the window stops at both ends.
VisibleItems visible_items(size_t count, size_t selected);

// Where the popup's box goes, in the root's coordinates: 12 left of the caret and 10 below the
// search field's text element, never beyond that element's right edge minus 12.
// `text_area`: the text element of the search field in the root's coordinates (the box that
// holds the laid-out line, not the rounded search box around it); `caret_x`: the x of the first
// character at or after the caret in the laid-out line (the line's width when the caret is at its
// end), before scrolling; `scroll`: the field's horizontal scroll offset.
QPoint popup_origin(const QRectF& text_area, qreal caret_x, qreal scroll);

class Popup : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 320;        // the box
  static constexpr int kPadding = 4;        // inside the box, all sides
  static constexpr int kRowHeight = 24;     // one item
  static constexpr int kFooterHeight = 18;  // the footer's line and its top padding
  static constexpr size_t kVisible = 8;     // items shown at a time

  explicit Popup(QWidget* parent = nullptr);

  // Shows the dropdown's items with the box's top-left corner at `origin` (in the parent's
  // coordinates, see `popup_origin`), moved left where the box would leave the parent. Hides
  // the popup when the dropdown has no items.
  void show_dropdown(const complete::Dropdown& dropdown, QPoint origin);
  void hide_dropdown();

  // What is shown: the window of items, the total, the selected item.
  VisibleItems shown() const { return window_; }
  size_t total() const { return total_; }
  bool has_footer() const { return total_ > kVisible; }
  QString footer_text() const;
  // The box in this widget's coordinates (the rest of the widget is its shadow), and the row of
  // item `index` (an index into the dropdown's items; empty when that item is not shown).
  QRect box() const;
  QRect item_rect(size_t index) const;

 signals:
  // The left mouse button went down on item `index` (an index into the dropdown's items).
  void item_pressed(size_t index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // The row under `point` (widget coordinates) counted from the first shown row, if any.
  std::optional<size_t> row_at(QPoint point) const;
  void set_hovered(std::optional<size_t> row);

  std::vector<complete::Item> items_;  // the shown items only
  VisibleItems window_;
  size_t total_ = 0;
  size_t selected_ = 0;
  std::optional<size_t> hovered_;  // the row under the pointer, counted from the first shown
};

}  // namespace tamsel::view
