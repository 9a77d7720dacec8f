#pragma once
// The problem screens, shown in the content area when the opening job failed: what went wrong,
// the failure's whole message, and the buttons that start again, rebuild, or (on macOS) open the
// system's privacy settings. The texts speak of the platform the program runs on.

#include <QWidget>

#include <vector>

#include "theme.h"
#include "tm/app/refresh.h"

class QLabel;
class QHBoxLayout;

namespace tamsel::view {

class TextBlock;
class ProblemButton;

class ProblemScreen : public QWidget {
  Q_OBJECT

 public:
  // The Full Disk Access list of the macOS system settings, opened by "Open Privacy Settings"
  // (shown on macOS only).
  static constexpr const char* kPrivacySettingsUrl =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

  explicit ProblemScreen(QWidget* parent = nullptr);

  // Shows the screen of the failure's kind with its message.
  void set_problem(app::Failure failure);
  const app::Failure& problem() const { return failure_; }

 signals:
  // "Try Again": start the opening job again.
  void retry();
  // "Rebuild Index": rebuild the index from scratch.
  void rebuild();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Gives the texts that keep their colour the current palette's.
  void apply_palette();

  app::Failure failure_;
  QLabel* icon_ = nullptr;
  TextBlock* title_ = nullptr;
  TextBlock* explanation_ = nullptr;
  TextBlock* message_ = nullptr;
  QHBoxLayout* buttons_layout_ = nullptr;
  std::vector<ProblemButton*> buttons_;
};

}  // namespace tamsel::view
