// The home screen: the index line, coverage lines and warnings, and the help with its examples
// and keys. The help rows and their wrapping layout are used nowhere else and stay here.

#include "view/home.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "assets.h"
#include "menus.h"
#include "tm/base/utf8.h"
#include "tm/index/syntax.h"
#include "view/helpers.h"

namespace tamsel::view {
namespace {

// One clickable help row: what a click puts into the search field, the example as shown, and
// what it means.
struct HelpEntry {
  // The text a click hands to query_chosen, which can differ from what is shown: the phrase row
  // inserts only a quote mark.
  const char* inserted;
  // Drawn in the fixed-pitch font and coloured by query_formats.
  const char* shown;
  const char* explanation;
};

// Filter rows of the first help column, in display order.
constexpr HelpEntry kFilters[] = {
    {"from:", "from: to: cc:", "Address, @domain, or the start of a name"},
    {"subject:", "subject:report", "Words in the subject only"},
    {"folder:", "folder:Inbox", "One folder; Tab lists them"},
    {"is:unread", "is:unread", "Also read, sent, received, meeting"},
    {"has:attach", "has:attach", "Has an attachment"},
    {"when:<2w", "when:<2w", "The last two weeks"},
    {"when:2024-06", "when:2024-06", "June 2024; also when:2024"},
    {"when:2024-01..2024-03", "when:2024-01..2024-03", "A range of dates"},
    {"when:yesterday", "when:yesterday", "Also today, this-week, last-month, march, friday"},
    {"size:>5M", "size:>5M", "Larger than 5 MB; also <100k, 1M..10M"},
};

// Word rows of the second help column. The inserted text is a starting point, such as a single
// quote mark or a minus sign.
constexpr HelpEntry kWords[] = {
    {"\"", "\"two words\"", "A phrase"},
    {"serv*", "serv* uys?l", "* many letters, ? one letter"},
    {"a OR b", "a OR b", "One of the two"},
    {"a b", "a b", "Both; the same as a AND b"},
    {"-", "-word NOT x", "Leave out a word or filter"},
    {"(a OR b) c", "(a OR b) c", "A group; AND binds first"},
};

// A key row: the key strings of its cap (written as the platform writes keys) and what they do;
// "{shift}" in the explanation stands for the shift key.
struct KeyEntry {
  // One or two key names for menus::key_text. A row with one key leaves the second element null,
  // and cap_text skips it.
  std::array<const char*, 2> keys;
  const char* explanation;
};

// Key rows, shown under the Keys header in the second column.
constexpr KeyEntry kKeys[] = {
    {{"enter"}, "Open the mail in Outlook"},
    {{"tab"}, "Complete a filter or a value"},
    {{"up", "down"}, "Move through the hits; {shift} scrolls the mail"},
    {{"ctrl-="}, "Open or close the thread"},
    {{"ctrl-t"}, "Sort by date or by relevance"},
    {{"cmd-r"}, "Update the index"},
    {{"escape"}, "Clear the search"},
};

constexpr int kMaxWidth = 820;        // the page's column
constexpr int kColumnMinWidth = 320;  // one help column
constexpr int kColumnGap = 24;        // between the help columns, both ways
constexpr int kLabelWidth = 170;      // the example or key box of a row
constexpr int kRowGap = 12;           // between that box and the explanation
// Pixel sizes: explanations are set in the general font, examples in the fixed-pitch font, and key
// caps in the general font.
constexpr qreal kExplanationPx = 12.5;
constexpr qreal kExamplePx = 12;
constexpr qreal kKeyPx = 11.5;

// Rows set their text a little looser than the font's own spacing, as the system does.
qreal line_height_for(qreal pixels) { return std::round(pixels * 1.45); }

// The baseline of the first line, from the top of the laid-out text.
qreal first_baseline(const QTextLayout& layout) {
  // An empty layout gives a baseline of 0, so HelpRow's baseline comparison still has a value.
  if (layout.lineCount() == 0) return 0;
  QTextLine line = layout.lineAt(0);
  return line.y() + line.ascent();
}

// The query colouring of `text` as formats over its UTF-16 positions.
QList<QTextLayout::FormatRange> query_formats(std::string_view text, const Palette& palette) {
  QList<QTextLayout::FormatRange> formats;
  // syntax::parts reports byte offsets into the UTF-8 text. Each offset is converted to UTF-16
  // units so the formats line up with the QString made from the same bytes.
  for (const syntax::Span& span : syntax::parts(text)) {
    QTextLayout::FormatRange range;
    range.start = int(utf8::utf16_units(text, span.start));
    range.length = int(utf8::utf16_units(text, span.end)) - range.start;
    range.format = query_part_format(span.part, palette);
    formats.append(range);
  }
  return formats;
}

// Places its items side by side in lines, each item at least `min_width` wide, the items of a
// line sharing its width equally; an item that does not fit wraps to the next line. The gap
// applies between items and between lines. Heights follow the widths.
class WrapLayout : public QLayout {
 public:
  // min_width is the least width an item gets, and gap separates items on a line and lines from
  // each other.
  WrapLayout(QWidget* parent, int min_width, int gap)
      : QLayout(parent), min_width_(min_width), gap_(gap) {}
  // Takes and deletes each item; the widgets those items hold stay with their parent widget.
  ~WrapLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }

  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override {
    return index >= 0 && index < count() ? items_[size_t(index)] : nullptr;
  }
  QLayoutItem* takeAt(int index) override {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[size_t(index)];
    // Erasing shifts the later items down, so repeated takeAt(0) empties the list.
    items_.erase(items_.begin() + index);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // Measures with the same arrange pass that places the items, but without moving them, so the
  // reported height matches the placement.
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  QSize minimumSize() const override {
    QMargins m = contentsMargins();
    int width = min_width_ + m.left() + m.right();
    // The minimum puts one item on each line at min_width.
    return {width, heightForWidth(width)};
  }
  QSize sizeHint() const override {
    QMargins m = contentsMargins();
    int items = std::max(count(), 1);
    // The preferred width puts every item on one line: two items at 320 with a 24 gap ask for 664
    // plus the margins.
    int width = items * min_width_ + (items - 1) * gap_ + m.left() + m.right();
    return {width, heightForWidth(width)};
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    // Stores the rectangle, then places the items by arranging with apply set.
    arrange(rect, true);
  }

 private:
  // Packs items greedily from the left. A line starts with one item and takes the next while n
  // items at min_width plus n−1 gaps still fit. The items of a line share the width minus the gaps
  // equally and all take the tallest height among them. At 700 wide with min 320 and gap 24, two
  // items fit (664), each 338 wide; at 600 only one fits, 600 wide, and the second goes below
  // after a 24 gap.
  int arrange(const QRect& rect, bool apply) const {
    QRect area = rect.marginsRemoved(contentsMargins());
    int width = std::max(area.width(), 0);
    int y = area.y();
    size_t first = 0;
    bool any = false;
    while (first < items_.size()) {
      // As many items as fit at their minimum width; at least one.
      size_t end = first + 1;
      while (end < items_.size() &&
             int(end - first + 1) * min_width_ + int(end - first) * gap_ <= width) {
        ++end;
      }
      int n = int(end - first);
      int item_width = std::max((width - (n - 1) * gap_) / n, 0);
      int line_height = 0;
      for (size_t i = first; i < end; ++i) {
        QLayoutItem* item = items_[i];
        // An item that wraps reports its height for the shared width; any other item falls back to
        // its size hint.
        int h = item->hasHeightForWidth() ? item->heightForWidth(item_width)
                                          : item->sizeHint().height();
        line_height = std::max(line_height, h);
      }
      // The gap goes only between lines, never above the first.
      if (any) y += gap_;
      if (apply) {
        int x = area.x();
        for (size_t i = first; i < end; ++i) {
          items_[i]->setGeometry(QRect(x, y, item_width, line_height));
          x += item_width + gap_;
        }
      }
      y += line_height;
      any = true;
      first = end;
    }
    // The height is counted from the rectangle's top and so includes both vertical margins, since
    // y began below the top margin.
    return y - rect.y() + contentsMargins().bottom();
  }

  std::vector<QLayoutItem*> items_;
  int min_width_;
  int gap_;
};

// The scrolled page: the help column, at most 820 wide, centred.
class Page : public QWidget {
 public:
  // Takes the column as a child and watches its events. The page positions the column itself in
  // resizeEvent rather than through a layout.
  explicit Page(QWidget* column) : column_(column) {
    column_->setParent(this);
    column_->show();
    column_->installEventFilter(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // Asks for the column's height at the width it will actually get, which is capped at 820.
    return column_->heightForWidth(std::min(width, kMaxWidth));
  }
  QSize sizeHint() const override {
    int width = std::min(column_->sizeHint().width(), kMaxWidth);
    return {width, heightForWidth(width)};
  }
  // The height follows the width; a height for the narrowest width would make the scroll area
  // scroll what fits.
  QSize minimumSizeHint() const override { return {column_->minimumSizeHint().width(), 0}; }

  // Content that changes after the page is shown (the coverage lines) changes the column's
  // height without resizing the page: its layout's request is the moment to fit it again.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The refit is queued so it runs after the column's own layout request has been handled.
    if (watched == column_ && event->type() == QEvent::LayoutRequest) {
      QMetaObject::invokeMethod(
          this, [this] { refit(); }, Qt::QueuedConnection);
    }
    // Returns false so the column still receives and handles the request.
    return false;
  }

 protected:
  // Every resize re-places the column.
  void resizeEvent(QResizeEvent*) override { place_column(); }

 private:
  void place_column() {
    // Centres the column: a page 1000 wide puts an 820-wide column at x 90, and a page narrower
    // than 820 gives the column its full width.
    int width = std::min(this->width(), kMaxWidth);
    column_->setGeometry((this->width() - width) / 2, 0, width, column_->heightForWidth(width));
  }
  void refit() {
    place_column();
    // The page's height for a width changed with the column's, so its own geometry is invalidated
    // too.
    updateGeometry();
    // The scroll area sizes its page anew on a layout request of its own.
    if (QWidget* area = parentWidget() ? parentWidget()->parentWidget() : nullptr) {
      QCoreApplication::postEvent(area, new QEvent(QEvent::LayoutRequest));
    }
  }

  QWidget* column_;
};

// A row that lays its two texts out for a width; shared by the help and key rows.
class RowBase : public QWidget {
 public:
  // A fixed vertical policy with height-for-width, so a row takes exactly the height its width
  // needs.
  explicit RowBase(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::NoFocus);
  }
  bool hasHeightForWidth() const override { return true; }
  QSize sizeHint() const override {
    // Hints at one help column's minimum width. minimumSizeHint returns the same, so a row asks
    // layouts for at least that width.
    int width = kColumnMinWidth;
    return {width, heightForWidth(width)};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
};

// A filter or word row: the coloured example and its explanation; a click chooses its text.
class HelpRow : public RowBase {
 public:
  HelpRow(const HelpEntry& entry, std::function<void(QString)> chosen, QWidget* parent)
      : RowBase(parent), entry_(entry), chosen_(std::move(chosen)) {
    // Named "help-" plus the inserted text, for example "help-from:".
    setObjectName(QStringLiteral("help-") + QString::fromUtf8(entry.inserted));
    // WA_Hover delivers HoverEnter and HoverLeave, which event() uses to repaint the highlight.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Click to try it"));
  }

  QString inserted() const { return QString::fromUtf8(entry_.inserted); }

  // The layouts and positions are throwaway; only the height returned by arrange is used.
  int heightForWidth(int width) const override {
    QTextLayout example;
    QTextLayout explanation;
    QPointF a;
    QPointF b;
    return arrange(example, explanation, width, a, b);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // While hovered, the row sits on a rounded wash of the separator colour at 60 percent of its
    // alpha.
    if (underMouse()) {
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), 6, 6);
      painter.fillPath(path, faded(current_palette().separator, 0.6));
    }
    QTextLayout example;
    QTextLayout explanation;
    QPointF example_at;
    QPointF explanation_at;
    arrange(example, explanation, width(), example_at, explanation_at);
    painter.setPen(current_palette().text);
    example.draw(&painter, example_at);
    painter.setPen(current_palette().text_secondary);
    explanation.draw(&painter, explanation_at);
  }

  void mousePressEvent(QMouseEvent* event) override {
    // Records only whether the press was with the left button; the click itself is decided on
    // release.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    // A click needs a left press followed by a left release inside the row, so dragging out of the
    // row before releasing cancels it.
    bool click = pressed_ && event->button() == Qt::LeftButton &&
                 rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    // chosen_ runs last, after the row has reset its own state.
    if (click) chosen_(inserted());
  }

  bool event(QEvent* event) override {
    // Hover changes trigger a repaint so the highlight appears and disappears; the event still
    // goes on to the base class.
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return RowBase::event(event);
  }

 private:
  // Lays both texts out for `width` with their first baselines level; returns the row height.
  int arrange(QTextLayout& example, QTextLayout& explanation, int width, QPointF& example_at,
              QPointF& explanation_at) const {
    // Lays out both texts on every call from the entry's strings, so heightForWidth and paintEvent
    // always agree.
    std::string_view shown = entry_.shown;
    example.setText(QString::fromUtf8(shown.data(), qsizetype(shown.size())));
    example.setFont(fixed_font(kExamplePx));
    example.setFormats(query_formats(shown, current_palette()));
    // The example wraps inside the 170-pixel label box.
    qreal example_height = lay_out_lines(example, kLabelWidth, line_height_for(kExamplePx));

    explanation.setText(QString::fromUtf8(entry_.explanation));
    explanation.setFont(ui_font(kExplanationPx));
    // The explanation gets what remains after the 8-pixel insets on both sides, the label box and
    // the gap: a row 338 wide leaves 140.
    qreal text_width = width - 16 - kLabelWidth - kRowGap;
    qreal explanation_height =
        lay_out_lines(explanation, text_width, line_height_for(kExplanationPx));

    // Both texts are placed so their first baselines meet at the lower of the two. If the
    // example's baseline is 12 and the explanation's 13, the example starts at 5 and the
    // explanation at 4.
    qreal baseline = std::max(first_baseline(example), first_baseline(explanation));
    qreal example_top = 4 + baseline - first_baseline(example);
    qreal explanation_top = 4 + baseline - first_baseline(explanation);
    example_at = QPointF(8, example_top);
    explanation_at = QPointF(8 + kLabelWidth + kRowGap, explanation_top);
    qreal bottom = std::max(example_top + example_height, explanation_top + explanation_height);
    // The row ends 4 pixels below the lower text, matching the 4 above it.
    return int(std::ceil(bottom + 4));
  }

  // A copy of the entry, whose pointers refer to the same static literals.
  HelpEntry entry_;
  std::function<void(QString)> chosen_;
  bool pressed_ = false;
};

// A key row: the key cap and its explanation; not clickable.
class KeyRow : public RowBase {
 public:
  // Replaces {shift} with the platform's name for the shift key once, at construction, and gives
  // the cap text and explanation to accessibility.
  KeyRow(const KeyEntry& entry, QWidget* parent)
      : RowBase(parent),
        cap_text_(cap_text(entry)),
        explanation_(QString::fromUtf8(entry.explanation)
                         .replace(QStringLiteral("{shift}"), menus::key_text("shift"))) {
    // Named after the first key, such as "key-up" for the up/down row.
    setObjectName(QStringLiteral("key-") + QString::fromUtf8(entry.keys[0]));
    setAccessibleName(cap_text_);
    setAccessibleDescription(explanation_);
  }

  int heightForWidth(int width) const override {
    QTextLayout explanation;
    QRectF cap;
    QPointF at;
    return arrange(explanation, width, cap, at);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QTextLayout explanation;
    QRectF cap;
    QPointF explanation_at;
    arrange(explanation, width(), cap, explanation_at);

    QPainterPath path;
    // Insetting by half a pixel puts the one-pixel border on whole pixels instead of straddling
    // two.
    path.addRoundedRect(cap.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.fillPath(path, current_palette().control);
    painter.setPen(QPen(current_palette().separator, 1));
    painter.drawPath(path);
    painter.setFont(ui_font(kKeyPx));
    painter.setPen(current_palette().text);
    painter.drawText(cap, Qt::AlignCenter, cap_text_);

    painter.setPen(current_palette().text_secondary);
    explanation.draw(&painter, explanation_at);
  }

 private:
  int arrange(QTextLayout& explanation, int width, QRectF& cap, QPointF& explanation_at) const {
    QFontMetricsF metrics(ui_font(kKeyPx));
    // The cap hugs its text with 6 pixels on each side, up to the width of the label box; its
    // width is rounded up when placed.
    qreal cap_width = std::min<qreal>(metrics.horizontalAdvance(cap_text_) + 12, kLabelWidth);
    // round(11.5 × 1.45) is 17, plus 2 gives 19 pixels.
    qreal cap_height = line_height_for(kKeyPx) + 2;  // the text's line and the border

    explanation.setText(explanation_);
    explanation.setFont(ui_font(kExplanationPx));
    qreal text_width = width - 16 - kLabelWidth - kRowGap;
    qreal explanation_height =
        lay_out_lines(explanation, text_width, line_height_for(kExplanationPx));

    // Cap and explanation are centred against each other within the taller of the two, with 3
    // pixels of inset above and below. A one-line explanation 18 high beside a 19-pixel cap starts
    // half a pixel lower, and the row is 25 high.
    qreal inner = std::max(cap_height, explanation_height);
    cap = QRectF(8, 3 + (inner - cap_height) / 2, std::ceil(cap_width), cap_height);
    explanation_at = QPointF(8 + kLabelWidth + kRowGap, 3 + (inner - explanation_height) / 2);
    return int(std::ceil(inner + 6));
  }

  // Joins the platform names of the keys with a space, so the up/down row shows both names in one
  // cap.
  static QString cap_text(const KeyEntry& entry) {
    QStringList keys;
    for (const char* key : entry.keys) {
      if (key) keys << menus::key_text(key);
    }
    return keys.join(QLatin1Char(' '));
  }

  QString cap_text_;
  QString explanation_;
};

TextBlock* section_header(const char* text, QWidget* parent) {
  auto* header = new TextBlock(parent);
  // Upper-cased and set in 11-pixel demi-bold; the 14-pixel top padding separates one section from
  // the one above.
  header->set_text(QString::fromUtf8(text).toUpper());
  header->set_font(ui_font(11, QFont::DemiBold));
  header->set_padding(QMargins(8, 14, 8, 4));
  return header;
}

}  // namespace

// Builds the column (header, coverage and warning boxes, and two help columns in a WrapLayout) and
// puts it in a Page inside a scroll area. It then shows an empty index line and colours
// everything. headers_ and rows_ keep the widgets that apply_palette recolours or repaints.
HomeScreen::HomeScreen(QWidget* parent) : QWidget(parent) {
  // Every palette change goes through apply_palette.
  connect(palette_notifier(), &PaletteNotifier::changed, this, &HomeScreen::apply_palette);
  setFocusPolicy(Qt::NoFocus);

  auto* column = new QWidget;
  auto* column_layout = new QVBoxLayout(column);
  column_layout->setContentsMargins(32, 36, 32, 36);
  column_layout->setSpacing(0);

  // Header: the application icon beside the name, the tag line and the index line.
  auto* header = new QWidget(column);
  auto* header_layout = new QHBoxLayout(header);
  header_layout->setContentsMargins(0, 0, 0, 0);
  header_layout->setSpacing(18);
  icon_ = new QLabel(header);
  // The fixed 72-pixel size matches the pixmap apply_palette draws.
  icon_->setFixedSize(72, 72);
  header_layout->addWidget(icon_, 0, Qt::AlignVCenter);
  auto* texts = new QWidget(header);
  auto* texts_layout = new QVBoxLayout(texts);
  texts_layout->setContentsMargins(0, 0, 0, 0);
  texts_layout->setSpacing(0);
  title_ = new TextBlock(texts);
  title_->set_text(QStringLiteral("Tamsel!"));
  title_->set_font(ui_font(26, QFont::Bold));
  title_->set_line_height(30);
  tagline_ = new TextBlock(texts);
  tagline_->set_text(QStringLiteral("Search your Outlook mail as you type."));
  tagline_->set_font(ui_font(14));
  tagline_->set_line_height(18);
  tagline_->set_padding(QMargins(0, 4, 0, 0));
  index_line_ = new TextBlock(texts);
  index_line_->setObjectName(QStringLiteral("index-line"));
  index_line_->set_font(ui_font(12));
  index_line_->set_line_height(16);
  index_line_->set_padding(QMargins(0, 4, 0, 0));
  // The stretches above and below the texts centre them vertically beside the icon.
  texts_layout->addStretch(1);
  texts_layout->addWidget(title_);
  texts_layout->addWidget(tagline_);
  texts_layout->addWidget(index_line_);
  // Filled and emptied by set_coverage.
  coverage_box_ = new QVBoxLayout;
  coverage_box_->setContentsMargins(0, 2, 0, 0);
  coverage_box_->setSpacing(0);
  texts_layout->addLayout(coverage_box_);
  texts_layout->addStretch(1);
  header_layout->addWidget(texts, 1);
  column_layout->addWidget(header);
  // Warnings sit between the header and the help; set_coverage sets their top margin.
  warnings_box_ = new QVBoxLayout;
  warnings_box_->setContentsMargins(0, 0, 0, 0);
  warnings_box_->setSpacing(8);
  column_layout->addLayout(warnings_box_);

  // The two help columns, the second wrapping below the first when there is no room.
  auto* columns = new QWidget(column);
  // Two columns at least 320 wide with 24 between them sit side by side when the page has 664
  // pixels inside its margins; otherwise the second goes below the first.
  auto* wrap = new WrapLayout(columns, kColumnMinWidth, kColumnGap);
  wrap->setContentsMargins(0, 10, 0, 0);
  // Every help row calls this one lambda, which re-emits the row's inserted text as query_chosen.
  auto chosen = [this](const QString& text) { emit query_chosen(text); };
  // Returns a new widget and its vertical layout, with no margins or spacing.
  auto make_column = [&](QWidget* parent) {
    auto* widget = new QWidget(parent);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return std::pair{widget, layout};
  };
  auto [filters, filters_layout] = make_column(columns);
  headers_.push_back(section_header("Filters", filters));
  filters_layout->addWidget(headers_.back());
  for (const HelpEntry& entry : kFilters) {
    rows_.push_back(new HelpRow(entry, chosen, filters));
    filters_layout->addWidget(rows_.back());
  }
  // The stretch keeps the rows at the top when this column is shorter than its neighbour.
  filters_layout->addStretch(1);
  auto [words, words_layout] = make_column(columns);
  headers_.push_back(section_header("Words", words));
  words_layout->addWidget(headers_.back());
  for (const HelpEntry& entry : kWords) {
    rows_.push_back(new HelpRow(entry, chosen, words));
    words_layout->addWidget(rows_.back());
  }
  // The Keys header and its rows go in the second column, below the word rows.
  headers_.push_back(section_header("Keys", words));
  words_layout->addWidget(headers_.back());
  for (const KeyEntry& entry : kKeys) {
    rows_.push_back(new KeyRow(entry, words));
    words_layout->addWidget(rows_.back());
  }
  words_layout->addStretch(1);
  wrap->addWidget(filters);
  wrap->addWidget(words);
  column_layout->addWidget(columns);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("help"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setFocusPolicy(Qt::NoFocus);
  // With the horizontal bar off, the page is kept to the viewport's width.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With widgetResizable, the scroll area resizes the page to fit its viewport.
  scroll_->setWidgetResizable(true);
  scroll_->viewport()->setAutoFillBackground(false);
  auto* page = new Page(column);
  scroll_->setWidget(page);
  page->setAutoFillBackground(false);  // setWidget turned it on; the screen paints the background
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll_);

  // Starts with a count of zero and no update time, until the owner calls set_index.
  set_index(0, std::nullopt);
  apply_palette();
}

void HomeScreen::set_index(uint64_t mails, std::optional<std::string> synced) {
  // 1234 mails with a sync text give "1 234 mails in the index · updated " followed by that text,
  // the space in the count being U+202F.
  QString line = group_digits(mails) + QStringLiteral(" mails in the index");
  if (synced) line += QStringLiteral(" \u00B7 updated ") + QString::fromStdString(*synced);
  index_line_->set_text(line);
}

void HomeScreen::set_coverage(const QStringList& lines, const QStringList& warnings) {
  // Identical lists return before any widget is touched, so repeated calls with the same data do
  // not rebuild the boxes.
  if (lines == coverage_lines_ && warnings == warnings_) return;
  coverage_lines_ = lines;
  warnings_ = warnings;
  for (QVBoxLayout* box : {coverage_box_, warnings_box_}) {
    // Deletes each item's widget and then the item, emptying both boxes before they are refilled.
    while (QLayoutItem* item = box->takeAt(0)) {
      delete item->widget();
      delete item;
    }
  }
  for (const QString& line : lines) {
    // The block gets its parent when addWidget places it under the widget that holds the box.
    auto* block = new TextBlock;
    // apply_palette finds the blocks by this object name.
    block->setObjectName(QStringLiteral("coverage-line"));
    block->set_text(line);
    block->set_font(ui_font(12));
    block->set_line_height(16);
    coverage_box_->addWidget(block);
  }
  // A 16-pixel gap above the warnings appears only when there are any.
  warnings_box_->setContentsMargins(0, warnings.isEmpty() ? 0 : 16, 0, 0);
  for (const QString& warning : warnings) {
    auto* block = new TextBlock;
    block->setObjectName(QStringLiteral("coverage-warning"));
    block->set_text(warning);
    block->set_font(ui_font(12.5));
    block->set_line_height(18);
    block->set_padding(QMargins(12, 8, 12, 8));
    warnings_box_->addWidget(block);
  }
  // New blocks start without colours; apply_palette gives them their colours.
  apply_palette();
}

void HomeScreen::apply_palette() {
  const Palette& palette = current_palette();
  // The icon is rebuilt for the dark or light palette and at the widget's device pixel ratio.
  icon_->setPixmap(assets::app_icon(palette.dark, 72, devicePixelRatioF()));
  title_->set_colour(palette.text);
  tagline_->set_colour(palette.text_secondary);
  index_line_->set_colour(palette.text_tertiary);
  // findChildren by object name reaches the blocks set_coverage created.
  for (TextBlock* line : findChildren<TextBlock*>(QStringLiteral("coverage-line"))) {
    line->set_colour(palette.text_tertiary);
  }
  // The warnings on a faint wash of the problem screens' orange.
  for (TextBlock* block : findChildren<TextBlock*>(QStringLiteral("coverage-warning"))) {
    block->set_colour(palette.text);
    QColor wash = warning_colour();
    // An alpha of 0.14 turns the warning colour into a faint wash behind the text.
    wash.setAlphaF(0.14f);
    block->set_background(wash, 6);
  }

  for (TextBlock* header : headers_) header->set_colour(palette.text_tertiary);
  // Rows read current_palette() while painting, so a repaint is enough to recolour them.
  for (QWidget* row : rows_) row->update();
  update();
}

void HomeScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The screen fills its whole area with the background, since the viewport and page do not fill
  // theirs.
  painter.fillRect(rect(), current_palette().background);
}

}  // namespace tamsel::view
