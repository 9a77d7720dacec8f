/*
 * Formats counts and messages for display, builds the application's fonts at pixel sizes that may
 * be fractional, and provides TextBlock, a widget whose height follows its width. sized is where a
 * pixel size becomes a font size, and ui_font and fixed_font both go through it. TextBlock's
 * setters either only repaint (colour, alignment, background) or also ask the parent layout for a
 * new size (text, font, line height, padding). Its heightForWidth, sizeHint and paintEvent each
 * lay the text out afresh through lay_out_lines, which the home screen's rows also use.
 */
#include "view/helpers.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <string>

namespace tamsel::view {

QString group_digits(uint64_t count) {
  std::string digits = std::to_string(count);
  QString out;
  // Reserves room for the digits plus one separator per three digits.
  out.reserve(qsizetype(digits.size() + digits.size() / 3));
  for (size_t i = 0; i < digits.size(); ++i) {
    size_t left = digits.size() - i;  // digits from here to the end
    // `left` is the number of digits still to come, and a separator goes before each position
    // where it is a multiple of three, except the first. For 1234567 (seven digits) separators go
    // before the digit with 6 left and before the one with 3 left.
    if (i > 0 && left % 3 == 0) out += QChar(0x202F);
    out += QChar(digits[i]);
  }
  return out;
}

QString capitalized(std::string_view text) {
  QString all = QString::fromUtf8(text.data(), qsizetype(text.size()));
  if (all.isEmpty()) return all;
  // A first character outside the BMP takes two UTF-16 units, and both go to toUpper together so
  // the pair is not split.
  qsizetype first = all[0].isHighSurrogate() && all.size() > 1 && all[1].isLowSurrogate() ? 2 : 1;
  // QString::toUpper applies the full mappings (special casing), so "ß" becomes "SS".
  return all.first(first).toUpper() + all.sliced(first);
}

QFont sized(QFont font, qreal pixels) {
  // Whole sizes are set directly: 12.0 becomes pixel size 12.
  if (pixels == qreal(int(pixels))) {
    font.setPixelSize(int(pixels));
    return font;
  }
  // 96 DPI is used when there is no GUI application or no primary screen. At 96 DPI, 12.5 pixels
  // gives 9.375 points.
  qreal dpi = 96.0;
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (QScreen* screen = app->primaryScreen()) dpi = screen->logicalDotsPerInchY();
  }
  font.setPointSizeF(pixels * 72.0 / dpi);
  return font;
}

QFont general_font() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
#ifndef __APPLE__
  // Linux desktops differ in their default sans; Inter is closest to the macOS interface font,
  // and the set-up installs it. Families the general font lacks (CJK) still fall back.
  static const bool has_inter = QFontDatabase::hasFamily(QStringLiteral("Inter"));
  // Whether Inter exists is checked once per process. Inter is listed first and the system family
  // after it as a fallback.
  if (has_inter) font.setFamilies({QStringLiteral("Inter"), font.family()});
#endif
  return font;
}

QFont ui_font(qreal pixels, QFont::Weight weight) {
  QFont font = sized(general_font(), pixels);
  font.setWeight(weight);
  return font;
}

QFont fixed_font(qreal pixels, QFont::Weight weight) {
  QFont font = sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), pixels);
  font.setWeight(weight);
  return font;
}

QColor faded(QColor colour, qreal factor) {
  // The product is clamped, so a factor above 1 cannot push alpha past opaque and a negative one
  // cannot push it below transparent.
  colour.setAlphaF(float(std::clamp(colour.alphaF() * factor, 0.0, 1.0)));
  return colour;
}

// ---- TextBlock -------------------------------------------------------------------------------

TextBlock::TextBlock(QWidget* parent) : QWidget(parent) {
  // Not Fixed vertically: a layout would then cap the height at the one-line size hint.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // With height-for-width set, layouts ask heightForWidth for the height that goes with each
  // width.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setFocusPolicy(Qt::NoFocus);
}

void TextBlock::set_text(const QString& text) {
  // An unchanged text returns early, which skips the relayout and repaint.
  if (text_ == text) return;
  text_ = text;
  changed();
}

void TextBlock::set_font(const QFont& font) {
  setFont(font);
  changed();
}

void TextBlock::set_colour(const QColor& colour) {
  // Colour, alignment and background leave the size unchanged, so their setters only repaint.
  colour_ = colour;
  update();
}

void TextBlock::set_alignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

void TextBlock::set_line_height(qreal pixels) {
  line_height_ = pixels;
  changed();
}

void TextBlock::set_padding(const QMargins& padding) {
  padding_ = padding;
  changed();
}

void TextBlock::set_background(const QColor& colour, qreal radius) {
  background_ = colour;
  radius_ = radius;
  update();
}

// updateGeometry tells the parent layout that the size hints changed, since text, font, line
// height and padding all change the height for a width. update then repaints.
void TextBlock::changed() {
  updateGeometry();
  update();
}

qreal TextBlock::lay_out(QTextLayout& layout, qreal width) const {
  // The text and the widget's font are set on each call, because every caller passes a fresh
  // QTextLayout.
  layout.setText(text_);
  layout.setFont(font());
  layout.setCacheEnabled(true);
  return lay_out_lines(layout, width, line_height_, alignment_);
}

qreal lay_out_lines(QTextLayout& layout, qreal width, qreal line_height, Qt::Alignment alignment) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setAlignment(alignment);
  layout.setTextOption(option);
  qreal y = 0;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // A width below 1 is raised to 1, so a zero or negative width still produces lines.
    line.setLineWidth(std::max<qreal>(width, 1));
    if (line_height > 0) {
      line.setPosition(QPointF(0, y + (line_height - line.ascent() - line.descent()) / 2));
      y += line_height;
    } else {
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
  }
  layout.endLayout();
  // With a fixed line height, the result is the number of lines times that height.
  return y;
}

int TextBlock::heightForWidth(int width) const {
  QTextLayout layout;
  qreal text_width = width - padding_.left() - padding_.right();
  // Padding is removed from the width before layout and added back to the rounded-up text height.
  return int(std::ceil(lay_out(layout, text_width))) + padding_.top() + padding_.bottom();
}

QSize TextBlock::sizeHint() const {
  QFontMetricsF metrics(font());
  qreal natural = 0;
  // The natural width is that of the widest line between explicit line feeds, so the hint asks for
  // a width at which nothing wraps.
  for (const QString& line : text_.split(QChar('\n'))) {
    natural = std::max(natural, metrics.horizontalAdvance(line));
  }
  int width = int(std::ceil(natural)) + padding_.left() + padding_.right();
  return {width, heightForWidth(width)};
}

QSize TextBlock::minimumSizeHint() const {
  // Narrow, but as short as the text can be: layouts take the real height from
  // heightForWidth, and a height for the narrowest width would be far too tall.
  int width = padding_.left() + padding_.right() + QFontMetrics(font()).averageCharWidth() * 4;
  return {width, heightForWidth(sizeHint().width())};
}

void TextBlock::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (background_.isValid() && background_.alpha() > 0) {
    QPainterPath path;
    // The background fills the whole widget, padding included.
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(path, background_);
  }
  QTextLayout layout;
  // Lays the text out again on every paint, at the current width minus the padding.
  lay_out(layout, width() - padding_.left() - padding_.right());
  painter.setPen(colour_);
  layout.draw(&painter, QPointF(padding_.left(), padding_.top()));
}

}  // namespace tamsel::view
