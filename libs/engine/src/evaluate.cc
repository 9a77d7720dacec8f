// Query evaluation: the entry points, the schema checks, and the node kinds that read one term,
// a column or the live documents, or that combine their clauses' matches.

#include <malloc.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>

#include "evaluator.h"

namespace tamsel::engine {

// The span starts as [0, last_doc_ + 1), so whole() holds until restrict_to() narrows it. BM25
// takes the document count and average length of the whole commit, and later restrictions never
// change them.
Evaluator::Evaluator(Generation& gen)
    : gen_(gen),
      db_(gen.db),
      schema_(gen.state->schema),
      last_doc_(gen.db.get_lastdocid()),
      bm25_(static_cast<double>(gen.db.get_doccount()), gen.db.get_avlength()),
      span_{0, size_t{last_doc_} + 1} {}

// Dispatches on the node's variant to the check overload for its kind. Combining kinds recurse
// back here for each clause.
Status Evaluator::check(const Query& q) {
  return std::visit([&](const auto& n) { return check(n); }, q.node().v);
}

// A handle is an index into the schema. With three fields, handle 3 or above is an error naming
// the handle, since there is no entry to name.
Result<const FieldEntry*> Evaluator::field(FieldHandle f) {
  if (f >= schema_.size()) return Error("no field with handle " + std::to_string(f));
  return &schema_.entry(f);
}

Result<const FieldEntry*> Evaluator::text_field(FieldHandle f) {
  auto e = field(f);
  if (!e) return e;
  if ((*e)->kind != FieldKind::kText) return Error("field " + (*e)->name + " is not a text field");
  return e;
}

// A single term needs no positions. Two or more need a field indexed with positions, since phrase
// matching reads them.
Status Evaluator::phrase_field(FieldHandle f, size_t terms) {
  auto e = text_field(f);
  if (!e) return std::move(e).error();
  if (terms > 1 && (*e)->postings != Postings::kPositions)
    return Error("field " + (*e)->name + " has no positions");
  return Ok{};
}

Status Evaluator::check(const QueryNode::TermQ& n) {
  TM_TRY(field(n.term.field()));
  return Ok{};
}

Status Evaluator::check(const QueryNode::RegexQ& n) {
  TM_TRY(text_field(n.field));
  return Ok{};
}

// An empty phrase passes without touching any field.
Status Evaluator::check(const QueryNode::PhraseQ& n) {
  if (n.terms.empty()) return Ok{};
  // The field's own errors come first.
  TM_TRY(text_field(n.terms.front().field()));
  for (const auto& t : n.terms) {
    if (t.field() != n.terms.front().field()) return Error("a phrase spans several fields");
  }
  return phrase_field(n.terms.front().field(), n.terms.size());
}

// The trailing prefix counts as one more term. A bare prefix gives 1 and needs no positions; one
// word before it gives 2 and does.
Status Evaluator::check(const QueryNode::PhrasePrefixQ& n) {
  return phrase_field(n.field, n.terms.size() + 1);
}

Status Evaluator::check(const QueryNode::FuzzyQ& n) {
  TM_TRY(text_field(n.term.field()));
  return Ok{};
}

Status Evaluator::check(const QueryNode::TermSetQ& n) {
  for (const auto& t : n.terms) TM_TRY(field(t.field()));
  return Ok{};
}

// Date ranges scan a per-document column, so the field must be both a date field and fast.
Status Evaluator::check(const QueryNode::RangeQ& n) {
  auto e = field(n.field);
  if (!e) return std::move(e).error();
  if ((*e)->kind != FieldKind::kDate || !(*e)->fast)
    return Error("field " + (*e)->name + " is not a fast date field");
  return Ok{};
}

Status Evaluator::check(const QueryNode::NumberRangeQ& n) {
  auto e = field(n.field);
  if (!e) return std::move(e).error();
  if ((*e)->kind != FieldKind::kU64 || !(*e)->fast)
    return Error("field " + (*e)->name + " is not a fast number field");
  return Ok{};
}

Status Evaluator::check(const QueryNode::BoolQ& n) {
  for (const auto& c : n.clauses) TM_TRY(check(c.query));
  return Ok{};
}

Status Evaluator::check(const QueryNode::BoostQ& n) { return check(n.inner); }

Status Evaluator::check(const QueryNode::DisMaxQ& n) {
  for (const auto& sub : n.subs) TM_TRY(check(sub));
  return Ok{};
}

// range_of finds, in the sorted ids, the index range inside [lo, hi). Over the whole index the
// list is returned unsliced.
std::vector<uint32_t> Evaluator::in_span(const std::vector<uint32_t>& docs) const {
  if (whole()) return docs;
  const auto [first, last] = range_of(docs, span_.lo, span_.hi);
  return std::vector<uint32_t>(docs.begin() + static_cast<std::ptrdiff_t>(first),
                               docs.begin() + static_cast<std::ptrdiff_t>(last));
}

// Sums each list's postings inside the span. Callers use it in place of the whole-index total when
// the span is restricted.
size_t Evaluator::in_span(const Lists& lists) const {
  size_t n = 0;
  for (const auto& l : lists) {
    const auto [first, last] = range_of(l->docs, span_.lo, span_.hi);
    n += last - first;
  }
  return n;
}

// The table is used when the generation already holds it, or when docs * 32 >= last_doc_. With
// last_doc_ at 1,000,000, 31,250 documents load it, while 1,000 get null and are looked up one by
// one.
const uint64_t* Evaluator::all_lengths(size_t docs) {
  if (!gen_.lengths && docs * 32 < last_doc_) return nullptr;
  return gen_.load_lengths();
}

// (Xapian caps a union's frequency by the document length; in a field that records frequencies
// every occurrence counts towards the length, so the sum never exceeds it.)
std::vector<double> Evaluator::bm25(const uint32_t* docs, const uint32_t* wdfs, size_t count,
                                    double termweight) {
  std::vector<double> out;
  out.reserve(count);
  if (const uint64_t* lengths = all_lengths(count)) {
    for (size_t i = 0; i < count; ++i) {
      double wdf = static_cast<double>(wdfs[i]);
      out.push_back(bm25_.part(termweight, wdf, static_cast<double>(lengths[docs[i]])));
    }
    return out;
  }
  // The empty term's posting list covers every document. It only moves forward, so `docs` must be
  // ascending. A document it does not land on gets length 0.
  Xapian::PostingIterator it = db_.postlist_begin("");
  for (size_t i = 0; i < count; ++i) {
    it.skip_to(docs[i]);
    double len = it != db_.postlist_end("") && *it == docs[i] ? it.get_doclength() : 0;
    double wdf = static_cast<double>(wdfs[i]);
    out.push_back(bm25_.part(termweight, wdf, len));
  }
  return out;
}

// One list per term, in the order given. `total` adds up their sizes, so a document holding
// several terms is counted once for each.
Evaluator::Lists Evaluator::load_all(const std::vector<std::string>& terms, size_t& total) {
  Lists lists;
  total = 0;
  for (const auto& t : terms) {
    lists.push_back(gen_.load_postings(t));
    total += lists.back()->docs.size();
  }
  return lists;
}

// Uses Xapian's frequency of the term across the whole commit, the same figure eval() gets from
// the full posting list's size.
double Evaluator::term_bound(const Term& term) {
  if (!scored(entry(term.field()))) return kConstantScore;
  return bm25_.term_weight(db_.get_termfreq(xapian_term(term)));
}

// Constant scores unless frequencies are asked for and the field is scored. The weight comes from
// the full list's size even under a restricted span, so scores match those of an unrestricted run.
Matches Evaluator::eval(const QueryNode::TermQ& n) {
  auto list = gen_.load_postings(xapian_term(n.term));
  if (!(n.with_frequencies && scored(entry(n.term.field()))))
    return constant_matches(in_span(list->docs));
  const auto [first, last] = whole() ? std::pair<size_t, size_t>{0, list->docs.size()}
                                     : range_of(list->docs, span_.lo, span_.hi);
  Matches m;
  m.scores = bm25(list->docs.data() + first, list->wdfs.data() + first, last - first,
                  bm25_.term_weight(list->docs.size()));
  m.docs.assign(list->docs.begin() + static_cast<std::ptrdiff_t>(first),
                list->docs.begin() + static_cast<std::ptrdiff_t>(last));
  return m;
}

double Evaluator::bound(const QueryNode::TermQ& n) {
  return n.with_frequencies ? term_bound(n.term) : kConstantScore;
}

// Duplicates are dropped so that each list loads once and `total` counts each term once. An empty
// set matches nothing.
Matches Evaluator::eval(const QueryNode::TermSetQ& n) {
  std::vector<std::string> terms;
  for (const auto& t : n.terms) terms.push_back(xapian_term(t));
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  if (terms.empty()) return Matches{};
  size_t total = 0;
  Lists lists = load_all(terms, total);
  return constant_matches(union_postings(lists, whole() ? total : in_span(lists)).docs);
}

Matches Evaluator::eval(const QueryNode::RangeQ& n) {
  // The int64 extremes rounded toward zero to whole seconds, so the open bounds are comparable
  // with bounds cut to seconds.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min() / kNanosPerSecond * kNanosPerSecond;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / kNanosPerSecond * kNanosPerSecond;
  int64_t lo = kMin, hi = kMax;
  if (n.lower.kind != Bound::Kind::kOpen) {
    lo = cut_to_seconds(n.lower.value).nanos;
    // An excluded lower bound starts one second later. If it already sits at kMax, no value can
    // lie above it.
    if (n.lower.kind == Bound::Kind::kExcluded) {
      if (lo == kMax) return Matches{};
      lo += kNanosPerSecond;
    }
  }
  if (n.upper.kind != Bound::Kind::kOpen) {
    hi = cut_to_seconds(n.upper.value).nanos;
    if (n.upper.kind == Bound::Kind::kExcluded) {
      if (hi == kMin) return Matches{};
      hi -= kNanosPerSecond;
    }
  }
  // An included lower of 5 s and an excluded upper of 5 s give hi = 4 s, so nothing matches.
  if (lo > hi) return Matches{};
  auto column = gen_.load_column(n.field);
  std::vector<uint32_t> docs;
  const size_t end = std::min<size_t>(span_.hi, size_t{last_doc_} + 1);
  // Ids start at 1 at least, because Xapian never uses document id 0. Only a document's first
  // value is compared, and matches come out in ascending order.
  for (auto d = static_cast<uint32_t>(std::max<size_t>(span_.lo, 1)); d < end; ++d) {
    auto v = column->first_date(d);
    if (v && v->nanos >= lo && v->nanos <= hi) docs.push_back(d);
  }
  return constant_matches(std::move(docs));
}

Matches Evaluator::eval(const QueryNode::NumberRangeQ& n) {
  // Both ends are inclusive.
  if (n.lowest > n.highest) return Matches{};
  auto column = gen_.load_column(n.field);
  std::vector<uint32_t> docs;
  const size_t end = std::min<size_t>(span_.hi, size_t{last_doc_} + 1);
  for (auto d = static_cast<uint32_t>(std::max<size_t>(span_.lo, 1)); d < end; ++d) {
    auto v = column->first(d);
    if (v && *v >= n.lowest && *v <= n.highest) docs.push_back(d);
  }
  return constant_matches(std::move(docs));
}

Matches Evaluator::eval(const QueryNode::BoolQ& n) {
  std::vector<size_t> musts, shoulds, nots;
  // Clauses split into must, should, and the rest, which are subtracted.
  for (size_t i = 0; i < n.clauses.size(); ++i) {
    auto& into = n.clauses[i].occur == Occur::kMust     ? musts
                 : n.clauses[i].occur == Occur::kShould ? shoulds
                                                        : nots;
    into.push_back(i);
  }
  // With only excluded clauses there is nothing to subtract from.
  if (musts.empty() && shoulds.empty()) return Matches{};
  auto run_all = [&](const std::vector<size_t>& clauses) {
    std::vector<Matches> parts;
    for (size_t i : clauses) parts.push_back(run(n.clauses[i].query));
    return parts;
  };
  Matches base;
  if (!musts.empty()) {
    std::vector<size_t> order = musts;
    // Required clauses run cheapest first. The stable sort keeps equal costs in query order, and
    // the first empty result returns before the costlier clauses run.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return cost(n.clauses[a].query) < cost(n.clauses[b].query);
    });
    std::vector<std::optional<Matches>> results(n.clauses.size());
    for (size_t i : order) {
      results[i] = run(n.clauses[i].query);
      if (results[i]->empty()) return Matches{};
    }
    // Scores add up in the clauses' own order.
    base = std::move(*results[musts.front()]);
    for (size_t k = 1; k < musts.size(); ++k) {
      base = intersect(base, *results[musts[k]]);
      if (base.empty()) return base;
    }
    // Optional clauses add their scores only to documents the required ones matched; they never
    // widen the result.
    if (!shoulds.empty())
      add_where_present(base, unite(run_all(shoulds), gen_.scratch, span_, false, 0));
  } else {
    base = unite(run_all(shoulds), gen_.scratch, span_, false, 0);
  }
  // Stops at an empty result, so later excluded clauses are not evaluated.
  for (size_t i : nots) {
    if (base.empty()) break;
    subtract(base, run(n.clauses[i].query));
  }
  return base;
}

// Excluded clauses add nothing to a score, so they add nothing to the bound. Required and optional
// bounds add up, because a document may match all of them.
double Evaluator::bound(const QueryNode::BoolQ& n) {
  double sum = 0;
  for (const auto& c : n.clauses) {
    if (c.occur != Occur::kMustNot) sum += bound(c.query);
  }
  return sum;
}

// The costliest clause stands for the whole query; with no clauses the cost is 0.
int Evaluator::cost(const QueryNode::BoolQ& n) {
  int c = 0;
  for (const auto& cl : n.clauses) c = std::max(c, cost(cl.query));
  return c;
}

Matches Evaluator::eval(const QueryNode::BoostQ& n) {
  Matches m = run(n.inner);
  // A negative factor becomes 0, so boosted scores never go below zero. bound() clamps the factor
  // the same way.
  const double f = std::max(0.0, n.factor);
  for (double& s : m.scores) s *= f;
  return m;
}

double Evaluator::bound(const QueryNode::BoostQ& n) {
  return std::max(0.0, n.factor) * bound(n.inner);
}

Matches Evaluator::eval(const QueryNode::DisMaxQ& n) {
  if (n.subs.empty()) return Matches{};
  std::vector<Matches> parts;
  for (const auto& s : n.subs) parts.push_back(run(s));
  // The tie breaker is clamped to [0, 1] here and in bound(), so both agree.
  return unite(parts, gen_.scratch, span_, true, std::clamp(n.tie_breaker, 0.0, 1.0));
}

double Evaluator::bound(const QueryNode::DisMaxQ& n) {
  const double tie = std::clamp(n.tie_breaker, 0.0, 1.0);
  double best = 0, sum = 0;
  for (const auto& sub : n.subs) {
    const double b = bound(sub);
    best = std::max(best, b);
    sum += b;
  }
  // Best sub-bound plus the tie share of the rest. With bounds 2, 1 and 0.5 and a tie of 0.1, this
  // gives 2 + 0.1 × 1.5 = 2.15. With no subs it is 0.
  return best + tie * (sum - best);
}

int Evaluator::cost(const QueryNode::DisMaxQ& n) {
  int c = 0;
  for (const auto& s : n.subs) c = std::max(c, cost(s));
  return c;
}

Matches Evaluator::eval(const QueryNode::AllQ&) {
  // The live documents of the generation, cut to the span, each with the constant score.
  return constant_matches(in_span(gen_.load_live()));
}

namespace {

// A search allocates and frees lists of a few hundred kilobytes; by default glibc hands such
// blocks back to the kernel on every free and the next search takes page faults to get them
// again, which was a fifth of a keystroke. Keep freed memory in the process instead.
void keep_memory() {
  static std::once_flag once;
  // call_once sets the options once per process, even when searches start together.
  std::call_once(once, [] {
    // Blocks under 32 MiB come from the heap rather than mmap. The heap is trimmed only once more
    // than 256 MiB at its top is free.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  });
}

}  // namespace

Result<Matches> evaluate(const Query& query, Generation& gen) {
  keep_memory();
  Evaluator evaluator(gen);
  // The check runs first, so a schema error is reported even where evaluation would stop at an
  // empty required clause.
  TM_TRY(evaluator.check(query));
  return evaluator.run(query);
}

struct RangedEvaluation::Impl {
  // Holds a reference: the caller's query must outlive the RangedEvaluation.
  const Query& query;
  Evaluator evaluator;
  std::optional<double> bound;
};

RangedEvaluation::RangedEvaluation(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RangedEvaluation::~RangedEvaluation() = default;

Result<std::unique_ptr<RangedEvaluation>> RangedEvaluation::start(const Query& query,
                                                                  Generation& gen) {
  keep_memory();
  auto impl = std::make_unique<Impl>(Impl{query, Evaluator(gen), std::nullopt});
  // The same check as evaluate(). A query that fails it never yields a RangedEvaluation.
  TM_TRY(impl->evaluator.check(query));
  return std::unique_ptr<RangedEvaluation>(new RangedEvaluation(std::move(impl)));
}

double RangedEvaluation::bound() {
  // A little above the bound, for the rounding of scores summed in another order.
  if (!impl_->bound) impl_->bound = impl_->evaluator.bound(impl_->query) * (1 + 1e-9);
  return *impl_->bound;
}

Matches RangedEvaluation::run(uint32_t lo, uint32_t hi) {
  // Each call sets a new span, capped at last_doc_ + 1. The evaluator's expansions persist, so a
  // prefix or pattern is expanded once across all ranges.
  impl_->evaluator.restrict_to(lo, hi);
  return impl_->evaluator.run(impl_->query);
}

}  // namespace tamsel::engine
