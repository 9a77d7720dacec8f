#pragma once
// Small pure helpers shared by the window's views: digit grouping, capitalising a message, and
// fonts at the fractional pixel sizes the layout uses.

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <string_view>

#include "tm/base/utf8.h"

class QTextLayout;

namespace tamsel::view {

// The decimal digits of `count` with U+202F NARROW NO-BREAK SPACE before every group of three
// digits counted from the right: 1234567 gives "1 234 567" (with that space), 0 gives "0".
QString group_digits(uint64_t count);

// `text` (UTF-8; invalid bytes become U+FFFD) with its first character replaced by that
// character's full Unicode upper-case mapping, which may be several characters ("ß" gives
// "SS"). An empty text stays empty.
QString capitalized(std::string_view text);

// The system's general font (".SystemUIFont" on macOS) at `pixels` logical pixels, which may
// be fractional (12.5), with the given weight.
QFont ui_font(qreal pixels, QFont::Weight weight = QFont::Normal);
// The window's general font at its default size: the platform's, or Inter on Linux where it is
// installed.
QFont general_font();

// The system's fixed-pitch font ("Menlo" on macOS) at `pixels` logical pixels.
QFont fixed_font(qreal pixels, QFont::Weight weight = QFont::Normal);

// `font` resized to `pixels` logical pixels. QFont takes whole pixel sizes only, so fractional
// sizes go through the point size at the screen's logical resolution.
QFont sized(QFont font, qreal pixels);

// `colour` with its alpha multiplied by `factor` (0 … 1).
QColor faded(QColor colour, qreal factor);

// Lays `layout` (its text and font set) out in wrapped lines of `width`: baselines `line_height`
// apart with each line's text centred in its line, or the font's own line heights when
// `line_height` is 0; each line aligned by `alignment`. Returns the height of the lines.
qreal lay_out_lines(QTextLayout& layout, qreal width, qreal line_height,
                    Qt::Alignment alignment = Qt::AlignLeft);

// A block of text that wraps to its width (at word boundaries, or anywhere inside a word too
// long for a line), with optional padding and a rounded background. Its height follows its
// width, so box layouts place it like a wrapping label. Colours are set by the owner, which
// repaints it when the palette changes.
class TextBlock : public QWidget {
 public:
  explicit TextBlock(QWidget* parent = nullptr);

  void set_text(const QString& text);
  const QString& text() const { return text_; }
  void set_font(const QFont& font);
  void set_colour(const QColor& colour);
  // Qt::AlignLeft (default) or Qt::AlignHCenter for each line.
  void set_alignment(Qt::Alignment alignment);
  // The distance between baselines; 0 (default) uses the font's own line spacing. The text is
  // centred vertically in each line.
  void set_line_height(qreal pixels);
  void set_padding(const QMargins& padding);
  // A rounded rectangle behind the text and its padding; an invalid colour draws none.
  void set_background(const QColor& colour, qreal radius);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Lays the text out in `width` pixels of text; returns the height of its lines.
  qreal lay_out(QTextLayout& layout, qreal width) const;
  void changed();

  QString text_;
  QColor colour_;
  QColor background_;
  qreal radius_ = 0;
  qreal line_height_ = 0;
  QMargins padding_;
  Qt::Alignment alignment_ = Qt::AlignLeft;
};

}  // namespace tamsel::view
