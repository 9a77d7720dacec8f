#pragma once
// The preview's body: the mail's text as far as the pane shows it, marked, laid out per
// paragraph as it comes into view, with the marks counted and one of them current, so that the
// pane can open a mail at its first match and step from match to match. Interface thread only.

#include <QWidget>

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tm/index/highlight.h"
#include "view/preview_text.h"

namespace tamsel::view {

// Up to kShownBodyBytes of a body, cut into paragraphs at line breaks (and a paragraph of more
// than kChunkBytes into pieces at white space). A body of up to kWholeBytes is marked and laid
// out whole when shown; a longer one keeps an estimated height per paragraph and marks and lays
// out only the paragraphs in and near the view, so that a megabyte of text costs no more to
// show than a screenful; its marks are counted a slice at a time while the interface is idle.
// A body with text cut before or after it says so in a note.
class PreviewBody : public QWidget {
 public:
  static constexpr size_t kWholeBytes = size_t{64} << 10;
  static constexpr size_t kChunkBytes = size_t{16} << 10;

  explicit PreviewBody(QWidget* parent);
  ~PreviewBody() override;

  // Shows `body`, the part of a body of `body_bytes` bytes that starts `skipped` bytes into it,
  // with the marks that `highlighter` (may be null) finds for `part`. Both are kept by reference:
  // they must stay alive and unchanged while this body is shown, or until the next set_text.
  // No mark is current afterwards.
  void set_text(std::string_view body, size_t body_bytes, const Highlighter* highlighter,
                size_t skipped = 0, Part part = Part::Body);

  // Shows `text` with the marks `ranges` (sorted, not overlapping) under the note `heading`
  // (none when empty). `text` is kept by reference, as by set_text.
  void set_marked_text(std::string_view text, const std::vector<text::Range>& ranges,
                       const QString& heading);

  // Takes the width of the pane; the paragraphs are laid out again as they come into view.
  void set_width(int width);

  // Lays out the paragraphs that reach into [top - margin, bottom + margin] (body coordinates).
  // Returns by how much the content above `top` grew, so that the caller can keep the text that
  // was in view where it was.
  qreal lay_out(qreal top, qreal bottom);

  // The notes about text left out before and after the body (or that it has none), a line each.
  QString notes() const;

  // The number of marks in the body; nullopt while they are still being counted.
  std::optional<size_t> match_count() const;
  // The number of the current mark (0 for the first); nullopt when none is current.
  std::optional<size_t> current_match() const;
  // The top of the current mark's line (body coordinates); nullopt when none is current.
  std::optional<qreal> current_top() const;
  // Makes the first mark current and returns the top of its line (body coordinates); nullopt,
  // and nothing current, when the body has no mark. Looks for marks in the paragraphs up to it
  // for about `budget_ms` at most: when that is not enough, the count that runs while the
  // interface is idle makes the first mark it finds current and tells `on_first_found`.
  std::optional<qreal> first_match(int budget_ms = std::numeric_limits<int>::max());
  // Makes the next (or, `forward` false, the previous) mark current, from the last one back to
  // the first (and the other way); returns the top of its line. With none current, the first
  // (or the last). nullopt when the body has no mark.
  std::optional<qreal> step_match(bool forward);
  // Called when the count of marks becomes known or the current mark changes.
  void on_matches_changed(std::function<void()> changed) { matches_changed_ = std::move(changed); }
  // Called with the top of its line when the idle count finds the first mark that first_match
  // ran out of time for.
  void on_first_found(std::function<void(qreal)> found) { first_found_ = std::move(found); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  struct Paragraph {
    size_t begin = 0, end = 0;  // bytes of text_
    qreal height = 0;           // exact once laid out, estimated before
    bool exact = false;
    // The marks in the paragraph, relative to its start, once looked for.
    std::optional<std::vector<text::Range>> ranges;
    std::unique_ptr<preview::Wrapped> laid_out;
  };

  // Forgets what was shown and takes `text`, with no marks and nothing laid out.
  void reset(std::string_view text);
  // Whether the text is marked and laid out whole when shown.
  bool whole() const { return text_.size() <= kWholeBytes; }
  void split(std::string_view t);
  // Hands the marks of the whole text (sorted) to the paragraphs they fall in; all are counted.
  void hand_out(const std::vector<text::Range>& ranges);
  // The marks of `p`, looked for now if they were not yet.
  const std::vector<text::Range>& ranges_in(Paragraph& p);
  std::unique_ptr<preview::Wrapped> make_paragraph(Paragraph& p);
  void restack(size_t from);
  size_t index_at(qreal y) const;
  // Lays out paragraph `i` if it is not laid out exactly; returns whether its height changed.
  bool lay_out_paragraph(size_t i);
  // Makes mark `mark` of paragraph `paragraph` current and returns the top of its line.
  qreal make_current(size_t paragraph, size_t mark);
  // Counts the marks of paragraphs not looked at yet, for about `budget_ms`; true when done.
  bool count_some(int budget_ms);
  void matches_changed() const;

  std::string_view text_;  // the preview's copy of the mail's body
  const Highlighter* highlighter_ = nullptr;
  Part part_ = Part::Body;
  std::vector<Paragraph> paragraphs_;
  std::vector<qreal> tops_;
  std::unique_ptr<preview::Wrapped> before_;  // what a body cut at its start leaves out
  std::unique_ptr<preview::Wrapped> note_;    // "This mail has no text." or what is cut at the end
  qreal before_height_ = 0, note_top_ = 0, note_height_ = 0;
  const qreal line_ = preview::kBodyPx * preview::kBodyLineHeight;
  int width_ = -1;
  qreal text_width_ = 1;
  int height_ = 0;

  // Marks: how many paragraphs from the first on have been looked at, and the marks in them.
  size_t counted_paragraphs_ = 0;
  size_t counted_marks_ = 0;
  struct Current {
    size_t paragraph = 0, mark = 0, number = 0;
  };
  std::optional<Current> current_;
  int count_timer_ = 0;
  bool wants_first_ = false;  // first_match ran out of time; the count looks on
  std::function<void()> matches_changed_;
  std::function<void(qreal)> first_found_;
};

}  // namespace tamsel::view
