#include "tm/index/snippet.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "tm/base/utf8.h"
#include "tm/engine/query.h"

namespace tamsel::text {
namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr size_t kEllipsisWidth = 1;

struct Word {
  size_t start;
  size_t end;
};

// Walks the words of text[from..], split at Unicode white space, as byte ranges into `text`.
// Lazy, since a snippet needs only the first few words of a long body.
class Words {
 public:
  Words(std::string_view text, size_t from) : text_(text), pos_(from) {}

  // Sets `word` to the next word; false when none is left.
  bool next(Word& word) {
    skip(true);
    if (pos_ >= text_.size()) return false;
    word.start = pos_;
    skip(false);
    word.end = pos_;
    return true;
  }

 private:
  // Moves past the characters that are (or are not) white space.
  void skip(bool space) {
    while (pos_ < text_.size()) {
      const auto byte = static_cast<unsigned char>(text_[pos_]);
      // Most text is ASCII, where White_Space is exactly tab to carriage return and space.
      if (byte < 0x80) {
        if ((byte == ' ' || (byte >= '\t' && byte <= '\r')) != space) return;
        ++pos_;
        continue;
      }
      size_t after = pos_;
      if (static_cast<bool>(u_isUWhiteSpace(utf8::next(text_, after))) != space) return;
      pos_ = after;
    }
  }

  std::string_view text_;
  size_t pos_;
};

// `width` of a word, counting printable ASCII directly.
size_t word_width(std::string_view word) {
  for (char c : word) {
    if (c < '!' || c > '~') return width(word);
  }
  return word.size();
}

// How many bytes of a long word a cut to `max_width` columns looks at: a column takes at most 4
// bytes, and a few zero-width marks more. A longer word (a megabyte without a space) is looked
// at only around where it is cut.
size_t word_window(size_t max_width) { return 16 * max_width + 64; }

// The width of `word` as a snippet `max_width` wide needs it: exact up to max_width; for a word
// longer than its window, counted character by character only until it is too wide.
size_t word_width(std::string_view word, size_t max_width) {
  if (word.size() <= word_window(max_width)) return word_width(word);
  size_t w = 0;
  for (size_t pos = 0; pos < word.size() && w <= max_width;) w += char_width(utf8::next(word, pos));
  return w;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Where a snippet anchored at byte `s` starts: the beginning of the second word that begins
// before `s`, or 0.
size_t start_before(std::string_view text, size_t s) {
  size_t i = s;
  auto skip = [&](bool spaces) {
    while (i > 0 && is_ascii_space(text[i - 1]) == spaces) --i;
  };
  skip(true);
  skip(false);
  skip(true);
  skip(false);
  return i;
}

// The snippet under construction: its text, width and marks.
class Builder {
 public:
  explicit Builder(const std::vector<Range>& ranges) : ranges_(ranges) {}

  void append(std::string_view s, size_t w) {
    text_ += s;
    width_ += w;
  }

  // Appends text[from, to) and the parts of the given ranges that fall into it.
  void append_marked(std::string_view text, size_t from, size_t to, size_t w) {
    std::vector<Range> pieces;
    for (const Range& r : ranges_) {
      size_t a = std::max(r.start, from), b = std::min(r.end, to);
      if (a < b) pieces.push_back({a - from + text_.size(), b - from + text_.size()});
    }
    std::sort(pieces.begin(), pieces.end(),
              [](const Range& x, const Range& y) { return x.start < y.start; });
    for (const Range& p : pieces) {
      if (!marks_.empty() && p.start <= marks_.back().end) {
        marks_.back().end = std::max(marks_.back().end, p.end);
      } else {
        marks_.push_back(p);
      }
    }
    append(text.substr(from, to - from), w);
  }

  // Appends the single space between two words of the text, ending at `before` and starting at
  // `after`; a range that runs from the one word into the other marks it, so that a phrase
  // comes out as one mark.
  void append_separator(size_t before, size_t after) {
    const bool spanned = std::any_of(ranges_.begin(), ranges_.end(), [&](const Range& r) {
      return r.start < before && r.end > after;
    });
    append(" ", 1);
    if (spanned && !marks_.empty() && marks_.back().end + 1 == text_.size()) ++marks_.back().end;
  }

  bool covered(size_t from, size_t to) const {
    return std::any_of(ranges_.begin(), ranges_.end(), [&](const Range& r) {
      return r.start < to && r.end > from && r.start < r.end;
    });
  }

  const std::vector<Range>& ranges() const { return ranges_; }
  bool empty() const { return text_.empty(); }
  size_t width() const { return width_; }
  Snippet finish() && { return {std::move(text_), std::move(marks_)}; }

 private:
  const std::vector<Range>& ranges_;
  std::string text_;
  size_t width_ = 0;
  std::vector<Range> marks_;
};

struct Char {
  size_t start;
  size_t end;
  size_t width;
  bool marked;
};

std::vector<Char> chars_of(std::string_view text, Word word, const Builder& b) {
  std::vector<Char> chars;
  size_t pos = word.start;
  while (pos < word.end) {
    size_t start = pos;
    size_t w = char_width(utf8::next(text, pos));
    chars.push_back({start, pos, w, b.covered(start, pos)});
  }
  return chars;
}

size_t width_of(const std::vector<Char>& chars, size_t from, size_t to) {
  size_t w = 0;
  for (size_t i = from; i < to; ++i) w += chars[i].width;
  return w;
}

// The part of a word that a cut can show in `room` columns: the word, or for a long one the
// window after its start or around its first mark, at character boundaries.
Word cut_window(std::string_view text, Word word, size_t room, const std::vector<Range>& ranges) {
  const size_t window = word_window(room);
  if (word.end - word.start <= window) return word;
  size_t mark = word.end;  // where the word's first mark starts
  for (const Range& r : ranges) {
    if (r.start < r.end && r.end > word.start && r.start < word.end)
      mark = std::min(mark, std::max(r.start, word.start));
  }
  size_t from = word.start;
  if (mark < word.end && mark - word.start > window / 2) from = mark - window / 2;
  while (from > word.start && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
  const std::string_view rest = utf8::prefix(text.substr(from, word.end - from), window);
  return Word{from, from + rest.size()};
}

// Appends as much of a word that does not fit whole as `room` columns take, keeping its
// first marked characters in view.
void append_cut(std::string_view text, Word whole, size_t room, Builder& out) {
  const Word word = cut_window(text, whole, room, out.ranges());
  // A window that leaves out the word's beginning or end shows that it does.
  const bool cut_before = word.start > whole.start, cut_after = word.end < whole.end;
  auto chars = chars_of(text, word, out);
  size_t n = chars.size();
  auto mark = std::find_if(chars.begin(), chars.end(), [](const Char& c) { return c.marked; });
  size_t from = 0, to = 0;
  bool trailing = false;
  if (mark == chars.end()) {
    size_t used = 0;
    while (to < n && (to == 0 || used + chars[to].width <= room)) used += chars[to++].width;
    trailing = to < n || cut_after;
  } else {
    size_t m0 = mark - chars.begin(), m1 = m0;
    while (m1 < n && chars[m1].marked) ++m1;
    size_t mark_width = width_of(chars, m0, m1);
    size_t lead = m0 > 0 || cut_before ? kEllipsisWidth : 0;
    bool reserve = mark_width + lead + kEllipsisWidth <= room;
    size_t budget = room - std::min(room, lead + (reserve ? kEllipsisWidth : 0));
    // As many characters before the mark as the mark leaves room for.
    from = m0;
    size_t used = mark_width;
    while (from > 0 && used + chars[from - 1].width <= budget) used += chars[--from].width;
    size_t shown_lead = from > 0 || cut_before ? kEllipsisWidth : 0;
    if (!cut_after && width_of(chars, from, n) + shown_lead <= room) {
      to = n;
    } else {
      size_t limit = room - std::min(room, shown_lead + (reserve ? kEllipsisWidth : 0));
      to = from;
      used = 0;
      while (to < n && (to == from || used + chars[to].width <= limit)) used += chars[to++].width;
      trailing = reserve && (to < n || cut_after);
    }
    if (from > 0 || cut_before) out.append(kEllipsis, kEllipsisWidth);
  }
  out.append_marked(text, chars[from].start, chars[to - 1].end, width_of(chars, from, to));
  if (trailing) out.append(kEllipsis, kEllipsisWidth);
}

}  // namespace

std::string snippet(std::string_view text, size_t max_width) {
  std::string out;
  size_t used = 0;
  Words words(text, 0);
  for (Word word{}; words.next(word);) {
    std::string_view w = text.substr(word.start, word.end - word.start);
    size_t sep = out.empty() ? 0 : 1;
    size_t ww = word_width(w, max_width);
    if (used + sep + ww <= max_width) {
      if (sep) out += ' ';
      out += w;
      used += sep + ww;
      continue;
    }
    if (out.empty()) {
      w = utf8::prefix(w, word_window(max_width));
      size_t pos = 0;
      while (pos < w.size()) {
        size_t at = pos;
        size_t cw = char_width(utf8::next(w, pos));
        if (used + cw > max_width) {
          pos = at;
          break;
        }
        used += cw;
      }
      out = w.substr(0, pos);
    }
    out += kEllipsis;
    return out;
  }
  return out;
}

Snippet snippet_at(std::string_view text, size_t max_width, const std::vector<Range>& ranges) {
  if (ranges.empty()) return {snippet(text, max_width), {}};
  auto anchor = std::min_element(ranges.begin(), ranges.end(),
                                 [](const Range& a, const Range& b) { return a.start < b.start; });
  size_t start = start_before(text, std::min(anchor->start, text.size()));
  Builder out(ranges);
  if (start > 0) out.append(kEllipsis, kEllipsisWidth);
  bool first = true;
  size_t previous_end = start;
  Words words(text, start);
  for (Word word{}; words.next(word);) {
    size_t sep = first ? 0 : 1;
    size_t ww = word_width(text.substr(word.start, word.end - word.start), max_width);
    if (out.width() + sep + ww <= max_width) {
      if (sep) out.append_separator(previous_end, word.start);
      out.append_marked(text, word.start, word.end, ww);
      first = false;
      previous_end = word.end;
      continue;
    }
    if (out.width() + sep >= max_width) {
      out.append(kEllipsis, kEllipsisWidth);
    } else {
      if (sep) out.append_separator(previous_end, word.start);
      append_cut(text, word, max_width - out.width(), out);
    }
    break;
  }
  return std::move(out).finish();
}

size_t snippet_at_extent(std::string_view text, size_t max_width, size_t anchor) {
  // Walks the words as snippet_at does; the first word that does not fit whole is the last it
  // looks at, whether it cuts that word or ends before it.
  size_t start = start_before(text, std::min(anchor, text.size()));
  size_t used = start > 0 ? kEllipsisWidth : 0;
  bool first = true;
  Words words(text, start);
  for (Word word{}; words.next(word);) {
    size_t sep = first ? 0 : 1;
    size_t ww = word_width(text.substr(word.start, word.end - word.start), max_width);
    if (used + sep + ww > max_width) return word.end;
    used += sep + ww;
    first = false;
  }
  return text.size();
}

bool within_one_edit(std::u32string_view term, std::u32string_view word) {
  return engine::within_one_edit(term, word, true);
}

bool within_one_edit(std::string_view term, std::string_view word) {
  auto decode = [](std::string_view s) {
    std::u32string out;
    size_t pos = 0;
    while (pos < s.size()) out += utf8::next(s, pos);
    return out;
  };
  return within_one_edit(decode(term), decode(word));
}

}  // namespace tamsel::text
