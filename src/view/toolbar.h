#pragma once
// The window's toolbar: the title while the index opens, and on the ready screen the search box
// (icon, search field, clear button), the sort control and the four tool buttons.

#include <QWidget>

#include <functional>
#include <string>

#include "theme.h"

class QHBoxLayout;
class QLabel;

namespace tamsel {
class TextInput;
}

namespace tamsel::view {

// A square 30 × 30 button with a tinted 16-pixel icon; active buttons sit on `accent_faint`.
// Takes no focus, so the search field keeps it.
class ToolButton : public QWidget {
  Q_OBJECT

 public:
  ToolButton(std::string icon, const QString& tooltip, QWidget* parent = nullptr);
  void set_active(bool active);
  bool active() const { return active_; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::string icon_;
  bool active_ = false;
  bool hover_ = false;
};

// The two segments "Relevance" and "Date".
class SortControl : public QWidget {
  Q_OBJECT

 public:
  explicit SortControl(QWidget* parent = nullptr);
  void set_by_date(bool by_date);
  QSize sizeHint() const override;

 signals:
  // 0 for relevance, 1 for date.
  void chosen(int value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QRectF segment(int i) const;
  bool by_date_ = false;
};

// The rounded box around the search field with the search icon and, while there is text, the
// clear button.
class SearchBox : public QWidget {
  Q_OBJECT

 public:
  SearchBox(TextInput* input, QWidget* parent = nullptr);
  // Shows the clear button while the query is not empty.
  void set_clearable(bool clearable);

 signals:
  void clear_clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QRect clear_rect() const;
  bool clearable_ = false;
};

// The toolbar across the top of the window.
class Toolbar : public QWidget {
  Q_OBJECT

 public:
  Toolbar(TextInput* input, QWidget* parent = nullptr);
  // The title alone (opening and problem screens), or the search controls (ready).
  void set_ready(bool ready);

  SearchBox* search_box() const { return box_; }
  SortControl* sort() const { return sort_; }
  ToolButton* thread_button() const { return thread_; }
  ToolButton* deleted_button() const { return deleted_; }
  ToolButton* quoted_button() const { return quoted_; }
  ToolButton* update_button() const { return update_; }

 signals:
  void double_clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  // The title is a label, which keeps its colour in its own palette.
  void follow_palette();

  QLabel* title_;
  SearchBox* box_;
  SortControl* sort_;
  QWidget* tools_;
  ToolButton* thread_;
  ToolButton* deleted_;
  ToolButton* quoted_;
  ToolButton* update_;
};

}  // namespace tamsel::view
