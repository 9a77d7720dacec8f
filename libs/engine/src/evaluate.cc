// Query evaluation. Every node becomes the full list of its matches with scores, and the lists
// are combined by document. Xapian's matcher walks a query one posting at a time through a tree
// of iterators and, with a per-document hook (the age decay), can skip nothing; here a prefix
// that expands to hundreds of terms costs one pass over their postings into an array. Only
// phrases, which need positions, still go through Xapian's matcher.

#include <re2/re2.h>
#include <xapian.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <variant>

#include "internal.h"
#include "query_node.h"
#include "tm/base/utf8.h"

namespace tamsel::engine {

namespace {

// Lists at least this many postings long are kept by the generation, up to the larger of
// kPostingCacheBytes and kPostingCacheBytesPerDoc per document in all, the least recently used
// going first; shorter ones are cheap to read again.
constexpr size_t kCachedPostingsMin = 512;
constexpr size_t kPostingCacheBytes = 96u << 20;
constexpr size_t kPostingCacheBytesPerDoc = 160;

// Up to this many lists are united by merging them in step, more through arrays by document.
constexpr size_t kMergeParts = 8;

// BM25 parameters: those of bm25().
constexpr double kK1 = 1.2, kB = 0.75, kMinNormLen = 0.5;

using XQ = Xapian::Query;

Matches constant_matches(std::vector<uint32_t> docs) {
  Matches m;
  m.scores.assign(docs.size(), kConstantScore);
  m.docs = std::move(docs);
  return m;
}

// The first position at or after `from` in `m` whose document is not before `d` (m.size() when
// there is none).
size_t seek(const Matches& m, size_t from, uint32_t d) {
  if (from >= m.size() || m.docs[from] >= d) return from;
  auto first = m.docs.begin() + static_cast<std::ptrdiff_t>(from);
  return static_cast<size_t>(std::lower_bound(first, m.docs.end(), d) - m.docs.begin());
}

// The documents of both lists, scores added (a's first).
Matches intersect(const Matches& a, const Matches& b) {
  Matches out;
  const Matches& small = a.size() <= b.size() ? a : b;
  const Matches& large = a.size() <= b.size() ? b : a;
  out.docs.reserve(small.size());
  out.scores.reserve(small.size());
  size_t j = 0;
  for (size_t i = 0; i < small.size(); ++i) {
    uint32_t d = small.docs[i];
    j = seek(large, j, d);
    if (j == large.size()) break;
    if (large.docs[j] != d) continue;
    double sa = &small == &a ? small.scores[i] : large.scores[j];
    double sb = &small == &a ? large.scores[j] : small.scores[i];
    out.docs.push_back(d);
    out.scores.push_back(sa + sb);
  }
  return out;
}

// `base` with the score of `extra` added where `extra` matches too.
void add_where_present(Matches& base, const Matches& extra) {
  size_t j = 0;
  for (size_t i = 0; i < base.size(); ++i) {
    uint32_t d = base.docs[i];
    j = seek(extra, j, d);
    if (j == extra.size()) break;
    if (extra.docs[j] == d) base.scores[i] += extra.scores[j];
  }
}

// `base` without the documents of `drop`.
void subtract(Matches& base, const Matches& drop) {
  size_t out = 0, j = 0;
  for (size_t i = 0; i < base.size(); ++i) {
    uint32_t d = base.docs[i];
    while (j < drop.size() && drop.docs[j] < d) ++j;
    if (j < drop.size() && drop.docs[j] == d) continue;
    base.docs[out] = d;
    base.scores[out] = base.scores[i];
    ++out;
  }
  base.docs.resize(out);
  base.scores.resize(out);
}

// When a pass through the arrays by document is split into ranges of documents, one per thread:
// the least number of postings it adds up, and the most threads.
std::atomic<size_t> g_parallel_postings{1'000'000};
std::atomic<unsigned> g_dense_threads{static_cast<unsigned>(engine_threads())};

// The number of ranges for a pass over `postings` postings.
size_t dense_parts(size_t postings) {
  return postings >= g_parallel_postings.load() ? std::max(g_dense_threads.load(), 1u) : 1;
}

// A range [lo, hi) of document ids.
struct Span {
  size_t lo = 0, hi = 0;
  size_t size() const { return hi - lo; }
};

// Calls `fn(part, lo, hi)` for the `parts` consecutive ranges [lo, hi) of `span`, the first on
// this thread and each other on a thread of its own; the first exception is thrown on after all
// have ended.
template <typename F>
void in_parts(size_t parts, Span span, const F& fn) {
  if (parts <= 1) {
    fn(size_t{0}, span.lo, span.hi);
    return;
  }
  std::vector<std::exception_ptr> errors(parts);
  auto run = [&](size_t p) {
    try {
      fn(p, span.lo + span.size() * p / parts, span.lo + span.size() * (p + 1) / parts);
    } catch (...) {
      errors[p] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  size_t p = 1;
  try {
    for (; p < parts; ++p) threads.emplace_back(run, p);
  } catch (const std::system_error&) {
    // No thread to be had: this one runs the parts left.
  }
  for (size_t rest = p; rest < parts; ++rest) run(rest);
  run(0);
  for (auto& t : threads) t.join();
  for (auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

// The first and one past the last position of `docs` (sorted) in the document range [lo, hi).
std::pair<size_t, size_t> range_of(const std::vector<uint32_t>& docs, size_t lo, size_t hi) {
  auto first = std::lower_bound(docs.begin(), docs.end(), lo);
  auto last = std::lower_bound(first, docs.end(), hi);
  return {static_cast<size_t>(first - docs.begin()), static_cast<size_t>(last - docs.begin())};
}

// Runs `count(lo, hi)` over the ranges of in_parts, each returning how many results its range
// holds; returns where each range's results start in one list, and their number in all last.
template <typename F>
std::vector<size_t> counted_in_parts(size_t parts, Span span, const F& count) {
  std::vector<size_t> at(parts + 1, 0);
  in_parts(parts, span, [&](size_t part, size_t lo, size_t hi) { at[part + 1] = count(lo, hi); });
  for (size_t p = 0; p < parts; ++p) at[p + 1] += at[p];
  return at;
}

// The documents of any of `parts`, all within `span`. Summed scores, or with `dismax` the best
// score plus `tie_breaker` times the sum of the others.
Matches unite(const std::vector<Matches>& parts, Generation::Scratch& scratch, Span span, bool dismax,
              double tie_breaker) {
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  Matches out;
  if (parts.size() == 1) return parts.front();
  // Through the arrays every document of the index is looked at once: for a few lists that
  // pays only when they hold about as many postings as there are documents.
  const bool dense = parts.size() <= kMergeParts ? total >= span.size() : total * 8 >= span.size();
  if (!dense && parts.size() <= kMergeParts) {
    // A few lists (the fields of one word) merge in step; no array of the index's size to touch.
    constexpr uint32_t kEnd = std::numeric_limits<uint32_t>::max();
    const size_t n = parts.size();
    std::vector<size_t> at(n, 0);
    std::vector<uint32_t> head(n);
    for (size_t k = 0; k < n; ++k) head[k] = parts[k].empty() ? kEnd : parts[k].docs[0];
    // Written by index into lists of the largest possible length, then cut: the loop is hot.
    out.docs.resize(std::min<size_t>(total, span.size()));
    out.scores.resize(out.docs.size());
    size_t count = 0;
    while (true) {
      uint32_t d = kEnd;
      for (size_t k = 0; k < n; ++k) d = std::min(d, head[k]);
      if (d == kEnd) break;
      double sum = 0, best = -std::numeric_limits<double>::infinity();
      for (size_t k = 0; k < n; ++k) {
        if (head[k] != d) continue;
        double sc = parts[k].scores[at[k]];
        sum += sc;
        best = std::max(best, sc);
        ++at[k];
        head[k] = at[k] < parts[k].size() ? parts[k].docs[at[k]] : kEnd;
      }
      out.docs[count] = d;
      out.scores[count] = dismax ? best + tie_breaker * (sum - best) : sum;
      ++count;
    }
    out.docs.resize(count);
    out.scores.resize(count);
    return out;
  }
  if (dense) {
    const size_t size = span.hi;
    if (scratch.sum.size() < size) scratch.sum.resize(size, 0.0);
    if (scratch.best.size() < size) scratch.best.resize(size, 0.0);
    if (scratch.seen.size() < size) scratch.seen.resize(size, 0);
    double* sum = scratch.sum.data();
    double* best = scratch.best.data();
    uint8_t* seen = scratch.seen.data();
    // Each range of documents is added up and read out by one thread: the ranges touch
    // disjoint parts of the arrays.
    const size_t n = dense_parts(total);
    const std::vector<size_t> at = counted_in_parts(n, span, [&](size_t lo, size_t hi) {
      size_t count = 0;
      for (const auto& p : parts) {
        const auto [first, last] = range_of(p.docs, lo, hi);
        for (size_t i = first; i < last; ++i) {
          uint32_t d = p.docs[i];
          double s = p.scores[i];
          sum[d] += s;
          if (!seen[d] || s > best[d]) best[d] = s;
          count += !seen[d];
          seen[d] = 1;
        }
      }
      return count;
    });
    out.docs.resize(at.back());
    out.scores.resize(at.back());
    in_parts(n, span, [&](size_t part, size_t lo, size_t hi) {
      size_t k = at[part];
      for (size_t d = lo; d < hi; ++d) {
        if (!seen[d]) continue;
        out.docs[k] = static_cast<uint32_t>(d);
        out.scores[k] = dismax ? best[d] + tie_breaker * (sum[d] - best[d]) : sum[d];
        ++k;
        sum[d] = 0;
        best[d] = 0;
        seen[d] = 0;
      }
    });
    return out;
  }
  struct Entry {
    uint32_t doc;
    uint32_t part;
    double score;
  };
  std::vector<Entry> all;
  all.reserve(total);
  for (uint32_t k = 0; k < parts.size(); ++k) {
    for (size_t i = 0; i < parts[k].size(); ++i) all.push_back({parts[k].docs[i], k, parts[k].scores[i]});
  }
  std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
    return a.doc != b.doc ? a.doc < b.doc : a.part < b.part;
  });
  for (size_t i = 0; i < all.size();) {
    uint32_t d = all[i].doc;
    double sum = 0, best = all[i].score;
    for (; i < all.size() && all[i].doc == d; ++i) {
      sum += all[i].score;
      best = std::max(best, all[i].score);
    }
    out.docs.push_back(d);
    out.scores.push_back(dismax ? best + tie_breaker * (sum - best) : sum);
  }
  return out;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  size_t pos = 0;
  while (pos < s.size()) out.push_back(utf8::next(s, pos));
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) utf8::append(out, c);
  return out;
}

// True when `t` is within one edit of `q`: an insertion, a deletion, a substitution, or a swap of
// two neighbouring characters.
bool within_one_edit(std::u32string_view q, std::u32string_view t) {
  if (q.size() == t.size()) {
    size_t i = 0;
    while (i < q.size() && q[i] == t[i]) ++i;
    if (i == q.size()) return true;
    if (q.substr(i + 1) == t.substr(i + 1)) return true;
    return i + 1 < q.size() && q[i] == t[i + 1] && q[i + 1] == t[i] && q.substr(i + 2) == t.substr(i + 2);
  }
  if (q.size() + 1 == t.size()) std::swap(q, t);
  if (t.size() + 1 != q.size()) return false;
  // q is one longer: dropping one of its characters must give t.
  size_t i = 0;
  while (i < t.size() && q[i] == t[i]) ++i;
  return q.substr(i + 1) == t.substr(i);
}

bool fuzzy_match(std::u32string_view q, std::u32string_view t, bool prefix) {
  if (!prefix) return within_one_edit(q, t);
  for (size_t len : {q.size(), q.size() + 1, q.size() == 0 ? size_t{0} : q.size() - 1}) {
    if (len <= t.size() && within_one_edit(q, t.substr(0, len))) return true;
  }
  return false;
}

// The byte string just past every string that starts with `s` (empty when there is none).
std::string successor(std::string s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) == 0xFF) s.pop_back();
  if (!s.empty()) s.back() = static_cast<char>(static_cast<unsigned char>(s.back()) + 1);
  return s;
}

// When a phrase is checked in parts: the least number of documents that could match it, and the
// most threads.
std::atomic<uint32_t> g_parallel_phrase_docs{8'000};
std::atomic<unsigned> g_phrase_threads{static_cast<unsigned>(engine_threads())};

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

class Evaluator {
 public:
  explicit Evaluator(Generation& gen)
      : gen_(gen), db_(gen.db), schema_(gen.state->schema), last_doc_(gen.db.get_lastdocid()),
        doc_count_(static_cast<double>(gen.db.get_doccount())), span_{0, size_t{last_doc_} + 1} {
    double avlen = db_.get_avlength();
    len_factor_ = avlen > 0 ? 1 / avlen : 0;
  }

  Result<Matches> run(const Query& q) {
    return std::visit([&](const auto& n) { return eval(n); }, q.node().v);
  }

  // Makes run() find only the matches among the document ids [lo, hi). Scores stay those of the
  // whole index: a union of expansions is weighed by the documents that hold it anywhere.
  void restrict_to(size_t lo, size_t hi) { span_ = Span{lo, std::min(hi, size_t{last_doc_} + 1)}; }

  // A score that no match of `q` reaches (a little above the best possible one); 0 when it
  // matches nothing. Needs check().
  double bound(const Query& q) {
    return std::visit(
        [&](const auto& n) -> double {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, QueryNode::TermQ>) {
            if (!(n.with_frequencies && scored(entry(n.term.field())))) return kConstantScore;
            return term_weight(db_.get_termfreq(xapian_term(n.term)));
          } else if constexpr (std::is_same_v<T, QueryNode::RegexQ> || std::is_same_v<T, QueryNode::FuzzyQ> ||
                               std::is_same_v<T, QueryNode::PhrasePrefixQ>) {
            Expansion& x = expansion_of(n);
            if (x.terms.empty()) return 0.0;
            if constexpr (std::is_same_v<T, QueryNode::PhrasePrefixQ>) {
              if (!n.terms.empty()) {
                std::vector<std::string> words;
                for (const auto& t : n.terms) words.push_back(xapian_term(n.field, t));
                return phrase_bound(words, x.terms);
              }
            }
            if (!scored(entry(x.field))) return kConstantScore;
            // The union's weight: its expansions() counts (and keeps) the documents that hold it.
            return term_weight(held(x));
          } else if constexpr (std::is_same_v<T, QueryNode::PhraseQ>) {
            if (n.terms.size() == 1) {
              if (!scored(entry(n.terms.front().field()))) return kConstantScore;
              return term_weight(db_.get_termfreq(xapian_term(n.terms.front())));
            }
            std::vector<std::string> words;
            for (const auto& t : n.terms) words.push_back(xapian_term(t));
            return phrase_bound(words, {});
          } else if constexpr (std::is_same_v<T, QueryNode::BoolQ>) {
            double sum = 0;
            for (const auto& c : n.clauses) {
              if (c.occur != Occur::kMustNot) sum += bound(c.query);
            }
            return sum;
          } else if constexpr (std::is_same_v<T, QueryNode::BoostQ>) {
            return std::max(0.0, n.factor) * bound(n.inner);
          } else if constexpr (std::is_same_v<T, QueryNode::DisMaxQ>) {
            const double tie = std::clamp(n.tie_breaker, 0.0, 1.0);
            double best = 0, sum = 0;
            for (const auto& sub : n.subs) {
              const double b = bound(sub);
              best = std::max(best, b);
              sum += b;
            }
            return best + tie * (sum - best);
          } else if constexpr (std::is_same_v<T, QueryNode::EmptyQ>) {
            return 0.0;
          } else {
            return kConstantScore;
          }
        },
        q.node().v);
  }

  // Checks the whole query against the schema, so that its errors do not depend on what the
  // index holds (evaluation skips clauses once a required one matches nothing). Evaluation
  // relies on it and checks nothing again.
  Status check(const Query& q) {
    return std::visit(
        [&](const auto& n) -> Status {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, QueryNode::TermQ> || std::is_same_v<T, QueryNode::FuzzyQ>) {
            if constexpr (std::is_same_v<T, QueryNode::TermQ>) {
              TM_TRY(field(n.term.field()));
            } else {
              TM_TRY(text_field(n.term.field()));
            }
          } else if constexpr (std::is_same_v<T, QueryNode::RegexQ>) {
            TM_TRY(text_field(n.field));
          } else if constexpr (std::is_same_v<T, QueryNode::PhraseQ>) {
            if (n.terms.empty()) return Ok{};
            auto e = text_field(n.terms.front().field());
            if (!e) return std::move(e).error();
            for (const auto& t : n.terms) {
              if (t.field() != n.terms.front().field()) return Error("a phrase spans several fields");
            }
            if (n.terms.size() > 1 && (*e)->postings != Postings::kPositions) {
              return Error("field " + (*e)->name + " has no positions");
            }
          } else if constexpr (std::is_same_v<T, QueryNode::PhrasePrefixQ>) {
            auto e = text_field(n.field);
            if (!e) return std::move(e).error();
            if (!n.terms.empty() && (*e)->postings != Postings::kPositions) {
              return Error("field " + (*e)->name + " has no positions");
            }
          } else if constexpr (std::is_same_v<T, QueryNode::TermSetQ>) {
            for (const auto& t : n.terms) TM_TRY(field(t.field()));
          } else if constexpr (std::is_same_v<T, QueryNode::RangeQ>) {
            auto e = field(n.field);
            if (!e) return std::move(e).error();
            if ((*e)->kind != FieldKind::kDate || !(*e)->fast) {
              return Error("field " + (*e)->name + " is not a fast date field");
            }
          } else if constexpr (std::is_same_v<T, QueryNode::BoolQ>) {
            for (const auto& c : n.clauses) TM_TRY(check(c.query));
          } else if constexpr (std::is_same_v<T, QueryNode::BoostQ>) {
            TM_TRY(check(n.inner));
          } else if constexpr (std::is_same_v<T, QueryNode::DisMaxQ>) {
            for (const auto& sub : n.subs) TM_TRY(check(sub));
          }
          return Ok{};
        },
        q.node().v);
  }

 private:
  Result<const FieldEntry*> field(FieldHandle f) {
    if (f >= schema_.size()) return Error("no field with handle " + std::to_string(f));
    return &schema_.entry(f);
  }

  Result<const FieldEntry*> text_field(FieldHandle f) {
    auto e = field(f);
    if (!e) return e;
    if ((*e)->kind != FieldKind::kText) return Error("field " + (*e)->name + " is not a text field");
    return e;
  }

  // The entry of a field that check() has found in the schema.
  const FieldEntry& entry(FieldHandle f) const { return schema_.entry(f); }

  static bool scored(const FieldEntry& e) { return e.kind == FieldKind::kText && e.postings != Postings::kDocuments; }

  // BM25's length part of a document: k1 × (b × normalised length + 1 − b).
  double length_norm(double len) const { return kK1 * (std::max(len * len_factor_, kMinNormLen) * kB + (1 - kB)); }

  // Every document's length, indexed by document id, or null when `docs` documents are better
  // looked up one by one than by loading the whole table for the generation.
  const uint64_t* all_lengths(size_t docs) {
    if (!gen_.lengths && docs * 32 < last_doc_) return nullptr;
    return gen_.load_lengths();
  }

  // BM25's weight of a term (or of a union of terms read as one) that `n` documents hold, after
  // Xapian's formula with its idf floor.
  double term_weight(size_t n) const {
    const double held = static_cast<double>(n);
    double tw = (doc_count_ - held + 0.5) / (held + 0.5);
    if (tw < 2) tw = tw * 0.5 + 1;
    return std::log(tw) * (kK1 + 1);
  }

  // BM25's part of a term of weight `termweight` (term_weight()) held `wdf` times by a document
  // `len` long.
  double bm25_part(double termweight, double wdf, double len) const {
    return termweight * wdf / (length_norm(len) + wdf);
  }

  // BM25 of one term (or a union of terms read as one) held by the `count` documents `docs` with
  // `wdfs` times, whose weight is `termweight` (term_weight() of the documents that hold it in
  // the whole index). (Xapian caps a union's frequency by the document length; in a field that
  // records frequencies every occurrence counts towards the length, so the sum never exceeds it.)
  std::vector<double> bm25(const uint32_t* docs, const uint32_t* wdfs, size_t count, double termweight) {
    std::vector<double> out;
    out.reserve(count);
    if (const uint64_t* lengths = all_lengths(count)) {
      for (size_t i = 0; i < count; ++i) {
        double wdf = static_cast<double>(wdfs[i]);
        out.push_back(bm25_part(termweight, wdf, static_cast<double>(lengths[docs[i]])));
      }
      return out;
    }
    Xapian::PostingIterator it = db_.postlist_begin("");
    for (size_t i = 0; i < count; ++i) {
      it.skip_to(docs[i]);
      double len = it != db_.postlist_end("") && *it == docs[i] ? it.get_doclength() : 0;
      double wdf = static_cast<double>(wdfs[i]);
      out.push_back(bm25_part(termweight, wdf, len));
    }
    return out;
  }

  using Lists = std::vector<std::shared_ptr<const PostingList>>;

  // A score that Xapian's weight of a phrase of `words` (the last one any of `expansions`, when
  // there are some) does not reach in any document: the most that the words and expansions a
  // document holds weigh together, by BM25 as Xapian weighs each of them.
  double phrase_bound(const std::vector<std::string>& words, const std::vector<std::string>& expansions) {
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
      const double termweight = term_weight(l->docs.size());
      for (size_t i = 0; i < l->docs.size(); ++i) {
        const double wdf = l->wdfs[i];
        sum[l->docs[i]] += bm25_part(termweight, wdf, static_cast<double>(lengths[l->docs[i]]));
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

  // The postings of `terms`, and their number in all.
  Lists load_all(const std::vector<std::string>& terms, size_t& total) {
    Lists lists;
    total = 0;
    for (const auto& t : terms) {
      lists.push_back(gen_.load_postings(t));
      total += lists.back()->docs.size();
    }
    return lists;
  }

  // The generation's array by document of summed frequencies, sized for this commit; all zero
  // between uses.
  uint32_t* wdf_array() {
    const size_t size = static_cast<size_t>(last_doc_) + 1;
    auto& scratch = gen_.scratch.wdf;
    if (scratch.size() < size) scratch.resize(size, 0);
    return scratch.data();
  }

  // Adds the frequencies of `lists` in the documents [lo, hi) into `dense` (every document counts
  // at least once); returns the number of documents. The caller reads the array out and sets it
  // back to zero.
  static size_t accumulate(const Lists& lists, uint32_t* dense, size_t lo, size_t hi) {
    size_t held = 0;
    for (const auto& l : lists) {
      const auto [first, last] = range_of(l->docs, lo, hi);
      const uint32_t* docs = l->docs.data();
      const uint32_t* wdfs = l->wdfs.data();
      for (size_t i = first; i < last; ++i) {
        held += dense[docs[i]] == 0;
        dense[docs[i]] += std::max(wdfs[i], 1u);
      }
    }
    return held;
  }

  // The postings of `lists` within the span: the number in all.
  size_t in_span(const Lists& lists) const {
    size_t n = 0;
    for (const auto& l : lists) {
      const auto [first, last] = range_of(l->docs, span_.lo, span_.hi);
      n += last - first;
    }
    return n;
  }

  bool whole() const { return span_.lo <= 1 && span_.hi > last_doc_; }

  // The documents within the span holding any of `lists` (`total` postings there in all), with
  // the summed frequency.
  PostingList union_postings(const Lists& lists, size_t total) {
    PostingList out;
    if (lists.empty()) return out;
    if (lists.size() == 1) {
      const PostingList& l = *lists.front();
      if (whole()) return l;
      const auto [first, last] = range_of(l.docs, span_.lo, span_.hi);
      out.docs.assign(l.docs.begin() + static_cast<std::ptrdiff_t>(first), l.docs.begin() + static_cast<std::ptrdiff_t>(last));
      out.wdfs.assign(l.wdfs.begin() + static_cast<std::ptrdiff_t>(first), l.wdfs.begin() + static_cast<std::ptrdiff_t>(last));
      return out;
    }
    if (total * 8 >= span_.size()) {
      uint32_t* dense = wdf_array();
      const size_t held = accumulate(lists, dense, span_.lo, span_.hi);
      out.docs.resize(held);
      out.wdfs.resize(held);
      size_t k = 0;
      for (size_t d = span_.lo; d < span_.hi; ++d) {
        if (!dense[d]) continue;
        out.docs[k] = static_cast<uint32_t>(d);
        out.wdfs[k] = dense[d];
        ++k;
        dense[d] = 0;
      }
      return out;
    }
    // Each list is sorted: merging the runs pairwise costs log(lists) passes, not a sort.
    std::vector<std::pair<uint32_t, uint32_t>> all;
    all.reserve(total);
    std::vector<size_t> runs{0};
    for (const auto& l : lists) {
      const auto [first, last] = range_of(l->docs, span_.lo, span_.hi);
      for (size_t i = first; i < last; ++i) all.emplace_back(l->docs[i], std::max(l->wdfs[i], 1u));
      runs.push_back(all.size());
    }
    while (runs.size() > 2) {
      std::vector<size_t> merged{0};
      for (size_t r = 0; r + 1 < runs.size(); r += 2) {
        const size_t end = r + 2 < runs.size() ? runs[r + 2] : runs[r + 1];
        if (r + 2 < runs.size()) {
          std::inplace_merge(all.begin() + static_cast<std::ptrdiff_t>(runs[r]),
                             all.begin() + static_cast<std::ptrdiff_t>(runs[r + 1]),
                             all.begin() + static_cast<std::ptrdiff_t>(end));
        }
        merged.push_back(end);
      }
      runs = std::move(merged);
    }
    for (const auto& [d, w] : all) {
      if (!out.docs.empty() && out.docs.back() == d) {
        out.wdfs.back() += w;
      } else {
        out.docs.push_back(d);
        out.wdfs.push_back(w);
      }
    }
    return out;
  }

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

  // The expansion's posting lists, read on first need.
  const Lists& lists_of(Expansion& x) {
    if (!x.loaded) {
      x.lists = load_all(x.terms, x.total);
      x.loaded = true;
    }
    return x.lists;
  }

  Expansion& expansion_of(const QueryNode::RegexQ& n) {
    auto slot = expansion_slot(&n, n.field, "r:" + n.re->pattern());
    Expansion& x = slot.first;
    if (!slot.second) return x;
    std::string min, max;
    bool ranged = n.re->PossibleMatchRange(&min, &max, 32);
    walk(n.field, ranged ? min : "", [&](std::string_view text, const std::string& term) {
      if (ranged && text > max) return false;
      if (RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *n.re)) x.terms.push_back(term);
      return true;
    });
    return x;
  }

  Expansion& expansion_of(const QueryNode::PhrasePrefixQ& n) {
    auto slot = expansion_slot(&n, n.field, "p:" + n.prefix);
    Expansion& x = slot.first;
    if (!slot.second) return x;
    walk(n.field, n.prefix, [&](std::string_view text, const std::string& term) {
      if (text.substr(0, n.prefix.size()) != n.prefix) return false;
      x.terms.push_back(term);
      return x.terms.size() < kMaxPhrasePrefixExpansions;
    });
    return x;
  }

  Expansion& expansion_of(const QueryNode::FuzzyQ& n) {
    auto slot = expansion_slot(&n, n.term.field(), (n.prefix ? "F:" : "f:") + std::string(n.term.bytes()));
    if (slot.second) slot.first.terms = fuzzy_terms(n.term.field(), n.term.bytes(), n.prefix);
    return slot.first;
  }

  // The expansion kept for the query node at `node`, of `field` and named by `key`, and whether
  // it is new (its terms still to be found).
  std::pair<Expansion&, bool> expansion_slot(const void* node, FieldHandle field, std::string key) {
    auto [it, added] = expansions_.try_emplace(node);
    if (added) {
      it->second.field = field;
      it->second.key = field_prefix(field) + key;
    }
    return {it->second, added};
  }

  // The number of documents holding any of `lists`, in the whole index. The generation keeps it
  // under `key` (the field and what expanded): typing asks for the same short prefixes again.
  size_t union_size(const std::string& key, const Lists& lists, size_t total) {
    if (auto found = gen_.union_sizes.find(key); found != gen_.union_sizes.end()) return found->second;
    const size_t size = static_cast<size_t>(last_doc_) + 1;
    std::vector<uint64_t> bits((size + 63) / 64, 0);
    const size_t n = dense_parts(total);
    // Each range of documents covers whole words of the bitmap.
    const size_t words = bits.size();
    std::vector<size_t> counts(n, 0);
    in_parts(n, Span{0, words}, [&](size_t part, size_t lo, size_t hi) {
      for (const auto& l : lists) {
        const auto [first, last] = range_of(l->docs, lo * 64, hi * 64);
        const uint32_t* docs = l->docs.data();
        for (size_t i = first; i < last; ++i) bits[docs[i] >> 6] |= uint64_t{1} << (docs[i] & 63);
      }
      size_t held = 0;
      for (size_t w = lo; w < hi; ++w) held += static_cast<size_t>(__builtin_popcountll(bits[w]));
      counts[part] = held;
    });
    size_t held = 0;
    for (size_t c : counts) held += c;
    if (gen_.union_sizes.size() >= 4096) gen_.union_sizes.clear();
    gen_.union_sizes.emplace(key, held);
    return held;
  }

  // The number of documents of the whole index holding any of the expansion's terms (kept in
  // `x`).
  size_t held(Expansion& x) {
    const Lists& lists = lists_of(x);
    if (x.held == 0 && !lists.empty()) {
      x.held = lists.size() == 1 ? lists.front()->docs.size() : union_size(x.key, lists, x.total);
    }
    return x.held;
  }

  // Expansions of one field match as a single term: BM25 over their union where the field
  // records frequencies, else a constant score.
  Matches expansions(Expansion& x) {
    if (x.terms.empty()) return {};
    lists_of(x);
    const FieldEntry& e = entry(x.field);
    const bool all = whole();
    const size_t total = all ? x.total : in_span(x.lists);
    if (!scored(e)) return constant_matches(union_postings(x.lists, total).docs);
    // A union's weight counts the documents holding it anywhere; over the whole index they are
    // those found.
    if (!all) held(x);
    if (x.lists.size() > 1 && total * 8 >= span_.size()) return dense_expansions(x.lists, total, all ? 0 : x.held);
    PostingList u = union_postings(x.lists, total);
    Matches m;
    m.scores = bm25(u.docs.data(), u.wdfs.data(), u.docs.size(), term_weight(all ? u.docs.size() : x.held));
    m.docs = std::move(u.docs);
    return m;
  }

  // expansions() for lists that cover much of the span: the summed frequencies are read out of
  // the array in document order and scored in the same pass. `held` is the number of documents
  // holding the union in the whole index, or 0 when the span is the whole index.
  Matches dense_expansions(const Lists& lists, size_t total, size_t held) {
    const uint64_t* lengths = all_lengths(static_cast<size_t>(last_doc_) + 1);
    uint32_t* dense = wdf_array();
    // Each range of documents is added up and read out by one thread; the weight of the union
    // needs the number of documents of all ranges in between.
    const size_t n = dense_parts(total);
    const std::vector<size_t> at = counted_in_parts(
        n, span_, [&](size_t lo, size_t hi) { return accumulate(lists, dense, lo, hi); });
    const double termweight = term_weight(held ? held : at.back());
    Matches m;
    m.docs.resize(at.back());
    m.scores.resize(at.back());
    in_parts(n, span_, [&](size_t part, size_t lo, size_t hi) {
      size_t k = at[part];
      for (size_t d = lo; d < hi; ++d) {
        if (!dense[d]) continue;
        double wdf = dense[d];
        dense[d] = 0;
        m.docs[k] = static_cast<uint32_t>(d);
        m.scores[k] = bm25_part(termweight, wdf, static_cast<double>(lengths[d]));
        ++k;
      }
    });
    return m;
  }

  // Runs the query that `make` builds, which needs positions, through Xapian's matcher. `work` is
  // the number of documents that could match it: with many, the query is run in parts, each over
  // a range of document ids on a handle and thread of its own. (`make` is called once per part:
  // Xapian's query objects must not be shared between threads.)
  template <typename Make>
  Matches xapian_matches(const Make& make, Xapian::doccount work) {
    const unsigned threads = g_phrase_threads.load();
    std::vector<Xapian::Database*> helpers;
    // The documents that could match within the span, if they are spread evenly.
    const size_t first = std::max<size_t>(span_.lo, 1);
    if (span_.hi <= first) return Matches{};
    if (!whole()) work = static_cast<Xapian::doccount>(uint64_t{work} * (span_.hi - first) / last_doc_);
    if (threads > 1 && work >= g_parallel_phrase_docs.load() && span_.hi - first >= threads) {
      helpers = gen_.helper_handles(threads - 1);
    }
    if (helpers.empty()) {
      if (whole()) return matches_of(db_, make());
      return matches_of(db_, XQ(XQ::OP_FILTER, make(),
                                XQ((new DocRange(static_cast<Xapian::docid>(first), static_cast<Xapian::docid>(span_.hi)))
                                       ->release())));
    }
    const size_t n = helpers.size() + 1;
    std::vector<Matches> parts(n);
    in_parts(n, Span{first, span_.hi}, [&](size_t part, size_t lo, size_t hi) {
      Xapian::Database& db = part == 0 ? db_ : *helpers[part - 1];
      const XQ range((new DocRange(static_cast<Xapian::docid>(lo), static_cast<Xapian::docid>(hi)))->release());
      parts[part] = matches_of(db, XQ(XQ::OP_FILTER, make(), range));
    });
    Matches out = std::move(parts[0]);
    for (size_t i = 1; i < n; ++i) {
      out.docs.insert(out.docs.end(), parts[i].docs.begin(), parts[i].docs.end());
      out.scores.insert(out.scores.end(), parts[i].scores.begin(), parts[i].scores.end());
    }
    return out;
  }

  // The matches of `q` on `db` in document order, with Xapian's scores.
  static Matches matches_of(Xapian::Database& db, const XQ& q) {
    Matches out;
    if (q.empty()) return out;
    Xapian::Enquire enquire(db);
    enquire.set_query(q);
    enquire.set_weighting_scheme(engine::bm25());
    enquire.set_docid_order(Xapian::Enquire::ASCENDING);
    AllSpy spy(out);
    enquire.add_matchspy(&spy);
    enquire.get_mset(0, 0, std::max<Xapian::doccount>(db.get_doccount(), 1));
    enquire.clear_matchspies();
    if (!std::is_sorted(out.docs.begin(), out.docs.end())) {
      std::vector<size_t> order(out.size());
      std::iota(order.begin(), order.end(), 0);
      std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return out.docs[a] < out.docs[b]; });
      Matches sorted;
      for (size_t i : order) {
        sorted.docs.push_back(out.docs[i]);
        sorted.scores.push_back(out.scores[i]);
      }
      return sorted;
    }
    return out;
  }

  // Calls `visit(text, xapian_term)` for the terms of `f` from `from` on while it returns true.
  template <typename F>
  void walk(FieldHandle f, std::string_view from, F&& visit) {
    std::string prefix = field_prefix(f);
    Xapian::TermIterator it = db_.allterms_begin(prefix);
    Xapian::TermIterator end = db_.allterms_end(prefix);
    if (!from.empty()) it.skip_to(prefix + std::string(from));
    for (; it != end; ++it) {
      std::string term = *it;
      if (!visit(std::string_view(term).substr(prefix.size()), term)) break;
    }
  }

  // The documents of `docs` (sorted) within the span.
  std::vector<uint32_t> in_span(const std::vector<uint32_t>& docs) const {
    if (whole()) return docs;
    const auto [first, last] = range_of(docs, span_.lo, span_.hi);
    return std::vector<uint32_t>(docs.begin() + static_cast<std::ptrdiff_t>(first),
                                 docs.begin() + static_cast<std::ptrdiff_t>(last));
  }

  Result<Matches> eval(const QueryNode::TermQ& n) {
    auto list = gen_.load_postings(xapian_term(n.term));
    if (!(n.with_frequencies && scored(entry(n.term.field())))) return constant_matches(in_span(list->docs));
    const auto [first, last] = whole() ? std::pair<size_t, size_t>{0, list->docs.size()}
                                       : range_of(list->docs, span_.lo, span_.hi);
    Matches m;
    m.scores = bm25(list->docs.data() + first, list->wdfs.data() + first, last - first,
                    term_weight(list->docs.size()));
    m.docs.assign(list->docs.begin() + static_cast<std::ptrdiff_t>(first),
                  list->docs.begin() + static_cast<std::ptrdiff_t>(last));
    return m;
  }

  Result<Matches> eval(const QueryNode::RegexQ& n) {
    return expansions(expansion_of(n));
  }

  // Adds the pair term of `first` followed by a word starting with `next` to `pairs`, when the
  // index holds pair terms and there is one.
  void add_pair(std::vector<std::string>& pairs, FieldHandle field, std::string_view first, std::string_view next) {
    if (!gen_.has_pairs()) return;
    if (std::string term = pair_term(field, first, next); !term.empty()) pairs.push_back(std::move(term));
  }

  // Lowers `work` to the documents of the rarest pair; false when some pair is in no document
  // (the phrase matches nothing).
  bool narrow_by_pairs(const std::vector<std::string>& pairs, Xapian::doccount& work) {
    for (const auto& p : pairs) {
      work = std::min(work, db_.get_termfreq(p));
      if (work == 0) return false;
    }
    return true;
  }

  // `phrase` among the documents holding all `pairs`, which weigh nothing.
  static XQ with_pairs(XQ phrase, const std::vector<std::string>& pairs) {
    if (pairs.empty()) return phrase;
    return XQ(XQ::OP_FILTER, phrase, XQ(XQ::OP_AND, pairs.begin(), pairs.end()));
  }

  Result<Matches> eval(const QueryNode::PhraseQ& n) {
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
          return with_pairs(XQ(XQ::OP_PHRASE, terms.begin(), terms.end(), static_cast<Xapian::termcount>(terms.size())),
                            pairs);
        },
        work);
  }

  Result<Matches> eval(const QueryNode::PhrasePrefixQ& n) {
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
    for (size_t i = 0; i < found.size() && expanded < work; ++i) expanded += db_.get_termfreq(found[i]);
    work = std::min(work, expanded);
    std::vector<std::string> pairs;
    for (size_t i = 0; i + 1 < n.terms.size(); ++i) add_pair(pairs, n.field, n.terms[i], n.terms[i + 1]);
    add_pair(pairs, n.field, n.terms.back(), n.prefix);
    if (!narrow_by_pairs(pairs, work)) return Matches{};
    return xapian_matches(
        [&] {
          std::vector<XQ> subs(terms.begin(), terms.end());
          subs.emplace_back(XQ::OP_OR, found.begin(), found.end());
          return with_pairs(XQ(XQ::OP_PHRASE, subs.begin(), subs.end(), static_cast<Xapian::termcount>(subs.size())),
                            pairs);
        },
        work);
  }

  Result<Matches> eval(const QueryNode::FuzzyQ& n) {
    return expansions(expansion_of(n));
  }

  Result<Matches> eval(const QueryNode::TermSetQ& n) {
    std::vector<std::string> terms;
    for (const auto& t : n.terms) terms.push_back(xapian_term(t));
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    if (terms.empty()) return Matches{};
    size_t total = 0;
    Lists lists = load_all(terms, total);
    return constant_matches(union_postings(lists, whole() ? total : in_span(lists)).docs);
  }

  Result<Matches> eval(const QueryNode::RangeQ& n) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min() / kNanosPerSecond * kNanosPerSecond;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / kNanosPerSecond * kNanosPerSecond;
    int64_t lo = kMin, hi = kMax;
    if (n.lower.kind != Bound::Kind::kOpen) {
      lo = cut_to_seconds(n.lower.value).nanos;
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
    if (lo > hi) return Matches{};
    auto column = gen_.load_column(n.field);
    std::vector<uint32_t> docs;
    const size_t end = std::min<size_t>(span_.hi, size_t{last_doc_} + 1);
    for (auto d = static_cast<uint32_t>(std::max<size_t>(span_.lo, 1)); d < end; ++d) {
      auto v = column->first_date(d);
      if (v && v->nanos >= lo && v->nanos <= hi) docs.push_back(d);
    }
    return constant_matches(std::move(docs));
  }

  // A guess at what evaluating a clause costs, so that the cheap required clauses run first and
  // an empty one spares the others.
  static int cost(const Query& q) {
    return std::visit(
        [](const auto& n) -> int {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, QueryNode::TermQ> || std::is_same_v<T, QueryNode::TermSetQ> ||
                        std::is_same_v<T, QueryNode::EmptyQ>) {
            return 0;
          } else if constexpr (std::is_same_v<T, QueryNode::RangeQ> || std::is_same_v<T, QueryNode::PhraseQ>) {
            return 1;
          } else if constexpr (std::is_same_v<T, QueryNode::BoostQ>) {
            return cost(n.inner);
          } else if constexpr (std::is_same_v<T, QueryNode::BoolQ> || std::is_same_v<T, QueryNode::DisMaxQ>) {
            int c = 0;
            if constexpr (std::is_same_v<T, QueryNode::BoolQ>) {
              for (const auto& cl : n.clauses) c = std::max(c, cost(cl.query));
            } else {
              for (const auto& s : n.subs) c = std::max(c, cost(s));
            }
            return c;
          } else if constexpr (std::is_same_v<T, QueryNode::FuzzyQ>) {
            return 4;
          } else if constexpr (std::is_same_v<T, QueryNode::AllQ>) {
            return 2;
          } else {
            return 3;
          }
        },
        q.node().v);
  }

  Result<Matches> eval(const QueryNode::BoolQ& n) {
    std::vector<size_t> musts, shoulds, nots;
    for (size_t i = 0; i < n.clauses.size(); ++i) {
      auto& into = n.clauses[i].occur == Occur::kMust ? musts : n.clauses[i].occur == Occur::kShould ? shoulds : nots;
      into.push_back(i);
    }
    if (musts.empty() && shoulds.empty()) {
      // Clauses are still checked against the schema.
      for (size_t i : nots) {
        if (auto r = run(n.clauses[i].query); !r) return r;
      }
      return Matches{};
    }
    Matches base;
    if (!musts.empty()) {
      std::vector<size_t> order = musts;
      std::stable_sort(order.begin(), order.end(),
                       [&](size_t a, size_t b) { return cost(n.clauses[a].query) < cost(n.clauses[b].query); });
      std::vector<std::optional<Matches>> results(n.clauses.size());
      for (size_t i : order) {
        auto r = run(n.clauses[i].query);
        if (!r) return r;
        if (r->empty()) return Matches{};
        results[i] = std::move(*r);
      }
      // Scores add up in the clauses' own order.
      base = std::move(*results[musts.front()]);
      for (size_t k = 1; k < musts.size(); ++k) {
        base = intersect(base, *results[musts[k]]);
        if (base.empty()) return base;
      }
      if (!shoulds.empty()) {
        std::vector<Matches> parts;
        for (size_t i : shoulds) {
          auto r = run(n.clauses[i].query);
          if (!r) return r;
          parts.push_back(std::move(*r));
        }
        add_where_present(base, unite(parts, gen_.scratch, span_, false, 0));
      }
    } else {
      std::vector<Matches> parts;
      for (size_t i : shoulds) {
        auto r = run(n.clauses[i].query);
        if (!r) return r;
        parts.push_back(std::move(*r));
      }
      base = unite(parts, gen_.scratch, span_, false, 0);
    }
    for (size_t i : nots) {
      if (base.empty()) break;
      auto r = run(n.clauses[i].query);
      if (!r) return r;
      subtract(base, *r);
    }
    return base;
  }

  Result<Matches> eval(const QueryNode::BoostQ& n) {
    auto r = run(n.inner);
    if (!r) return r;
    double f = std::max(0.0, n.factor);
    for (double& s : r->scores) s *= f;
    return r;
  }

  Result<Matches> eval(const QueryNode::DisMaxQ& n) {
    std::vector<Matches> parts;
    for (const auto& s : n.subs) {
      auto r = run(s);
      if (!r) return r;
      parts.push_back(std::move(*r));
    }
    if (parts.empty()) return Matches{};
    return unite(parts, gen_.scratch, span_, true, std::clamp(n.tie_breaker, 0.0, 1.0));
  }

  Result<Matches> eval(const QueryNode::AllQ&) { return constant_matches(in_span(gen_.load_live())); }

  Result<Matches> eval(const QueryNode::EmptyQ&) { return Matches{}; }

  std::vector<std::string> fuzzy_terms(FieldHandle f, std::string_view word, bool prefix);

  Generation& gen_;
  Xapian::Database& db_;
  const Schema& schema_;
  uint32_t last_doc_;
  double doc_count_;
  Span span_;
  double len_factor_ = 0;
  std::unordered_map<const void*, Expansion> expansions_;
};

std::vector<std::string> Evaluator::fuzzy_terms(FieldHandle f, std::string_view word, bool prefix) {
  const std::u32string q = decode(word);
  // Terms that begin with the word itself are the closest; when a short word has more of them
  // than may take part, the rest of the dictionary (every term is within one edit of a
  // one-letter word) need not be read.
  std::map<std::string, Xapian::doccount> close, other;
  auto keep = [&](const std::string& term, std::string_view text) {
    if (text.substr(0, word.size()) == word && (prefix || text.size() == word.size())) {
      close.emplace(term, 0);
    } else {
      other.emplace(term, 0);
    }
  };
  auto check_range = [&](const std::string& start) {
    walk(f, start, [&](std::string_view text, const std::string& term) {
      if (text.substr(0, start.size()) != start) return false;
      if (fuzzy_match(q, decode(text), prefix)) keep(term, text);
      return true;
    });
  };
  auto most_frequent = [&](std::map<std::string, Xapian::doccount>& terms, size_t room, std::vector<std::string>& out) {
    std::vector<std::pair<Xapian::doccount, const std::string*>> by_freq;
    for (auto& [t, freq] : terms) by_freq.emplace_back(db_.get_termfreq(t), &t);
    size_t take = std::min(room, by_freq.size());
    // Highest frequency first; equal ones in byte order, so the choice is stable.
    std::partial_sort(by_freq.begin(), by_freq.begin() + static_cast<std::ptrdiff_t>(take), by_freq.end(),
                      [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : *a.second < *b.second; });
    for (size_t i = 0; i < take; ++i) out.push_back(*by_freq[i].second);
  };
  auto choose = [&]() {
    std::vector<std::string> out;
    if (close.size() + other.size() <= kMaxFuzzyExpansions) {
      for (auto& [t, _] : close) out.push_back(t);
      for (auto& [t, _] : other) out.push_back(t);
    } else {
      most_frequent(close, kMaxFuzzyExpansions, out);
      if (out.size() < kMaxFuzzyExpansions) most_frequent(other, kMaxFuzzyExpansions - out.size(), out);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  if (q.size() <= 1) {
    if (prefix && !q.empty()) {
      check_range(std::string(word));
      if (close.size() >= kMaxFuzzyExpansions) return choose();
      close.clear();
      other.clear();
    }
    check_range("");
    return choose();
  }
  // An edit after the first character keeps it; deleting it or swapping it with the second
  // leaves the second in front; substituting it or inserting before it puts any character c in
  // front of q[1:] or q.
  check_range(encode(q.substr(0, 1)));
  check_range(encode(q.substr(1, 1)));
  std::string rest = encode(q.substr(1));
  std::string whole(word);
  std::string next;
  while (true) {
    std::string first;
    walk(f, next, [&](std::string_view text, const std::string&) {
      if (text.empty()) return true;
      size_t pos = 0;
      utf8::next(text, pos);
      first = std::string(text.substr(0, pos));
      return false;
    });
    if (first.empty()) break;
    check_range(first + rest);
    check_range(first + whole);
    next = successor(first);
    if (next.empty()) break;
  }
  return choose();
}

}  // namespace

std::shared_ptr<const PostingList> Generation::load_postings(const std::string& term) {
  ++posting_clock;
  if (auto found = postings.find(term); found != postings.end()) {
    found->second.last_use = posting_clock;
    return found->second.list;
  }
  auto list = std::make_shared<PostingList>();
  Xapian::doccount freq = db.get_termfreq(term);
  list->docs.reserve(freq);
  list->wdfs.reserve(freq);
  for (auto it = db.postlist_begin(term); it != db.postlist_end(term); ++it) {
    list->docs.push_back(*it);
    list->wdfs.push_back(it.get_wdf());
  }
  const size_t budget = std::max<size_t>(kPostingCacheBytes, kPostingCacheBytesPerDoc * db.get_doccount());
  if (list->docs.size() < kCachedPostingsMin || list->bytes() > budget / 4) return list;
  while (posting_bytes + list->bytes() > budget && !postings.empty()) {
    auto oldest = postings.begin();
    for (auto it = postings.begin(); it != postings.end(); ++it) {
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    }
    posting_bytes -= oldest->second.list->bytes();
    postings.erase(oldest);
  }
  posting_bytes += list->bytes();
  postings.emplace(term, CachedPostings{list, posting_clock});
  return list;
}

std::vector<Xapian::Database*> Generation::helper_handles(size_t n) {
  std::vector<Xapian::Database*> out;
  const Xapian::rev revision = db.get_revision();
  while (helpers.size() < n) {
    try {
      helpers.emplace_back(folder.string(), Xapian::DB_BACKEND_GLASS);
    } catch (...) {
      break;  // the folder went with a replaced database: check on one thread
    }
  }
  for (size_t i = 0; i < helpers.size() && out.size() < n; ++i) {
    if (helpers[i].get_revision() != revision) {
      try {
        helpers[i].reopen();
      } catch (...) {
        continue;
      }
    }
    if (helpers[i].get_revision() == revision && helpers[i].get_uuid() == db.get_uuid()) out.push_back(&helpers[i]);
  }
  return out;
}

void set_phrase_parallelism(uint32_t documents, unsigned threads) {
  g_parallel_phrase_docs = documents;
  g_phrase_threads = std::max(threads, 1u);
}

void set_dense_parallelism(size_t postings, unsigned threads) {
  g_parallel_postings = postings;
  g_dense_threads = std::max(threads, 1u);
}

const uint64_t* Generation::load_lengths() {
  if (!lengths) {
    // The kind recorded in the column file of document lengths (no field kind).
    constexpr uint64_t kLengthKind = 255;
    ColumnKey key = column_key("length", kLengthKind);
    ColumnArrays arrays = load_column_file(key, [&](uint64_t* out, uint8_t* present) {
      for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
        if (*it >= key.size) continue;
        out[*it] = it.get_doclength();
        present[*it] = 1;
      }
    });
    lengths = arrays.values;
    lengths_storage = std::move(arrays.storage);
  }
  return lengths;
}

const std::vector<uint32_t>& Generation::load_live() {
  if (!live_loaded) {
    for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) live.push_back(*it);
    live_loaded = true;
  }
  return live;
}

std::vector<std::string> Generation::cached_terms() const {
  std::vector<std::pair<uint64_t, std::string>> by_use;
  by_use.reserve(postings.size());
  for (const auto& [term, cached] : postings) by_use.emplace_back(cached.last_use, term);
  std::sort(by_use.begin(), by_use.end());
  std::vector<std::string> out;
  out.reserve(by_use.size());
  for (auto& [use, term] : by_use) out.push_back(std::move(term));
  return out;
}

void Generation::warm(const std::vector<std::string>& terms) {
  for (FieldHandle f = 0; f < state->schema.size(); ++f) {
    const FieldEntry& e = state->schema.entry(f);
    if (e.fast && e.kind != FieldKind::kText) load_column(f);
  }
  load_lengths();
  load_live();
  for (const std::string& term : terms) load_postings(term);
}

void Generation::forget() {
  columns.clear();
  postings.clear();
  posting_bytes = 0;
  lengths = nullptr;
  lengths_storage.reset();
  live.clear();
  live_loaded = false;
  union_sizes.clear();
  pairs.reset();
}

namespace {

// A search allocates and frees lists of a few hundred kilobytes; by default glibc hands such
// blocks back to the kernel on every free and the next search takes page faults to get them
// again, which was a fifth of a keystroke. Keep freed memory in the process instead.
void keep_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  });
}

}  // namespace

Result<Matches> evaluate(const Query& query, Generation& gen) {
  keep_memory();
  try {
    Evaluator evaluator(gen);
    if (Status ok = evaluator.check(query); !ok) return std::move(ok).error();
    return evaluator.run(query);
  } catch (const Xapian::DatabaseModifiedError&) {
    throw;
  } catch (...) {
    return current_exception_error("cannot prepare the query");
  }
}

struct RangedEvaluation::Impl {
  const Query& query;
  Evaluator evaluator;
  std::optional<double> bound;
};

RangedEvaluation::RangedEvaluation(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RangedEvaluation::~RangedEvaluation() = default;

Result<std::unique_ptr<RangedEvaluation>> RangedEvaluation::start(const Query& query, Generation& gen) {
  keep_memory();
  try {
    auto impl = std::make_unique<Impl>(Impl{query, Evaluator(gen), std::nullopt});
    if (Status ok = impl->evaluator.check(query); !ok) return std::move(ok).error();
    return std::unique_ptr<RangedEvaluation>(new RangedEvaluation(std::move(impl)));
  } catch (const Xapian::DatabaseModifiedError&) {
    throw;
  } catch (...) {
    return current_exception_error("cannot prepare the query");
  }
}

double RangedEvaluation::bound() {
  // A little above the bound, for the rounding of scores summed in another order.
  if (!impl_->bound) impl_->bound = impl_->evaluator.bound(impl_->query) * (1 + 1e-9);
  return *impl_->bound;
}

Result<Matches> RangedEvaluation::run(uint32_t lo, uint32_t hi) {
  try {
    impl_->evaluator.restrict_to(lo, hi);
    return impl_->evaluator.run(impl_->query);
  } catch (const Xapian::DatabaseModifiedError&) {
    throw;
  } catch (...) {
    return current_exception_error("cannot prepare the query");
  }
}

}  // namespace tamsel::engine
