#pragma once
// The preview pane of the results layout: the selected mail's header (avatar, sender, date,
// address, subject, recipients, folder, attachment note, the "Open in Outlook" button) above its
// scrollable body, with the query's words marked; "No Mail Selected" when nothing is selected.
// The pane keeps the id of the mail it shows and its scroll offset: another mail opens with its
// first match in the upper third of the body's view (at its top when nothing is marked), the same
// mail shown again keeps the reader's place. The header's line of chips says which match is
// current ("3 of 12"); next_match and previous_match step through them. A subject or recipient
// list cut to a few lines is shown whole in the body's place on a click (show_whole_header). Drawn
// in the current palette. Interface thread only.

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "theme.h"
#include "tm/index/highlight.h"
#include "tm/index/search.h"
#include "tm/index/when.h"

class QScrollArea;

namespace tamsel::view {

class OverlayScrollBar;
class PreviewBody;

// The avatar's initials: the first letter or digit of each of the first two pieces of `sender`
// split at white space, ",", "." and "@", each in upper case (full mapping, so one letter can
// become two). Empty when the sender holds no letter or digit.
std::string avatar(std::string_view sender);

// The avatar's background: the hue (h modulo 360) of h = h × 31 + byte over the UTF-8 bytes of
// `sender` (modulo 2³²), at saturation 45 % and lightness 42 % when `dark`, else 50 % and 55 %.
QColor avatar_colour(std::string_view sender, bool dark);

// The preview's date: "%A, %-d %B %Y at %H:%M" in `zone` with English names; empty when `date`
// lies outside the years the date library represents.
std::string preview_date(int64_t date, query::Zone zone);

class Preview : public QWidget {
  Q_OBJECT

 public:
  explicit Preview(QWidget* parent = nullptr);
  ~Preview() override;

  // Shows `hit` with the marks of `highlighter` (may be null); both are copied, so they need to
  // live only for the call. nullptr shows the empty state and forgets the shown mail. A mail
  // whose id differs from the one shown before opens at its first match; the same mail keeps its
  // scroll offset (and its laid-out body, when neither its text nor the highlighter's patterns
  // changed).
  void show_hit(const Hit* hit, const Highlighter* highlighter);
  // The empty state, saying that the selected mail is still being read.
  void show_loading();

  // The zone of the date in the header.
  void set_zone(query::Zone zone);
  // The preview shows absolute dates only; the clock is accepted so that the root view can hand
  // the same clock to every view, and is not read.
  void set_clock(std::function<int64_t()> now);

  // The body's scroll offset is a vertical offset y between -m and 0, m being the most the
  // body can scroll: 0 shows its top, -m its end. `scroll_by` adds `dy` to it, clamped to that
  // range (so a negative `dy` moves towards the end of the mail).
  void scroll_by(int dy);
  int scroll_offset() const;
  // Shows in the body's place the subject, the sender and the recipients whole, as the header
  // shows them cut to a few lines, or (false) the body again. Another mail shows its body.
  void show_whole_header(bool whole);
  bool whole_header_shown() const { return whole_header_; }
  // Whether the header cut a text to fit.
  bool header_cut() const;

  // Makes the next (or previous) mark of the body current, from the last back to the first, and
  // scrolls it into the upper third of the body's view. Nothing without marks.
  void next_match();
  void previous_match();
  // "3 of 12": the number of the current mark and how many the body has ("3 of …" while they
  // are counted); empty when the body has no mark.
  QString match_text() const;
  // Where the current mark's line stands in the body's view: its top, from the view's top.
  std::optional<int> current_match_y() const;
  // The height of the body's view.
  int body_view_height() const;
  // The notes the body shows about text left out, before and after it, a line each.
  QString body_notes() const;
  // How long the opening of a mail looks for its first mark before it leaves the rest of the
  // body to the count that runs while the interface is idle (6 ms).
  void set_first_match_budget_ms(int ms) { first_match_budget_ms_ = ms; }

  // The id of the mail shown, none in the empty state.
  std::optional<uint64_t> shown() const {
    return hit_ ? std::optional<uint64_t>(hit_->id) : std::nullopt;
  }
  // The height of the header (0 in the empty state).
  int header_height() const;

 signals:
  // The "Open in Outlook" button was clicked.
  void open_requested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // A click on the header's texts shows them whole, when one was cut, and back.
  void mousePressEvent(QMouseEvent* event) override;

 private:
  class Header;
  class OpenButton;

  void relayout();
  // Lays out the body's paragraphs in and near the view.
  void lay_out_view();
  // Scrolls the body so that the line at body coordinate `top` stands in the upper third of the
  // view (or as near as the body's ends allow).
  void show_in_upper_third(qreal top);

  std::unique_ptr<Header> header_;
  QScrollArea* scroll_;
  PreviewBody* body_;
  OpenButton* open_;
  OverlayScrollBar* bar_;
  query::Zone zone_;
  std::function<int64_t()> now_;
  std::optional<Hit> hit_;  // its body cut to what the pane shows, `body_bytes` the whole size
  std::optional<Highlighter> highlighter_;
  bool loading_ = false;  // the empty state says the selected mail is being read
  int opened_at_ = 0;     // the scroll offset the shown mail opened at
  int first_match_budget_ms_ = 6;
  bool whole_header_ = false;  // the body shows the header's texts whole
  std::string header_text_;    // what it shows then
  bool laying_out_ = false;
};

}  // namespace tamsel::view
