#pragma once
// The home screen, shown in the content area while the query is empty: the application icon,
// what the program does, the size and age of the index, and a clickable summary of the query
// language beside the keys. Takes no keyboard focus; the search field keeps it.

#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "theme.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tamsel::view {

class TextBlock;

class HomeScreen : public QWidget {
  Q_OBJECT

 public:
  explicit HomeScreen(QWidget* parent = nullptr);

  // The index line: "{mails} mails in the index", then " · updated {synced}" when the time of
  // the last update is known (`synced` holds app::synced_words).
  void set_index(uint64_t mails, std::optional<std::string> synced);
  // The coverage lines under the index line, and the warnings, each in a box of its own below
  // the header (see view::coverage_text); nothing changes when they are the ones shown.
  void set_coverage(const QStringList& lines, const QStringList& warnings);
  const QStringList& coverage_lines() const { return coverage_lines_; }
  const QStringList& warnings() const { return warnings_; }

 signals:
  // A help row was clicked: the text to put into the search field.
  void query_chosen(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Gives the texts that keep their colour the current palette's.
  void apply_palette();

  QScrollArea* scroll_ = nullptr;
  QLabel* icon_ = nullptr;
  TextBlock* title_ = nullptr;
  TextBlock* tagline_ = nullptr;
  TextBlock* index_line_ = nullptr;
  QStringList coverage_lines_;
  QStringList warnings_;
  QVBoxLayout* coverage_box_ = nullptr;  // one TextBlock per line
  QVBoxLayout* warnings_box_ = nullptr;  // one TextBlock per warning
  std::vector<TextBlock*> headers_;
  std::vector<QWidget*> rows_;  // the help and key rows, painted in the current palette
};

}  // namespace tamsel::view
