#pragma once
// The home screen, shown in the content area while the query is empty: the application icon,
// what the program does, the size and age of the index, and a clickable summary of the query
// language beside the keys. Takes no keyboard focus; the search field keeps it.

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "theme.h"

class QLabel;
class QScrollArea;

namespace tamsel::view {

class TextBlock;

class HomeScreen : public QWidget {
  Q_OBJECT

 public:
  explicit HomeScreen(QWidget* parent = nullptr);

  // The index line: "{mails} mails in the index", then " · updated {synced}" when the time of
  // the last update is known (`synced` holds app::synced_words).
  void set_index(uint64_t mails, std::optional<std::string> synced);
  void set_palette(const Palette& palette);
  const Palette& palette() const { return palette_; }

 signals:
  // A help row was clicked: the text to put into the search field.
  void query_chosen(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void apply_palette();

  Palette palette_;
  QScrollArea* scroll_ = nullptr;
  QLabel* icon_ = nullptr;
  TextBlock* title_ = nullptr;
  TextBlock* tagline_ = nullptr;
  TextBlock* index_line_ = nullptr;
  std::vector<TextBlock*> headers_;
  std::vector<QWidget*> rows_;  // the help and key rows, painted from `palette_`
};

}  // namespace tamsel::view
