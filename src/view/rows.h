#pragma once
// The result list of the results layout: one uniform 74-pixel card per row of the session, drawn
// by a delegate that loads the hits of the rows in view only. The list keeps no selection of its
// own: the session's selected row is the selection, and presses are reported as signals for the
// root view to act on. Interface thread only.

#include <QAbstractListModel>
#include <QListView>
#include <QRect>
#include <QStyledItemDelegate>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "theme.h"
#include "tm/app/session.h"
#include "tm/index/when.h"

namespace tamsel::view {

class OverlayScrollBar;

// The relative date of a row: "%H:%M" for a mail of today, "Yesterday", the full weekday for two
// to six days back, otherwise "%-d %b %Y" (also for dates after today), all in `zone` with
// English names. Empty when `date` lies outside the years the date library represents.
std::string date_text(int64_t date, int64_t now, query::Zone zone);

// The list model over the session's rows: one item per row, nothing else. It keeps the identity
// of the rows it last reported (mail id, membership, thread) so that a change is told to views
// as the smallest removal and insertion, or as a reset for a new result set.
class RowModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit RowModel(QObject* parent = nullptr);

  // The rows of `session` (which must outlive its use here, or be replaced first); nullptr
  // empties the model. Always resets.
  void set_session(app::Session* session);
  app::Session* session() const { return session_; }

  // Brings the model in step with the session's rows. With `new_search` a changed list is
  // reset; otherwise the changed stretch is removed and inserted. Returns whether anything
  // changed.
  bool sync(bool new_search);

  // The role under which an item gives the id of its row's mail (as qulonglong); it has no
  // other data.
  static constexpr int kIdRole = Qt::UserRole;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  struct Key {
    uint64_t id = 0;
    uint32_t thread = 0;
    bool member = false;
    bool own = false;
    friend bool operator==(const Key&, const Key&) = default;
  };
  std::vector<Key> keys_of_session() const;

  app::Session* session_ = nullptr;
  std::vector<Key> keys_;
};

class ResultList;

// Paints one row card from the session; the lines it shapes are kept by the list.
class RowDelegate : public QStyledItemDelegate {
 public:
  explicit RowDelegate(ResultList* list);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  ResultList* list_;
};

class ResultList : public QListView {
  Q_OBJECT

 public:
  // The height of every row.
  static constexpr int kRowHeight = 74;

  explicit ResultList(QWidget* parent = nullptr);
  ~ResultList() override;

  // The session whose rows are shown (not owned; it must outlive its use, or be replaced
  // first). nullptr shows nothing. Resets the model.
  void set_session(app::Session* session);
  app::Session* session() const { return model_->session(); }

  // The zone of the relative dates and the clock (Unix seconds) they count from.
  void set_zone(query::Zone zone);
  query::Zone zone() const { return zone_; }
  void set_clock(std::function<int64_t()> now);
  int64_t now() const { return now_(); }

  // Called after every session operation. `new_search`: the operation ran a new search.
  // Changed rows update the model; otherwise only the view is repainted.
  void rows_changed(bool new_search);

  // Scrolls to the selected row: with `to_top` it becomes the top row as far as the list can
  // scroll; otherwise the list moves only as far as needed to show it.
  void scroll_to_selection(bool to_top);

  // Where row `ix` is drawn and where the last paint drew its thread badge (an empty rect
  // without a badge, or before the row was painted), in viewport coordinates.
  QRect row_rect(int ix) const;
  QRect badge_rect(int ix) const;

  // The row under the pointer, -1 for none (the delegate draws its hover).
  int hovered() const { return hovered_; }

  // The shaped text lines of the rows painted lately, by mail id, so that repainting a row that
  // did not change shapes nothing. Dropped on a new search and on a change of the current
  // palette, the zone, the clock or the session; a row whose width, thread state, flags, badge
  // or date text changed is laid out again.
  struct LaidOutRows;
  LaidOutRows& laid_out() const { return *laid_out_; }
  // How many rows are kept laid out.
  size_t laid_out_count() const;

 signals:
  // A left-button press on row `ix` outside its badge.
  void row_pressed(int ix);
  // The second press of a double click on row `ix` (after its row_pressed).
  void row_double_clicked(int ix);
  // A left-button press on the thread badge of row `ix` (no row_pressed for it).
  void badge_pressed(int ix);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // Handles a press at `pos`; `second` for the second press of a double click.
  void press(const QPoint& pos, bool second);
  void set_hovered(int ix);

  RowModel* model_;
  RowDelegate* delegate_;
  OverlayScrollBar* bar_;
  query::Zone zone_;
  std::function<int64_t()> now_;
  int hovered_ = -1;
  std::unique_ptr<LaidOutRows> laid_out_;
};

}  // namespace tamsel::view
