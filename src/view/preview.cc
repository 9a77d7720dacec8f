#include "view/preview.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "assets.h"
#include "tm/store/mail.h"
#include "view/drawing.h"
#include "view/preview_body.h"

namespace tamsel::view {

using preview::fonts;
using preview::Fonts;
using preview::line_height;
using preview::ranges_of;
using preview::Wrapped;

namespace {

// Header geometry.
constexpr qreal kPadTop = 16, kPadRight = 20, kPadBottom = 14, kPadLeft = 20;
constexpr qreal kAvatar = 40, kAvatarGap = 12, kDetailsGap = 3;
constexpr qreal kSenderDateGap = 8, kSubjectPadTop = 4, kLabelGap = 6;
constexpr qreal kChipRowPadTop = 6, kChipRowGap = 8, kChipPadX = 7, kChipPadY = 1, kChipRadius = 5;
constexpr qreal kAttachmentGap = 3;
constexpr int kPaperclip = 12;
// The open button.
constexpr qreal kButtonHeight = 24, kButtonPadX = 10, kButtonGap = 5, kButtonRadius = 6;
constexpr int kOpenIcon = 13;

const QString kNoSubject = QStringLiteral("(no subject)");

bool separates_initials(char32_t c) {
  return c == ',' || c == '.' || c == '@' || QChar::isSpace(c);
}

// The size of the whole body of `hit`, which may hold only its beginning.
size_t whole_body_bytes(const Hit& hit) {
  return std::max<size_t>(hit.body.size(), hit.body_bytes);
}

// `hit` as the pane keeps it: its body no longer than the pane shows (the session's hits are cut
// so already) with the whole body's size in `body_bytes`.
Hit kept_hit(const Hit& hit) {
  Hit kept = hit;
  kept.body_bytes = whole_body_bytes(hit);
  if (kept.body.size() > kShownBodyBytes)
    kept.body.resize(utf8::prefix(kept.body, kShownBodyBytes).size());
  return kept;
}

// Whether `hit` shows as `kept` (the pane's copy) does; the score differs from search to search
// and is not drawn.
bool same_display(const Hit& kept, const Hit& hit) {
  return kept.id == hit.id && kept.date == hit.date && kept.flags == hit.flags &&
         kept.subject == hit.subject && kept.from_name == hit.from_name &&
         kept.from_addr == hit.from_addr && kept.to == hit.to && kept.cc == hit.cc &&
         kept.folder == hit.folder && kept.body_bytes == whole_body_bytes(hit) &&
         kept.body_skipped == hit.body_skipped &&
         kept.body == utf8::prefix(hit.body, kShownBodyBytes);
}

// Header texts are cut to this many bytes before they are marked and laid out, and wrap to at
// most a few lines: a megabyte subject or ten thousand recipients leave room for the body.
constexpr size_t kHeaderBytes = 4096;
constexpr int kSubjectLines = 4, kRecipientLines = 4, kAddressLines = 2;

// A header text, cut to kHeaderBytes (and then ending in "…"), with its marks, wrapped to at most
// `max_lines` lines.
std::unique_ptr<Wrapped> wrapped(std::string_view utf8, const Highlighter* h, Part part,
                                 const QFont& font, qreal px, int max_lines) {
  const std::string_view shown = utf8::prefix(utf8, kHeaderBytes);
  MarkedText t = marked_text(shown, ranges_of(h, part, shown));
  if (shown.size() < utf8.size()) t.text += QStringLiteral("…");
  return std::make_unique<Wrapped>(std::move(t.text), std::move(t.marks), font, line_height(px),
                                   max_lines);
}

void draw_icon(QPainter& p, std::string_view name, QPointF at, int size, const QColor& colour) {
  QPixmap pixmap = assets::tinted(name, size, colour, p.device()->devicePixelRatioF());
  if (!pixmap.isNull()) p.drawPixmap(at, pixmap);
}

}  // namespace

std::string avatar(std::string_view sender) {
  const QString text = QString::fromUtf8(sender.data(), static_cast<qsizetype>(sender.size()));
  QString initials;
  int taken = 0;
  bool piece_done = false;  // the current piece gave its character, or none is wanted from it
  for (char32_t c : text.toUcs4()) {
    if (separates_initials(c)) {
      piece_done = false;
      continue;
    }
    if (piece_done || !(QChar::isLetter(c) || QChar::isDigit(c))) continue;
    initials += QString::fromUcs4(&c, 1).toUpper();
    piece_done = true;
    if (++taken == 2) break;
  }
  return initials.toStdString();
}

QColor avatar_colour(std::string_view sender, bool dark) {
  uint32_t h = 0;
  for (unsigned char b : sender) h = h * 31 + b;
  const float hue = static_cast<float>(h % 360) / 360.0f;
  return dark ? QColor::fromHslF(hue, 0.45f, 0.42f) : QColor::fromHslF(hue, 0.50f, 0.55f);
}

std::string preview_date(int64_t date, query::Zone zone) {
  auto t = local_time(date, zone);
  if (!t) return {};
  return std::string(weekday_name(t->weekday)) + ", " + std::to_string(t->day) + " " +
         std::string(month_name(t->month)) + " " + padded(t->year, 4) + " at " +
         padded(t->hour, 2) + ":" + padded(t->minute, 2);
}

// ---- OpenButton

class Preview::OpenButton : public QAbstractButton {
 public:
  explicit OpenButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    setToolTip(QStringLiteral("Show this mail in Outlook  ↩"));
    setText(QStringLiteral("Open in Outlook"));
  }

  QSize sizeHint() const override {
    const qreal w = kButtonPadX * 2 + kOpenIcon + kButtonGap + text_width(text(), fonts().small);
    return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(kButtonHeight));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Palette& palette = current_palette();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
    if (!palette.dark) {
      // A small shadow: a faint copy of the outline one pixel lower.
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 20));
      p.drawRoundedRect(box.translated(0, 1), kButtonRadius, kButtonRadius);
    }
    p.setPen(QPen(palette.separator, 1));
    p.setBrush(underMouse() ? palette.control_strong : palette.control);
    p.drawRoundedRect(box, kButtonRadius, kButtonRadius);
    const qreal x = kButtonPadX;
    draw_icon(p, "open", QPointF(x, box.center().y() - kOpenIcon / 2.0), kOpenIcon, palette.text);
    const qreal tx = x + kOpenIcon + kButtonGap;
    draw_line(p, QRectF(tx, box.top(), width() - tx, box.height()), MarkedText{text(), {}},
              fonts().small, palette.text, {});
  }
};

// ---- Header

// The laid-out header of one mail: what goes where for a width.
class Preview::Header {
 public:
  Header(const Hit& hit, const Highlighter* h, query::Zone zone) {
    sender_ = std::string(
        utf8::prefix(hit.from_name.empty() ? hit.from_addr : hit.from_name, kHeaderBytes));
    sender_text_ = marked_text(sender_, ranges_of(h, Part::From, sender_));
    initials_ = QString::fromStdString(avatar(sender_));
    date_ = QString::fromStdString(preview_date(hit.date, zone));
    if (!hit.from_name.empty() && !hit.from_addr.empty()) {
      address_ = wrapped(hit.from_addr, h, Part::From, fonts().small, 12, kAddressLines);
    }
    subject_ =
        hit.subject.empty()
            ? wrapped(kNoSubject.toStdString(), nullptr, Part::Subject, fonts().subject, 16, 1)
            : wrapped(hit.subject, h, Part::Subject, fonts().subject, 16, kSubjectLines);
    to_ = wrapped(hit.to, h, Part::To, fonts().small, 12, kRecipientLines);
    if (!hit.cc.empty()) cc_ = wrapped(hit.cc, h, Part::Cc, fonts().small, 12, kRecipientLines);
    folder_ = marked_text(utf8::prefix(hit.folder, kHeaderBytes), {}).text;
    attachment_ = hit.flags & mail_flags::kAttachment;
  }

  // Lays the header out `width` wide with an open button `button` wide; returns its height
  // (the bottom border included).
  qreal layout(qreal width, QSizeF button) {
    left_ = kPadLeft + kAvatar + kAvatarGap;
    right_ = std::max(left_ + 1, width - kPadRight);
    const qreal w = right_ - left_;
    qreal y = kPadTop;
    row1_ = y;
    y += line_height(14) + kDetailsGap;
    if (address_) {
      address_y_ = y;
      y += address_->layout(w) + kDetailsGap;
    }
    subject_y_ = y + kSubjectPadTop;
    y = subject_y_ + subject_->layout(w) + kDetailsGap;
    label_width_ = std::max(text_width(QStringLiteral("To:"), fonts().small),
                            cc_ ? text_width(QStringLiteral("Cc:"), fonts().small) : 0.0);
    to_y_ = y;
    y += recipients_layout(*to_, w) + kDetailsGap;
    if (cc_) {
      cc_y_ = y;
      y += recipients_layout(*cc_, w) + kDetailsGap;
    }
    chips_y_ = y + kChipRowPadTop;
    const qreal chips_height = std::max<qreal>(button.height(), line_height(11) + 2 * kChipPadY);
    button_ = QRectF(QPointF(right_ - button.width(), chips_y_), button);
    chips_height_ = chips_height;
    height_ = chips_y_ + chips_height + kPadBottom + 1;
    return height_;
  }

  QRect button_rect() const { return button_.toAlignedRect(); }

  // Whether the subject, the sender's address or a recipient list was cut to fit (after layout),
  // and the band they stand in, which a click shows whole.
  bool cut() const {
    return subject_->cut() || to_->cut() || (cc_ && cc_->cut()) || (address_ && address_->cut());
  }
  QRectF texts_rect() const { return QRectF(0, row1_, right_, chips_y_ - row1_); }

  // Paints the header; `matches` ("3 of 12") stands at the end of the chips' line, before the
  // open button.
  void paint(QPainter& p, const Palette& palette, qreal width, const QString& matches) const {
    const QTextCharFormat marked = highlight_format(palette);
    const Fonts& f = fonts();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);

    // Avatar.
    const QRectF avatar_box(kPadLeft, kPadTop, kAvatar, kAvatar);
    p.setPen(Qt::NoPen);
    p.setBrush(avatar_colour(sender_, palette.dark));
    p.drawEllipse(avatar_box);
    p.setPen(QColor(Qt::white));
    p.setFont(f.initials);
    p.drawText(avatar_box, Qt::AlignCenter, initials_);

    // Sender and date on one baseline.
    const qreal row_height = line_height(14);
    const QFontMetricsF sender_metrics(f.sender), date_metrics(f.small);
    const qreal baseline =
        row1_ + (row_height - sender_metrics.height()) / 2 + sender_metrics.ascent();
    const qreal date_width = text_width(date_, f.small);
    const qreal sender_right = date_.isEmpty() ? right_ : right_ - date_width - kSenderDateGap;
    draw_line(p, QRectF(left_, row1_, sender_right - left_, row_height), sender_text_, f.sender,
              palette.text, marked);
    const qreal date_top = baseline - date_metrics.ascent();
    draw_line(p, QRectF(right_ - date_width, date_top, date_width + 1, date_metrics.height()),
              MarkedText{date_, {}}, f.small, palette.text_secondary, marked);

    if (address_) address_->draw(p, QPointF(left_, address_y_), palette.text_secondary, marked);
    subject_->draw(p, QPointF(left_, subject_y_), palette.text, marked);
    draw_recipients(p, QStringLiteral("To:"), *to_, to_y_, palette, marked);
    if (cc_) draw_recipients(p, QStringLiteral("Cc:"), *cc_, cc_y_, palette, marked);

    // The matches' count at the end of the line, then the folder chip and attachment note.
    qreal end = button_.left() - kChipRowGap;
    if (!matches.isEmpty()) {
      const qreal w = text_width(matches, f.small);
      end = std::max(left_, end - w);
      draw_line(p, QRectF(end, chips_y_, w + 1, chips_height_), MarkedText{matches, {}}, f.small,
                palette.text_secondary, marked);
      end -= kChipRowGap;
    }
    const qreal chip_text = text_width(folder_, f.chip);
    const qreal chip_height = line_height(11) + 2 * kChipPadY;
    const qreal chip_top = chips_y_ + (chips_height_ - chip_height) / 2;
    const qreal chip_max = std::max<qreal>(0, end - left_);
    const QRectF chip(left_, chip_top, std::min(chip_text + 2 * kChipPadX, chip_max), chip_height);
    p.setPen(Qt::NoPen);
    p.setBrush(palette.separator);
    p.drawRoundedRect(chip, kChipRadius, kChipRadius);
    draw_line(p, chip.adjusted(kChipPadX, kChipPadY, -kChipPadX + 1, -kChipPadY),
              MarkedText{folder_, {}}, f.chip, palette.text_secondary, marked);
    if (attachment_) {
      qreal x = chip.right() + kChipRowGap;
      const qreal mid = chips_y_ + chips_height_ / 2;
      draw_icon(p, "paperclip", QPointF(x, mid - kPaperclip / 2.0), kPaperclip,
                palette.text_secondary);
      x += kPaperclip + kAttachmentGap;
      draw_line(p, QRectF(x, chips_y_, std::max<qreal>(0, end - x), chips_height_),
                MarkedText{QStringLiteral("Attachment"), {}}, f.chip, palette.text_secondary,
                marked);
    }

    p.fillRect(QRectF(0, height_ - 1, width, 1), palette.separator);
    p.restore();
  }

 private:
  qreal recipients_layout(Wrapped& value, qreal w) {
    return value.layout(std::max<qreal>(1, w - label_width_ - kLabelGap));
  }

  void draw_recipients(QPainter& p, const QString& label, const Wrapped& value, qreal y,
                       const Palette& palette, const QTextCharFormat& marked) const {
    draw_line(p, QRectF(left_, y, label_width_ + 1, line_height(12)), MarkedText{label, {}},
              fonts().small, palette.text_secondary, marked);
    value.draw(p, QPointF(left_ + label_width_ + kLabelGap, y), palette.text, marked);
  }

  std::string sender_;
  MarkedText sender_text_;
  QString initials_, date_, folder_;
  std::unique_ptr<Wrapped> address_, subject_, to_, cc_;
  bool attachment_ = false;
  qreal left_ = 0, right_ = 0, row1_ = 0, address_y_ = 0, subject_y_ = 0, to_y_ = 0, cc_y_ = 0;
  qreal chips_y_ = 0, chips_height_ = 0, label_width_ = 0, height_ = 0;
  QRectF button_;
};

// ---- Preview

Preview::Preview(QWidget* parent)
    : QWidget(parent),
      scroll_(new QScrollArea(this)),
      body_(new PreviewBody(scroll_)),
      open_(new OpenButton(this)) {
  setFocusPolicy(Qt::NoFocus);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(false);
  scroll_->setWidget(body_);
  scroll_->verticalScrollBar()->setSingleStep(20);
  bar_ = new OverlayScrollBar(scroll_);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { lay_out_view(); });
  connect(open_, &QAbstractButton::clicked, this, &Preview::open_requested);
  // The header's "3 of 12" follows the body's count and its current mark.
  body_->on_matches_changed([this] { update(); });
  // A long body's first mark that the opening ran out of time for, found by the idle count: the
  // body scrolls to it unless the reader has scrolled meanwhile.
  body_->on_first_found([this](qreal top) {
    if (scroll_->verticalScrollBar()->value() == opened_at_) show_in_upper_third(top);
  });
  // The pane's own paint shows through below a short body.
  scroll_->viewport()->setAutoFillBackground(false);
  show_hit(nullptr, nullptr);
}

Preview::~Preview() = default;

void Preview::show_loading() {
  show_hit(nullptr, nullptr);
  loading_ = true;
}

void Preview::show_hit(const Hit* hit, const Highlighter* highlighter) {
  loading_ = false;
  if (hit == nullptr) {
    body_->set_text({}, 0, nullptr);
    whole_header_ = false;
    header_text_.clear();
    hit_.reset();
    highlighter_.reset();
    header_.reset();
    scroll_->hide();
    open_->hide();
    update();
    return;
  }
  const bool another_mail = !hit_ || hit_->id != hit->id;
  const bool same_marks =
      highlighter_.has_value() == (highlighter != nullptr) &&
      (highlighter == nullptr || highlighter_->patterns() == highlighter->patterns());
  // Only a change repaints: the same mail shown again (a keystroke that kept the selection)
  // leaves the pane as it is.
  bool changed = scroll_->isHidden() || another_mail;
  if (!hit_ || !same_display(*hit_, *hit) || !same_marks) {
    changed = true;
    hit_ = kept_hit(*hit);
    highlighter_.reset();
    if (highlighter != nullptr) highlighter_ = *highlighter;
    const Highlighter* marks = highlighter_ ? &*highlighter_ : nullptr;
    header_ = std::make_unique<Header>(*hit_, marks, zone_);
    // Another mail is laid out at its top once, not first at the last mail's place.
    const int offset = another_mail ? 0 : scroll_->verticalScrollBar()->value();
    whole_header_ = false;
    header_text_.clear();
    body_->set_text(hit_->body, hit_->body_bytes, marks, hit_->body_skipped);
    relayout();
    scroll_->verticalScrollBar()->setValue(offset);
    lay_out_view();
  }
  // Shown first: a hidden scroll area does not take the body's height into its range.
  scroll_->show();
  open_->show();
  if (another_mail) {
    // A long body is looked through for a moment only; the idle count finds a later mark.
    if (std::optional<qreal> top = body_->first_match(first_match_budget_ms_)) {
      show_in_upper_third(*top);
    }
    opened_at_ = scroll_->verticalScrollBar()->value();
  }
  if (changed) update();
}

namespace {

// The subject, the sender and the recipient lists whole (up to kShownBodyBytes), one recipient
// a line, with the marks of each part.
std::pair<std::string, std::vector<text::Range>> whole_header(const Hit& hit,
                                                              const Highlighter* h) {
  std::string text;
  std::vector<text::Range> ranges;
  const auto add = [&](std::string_view label, std::string_view value, Part part, bool list) {
    if (value.empty() || text.size() >= kShownBodyBytes) return;
    value = utf8::prefix(value, kShownBodyBytes - text.size());
    if (!text.empty()) text += "\n\n";
    text += label;
    text += list ? "\n" : " ";
    const size_t at = text.size();
    // Recipients are kept ";"-separated: the separator (with the space after it) becomes a
    // line break byte for byte, so that the marks' offsets hold.
    std::string shown(value);
    for (size_t i = 0; list && i < shown.size(); ++i) {
      if (shown[i] != ';') continue;
      const bool space = i + 1 < shown.size() && shown[i + 1] == ' ';
      shown[i] = space ? ' ' : '\n';
      if (space) shown[++i] = '\n';
    }
    text += shown;
    for (const text::Range& r : ranges_of(h, part, value))
      ranges.push_back({at + r.start, at + r.end});
  };
  add("Subject:", hit.subject, Part::Subject, false);
  add("From:", hit.from_name.empty() ? hit.from_addr : hit.from_name + " <" + hit.from_addr + ">",
      Part::From, false);
  add("To:", hit.to, Part::To, true);
  add("Cc:", hit.cc, Part::Cc, true);
  return {std::move(text), std::move(ranges)};
}

}  // namespace

void Preview::show_whole_header(bool whole) {
  if (!hit_ || whole == whole_header_) return;
  whole_header_ = whole;
  const Highlighter* marks = highlighter_ ? &*highlighter_ : nullptr;
  if (whole) {
    auto [text, ranges] = whole_header(*hit_, marks);
    header_text_ = std::move(text);
    body_->set_marked_text(header_text_, ranges,
                           QStringLiteral("The whole header of this mail. Click the header again "
                                          "to go back to its text."));
  } else {
    body_->set_text(hit_->body, hit_->body_bytes, marks, hit_->body_skipped);
    header_text_.clear();
  }
  relayout();
  scroll_->verticalScrollBar()->setValue(0);
  lay_out_view();
  update();
}

void Preview::mousePressEvent(QMouseEvent* event) {
  if (header_ && event->button() == Qt::LeftButton &&
      header_->texts_rect().contains(event->position()) && (whole_header_ || header_->cut())) {
    show_whole_header(!whole_header_);
    return;
  }
  QWidget::mousePressEvent(event);
}

void Preview::next_match() {
  if (std::optional<qreal> top = body_->step_match(true)) show_in_upper_third(*top);
}

void Preview::previous_match() {
  if (std::optional<qreal> top = body_->step_match(false)) show_in_upper_third(*top);
}

QString Preview::match_text() const {
  if (!hit_) return {};
  const std::optional<size_t> count = body_->match_count();
  const std::optional<size_t> current = body_->current_match();
  if (count == 0) return {};
  const QString of = count ? group_digits(*count) : QStringLiteral("…");
  if (!current) {
    if (!count) return {};
    return *count == 1 ? QStringLiteral("1 match") : QStringLiteral("%1 matches").arg(of);
  }
  return QStringLiteral("%1 of %2").arg(group_digits(*current + 1), of);
}

std::optional<int> Preview::current_match_y() const {
  const std::optional<qreal> top = body_->current_top();
  if (!top) return std::nullopt;
  return static_cast<int>(std::round(*top)) - scroll_->verticalScrollBar()->value();
}

int Preview::body_view_height() const { return scroll_->height(); }

QString Preview::body_notes() const { return body_->notes(); }

bool Preview::header_cut() const { return header_ && header_->cut(); }

void Preview::show_in_upper_third(qreal top) {
  QScrollBar* bar = scroll_->verticalScrollBar();
  const int target = static_cast<int>(std::round(top - scroll_->height() / 3.0));
  bar->setValue(std::clamp(target, bar->minimum(), bar->maximum()));
  lay_out_view();
}

void Preview::set_zone(query::Zone zone) {
  if (zone == zone_) return;
  zone_ = zone;
  if (hit_) {
    header_ = std::make_unique<Header>(*hit_, highlighter_ ? &*highlighter_ : nullptr, zone_);
    relayout();
  }
  update();
}

void Preview::set_clock(std::function<int64_t()> now) { now_ = std::move(now); }

void Preview::scroll_by(int dy) {
  QScrollBar* bar = scroll_->verticalScrollBar();
  bar->setValue(std::clamp(bar->value() - dy, bar->minimum(), bar->maximum()));
}

int Preview::scroll_offset() const { return -scroll_->verticalScrollBar()->value(); }

int Preview::header_height() const { return header_ ? scroll_->y() : 0; }

void Preview::relayout() {
  if (!header_) return;
  const int header = static_cast<int>(std::ceil(header_->layout(width(), open_->sizeHint())));
  open_->setGeometry(header_->button_rect());
  scroll_->setGeometry(0, header, width(), std::max(0, height() - header));
  body_->set_width(scroll_->width());
  lay_out_view();
}

void Preview::lay_out_view() {
  if (laying_out_ || !hit_) return;
  laying_out_ = true;
  QScrollBar* bar = scroll_->verticalScrollBar();
  const int top = bar->value();
  // The scroll area's own height: its viewport learns a new size only once the area is shown,
  // and it has no frame or horizontal bar, so the two are the same.
  const qreal shift = body_->lay_out(top, top + scroll_->height());
  // Paragraphs above the view that grew or shrank would move the text in view.
  if (shift != 0) bar->setValue(top + static_cast<int>(std::round(shift)));
  laying_out_ = false;
}

void Preview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void Preview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Palette& palette = current_palette();
  p.fillRect(rect(), palette.background);
  if (!header_) {
    p.setPen(palette.text_tertiary);
    p.setFont(fonts().empty);
    p.drawText(rect(), Qt::AlignCenter,
               loading_ ? QStringLiteral("Loading…") : QStringLiteral("No Mail Selected"));
    return;
  }
  header_->paint(p, palette, width(), match_text());
}

}  // namespace tamsel::view
