#pragma once
// Marks the words that made a mail match in the texts shown for it: the query's words are run
// through the analyzers that built the index and compared with the analyzed shown text.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tm/base/error.h"
#include "tm/engine/index.h"
#include "tm/index/compile.h"
#include "tm/index/query.h"
#include "tm/index/schema.h"
#include "tm/index/search.h"
#include "tm/index/snippet.h"

namespace tamsel {

// Which shown text a pattern applies to.
enum class Part { Subject, Body, From, To, Cc };

// What to look for in one part: the analyzed terms of one word, phrase or filter value.
struct Pattern {
  std::vector<std::string> terms;
  bool prefix = false;  // the last term may match the beginning of a word
  bool near = false;    // every term may match approximately
  friend bool operator==(const Pattern&, const Pattern&) = default;
};

namespace highlight {
class WordCache;

// True when `analyzer` splits its tokens at ASCII white space, so that a text can be analysed
// word by word; probed with a sample text.
bool splits_at_white_space(const engine::Analyzer& analyzer);
}  // namespace highlight

// The patterns of one search. Immutable after construction (but for an internal memo of
// analysed words, shared by copies); thread-safe; cheap to copy.
class Highlighter {
 public:
  Highlighter() = default;
  // Collects the patterns of `query`. Error: a field without an analyzer.
  static Result<Highlighter> make(const engine::Index& index, const Fields& fields,
                                  const query::Query& query, const query::QueryFlags& flags);

  // The byte ranges of `text` (shown as `part`) to mark: sorted, never overlapping or touching.
  std::vector<text::Range> ranges(Part part, std::string_view text) const;

  // The snippet of a mail's `body` for a row `width` columns wide, carrying its `Part::Body`
  // marks: equal to text::snippet_at(body, width, ranges(Part::Body, body)), but the body is
  // analysed only up to the first mark and as far on as the snippet shows.
  text::Snippet body_snippet(std::string_view body, size_t width) const;

  const std::vector<std::pair<Part, Pattern>>& patterns() const { return patterns_; }

 private:
  Highlighter(engine::Index index, Fields fields) : index_(std::move(index)), fields_(fields) {}
  engine::FieldHandle field_of(Part part) const;
  std::vector<const Pattern*> patterns_of(Part part) const;

  std::optional<engine::Index> index_;
  Fields fields_{};
  std::vector<std::pair<Part, Pattern>> patterns_;
  // The memo of analysed body words; null when the body's analyzer does not split at white
  // space, and the body is then analysed whole.
  std::shared_ptr<highlight::WordCache> body_words_;
};

// Cuts `hit`'s body, whole on entry, to at most `limit` bytes: its beginning, or, when the first
// mark `h` (may be null) finds in it lies beyond that, the part around the mark, from the start
// of a line about a quarter of `limit` before it; `body_skipped` tells what is left out before,
// `body_bytes` the whole size. The body is looked through a piece at a time up to its first mark.
void cut_body_around_first_mark(Hit& hit, const Highlighter* h, size_t limit);

namespace highlight {

// Appends the patterns of `node` to `out`. `last_leaf` is the Text node matched as a prefix,
// or null; `expanding` the words that the search let expand (query::expanding_words): the
// others are marked as matched, exactly. Error: a field without an analyzer.
Status collect(const engine::Index& index, const Fields& fields, const query::Node& node,
               const query::Node* last_leaf, bool near,
               const std::vector<const query::Node*>& expanding,
               std::vector<std::pair<Part, Pattern>>& out);

}  // namespace highlight
}  // namespace tamsel
