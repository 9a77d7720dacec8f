// The result list: a row's layout and painting, the model that feeds it and the list widget that
// scrolls, selects and opens. The three share the row's geometry and its cache of shaped lines,
// so they stay in one file.

#include "view/rows.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>

#include "assets.h"
#include "menus.h"
#include "tm/store/mail.h"
#include "view/drawing.h"

namespace tamsel::view {
namespace {

// Card and line geometry of a row.
constexpr qreal kCardInsetX = 6, kCardInsetY = 1;
constexpr qreal kCardRadius = 7;
constexpr qreal kCardPadY = 7, kCardPadRight = 4, kCardPadLeft = 4, kMemberPadLeft = 14;
constexpr qreal kDotColumn = 14, kDotTop = 6, kDot = 8;
constexpr qreal kLineHeights[3] = {18, 18, 17};
constexpr qreal kLineGap = 2, kItemGap = 6, kIconGap = 4;
constexpr qreal kBadgeHeight = 18, kBadgePad = 5, kBadgeGap = 1, kBadgeRadius = 5;
constexpr int kChevron = 10, kPaperclip = 12;
constexpr qreal kFolderMax = 120;
constexpr size_t kSnippetWidth = 160;
// The most of a sender, subject or folder that a row reads (more than a line can show); of a
// body its snippet looks through kShownBodyBytes.
constexpr size_t kLineBytes = 4096;

QString thread_tip(bool open) {
  return (open ? QStringLiteral("Close the thread  ") : QStringLiteral("Open the thread  ")) +
         menus::key_text("ctrl-=");
}

struct Fonts {
  QFont sender_read = ui_font(13, QFont::DemiBold);
  QFont sender_unread = ui_font(13, QFont::Bold);
  QFont date = ui_font(11.5);
  QFont subject = ui_font(12.5);
  QFont snippet = ui_font(12);
  QFont folder = ui_font(11);
  QFont badge = ui_font(11);
};

const Fonts& fonts() {
  static const Fonts f;
  return f;
}

bool same_thread(const std::vector<app::Row>& rows, size_t a, size_t b) {
  return rows[a].member && rows[b].member && rows[a].thread == rows[b].thread;
}

// What the badge of a row shows: nothing, a count with a right chevron, or a down chevron.
struct Badge {
  bool shown = false;
  bool open = false;  // the row stands for an opened thread: a down chevron alone
  QString count;
};

Badge badge_of(const app::Row& row) {
  Badge b;
  if (row.member) {
    b.shown = b.open = row.own;
  } else if (row.size.value_or(1) >= 2) {
    b.shown = true;
    b.count = QString::number(*row.size);
  }
  return b;
}

// Where the pieces of a row go, from its outer rect.
struct Geometry {
  QRectF card;
  QRectF dot;
  QRectF lines[3];
  QRectF badge;      // empty without a badge
  QRectF paperclip;  // empty without an attachment
  QRectF subject;    // line 2 left of the paper clip and the badge
};

// The card behind a row: the selection's colour, a faint one under the mouse, else none.
void paint_card(QPainter& p, const QRectF& card, const Palette& palette, bool selected,
                bool hovered) {
  if (!selected && !hovered) return;
  QColor fill = palette.selection;
  if (!selected) {
    fill = palette.separator;
    fill.setAlphaF(fill.alphaF() * 0.4f);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(card, kCardRadius, kCardRadius);
}

// A left part that takes what its right part leaves, `gap` apart.
QRectF left_of(const QRectF& line, qreal right_width, qreal gap = kItemGap) {
  QRectF r = line;
  if (right_width > 0) r.setRight(line.right() - right_width - gap);
  return r;
}

Geometry row_geometry(const QRect& outer, const app::Row& row, const Hit& hit, const Badge& badge) {
  Geometry g;
  g.card = QRectF(outer).adjusted(kCardInsetX, kCardInsetY, -kCardInsetX, -kCardInsetY);
  const qreal left = g.card.left() + (row.member ? kMemberPadLeft : kCardPadLeft);
  const qreal top = g.card.top() + kCardPadY;
  const qreal right = g.card.right() - kCardPadRight;
  g.dot = QRectF(left + (kDotColumn - kDot) / 2, top + kDotTop, kDot, kDot);
  qreal y = top;
  for (int i = 0; i < 3; ++i) {
    g.lines[i] = QRectF(QPointF(left + kDotColumn, y), QPointF(right, y + kLineHeights[i]));
    y += kLineHeights[i] + kLineGap;
  }
  const QRectF& line2 = g.lines[1];
  qreal x = line2.right();
  if (badge.shown) {
    qreal width = kBadgePad * 2 + kChevron;
    if (!badge.count.isEmpty()) width += text_width(badge.count, fonts().badge) + kBadgeGap;
    g.badge = QRectF(x - width, line2.center().y() - kBadgeHeight / 2, width, kBadgeHeight);
    x -= width + kIconGap;
  }
  if (hit.flags & mail_flags::kAttachment) {
    g.paperclip =
        QRectF(x - kPaperclip, line2.center().y() - kPaperclip / 2.0, kPaperclip, kPaperclip);
  }
  qreal right_part = line2.right();  // where the paper clip or the badge begins
  if (!g.badge.isEmpty()) right_part = g.badge.left();
  if (!g.paperclip.isEmpty()) right_part = g.paperclip.left();
  g.subject = left_of(line2, line2.right() - right_part);
  return g;
}

void draw_icon(QPainter& p, std::string_view name, const QRectF& box, int size,
               const QColor& colour) {
  QPixmap pixmap = assets::tinted(name, size, colour, p.device()->devicePixelRatioF());
  if (pixmap.isNull()) return;
  p.drawPixmap(
      QPointF(box.left() + (box.width() - size) / 2, box.top() + (box.height() - size) / 2),
      pixmap);
}

void draw_badge(QPainter& p, const QRectF& box, const Badge& badge, bool selected,
                const QColor& secondary, const Palette& palette) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(selected ? palette.selection_text_secondary : palette.separator, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kBadgeRadius, kBadgeRadius);
  p.restore();
  qreal x = box.left() + kBadgePad;
  if (!badge.count.isEmpty()) {
    const qreal w = text_width(badge.count, fonts().badge);
    draw_line(p, QRectF(x, box.top(), w + 1, box.height()), MarkedText{badge.count, {}},
              fonts().badge, secondary, {});
    x += w + kBadgeGap;
  }
  draw_icon(p, badge.open ? "chevron-down" : "chevron-right",
            QRectF(x, box.top(), kChevron, box.height()), kChevron, secondary);
}

// The shaped lines of one row and what they were shaped for.
struct RowLines {
  struct Key {
    int width = 0;
    bool member = false, own = false;
    uint64_t flags = 0;
    QString badge;
    QString date;
    friend bool operator==(const Key&, const Key&) = default;
  };
  Key key;
  qreal date_width = 0, folder_width = 0;
  PreparedLine date, sender, subject, folder, snippet;
  QRectF badge;  // where the badge was drawn, from the row's top-left corner; empty without one
};

// The layout step of a row: its lines shaped for the boxes of `g`, the marks of `highlighter`
// (none for the other mails of an opened thread) in `marked`.
RowLines lay_out_row(RowLines::Key key, const Hit& hit, const Geometry& g, const QRect& outer,
                     const std::optional<Highlighter>& highlighter, const QTextCharFormat& marked) {
  RowLines lines;
  const Fonts& f = fonts();
  const bool other_member = key.member && !key.own;
  const bool marks = highlighter.has_value() && !other_member;
  // Texts are cut before they are analysed and shaped: a row shows a hundred characters or so,
  // and a megabyte subject must not cost a megabyte's work on every new search.
  const std::string_view sender =
      utf8::prefix(hit.from_name.empty() ? hit.from_addr : hit.from_name, kLineBytes);
  const std::string_view subject = utf8::prefix(hit.subject, kLineBytes);
  const std::string_view body = utf8::prefix(hit.body, kShownBodyBytes);

  // Line 1: sender and date.
  lines.date_width = text_width(key.date, f.date);
  lines.date = prepare_line(lines.date_width + 1, MarkedText{key.date, {}}, f.date, marked);
  lines.sender =
      prepare_line(left_of(g.lines[0], lines.date_width).width(),
                   marked_text(sender, marks ? highlighter->ranges(Part::From, sender)
                                             : std::vector<text::Range>{}),
                   (hit.flags & mail_flags::kUnread) ? f.sender_unread : f.sender_read, marked);

  // Line 2: subject (or, for the other mails of an opened thread, their snippet).
  text::Snippet snippet = marks ? highlighter->body_snippet(body, kSnippetWidth)
                                : text::snippet_at(body, kSnippetWidth, {});
  if (other_member) {
    lines.subject =
        prepare_line(g.subject.width(), marked_text(snippet.text, {}), f.subject, marked);
  } else if (hit.subject.empty()) {
    lines.subject = prepare_line(g.subject.width(), MarkedText{QStringLiteral("(no subject)"), {}},
                                 f.subject, marked);
  } else {
    lines.subject =
        prepare_line(g.subject.width(),
                     marked_text(subject, marks ? highlighter->ranges(Part::Subject, subject)
                                                : std::vector<text::Range>{}),
                     f.subject, marked);
  }

  // Line 3: snippet and folder.
  const QString folder = marked_text(utf8::prefix(hit.folder, kLineBytes), {}).text;
  lines.folder_width = std::min(text_width(folder, f.folder), kFolderMax);
  lines.folder = prepare_line(lines.folder_width, MarkedText{folder, {}}, f.folder, marked);
  if (!other_member) {
    lines.snippet = prepare_line(left_of(g.lines[2], lines.folder_width).width(),
                                 marked_text(snippet.text, snippet.ranges), f.snippet, marked);
  }
  lines.badge = g.badge.isEmpty() ? QRectF() : g.badge.translated(-QPointF(outer.topLeft()));
  lines.key = std::move(key);
  return lines;
}

// Rows kept laid out before the table is emptied: a few screens' worth.
constexpr size_t kKeptRows = 512;

}  // namespace

struct ResultList::LaidOutRows {
  const app::Session* session = nullptr;
  uint64_t generation = 0;
  std::unordered_map<uint64_t, RowLines> rows;
};

std::string date_text(int64_t date, int64_t now, query::Zone zone) {
  auto mail = local_time(date, zone);
  auto today = local_time(now, zone);
  if (!mail || !today) return {};
  const int64_t days = today->day_number - mail->day_number;
  if (days == 0) return padded(mail->hour, 2) + ":" + padded(mail->minute, 2);
  if (days == 1) return "Yesterday";
  if (days >= 2 && days <= 6) return std::string(weekday_name(mail->weekday));
  return std::to_string(mail->day) + " " + std::string(month_abbreviation(mail->month)) + " " +
         padded(mail->year, 4);
}

// ---- RowModel

RowModel::RowModel(QObject* parent) : QAbstractListModel(parent) {}

void RowModel::set_session(app::Session* session) {
  beginResetModel();
  session_ = session;
  keys_ = keys_of_session();
  endResetModel();
}

std::vector<RowModel::Key> RowModel::keys_of_session() const {
  std::vector<Key> keys;
  if (session_ == nullptr) return keys;
  keys.reserve(session_->rows().size());
  for (const app::Row& row : session_->rows()) {
    keys.push_back(Key{row.found.id, row.thread, row.member, row.own});
  }
  return keys;
}

bool RowModel::sync(bool new_search) {
  std::vector<Key> keys = keys_of_session();
  if (keys == keys_) return false;
  if (new_search) {
    beginResetModel();
    keys_ = std::move(keys);
    endResetModel();
    return true;
  }
  // An opened or closed thread replaces one stretch of rows: keep the common head and tail.
  size_t head = 0;
  while (head < keys.size() && head < keys_.size() && keys[head] == keys_[head]) ++head;
  size_t tail = 0;
  while (tail < keys.size() - head && tail < keys_.size() - head &&
         keys[keys.size() - 1 - tail] == keys_[keys_.size() - 1 - tail]) {
    ++tail;
  }
  const int first = static_cast<int>(head);
  if (keys_.size() - tail > head) {
    beginRemoveRows({}, first, static_cast<int>(keys_.size() - tail) - 1);
    keys_.erase(keys_.begin() + static_cast<ptrdiff_t>(head),
                keys_.end() - static_cast<ptrdiff_t>(tail));
    endRemoveRows();
  }
  if (keys.size() - tail > head) {
    beginInsertRows({}, first, static_cast<int>(keys.size() - tail) - 1);
    keys_.insert(keys_.begin() + static_cast<ptrdiff_t>(head),
                 keys.begin() + static_cast<ptrdiff_t>(head),
                 keys.end() - static_cast<ptrdiff_t>(tail));
    endInsertRows();
  }
  return true;
}

int RowModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(keys_.size());
}

QVariant RowModel::data(const QModelIndex& index, int role) const {
  // Only what the model itself reported, so that views see a consistent list between a change
  // of the session's rows and `sync`; the delegate draws from the session.
  if (role != kIdRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  return QVariant::fromValue<qulonglong>(keys_[static_cast<size_t>(index.row())].id);
}

// ---- RowDelegate

RowDelegate::RowDelegate(ResultList* list) : QStyledItemDelegate(list), list_(list) {}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return QSize(1, ResultList::kRowHeight);
}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
  app::Session* session = list_->session();
  if (session == nullptr || index.row() < 0) return;
  const auto ix = static_cast<size_t>(index.row());
  if (ix >= session->rows().size()) return;
  const Hit* hit = session->hit_at(ix);
  if (hit == nullptr) {
    // A long mail being read on a thread of its own says so on its first line; an unreadable
    // one stays a blank row that can still be clicked.
    if (session->loading_at(ix)) {
      const Geometry g = row_geometry(option.rect, session->rows()[ix], Hit{}, Badge{});
      const Palette& palette = current_palette();
      const bool selected = ix == session->selected();
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing);
      paint_card(*painter, g.card, palette, selected, list_->hovered() == index.row());
      painter->setPen(selected ? palette.selection_text_secondary : palette.text_tertiary);
      painter->setFont(fonts().date);
      painter->drawText(g.lines[0], Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Loading…"));
      painter->restore();
    }
    return;
  }
  session->size_at(ix);
  const auto& rows = session->rows();
  const app::Row& row = rows[ix];
  const Palette& palette = current_palette();
  QPainter& p = *painter;

  const bool selected = ix == session->selected();
  const bool other_member = row.member && !row.own;
  const bool unread = hit->flags & mail_flags::kUnread;
  const QColor primary = selected ? palette.selection_text : palette.text;
  const QColor secondary = selected ? palette.selection_text_secondary : palette.text_secondary;
  const QColor tertiary = selected ? palette.selection_text_secondary : palette.text_tertiary;
  const Badge badge = badge_of(row);
  const Geometry g = row_geometry(option.rect, row, *hit, badge);

  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  paint_card(p, g.card, palette, selected, list_->hovered() == index.row());
  if (row.member) {
    const qreal top =
        ix > 0 && same_thread(rows, ix - 1, ix) ? g.card.top() - 2 : g.card.top() + 10;
    const qreal bottom = ix + 1 < rows.size() && same_thread(rows, ix, ix + 1)
                             ? g.card.bottom() + 2
                             : g.card.bottom() - 10;
    p.setPen(Qt::NoPen);
    p.setBrush(palette.accent_soft);
    p.drawRoundedRect(QRectF(g.card.left() + 8, top, 2, bottom - top), 1, 1);
  }
  if (unread) {
    p.setPen(Qt::NoPen);
    p.setBrush(selected ? palette.selection_text : palette.accent);
    p.drawEllipse(g.dot);
  }
  p.restore();

  // The lines, shaped once per search, width and row state.
  ResultList::LaidOutRows& kept = list_->laid_out();
  if (kept.session != session || kept.generation != session->generation() ||
      kept.rows.size() >= kKeptRows) {
    kept.rows.clear();
    kept.session = session;
    kept.generation = session->generation();
  }
  RowLines::Key key{option.rect.width(),
                    row.member,
                    row.own,
                    hit->flags,
                    badge.count,
                    QString::fromStdString(date_text(hit->date, list_->now(), list_->zone()))};
  auto [it, added] = kept.rows.try_emplace(hit->id);
  RowLines& lines = it->second;
  if (added || !(lines.key == key)) {
    lines = lay_out_row(std::move(key), *hit, g, option.rect, session->highlighter(),
                        highlight_format(palette));
  }

  const qreal date_width = lines.date_width;
  draw_prepared(p,
                QRectF(g.lines[0].right() - date_width, g.lines[0].top(), date_width + 1,
                       g.lines[0].height()),
                lines.date, secondary);
  draw_prepared(p, left_of(g.lines[0], date_width), lines.sender, primary);
  draw_prepared(p, g.subject, lines.subject, other_member ? secondary : primary);
  if (!g.paperclip.isEmpty()) draw_icon(p, "paperclip", g.paperclip, kPaperclip, secondary);
  if (badge.shown) draw_badge(p, g.badge, badge, selected, secondary, palette);

  const qreal folder_width = lines.folder_width;
  draw_prepared(p,
                QRectF(g.lines[2].right() - folder_width, g.lines[2].top(), folder_width,
                       g.lines[2].height()),
                lines.folder, tertiary);
  if (!other_member) draw_prepared(p, left_of(g.lines[2], folder_width), lines.snippet, secondary);

  // The separator stops next to the selected card, so that the selection shows as a clean pill.
  if (!selected && ix + 1 < rows.size() && ix + 1 != session->selected()) {
    const QRectF outer(option.rect);
    p.fillRect(QRectF(outer.left() + 24, outer.bottom() - 1, outer.width() - 34, 1),
               palette.separator);
  }
}

// ---- ResultList

ResultList::ResultList(QWidget* parent)
    : QListView(parent), model_(new RowModel(this)), delegate_(new RowDelegate(this)), now_([] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
      }) {
  laid_out_ = std::make_unique<LaidOutRows>();
  setFocusPolicy(Qt::NoFocus);
  setFrameShape(QFrame::NoFrame);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setUniformItemSizes(true);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  setViewportMargins(0, 4, 0, 4);
  // The list paints its own background (the margins and the viewport alike) in the current
  // palette; a new palette drops the lines shaped with the old marks' colours.
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  setModel(model_);
  setItemDelegate(delegate_);
  bar_ = new OverlayScrollBar(this);
  connect(palette_notifier(), &PaletteNotifier::changed, this, [this] {
    laid_out_->rows.clear();
    viewport()->update();
  });
}

ResultList::~ResultList() = default;

size_t ResultList::laid_out_count() const { return laid_out_->rows.size(); }

void ResultList::set_session(app::Session* session) {
  hovered_ = -1;
  laid_out_->rows.clear();
  model_->set_session(session);
}

void ResultList::set_zone(query::Zone zone) {
  zone_ = zone;
  laid_out_->rows.clear();
  viewport()->update();
}

void ResultList::set_clock(std::function<int64_t()> now) {
  now_ = std::move(now);
  laid_out_->rows.clear();
  viewport()->update();
}

void ResultList::paintEvent(QPaintEvent* event) {
  {
    QPainter p(viewport());
    p.fillRect(event->rect(), current_palette().panel);
  }
  QListView::paintEvent(event);
}

bool ResultList::event(QEvent* event) {
  // The list's own paint covers the margins above and below the viewport.
  if (event->type() == QEvent::Paint) {
    QPainter p(this);
    p.fillRect(static_cast<QPaintEvent*>(event)->rect(), current_palette().panel);
  }
  return QListView::event(event);
}

void ResultList::rows_changed(bool new_search) {
  if (new_search) laid_out_->rows.clear();
  if (model_->sync(new_search)) hovered_ = -1;
  viewport()->update();
}

void ResultList::scroll_to_selection(bool to_top) {
  app::Session* session = model_->session();
  if (session == nullptr || model_->rowCount() == 0) return;
  executeDelayedItemsLayout();
  const int row = std::min(static_cast<int>(session->selected()), model_->rowCount() - 1);
  scrollTo(model_->index(row),
           to_top ? QAbstractItemView::PositionAtTop : QAbstractItemView::EnsureVisible);
}

QRect ResultList::row_rect(int ix) const {
  if (ix < 0 || ix >= model_->rowCount()) return {};
  return visualRect(model_->index(ix));
}

QRect ResultList::badge_rect(int ix) const {
  // Where the last paint drew the badge: a row that was not painted cannot be pressed either.
  app::Session* session = model_->session();
  if (session == nullptr || ix < 0 || ix >= model_->rowCount() ||
      static_cast<size_t>(ix) >= session->rows().size() || laid_out_->session != session ||
      laid_out_->generation != session->generation()) {
    return {};
  }
  const app::Row& row = session->rows()[ix];
  const auto found = laid_out_->rows.find(row.found.id);
  if (found == laid_out_->rows.end()) return {};
  const RowLines& lines = found->second;
  const QRect outer = row_rect(ix);
  if (lines.badge.isEmpty() || lines.key.member != row.member || lines.key.own != row.own ||
      lines.key.width != outer.width()) {
    return {};
  }
  return lines.badge.translated(QPointF(outer.topLeft())).toAlignedRect();
}

void ResultList::press(const QPoint& pos, bool second) {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid()) return;
  const int ix = index.row();
  if (badge_rect(ix).contains(pos)) {
    emit badge_pressed(ix);
    return;
  }
  emit row_pressed(ix);
  if (second) emit row_double_clicked(ix);
}

void ResultList::mousePressEvent(QMouseEvent* event) {
  // The view's own selection, current index and dragging stay unused: the session selects.
  if (event->button() == Qt::LeftButton) press(event->position().toPoint(), false);
  event->accept();
}

void ResultList::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) press(event->position().toPoint(), true);
  event->accept();
}

void ResultList::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void ResultList::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const QModelIndex index = indexAt(pos);
  int ix = -1;
  if (index.isValid()) {
    const QRectF card =
        QRectF(visualRect(index)).adjusted(kCardInsetX, kCardInsetY, -kCardInsetX, -kCardInsetY);
    if (card.contains(pos)) ix = index.row();
  }
  set_hovered(ix);
  event->accept();
}

bool ResultList::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Leave) set_hovered(-1);
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QRect badge = index.isValid() ? badge_rect(index.row()) : QRect();
    if (!badge.isEmpty() && badge.contains(help->pos())) {
      const app::Row& row = model_->session()->rows()[index.row()];
      QToolTip::showText(help->globalPos(), thread_tip(row.member), viewport(), badge);
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QListView::viewportEvent(event);
}

void ResultList::set_hovered(int ix) {
  if (ix == hovered_) return;
  const int old = hovered_;
  hovered_ = ix;
  if (old >= 0) viewport()->update(row_rect(old));
  if (ix >= 0) viewport()->update(row_rect(ix));
}

}  // namespace tamsel::view
