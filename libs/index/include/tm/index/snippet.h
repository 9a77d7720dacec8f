#pragma once
// Display width of text and the body snippets of result rows: a body cut to a row's width,
// starting shortly before the first marked word, with the marks carried into the cut text.
// Every function here is pure, thread-safe and never fails; invalid UTF-8 counts as U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::text {

// A half-open byte range [start, end) into a UTF-8 text.
struct Range {
  size_t start = 0;
  size_t end = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// The display width of `text` in terminal columns by East Asian Width: wide and fullwidth
// characters 2, combining marks and other zero-width characters 0, an emoji presentation
// sequence (a character and U+FE0F) 2, control characters 1, CR directly followed by LF 1.
size_t width(std::string_view text);

// The display width of the one character `c`; as `width` but control characters count 0.
size_t char_width(char32_t c);

// The words of `text` (split at Unicode white space) joined with single spaces while the
// result's width stays within `width`; a cut is marked by a trailing "…" (U+2026), which may
// lie beyond `width`. A first word wider than `width` is cut by characters.
std::string snippet(std::string_view text, size_t width);

// A snippet with the marked byte ranges that fall into it.
struct Snippet {
  std::string text;
  std::vector<Range> ranges;  // byte ranges into `text`, sorted, never overlapping or touching
  friend bool operator==(const Snippet&, const Snippet&) = default;
};

// A snippet of `text` at most about `width` columns wide that starts two words before the
// range with the smallest start (with a leading "…" when it does not start at the beginning)
// and carries the parts of `ranges` that it shows. With no ranges, `snippet(text, width)`.
// Ranges beyond the text are clipped; ranges inside one word come out merged, and a range that
// runs from one word into the next also marks the single space put between them.
Snippet snippet_at(std::string_view text, size_t width, const std::vector<Range>& ranges);

// The end of the part of `text` that `snippet_at` reads when its first range starts at byte
// `anchor`: the parts of ranges at or beyond it cannot change that snippet.
size_t snippet_at_extent(std::string_view text, size_t width, size_t anchor);

// True when some beginning of `word` is at most one edit (one changed, inserted or deleted
// character, or a swap of two neighbours) away from `term`, compared by characters. The
// beginning's length lies within len(term) ± 1 and is at least 1; an empty term matches nothing.
// The near-match rule of the engine's fuzzy query (engine::within_one_edit with a prefix), so
// that near matches and their marks agree.
bool within_one_edit(std::u32string_view term, std::u32string_view word);

// `within_one_edit` on UTF-8 texts.
bool within_one_edit(std::string_view term, std::string_view word);

}  // namespace tamsel::text
