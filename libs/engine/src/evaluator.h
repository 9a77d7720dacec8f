#pragma once
// The evaluator: every node of a query becomes the full list of its matches with scores, and the
// lists are combined by document (matches.h). Xapian's matcher walks a query one posting at a
// time through a tree of iterators and, with a per-document hook (the age decay), can skip
// nothing; here a prefix that expands to hundreds of terms costs one pass over their postings
// into an array. Only phrases, which need positions, still go through Xapian's matcher.
//
// Its members are defined by idea: the node kinds that combine and filter (evaluate.cc), the
// terms a prefix, pattern or near word expands to (expand.cc), phrases (phrase.cc).

#include <xapian.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bm25.h"
#include "internal.h"
#include "matches.h"
#include "query_node.h"

namespace tamsel::engine {

// Evaluates queries against one commit; lives while the generation's mutex is held. Not
// thread-safe; the passes it starts on other threads end before its calls return.
class Evaluator {
 public:
  explicit Evaluator(Generation& gen);

  // Checks the whole query against the schema, so that its errors do not depend on what the
  // index holds (evaluation skips clauses once a required one matches nothing). Evaluation
  // relies on it and checks nothing again.
  Status check(const Query& q);

  // Every match of `q` (which check() passed) within the span. Xapian's exceptions are thrown on.
  Matches run(const Query& q) {
    return std::visit([&](const auto& n) { return eval(n); }, q.node().v);
  }

  // Makes run() find only the matches among the document ids [lo, hi). Scores stay those of the
  // whole index: a union of expansions is weighed by the documents that hold it anywhere.
  void restrict_to(size_t lo, size_t hi) { span_ = Span{lo, std::min(hi, size_t{last_doc_} + 1)}; }

  // A score that no match of `q` reaches (a little above the best possible one); 0 when it
  // matches nothing. Needs check().
  double bound(const Query& q) {
    return std::visit([&](const auto& n) { return bound(n); }, q.node().v);
  }

 private:
  using Lists = std::vector<std::shared_ptr<const PostingList>>;
  using XQ = Xapian::Query;

  // The terms a prefix, pattern or near word expands to, and their postings once read: kept for
  // the evaluator's life, as a query restricted to one range after another asks again.
  struct Expansion {
    FieldHandle field = 0;
    // What expanded, with the field: the generation keeps the union's size under it.
    std::string key;
    std::vector<std::string> terms;
    Lists lists;
    bool loaded = false;
    size_t total = 0;
    // The documents of the whole index holding any of the terms; 0 until counted.
    size_t held = 0;
  };

  // Schema checks, one per node kind (evaluate.cc).
  Status check(const QueryNode::TermQ& n);
  Status check(const QueryNode::RegexQ& n);
  Status check(const QueryNode::PhraseQ& n);
  Status check(const QueryNode::PhrasePrefixQ& n);
  Status check(const QueryNode::FuzzyQ& n);
  Status check(const QueryNode::TermSetQ& n);
  Status check(const QueryNode::RangeQ& n);
  Status check(const QueryNode::NumberRangeQ& n);
  Status check(const QueryNode::BoolQ& n);
  Status check(const QueryNode::BoostQ& n);
  Status check(const QueryNode::DisMaxQ& n);
  Status check(const QueryNode::AllQ&) { return Ok{}; }
  Status check(const QueryNode::EmptyQ&) { return Ok{}; }
  Result<const FieldEntry*> field(FieldHandle f);
  Result<const FieldEntry*> text_field(FieldHandle f);
  // A field with positions for a phrase of `terms` terms.
  Status phrase_field(FieldHandle f, size_t terms);

  // Matches, one per node kind.
  Matches eval(const QueryNode::TermQ& n);
  Matches eval(const QueryNode::RegexQ& n);         // expand.cc
  Matches eval(const QueryNode::PhraseQ& n);        // phrase.cc
  Matches eval(const QueryNode::PhrasePrefixQ& n);  // phrase.cc
  Matches eval(const QueryNode::FuzzyQ& n);         // expand.cc
  Matches eval(const QueryNode::TermSetQ& n);
  Matches eval(const QueryNode::RangeQ& n);
  Matches eval(const QueryNode::NumberRangeQ& n);
  Matches eval(const QueryNode::BoolQ& n);
  Matches eval(const QueryNode::BoostQ& n);
  Matches eval(const QueryNode::DisMaxQ& n);
  Matches eval(const QueryNode::AllQ&);
  Matches eval(const QueryNode::EmptyQ&) { return Matches{}; }

  // Bounds on the scores, one per node kind.
  double bound(const QueryNode::TermQ& n);
  double bound(const QueryNode::RegexQ& n);         // expand.cc
  double bound(const QueryNode::PhraseQ& n);        // phrase.cc
  double bound(const QueryNode::PhrasePrefixQ& n);  // phrase.cc
  double bound(const QueryNode::FuzzyQ& n);         // expand.cc
  double bound(const QueryNode::TermSetQ&) { return kConstantScore; }
  double bound(const QueryNode::RangeQ&) { return kConstantScore; }
  double bound(const QueryNode::NumberRangeQ&) { return kConstantScore; }
  double bound(const QueryNode::BoolQ& n);
  double bound(const QueryNode::BoostQ& n);
  double bound(const QueryNode::DisMaxQ& n);
  double bound(const QueryNode::AllQ&) { return kConstantScore; }
  double bound(const QueryNode::EmptyQ&) { return 0.0; }

  // A guess at what evaluating a clause costs, so that the cheap required clauses run first and
  // an empty one spares the others; one per node kind.
  static int cost(const Query& q) {
    return std::visit([](const auto& n) { return cost(n); }, q.node().v);
  }
  static int cost(const QueryNode::TermQ&) { return 0; }
  static int cost(const QueryNode::TermSetQ&) { return 0; }
  static int cost(const QueryNode::EmptyQ&) { return 0; }
  static int cost(const QueryNode::RangeQ&) { return 1; }
  static int cost(const QueryNode::NumberRangeQ&) { return 1; }
  static int cost(const QueryNode::PhraseQ&) { return 1; }
  static int cost(const QueryNode::AllQ&) { return 2; }
  static int cost(const QueryNode::RegexQ&) { return 3; }
  static int cost(const QueryNode::PhrasePrefixQ&) { return 3; }
  static int cost(const QueryNode::FuzzyQ&) { return 4; }
  static int cost(const QueryNode::BoostQ& n) { return cost(n.inner); }
  static int cost(const QueryNode::BoolQ& n);
  static int cost(const QueryNode::DisMaxQ& n);

  // The entry of a field that check() has found in the schema.
  const FieldEntry& entry(FieldHandle f) const { return schema_.entry(f); }
  static bool scored(const FieldEntry& e) {
    return e.kind == FieldKind::kText && e.postings != Postings::kDocuments;
  }
  // The BM25 weight of a term that evaluation scores: its field's, else kConstantScore.
  double term_bound(const Term& term);

  // Whether the span is the whole index.
  bool whole() const { return span_.lo <= 1 && span_.hi > last_doc_; }
  // The documents of `docs` (sorted) within the span.
  std::vector<uint32_t> in_span(const std::vector<uint32_t>& docs) const;
  // The postings of `lists` within the span: the number in all.
  size_t in_span(const Lists& lists) const;

  // Every document's length, indexed by document id, or null when `docs` documents are better
  // looked up one by one than by loading the whole table for the generation.
  const uint64_t* all_lengths(size_t docs);
  // BM25 of one term (or a union of terms read as one) held by the `count` documents `docs` with
  // `wdfs` times, whose weight is `termweight` (term_weight() of the documents that hold it in
  // the whole index).
  std::vector<double> bm25(const uint32_t* docs, const uint32_t* wdfs, size_t count,
                           double termweight);
  // The postings of `terms`, and their number in all.
  Lists load_all(const std::vector<std::string>& terms, size_t& total);

  // Expansions (expand.cc).
  Expansion& expansion_of(const QueryNode::RegexQ& n);
  Expansion& expansion_of(const QueryNode::PhrasePrefixQ& n);
  Expansion& expansion_of(const QueryNode::FuzzyQ& n);
  std::pair<Expansion&, bool> expansion_slot(const void* node, FieldHandle field, std::string key);
  std::vector<std::string> fuzzy_terms(FieldHandle f, std::string_view word, bool prefix);
  template <typename F>
  void walk(FieldHandle f, std::string_view from, F&& visit);
  const Lists& lists_of(Expansion& x);
  size_t held(Expansion& x);
  double expansion_bound(Expansion& x);
  size_t union_size(const std::string& key, const Lists& lists, size_t total);
  PostingList union_postings(const Lists& lists, size_t total);
  Matches expansions(Expansion& x);
  Matches dense_expansions(const Lists& lists, size_t total, size_t held);
  uint32_t* wdf_array();

  // Phrases (phrase.cc).
  double phrase_bound(const std::vector<std::string>& words,
                      const std::vector<std::string>& expansions);
  template <typename Make>
  Matches xapian_matches(const Make& make, Xapian::doccount work);
  static Matches matches_of(Xapian::Database& db, const XQ& q);
  void add_pair(std::vector<std::string>& pairs, FieldHandle field, std::string_view first,
                std::string_view next);
  bool narrow_by_pairs(const std::vector<std::string>& pairs, Xapian::doccount& work);

  Generation& gen_;
  Xapian::Database& db_;
  const Schema& schema_;
  uint32_t last_doc_;
  Bm25 bm25_;
  Span span_;
  std::unordered_map<const void*, Expansion> expansions_;
};

}  // namespace tamsel::engine
