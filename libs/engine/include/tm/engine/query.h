#pragma once
// Queries: immutable trees that compose and copy cheaply. A query is checked against the schema
// and expanded against the term dictionary when a searcher runs it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tm/base/error.h"
#include "tm/engine/document.h"

namespace tamsel::engine {

struct QueryNode;

// How a boolean clause takes part.
enum class Occur { kMust, kShould, kMustNot };

// One end of a range.
struct Bound {
  enum class Kind { kIncluded, kExcluded, kOpen };
  Kind kind = Kind::kOpen;
  Date value;
  static Bound included(Date d) { return {Kind::kIncluded, d}; }
  static Bound excluded(Date d) { return {Kind::kExcluded, d}; }
  static Bound open() { return {}; }
};

// The most expansions a phrase-prefix query considers for its last term.
inline constexpr size_t kMaxPhrasePrefixExpansions = 256;
// The most terms a fuzzy query expands to: of its matching terms, those that begin with the word
// first, then the others, the most frequent of each first. A very short word is within one edit
// of a large part of the dictionary, and walking every posting of every one of them would cost a
// keystroke hundreds of milliseconds.
inline constexpr size_t kMaxFuzzyExpansions = 256;
// The near-match rule of Query::fuzzy(): true when `word` is at most one edit (a character
// changed, inserted or deleted, or two neighbours swapped) away from `term`, compared by
// characters; with `prefix`, when some beginning of `word` is, of a length within len(term) ± 1
// and at least 1. An empty term matches nothing. Highlighting marks near matches by this rule,
// so that the marks never disagree with the matches.
bool within_one_edit(std::u32string_view term, std::u32string_view word, bool prefix);

// The score of every match of a constant-score query (documents-only terms, term sets, ranges,
// regular expressions on documents-only fields, all documents) before boosts.
inline constexpr double kConstantScore = 1.0;

// A query. Copies share the immutable tree, so copying is cloning; thread-safe. Queries that
// expand to several terms of one field (regular expression, prefix, fuzzy) score the expansions
// as one term (BM25 over their union) where the field records frequencies, else with
// kConstantScore. Errors that depend on the schema (unknown field, a phrase on a field without
// positions, a range on a field that is not a fast date) are reported by the search.
class Query {
 public:
  struct Clause;

  // Documents holding `term`. With frequencies, on a text field that records them, the score is
  // BM25; otherwise every match scores kConstantScore.
  static Query term(Term term, bool with_frequencies);
  // Documents holding a term of `field` that matches `pattern` (RE2 syntax) as a whole.
  // Error: "invalid regular expression " + pattern, with RE2's message as cause.
  static Result<Query> regex(FieldHandle field, std::string_view pattern);
  // Documents holding `terms` (all of one field) at consecutive positions, in order.
  static Query phrase(std::vector<Term> terms);
  // As phrase(), the last term being completed by up to kMaxPhrasePrefixExpansions terms that
  // start with `prefix` (the first ones in byte order). No terms: a prefix query.
  static Query phrase_prefix(FieldHandle field, std::vector<std::string> terms, std::string prefix);
  // Documents holding a term within one edit (insert, delete, substitute, or swap of two
  // neighbours) of `term`'s text; with `prefix`, a term one of whose prefixes is within one edit.
  // At most kMaxFuzzyExpansions terms take part (see there which).
  static Query fuzzy(Term term, bool prefix);
  // Documents holding any of `terms` (all of one field); constant score.
  static Query term_set(std::vector<Term> terms);
  // Documents whose date `field` (a fast field) lies between the bounds; constant score. Bounds
  // are cut to whole seconds like the stored values.
  static Query date_range(FieldHandle field, Bound lower, Bound upper);
  // Documents whose unsigned number `field` (a fast field) lies in [lowest, highest]; constant
  // score. Nothing when lowest > highest.
  static Query number_range(FieldHandle field, uint64_t lowest, uint64_t highest);
  // Must clauses are all required, must-not clauses exclude, should clauses add to the score and
  // are required (at least one) only when there are no must clauses. A query of must-not clauses
  // alone, or of no clauses, matches nothing.
  static Query boolean(std::vector<Clause> clauses);
  // `inner` with its scores multiplied by `factor` (a negative factor counts as 0).
  static Query boost(Query inner, double factor);
  // Documents matching any of `subs`, scoring the best sub-score plus `tie_breaker` times the sum
  // of the other sub-scores.
  static Query disjunction_max(std::vector<Query> subs, double tie_breaker);
  // Every document, each scoring kConstantScore.
  static Query all();
  // No document.
  static Query empty();

  const QueryNode& node() const { return *node_; }

 private:
  explicit Query(std::shared_ptr<const QueryNode> node) : node_(std::move(node)) {}
  std::shared_ptr<const QueryNode> node_;
};

struct Query::Clause {
  Occur occur;
  Query query;
};

}  // namespace tamsel::engine
