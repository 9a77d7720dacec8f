/*
 * Shows why mail cannot be searched: a warning icon, a title and explanation chosen by the
 * failure's kind, the failure's own message in a fixed font, and a row of buttons. set_problem
 * replaces the texts and the buttons each time it is called, and the buttons are ProblemButtons
 * that paint themselves from the current palette. apply_palette recolours the screen and runs once
 * when the screen is built and again whenever the palette notifier reports a change. A failure
 * that needs a rebuild offers a rebuild button. Any other failure offers a retry, plus a button
 * that opens the privacy settings where kPrivacySettings holds.
 */
#include "view/problem.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

#include "assets.h"
#include "view/helpers.h"

namespace tamsel::view {

// One button of a problem screen: primary (filled with the accent) or secondary (a bordered
// control that darkens under the pointer).
class ProblemButton : public QAbstractButton {
 public:
  // The id becomes the object name, so the button can be found by it. The button never takes
  // keyboard focus.
  ProblemButton(const char* id, const char* label, bool primary, QWidget* parent)
      : QAbstractButton(parent), primary_(primary) {
    setObjectName(QString::fromUtf8(id));
    setText(QString::fromUtf8(label));
    setFont(ui_font(13, primary ? QFont::Medium : QFont::Normal));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // Without WA_Hover no hover events arrive, and the secondary fill would not follow the
    // pointer.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

  QSize sizeHint() const override {
    // The text plus 14 px on each side, 28 px high.
    int width = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 28;
    return {width, 28};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    if (primary_) {
      path.addRoundedRect(QRectF(rect()), 7, 7);
      painter.fillPath(path, current_palette().accent);
      painter.setPen(current_palette().selection_text);
    } else {
      // Inset by half a pixel so that the 1 px border lies on whole pixels instead of blurring
      // across two.
      path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
      painter.fillPath(path,
                       underMouse() ? current_palette().control_strong : current_palette().control);
      painter.setPen(QPen(current_palette().separator, 1));
      painter.drawPath(path);
      painter.setPen(current_palette().text);
    }
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
  }

  bool event(QEvent* event) override {
    // Repaints on entering and leaving, so that underMouse() picks the right fill.
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return QAbstractButton::event(event);
  }

 private:
  bool primary_;
};

namespace {

// A problem's title and explanation as UTF-8 literals.
struct Texts {
  const char* title;
  const char* explanation;
};

#ifdef __APPLE__
// macOS may keep Outlook's folder from us until the user allows it in the privacy settings.
constexpr bool kPrivacySettings = true;

// NoMail and NeedsRebuild have texts of their own, and Unreadable falls through to the text after
// the switch.
Texts texts_of(app::Failure::Kind kind) {
  switch (kind) {
    case app::Failure::Kind::NoMail:
      return {"No Outlook Mail Found",
              "Tamsel! searches the mail that Outlook keeps on this Mac. Make sure Outlook is set "
              "up and has loaded your mail. If macOS asked whether Tamsel! may read data of other "
              "apps, allow it in System Settings \u203A Privacy & Security."};
    case app::Failure::Kind::NeedsRebuild:
      return {"The Index Needs a Rebuild",
              "The search index on this Mac was written by another version of Tamsel! or tm. A "
              "rebuild reads all mail from Outlook again and takes a minute or two."};
    case app::Failure::Kind::Unreadable:
      break;
  }
  return {"Could Not Read Outlook's Mail",
          "Tamsel! may need permission to read Outlook's data. Allow it in System Settings "
          "\u203A Privacy & Security, then try again."};
}
#else
// Elsewhere there are no privacy settings to open: access is a matter of file permissions.
constexpr bool kPrivacySettings = false;

// Same choice as above, with wording about file permissions instead of privacy settings.
Texts texts_of(app::Failure::Kind kind) {
  switch (kind) {
    case app::Failure::Kind::NoMail:
      return {"No Outlook Mail Found",
              "Tamsel! searches the mail of an Outlook for Mac profile and found none on this "
              "computer. Copy the profile folder to its usual place in your home folder and try "
              "again, or start Tamsel! with --profile followed by the folder."};
    case app::Failure::Kind::NeedsRebuild:
      return {"The Index Needs a Rebuild",
              "The search index on this computer was written by another version of Tamsel! or tm. "
              "A rebuild reads all mail from Outlook again and takes a minute or two."};
    case app::Failure::Kind::Unreadable:
      break;
  }
  return {"Could Not Read Outlook's Mail",
          "Tamsel! could not read Outlook's data. Make sure your user may read the profile "
          "folder and its files, then try again."};
}
#endif

}  // namespace

ProblemScreen::ProblemScreen(QWidget* parent) : QWidget(parent) {
  // Keeps the colours in step with palette changes made after construction.
  connect(palette_notifier(), &PaletteNotifier::changed, this, &ProblemScreen::apply_palette);
  setFocusPolicy(Qt::NoFocus);

  auto* column = new QWidget;
  // A fixed width keeps the texts in a narrow column whatever the window's size.
  column->setFixedWidth(460);
  auto* column_layout = new QVBoxLayout(column);
  column_layout->setContentsMargins(0, 0, 0, 0);
  column_layout->setSpacing(0);

  icon_ = new QLabel(column);
  icon_->setFixedSize(44, 44);
  column_layout->addWidget(icon_, 0, Qt::AlignHCenter);
  column_layout->addSpacing(10);

  title_ = new TextBlock(column);
  title_->setObjectName(QStringLiteral("title"));
  title_->set_font(ui_font(20, QFont::DemiBold));
  title_->set_alignment(Qt::AlignHCenter);
  title_->set_padding(QMargins(0, 4, 0, 0));
  column_layout->addWidget(title_, 0, Qt::AlignHCenter);
  column_layout->addSpacing(10);

  explanation_ = new TextBlock(column);
  explanation_->setObjectName(QStringLiteral("explanation"));
  explanation_->set_font(ui_font(13));
  explanation_->set_alignment(Qt::AlignHCenter);
  column_layout->addWidget(explanation_, 0, Qt::AlignHCenter);
  column_layout->addSpacing(10 + 4);

  message_ = new TextBlock(column);
  message_->setObjectName(QStringLiteral("message"));
  message_->set_font(fixed_font(11));
  message_->set_line_height(15);
  message_->set_padding(QMargins(10, 6, 10, 6));
  column_layout->addWidget(message_, 0, Qt::AlignHCenter);
  column_layout->addSpacing(10);

  auto* buttons = new QWidget(column);
  buttons_layout_ = new QHBoxLayout(buttons);
  buttons_layout_->setContentsMargins(0, 8, 0, 0);
  buttons_layout_->setSpacing(10);
  column_layout->addWidget(buttons, 0, Qt::AlignHCenter);

  // The page: the column in the middle of the area both ways; it scrolls when a long message
  // makes it taller than the area.
  auto* page = new QWidget;
  auto* rows = new QVBoxLayout(page);
  rows->setContentsMargins(0, 24, 0, 24);
  rows->addStretch(1);
  auto* across = new QHBoxLayout;
  across->addStretch(1);
  across->addWidget(column);
  across->addStretch(1);
  rows->addLayout(across);
  rows->addStretch(1);

  // setWidgetResizable lets the page take the area's size, so that the stretches centre the column
  // whenever it fits.
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  // Neither the viewport nor the page fills itself, so the screen's own background shows through
  // both.
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(page);
  page->setAutoFillBackground(false);  // setWidget turned it on; the screen paints the background
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);

  // Texts and buttons exist before the first real problem arrives. apply_palette comes after
  // set_problem, so the buttons it made are repainted too.
  set_problem(app::Failure{});
  apply_palette();
}

void ProblemScreen::set_problem(app::Failure failure) {
  failure_ = std::move(failure);
  Texts texts = texts_of(failure_.kind);
  title_->set_text(QString::fromUtf8(texts.title));
  explanation_->set_text(QString::fromUtf8(texts.explanation));
  message_->set_text(QString::fromStdString(failure_.message));
  // Without a message the box is hidden rather than shown empty.
  message_->setVisible(!failure_.message.empty());

  // The old buttons go later: one of them may be sending the click that led here.
  for (ProblemButton* button : buttons_) {
    buttons_layout_->removeWidget(button);
    button->hide();
    // deleteLater defers the delete until control returns to the event loop, after the click that
    // led here has been handled.
    button->deleteLater();
  }
  buttons_.clear();
  // New buttons go into the row widget that owns the button layout.
  QWidget* row = buttons_layout_->parentWidget();
  auto add = [&](const char* id, const char* label, bool primary) {
    auto* button = new ProblemButton(id, label, primary, row);
    buttons_layout_->addWidget(button);
    button->show();  // the screen may be on show already
    buttons_.push_back(button);
    return button;
  };
  if (failure_.kind == app::Failure::Kind::NeedsRebuild) {
    connect(add("rebuild", "Rebuild Index", true), &QAbstractButton::clicked, this,
            &ProblemScreen::rebuild);
  } else {
    // Opening the settings reports nothing when it fails; the screen stays so that the user
    // comes back and tries again.
    if (kPrivacySettings) {
      connect(add("settings", "Open Privacy Settings", false), &QAbstractButton::clicked, this,
              [] { QDesktopServices::openUrl(QUrl(QString::fromUtf8(kPrivacySettingsUrl))); });
    }
    connect(add("retry", "Try Again", true), &QAbstractButton::clicked, this,
            &ProblemScreen::retry);
  }
}

void ProblemScreen::apply_palette() {
  const Palette& palette = current_palette();
  // The icon is re-tinted for the current warning colour and the screen's pixel ratio.
  icon_->setPixmap(assets::tinted("warning", 44, warning_colour(), devicePixelRatioF()));
  title_->set_colour(palette.text);
  explanation_->set_colour(palette.text_secondary);
  message_->set_colour(palette.text_secondary);
  message_->set_background(faded(palette.separator, 0.6), 6);
  // Buttons read the palette while painting, so a repaint is enough to recolour them.
  for (ProblemButton* button : buttons_) button->update();
  update();
}

// Paints the background that the scroll area and the page leave unfilled.
void ProblemScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), current_palette().background);
}

}  // namespace tamsel::view
