#pragma once
// Why a mail is or is not found by a query: which parts of the query it has and lacks, and
// what else decides (its folder, deleted mail and meeting invites left out, its text).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tm/base/error.h"
#include "tm/index/compile.h"
#include "tm/index/mail_index.h"
#include "tm/index/query.h"

namespace tamsel::why {

// One word, phrase or filter of the query, tested on the mail alone.
struct Part {
  std::string text;      // as it would be typed, e.g. report, "two words", from:anna, is:unread
  bool negated = false;  // the query asks for mail without it (NOT, "-")
  bool has = false;      // the mail matches it
  // Whether the mail is as the query wants it here.
  bool as_wanted() const { return has != negated; }
  friend bool operator==(const Part&, const Part&) = default;
};

struct Explanation {
  uint64_t id = 0;
  bool hit = false;                // the query finds the mail with the given switches
  bool hit_with_all_mail = false;  // …and with deleted mail and meeting invites kept
  std::vector<Part> parts;         // every word, phrase and filter, in the query's order
  std::string subject;
  std::string folder;
  bool deleted = false;     // in the deleted-items folder
  bool meeting = false;     // a meeting invite
  uint64_t body_bytes = 0;  // the text the index holds for its body; 0: none
};

// Explains `query` (parsed by query::parse) against mail `id` of `index`, with the switches of
// a search (`typing` makes the last word a prefix, as while typing). nullopt when the index has
// no mail with this id. Reads one snapshot; the parts are tested one at a time with the same
// compilation as a search, so they agree with it. Errors: the engine's, compilation's. Safe on
// any thread that may search the index.
Result<std::optional<Explanation>> explain(const MailIndex& index, uint64_t id,
                                           const query::Query& query,
                                           const query::QueryFlags& flags);

}  // namespace tamsel::why
