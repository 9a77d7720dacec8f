#pragma once
// The status bar under the results and the loading screen shown while the index opens, both
// drawn in the current palette.

#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>

#include "theme.h"
#include "tm/app/refresh.h"
#include "view/status.h"

namespace tamsel::view {

// Hit count, qualifiers, and on the right a refresh's progress or a message.
class StatusBar : public QWidget {
  Q_OBJECT

 public:
  explicit StatusBar(QWidget* parent = nullptr);
  void set_content(QString count, QString qualifiers, StatusRight right);

  const QString& count_text() const { return count_; }
  const QString& qualifier_text() const { return qualifiers_; }
  const StatusRight& right() const { return right_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString count_;
  QString qualifiers_;
  StatusRight right_;
  qreal progress_width_ = 0;  // the widest text of the running refresh, measured for its counts
};

// The application icon, the title, the explanation while building, the progress bar and the
// status line, read from the job's progress on every repaint.
class LoadingScreen : public QWidget {
  Q_OBJECT

 public:
  explicit LoadingScreen(QWidget* parent = nullptr);
  void set_job(std::shared_ptr<app::RefreshProgress> progress, bool building,
               std::chrono::steady_clock::time_point since);
  // What the screen shows now.
  Loading content() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<app::RefreshProgress> progress_;
  bool building_ = false;
  std::chrono::steady_clock::time_point since_;
};

}  // namespace tamsel::view
