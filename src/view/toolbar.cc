/*
 * Builds the window's toolbar from four self-drawn widgets: icon buttons, a two-segment sort
 * control, and a rounded box that hosts the text input given to it. Each widget paints itself from
 * the current palette and reports clicks through its signals instead of acting on them. State such
 * as active, by_date or clearable is pushed in by setters that repaint only on a change. The
 * Toolbar lays these out in one row beside a title label, shows either the title or the search
 * controls through set_ready, and recolours the label when the palette notifier reports a change.
 */
#include "view/toolbar.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "assets.h"
#include "input.h"
#include "menus.h"
#include "view/helpers.h"

namespace tamsel::view {
namespace {

// Room for the window's buttons, which macOS draws inside the toolbar.
#ifdef __APPLE__
constexpr int kLeadingPadding = 86;
#else
// The same value also sets the title's right padding in the Toolbar constructor, which keeps the
// title centred.
constexpr int kLeadingPadding = 12;
#endif

// A soft shadow under a rounded rectangle: two copies shifted down 0.5 and 1 pixel, the second at
// half the alpha (40 gives 40, then 20). Callers draw it before the fill, so only the part below
// the shape shows.
void draw_shadow(QPainter& p, const QRectF& r, qreal radius, int alpha) {
  for (int i = 1; i <= 2; ++i) {
    QColor c(0, 0, 0, alpha / i);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(r.translated(0, i * 0.5), radius, radius);
  }
}

}  // namespace

ToolButton::ToolButton(std::string icon, const QString& tooltip, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)) {
  // The 16-pixel icon drawn at 7,7 sits centred in these 30 pixels.
  setFixedSize(30, 30);
  setFocusPolicy(Qt::NoFocus);
  setToolTip(tooltip);
  setAttribute(Qt::WA_Hover);
}

void ToolButton::set_active(bool active) {
  if (active_ == active) return;
  active_ = active;
  update();
}

void ToolButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Palette& palette = current_palette();
  p.setRenderHint(QPainter::Antialiasing);
  // Active wins over hover; a plain button has a transparent background.
  QColor background =
      active_ ? palette.accent_faint : (hover_ ? palette.control_strong : QColor(Qt::transparent));
  p.setPen(Qt::NoPen);
  p.setBrush(background);
  p.drawRoundedRect(QRectF(rect()), 7, 7);
  QPixmap icon = assets::tinted(icon_, 16, active_ ? palette.accent : palette.text_secondary,
                                devicePixelRatioF());
  p.drawPixmap(QPointF(7, 7), icon);
}

void ToolButton::mousePressEvent(QMouseEvent* event) {
  // Clicks on the press of the left button, not on its release.
  if (event->button() == Qt::LeftButton) emit clicked();
}

void ToolButton::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void ToolButton::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

SortControl::SortControl(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  setToolTip(QStringLiteral("Sort order  ") + menus::key_text("ctrl-t"));
  setFixedHeight(26);
  // The width is fixed at the hint, so segment 1 ends exactly at the 2-pixel inner margin.
  setFixedWidth(sizeHint().width());
}

QSize SortControl::sizeHint() const {
  QFontMetrics m(ui_font(12, QFont::Medium));
  // Two 2-pixel outer margins and 10 of padding on each side of both labels: 44 plus the two label
  // widths.
  int w = 2 + 10 + m.horizontalAdvance(QStringLiteral("Relevance")) + 10 + 10 +
          m.horizontalAdvance(QStringLiteral("Date")) + 10 + 2;
  return {w, 26};
}

QRectF SortControl::segment(int i) const {
  QFontMetrics m(ui_font(12, QFont::Medium));
  // The first segment is the width of "Relevance" plus 20 of padding; the second takes the rest up
  // to a 2-pixel margin, which at the hinted width is "Date" plus 20.
  qreal first = 20 + m.horizontalAdvance(QStringLiteral("Relevance"));
  if (i == 0) return {2, 2, first, 22};
  return {2 + first, 2, width() - 4 - first, 22};
}

void SortControl::set_by_date(bool by_date) {
  if (by_date_ == by_date) return;
  by_date_ = by_date;
  update();
}

void SortControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Palette& palette = current_palette();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(palette.dark ? palette.control : palette.separator);
  p.drawRoundedRect(QRectF(rect()), 7, 7);
  const QString labels[] = {QStringLiteral("Relevance"), QStringLiteral("Date")};
  for (int i = 0; i < 2; ++i) {
    // Segment 1 is selected when sorting by date, segment 0 otherwise.
    bool selected = (i == 1) == by_date_;
    QRectF r = segment(i);
    if (selected) {
      draw_shadow(p, r, 5, 40);
      p.setBrush(palette.dark ? palette.control_strong : palette.control);
      p.drawRoundedRect(r, 5, 5);
    }
    p.setFont(ui_font(12, selected ? QFont::Medium : QFont::Normal));
    p.setPen(selected ? palette.text : palette.text_secondary);
    p.drawText(r, Qt::AlignCenter, labels[i]);
  }
}

void SortControl::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Any press outside the Date segment, margins included, chooses relevance.
  emit chosen(segment(1).contains(event->position()) ? 1 : 0);
}

SearchBox::SearchBox(TextInput* input, QWidget* parent) : QWidget(parent) {
  setFixedHeight(30);
  setMinimumWidth(200);
  setCursor(Qt::IBeamCursor);
  auto* layout = new QHBoxLayout(this);
  // The icon (14) and its gap (6) sit left of the field; the clear button's room on the right.
  layout->setContentsMargins(8 + 14 + 6, 5, 8 + 14 + 6, 5);
  layout->setSpacing(0);
  // The box becomes the input's parent, so the input is destroyed with the box.
  input->setParent(this);
  layout->addWidget(input, 1);
}

void SearchBox::set_clearable(bool clearable) {
  if (clearable_ == clearable) return;
  clearable_ = clearable;
  update();
}

// A 14-pixel square 8 from the right edge and centred vertically: y is 8 in the 30-pixel height.
QRect SearchBox::clear_rect() const { return {width() - 8 - 14, (height() - 14) / 2, 14, 14}; }

void SearchBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Palette& palette = current_palette();
  p.setRenderHint(QPainter::Antialiasing);
  // Half-pixel insets put the 1-pixel pen on whole pixels; the larger bottom inset leaves room for
  // the shadow below.
  QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
  // The shadow is drawn only in light palettes.
  if (!palette.dark) draw_shadow(p, r, 8, 24);
  p.setBrush(palette.control);
  p.setPen(QPen(palette.separator, 1));
  p.drawRoundedRect(r, 8, 8);
  qreal ratio = devicePixelRatioF();
  p.drawPixmap(QPointF(8, (height() - 14) / 2.0),
               assets::tinted("search", 14, palette.text_secondary, ratio));
  if (clearable_)
    p.drawPixmap(clear_rect().topLeft(), assets::tinted("clear", 14, palette.text_tertiary, ratio));
}

void SearchBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && clearable_ &&
      clear_rect().adjusted(-4, -4, 4, 4).contains(event->pos())) {
    emit clear_clicked();
  }
}

Toolbar::Toolbar(TextInput* input, QWidget* parent) : QWidget(parent) {
  setFixedHeight(52);
  auto* layout = new QHBoxLayout(this);
  // The bottom margin of 1 keeps children off the separator painted on the last row.
  layout->setContentsMargins(kLeadingPadding, 0, 12, 1);
  layout->setSpacing(8);

  title_ = new QLabel(QStringLiteral("Tamsel!"), this);
  title_->setFont(ui_font(13, QFont::DemiBold));
  title_->setAlignment(Qt::AlignCenter);
  // Padding on the right as wide as the room left of the title keeps it centred in the window.
  title_->setContentsMargins(0, 0, kLeadingPadding - 12, 0);
  layout->addWidget(title_, 1);

  box_ = new SearchBox(input, this);
  layout->addWidget(box_, 1);
  sort_ = new SortControl(this);
  layout->addWidget(sort_);

  tools_ = new QWidget(this);
  auto* tools = new QHBoxLayout(tools_);
  tools->setContentsMargins(0, 0, 0, 0);
  tools->setSpacing(2);
  thread_ = new ToolButton(
      "thread", QStringLiteral("Open or close the thread  ") + menus::key_text("ctrl-="), tools_);
  deleted_ = new ToolButton(
      "trash", QStringLiteral("Include deleted mail  ") + menus::key_text("ctrl-o"), tools_);
  quoted_ = new ToolButton(
      "quote",
      QStringLiteral("Search quoted text and meeting invites  ") + menus::key_text("ctrl-f"),
      tools_);
  update_ = new ToolButton("refresh",
                           QStringLiteral("Update the index  ") + menus::key_text("cmd-r"), tools_);
  for (ToolButton* b : {thread_, deleted_, quoted_, update_}) tools->addWidget(b);
  layout->addWidget(tools_);
  // Starts with the title alone until the caller reports ready.
  set_ready(false);
  // Colours the title once now; the connection below follows later palette changes.
  follow_palette();
  connect(palette_notifier(), &PaletteNotifier::changed, this, &Toolbar::follow_palette);
}

void Toolbar::set_ready(bool ready) {
  title_->setVisible(!ready);
  box_->setVisible(ready);
  sort_->setVisible(ready);
  tools_->setVisible(ready);
}

void Toolbar::follow_palette() {
  QPalette colours = title_->palette();
  colours.setColor(QPalette::WindowText, current_palette().text_secondary);
  title_->setPalette(colours);
}

void Toolbar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Palette& palette = current_palette();
  p.fillRect(rect(), palette.panel);
  // The separator along the bottom row.
  p.fillRect(QRect(0, height() - 1, width(), 1), palette.separator);
}

void Toolbar::mouseDoubleClickEvent(QMouseEvent* event) {
  // Only a left-button double click is passed on.
  if (event->button() == Qt::LeftButton) emit double_clicked();
}

}  // namespace tamsel::view
