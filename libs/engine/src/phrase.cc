// Phrases: the only queries that need positions, run through Xapian's matcher, over ranges of
// document ids on several handles and threads when many documents could match.

#include <algorithm>
#include <atomic>
#include <limits>
#include <numeric>

#include "evaluator.h"

namespace tamsel::engine {
namespace {

// When a phrase is checked in parts: the least number of documents that could match it, and the
// most threads.
std::atomic<uint32_t> g_parallel_phrase_docs{8'000};
std::atomic<unsigned> g_phrase_threads{static_cast<unsigned>(engine_threads())};

using XQ = Xapian::Query;

// The document ids [lo, hi), every one of them, without weight: ANDed with a query it keeps the
// query's matches in that range.
class DocRange final : public Xapian::PostingSource {
 public:
  DocRange(Xapian::docid lo, Xapian::docid hi) : lo_(lo), hi_(hi) {}
  Xapian::doccount get_termfreq_min() const override { return 0; }
  Xapian::doccount get_termfreq_est() const override { return hi_ - lo_; }
  Xapian::doccount get_termfreq_max() const override { return hi_ - lo_; }
  void init(const Xapian::Database&) override {
    started_ = false;
    at_ = lo_;
  }
  void next(double) override {
    if (started_) ++at_;
    started_ = true;
  }
  void skip_to(Xapian::docid did, double) override {
    if (!started_ || did > at_) at_ = std::max(at_, did);
    started_ = true;
  }
  bool at_end() const override { return at_ >= hi_; }
  Xapian::docid get_docid() const override { return at_; }
  DocRange* clone() const override { return new DocRange(lo_, hi_); }

 private:
  Xapian::docid lo_, hi_, at_ = 0;
  bool started_ = false;
};

// `q` kept to the document ids [lo, hi).
XQ in_range(const XQ& q, size_t lo, size_t hi) {
  return XQ(XQ::OP_FILTER, q,
            XQ((new DocRange(static_cast<Xapian::docid>(lo), static_cast<Xapian::docid>(hi)))
                   ->release()));
}

// Collects every match of a Xapian query with its weight.
class AllSpy final : public Xapian::MatchSpy {
 public:
  explicit AllSpy(Matches& out) : out_(out) {}
  void operator()(const Xapian::Document& doc, double weight) override {
    out_.docs.push_back(static_cast<uint32_t>(doc.get_docid()));
    out_.scores.push_back(weight);
  }

 private:
  Matches& out_;
};

// `phrase` among the documents holding all `pairs`, which weigh nothing.
XQ with_pairs(XQ phrase, const std::vector<std::string>& pairs) {
  if (pairs.empty()) return phrase;
  return XQ(XQ::OP_FILTER, phrase, XQ(XQ::OP_AND, pairs.begin(), pairs.end()));
}

}  // namespace

void set_phrase_parallelism(uint32_t documents, unsigned threads) {
  g_parallel_phrase_docs = documents;
  g_phrase_threads = std::max(threads, 1u);
}

// Runs the query that `make` builds, which needs positions, through Xapian's matcher. `work` is
// the number of documents that could match it: with many, the query is run in parts, each over a
// range of document ids on a handle and thread of its own. (`make` is called once per part:
// Xapian's query objects must not be shared between threads.)
template <typename Make>
Matches Evaluator::xapian_matches(const Make& make, Xapian::doccount work) {
  const unsigned threads = g_phrase_threads.load();
  std::vector<Xapian::Database*> helpers;
  // The documents that could match within the span, if they are spread evenly.
  const size_t first = std::max<size_t>(span_.lo, 1);
  if (span_.hi <= first) return Matches{};
  if (!whole())
    work = static_cast<Xapian::doccount>(uint64_t{work} * (span_.hi - first) / last_doc_);
  if (threads > 1 && work >= g_parallel_phrase_docs.load() && span_.hi - first >= threads) {
    helpers = gen_.helper_handles(threads - 1);
  }
  if (helpers.empty()) {
    if (whole()) return matches_of(db_, make());
    return matches_of(db_, in_range(make(), first, span_.hi));
  }
  const size_t n = helpers.size() + 1;
  std::vector<Matches> parts(n);
  in_parts(n, Span{first, span_.hi}, [&](size_t part, size_t lo, size_t hi) {
    Xapian::Database& db = part == 0 ? db_ : *helpers[part - 1];
    parts[part] = matches_of(db, in_range(make(), lo, hi));
  });
  Matches out = std::move(parts[0]);
  for (size_t i = 1; i < n; ++i) {
    out.docs.insert(out.docs.end(), parts[i].docs.begin(), parts[i].docs.end());
    out.scores.insert(out.scores.end(), parts[i].scores.begin(), parts[i].scores.end());
  }
  return out;
}

// The matches of `q` on `db` in document order, with Xapian's scores.
Matches Evaluator::matches_of(Xapian::Database& db, const XQ& q) {
  Matches out;
  if (q.empty()) return out;
  Xapian::Enquire enquire(db);
  enquire.set_query(q);
  enquire.set_weighting_scheme(xapian_bm25());
  enquire.set_docid_order(Xapian::Enquire::ASCENDING);
  AllSpy spy(out);
  enquire.add_matchspy(&spy);
  enquire.get_mset(0, 0, std::max<Xapian::doccount>(db.get_doccount(), 1));
  enquire.clear_matchspies();
  if (std::is_sorted(out.docs.begin(), out.docs.end())) return out;
  std::vector<size_t> order(out.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return out.docs[a] < out.docs[b]; });
  Matches sorted;
  for (size_t i : order) {
    sorted.docs.push_back(out.docs[i]);
    sorted.scores.push_back(out.scores[i]);
  }
  return sorted;
}

// Adds the pair term of `first` followed by a word starting with `next` to `pairs`, when the
// index holds pair terms and there is one.
void Evaluator::add_pair(std::vector<std::string>& pairs, FieldHandle field, std::string_view first,
                         std::string_view next) {
  if (!gen_.has_pairs()) return;
  if (std::string term = pair_term(field, first, next); !term.empty())
    pairs.push_back(std::move(term));
}

// Lowers `work` to the documents of the rarest pair; false when some pair is in no document (the
// phrase matches nothing).
bool Evaluator::narrow_by_pairs(const std::vector<std::string>& pairs, Xapian::doccount& work) {
  for (const auto& p : pairs) {
    work = std::min(work, db_.get_termfreq(p));
    if (work == 0) return false;
  }
  return true;
}

// A score that Xapian's weight of a phrase of `words` (the last one any of `expansions`, when
// there are some) does not reach in any document: the most that the words and expansions a
// document holds weigh together, by BM25 as Xapian weighs each of them.
double Evaluator::phrase_bound(const std::vector<std::string>& words,
                               const std::vector<std::string>& expansions) {
  std::vector<std::string> all = words;
  all.insert(all.end(), expansions.begin(), expansions.end());
  size_t total = 0;
  const Lists lists = load_all(all, total);
  if (total == 0) return 0;
  std::sort(all.begin(), all.end());
  const bool repeated = std::adjacent_find(all.begin(), all.end()) != all.end();
  const uint64_t* lengths = all_lengths(static_cast<size_t>(last_doc_) + 1);
  auto& scratch = gen_.scratch.sum;
  if (scratch.size() < size_t{last_doc_} + 1) scratch.resize(size_t{last_doc_} + 1, 0.0);
  double* sum = scratch.data();
  for (const auto& l : lists) {
    const double termweight = bm25_.term_weight(l->docs.size());
    for (size_t i = 0; i < l->docs.size(); ++i) {
      const double wdf = l->wdfs[i];
      sum[l->docs[i]] += bm25_.part(termweight, wdf, static_cast<double>(lengths[l->docs[i]]));
    }
  }
  double best = 0;
  for (const auto& l : lists) {
    for (uint32_t d : l->docs) {
      best = std::max(best, sum[d]);
      sum[d] = 0;
    }
  }
  // Xapian weighs a word that the query repeats up to twice as much per occurrence (its k3
  // factor); and it sums in its own order.
  return best * (repeated ? 2.0 : 1.0) * (1 + 1e-6);
}

Matches Evaluator::eval(const QueryNode::PhraseQ& n) {
  if (n.terms.empty()) return Matches{};
  if (n.terms.size() == 1) return eval(QueryNode::TermQ{n.terms.front(), true});
  std::vector<std::string> terms;
  for (const auto& t : n.terms) terms.push_back(xapian_term(t));
  // A phrase needs all of its terms: one that no document holds settles it without the matcher.
  Xapian::doccount work = std::numeric_limits<Xapian::doccount>::max();
  for (const auto& t : terms) {
    work = std::min(work, db_.get_termfreq(t));
    if (work == 0) return Matches{};
  }
  std::vector<std::string> pairs;
  for (size_t i = 0; i + 1 < n.terms.size(); ++i) {
    add_pair(pairs, n.terms[i].field(), n.terms[i].bytes(), n.terms[i + 1].bytes());
  }
  if (!narrow_by_pairs(pairs, work)) return Matches{};
  return xapian_matches(
      [&] {
        return with_pairs(XQ(XQ::OP_PHRASE, terms.begin(), terms.end(),
                             static_cast<Xapian::termcount>(terms.size())),
                          pairs);
      },
      work);
}

double Evaluator::bound(const QueryNode::PhraseQ& n) {
  if (n.terms.size() == 1) return term_bound(n.terms.front());
  std::vector<std::string> words;
  for (const auto& t : n.terms) words.push_back(xapian_term(t));
  return phrase_bound(words, {});
}

Matches Evaluator::eval(const QueryNode::PhrasePrefixQ& n) {
  Expansion& x = expansion_of(n);
  if (n.terms.empty()) return expansions(x);
  const std::vector<std::string>& found = x.terms;
  if (found.empty()) return Matches{};
  std::vector<std::string> terms;
  Xapian::doccount work = std::numeric_limits<Xapian::doccount>::max();
  for (const auto& t : n.terms) {
    terms.push_back(xapian_term(n.field, t));
    work = std::min(work, db_.get_termfreq(terms.back()));
    if (work == 0) return Matches{};
  }
  // The expansions' frequencies count only up to the rarest word's.
  Xapian::doccount expanded = 0;
  for (size_t i = 0; i < found.size() && expanded < work; ++i)
    expanded += db_.get_termfreq(found[i]);
  work = std::min(work, expanded);
  std::vector<std::string> pairs;
  for (size_t i = 0; i + 1 < n.terms.size(); ++i)
    add_pair(pairs, n.field, n.terms[i], n.terms[i + 1]);
  add_pair(pairs, n.field, n.terms.back(), n.prefix);
  if (!narrow_by_pairs(pairs, work)) return Matches{};
  return xapian_matches(
      [&] {
        std::vector<XQ> subs(terms.begin(), terms.end());
        subs.emplace_back(XQ::OP_OR, found.begin(), found.end());
        return with_pairs(XQ(XQ::OP_PHRASE, subs.begin(), subs.end(),
                             static_cast<Xapian::termcount>(subs.size())),
                          pairs);
      },
      work);
}

double Evaluator::bound(const QueryNode::PhrasePrefixQ& n) {
  Expansion& x = expansion_of(n);
  if (n.terms.empty()) return expansion_bound(x);
  if (x.terms.empty()) return 0.0;
  std::vector<std::string> words;
  for (const auto& t : n.terms) words.push_back(xapian_term(n.field, t));
  return phrase_bound(words, x.terms);
}

}  // namespace tamsel::engine
