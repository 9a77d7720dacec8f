#pragma once
// What a search is asked and what it returns: references to matching mails and the stored
// fields of one mail.

#include <cstdint>
#include <string>
#include <vector>

#include "tm/base/error.h"
#include "tm/engine/index.h"
#include "tm/index/compile.h"
#include "tm/index/schema.h"
#include "tm/index/snippet.h"

namespace tamsel {

// The switches of one search.
struct SearchOptions {
  size_t limit = 200;  // the most hits; 0 counts as 1
  query::QueryFlags flags;
  bool by_date = false;        // newest first instead of relevance
  bool near_fallback = false;  // retry with near matches when nothing matched exactly
  // Without flags.quoted: retry over quoted text too when nothing matched in new text (before
  // any near-match retry), so that a quote whose original is not in the index is still found.
  bool quoted_fallback = false;
};

// One matching mail: a reference into the searcher it came from, valid until the next reload.
struct Found {
  uint64_t id = 0;
  uint32_t segment = 0;
  uint32_t doc = 0;
  float score = 0;  // 0 when ordered by date or listed as a conversation
  friend bool operator==(const Found&, const Found&) = default;
};

struct Results {
  std::vector<Found> found;
  bool near = false;    // the list comes from the near-match retry
  bool quoted = false;  // the list comes from the retry over quoted text
  // The switches the list was found with: the asked ones, or those of the retry it comes from.
  query::QueryFlags flags;
};

// The mails of a conversation shown around one of them: at most kConversationWindow, newest
// first, with scores 0; and how many mails the whole conversation has.
struct Conversation {
  std::vector<Found> found;
  uint64_t size = 0;
};

// The most mails of one conversation listed at a time.
inline constexpr size_t kConversationWindow = 500;

// The most of a body that snippets and the preview look at: a snippet whose mark lies further
// into a long mail comes from the body's beginning.
inline constexpr size_t kShownBodyBytes = size_t{1} << 20;

// The stored fields of one mail; strings empty and numbers 0 when absent.
struct Hit {
  std::string subject, from_name, from_addr, to, cc, folder, account, body;
  uint64_t id = 0;
  int64_t date = 0;  // Unix seconds
  uint64_t flags = 0;
  uint64_t conversation = 0;
  float score = 0;
  // The whole body's size in bytes: more than body.size() when the body was read cut.
  uint64_t body_bytes = 0;
  // The bytes of the whole body before `body`: not 0 when `body` is the part of a long body
  // around its first match (cut_body_around_first_mark).
  uint64_t body_skipped = 0;

  // A snippet of the body for a row `width` columns wide, carrying `ranges` (into `body`).
  text::Snippet snippet_at(size_t width, const std::vector<text::Range>& ranges) const {
    return text::snippet_at(body, width, ranges);
  }
  friend bool operator==(const Hit&, const Hit&) = default;
};

// The Found of a document of `searcher`. Error: "hit at {segment}/{doc} has no id fast field
// value".
Result<Found> found(const engine::Searcher& searcher, uint32_t segment, uint32_t doc, float score);

// A Hit from a stored document; values of an unexpected kind count as absent. The body is cut
// to at most `body_limit` bytes, at a character boundary.
Hit read_hit(const Fields& fields, const engine::StoredDocument& doc, float score,
             size_t body_limit = SIZE_MAX);

// The age decay: `score` × 2^(−age / 365 days), the age counted from `now` and floored at 0.
double decayed(double score, int64_t now, int64_t date);

}  // namespace tamsel
