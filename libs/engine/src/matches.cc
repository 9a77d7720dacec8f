#include "matches.h"

#include <atomic>
#include <limits>

#include "tm/engine/index.h"
#include "tm/engine/query.h"

namespace tamsel::engine {
namespace {

// Up to this many lists are united by merging them in step, more through arrays by document.
constexpr size_t kMergeParts = 8;

// When a pass through the arrays by document is split into ranges of documents, one per thread:
// the least number of postings it adds up, and the most threads.
std::atomic<size_t> g_parallel_postings{1'000'000};
std::atomic<unsigned> g_dense_threads{static_cast<unsigned>(engine_threads())};

// The first position at or after `from` in `m` whose document is not before `d` (m.size() when
// there is none).
size_t seek(const Matches& m, size_t from, uint32_t d) {
  if (from >= m.size() || m.docs[from] >= d) return from;
  auto first = m.docs.begin() + static_cast<std::ptrdiff_t>(from);
  return static_cast<size_t>(std::lower_bound(first, m.docs.end(), d) - m.docs.begin());
}

double combined(bool dismax, double tie_breaker, double sum, double best) {
  return dismax ? best + tie_breaker * (sum - best) : sum;
}

// unite() of a few lists (the fields of one word) merged in step; no array of the index's size
// to touch.
Matches merge_in_step(const std::vector<Matches>& parts, size_t total, Span span, bool dismax,
                      double tie_breaker) {
  constexpr uint32_t kEnd = std::numeric_limits<uint32_t>::max();
  const size_t n = parts.size();
  std::vector<size_t> at(n, 0);
  std::vector<uint32_t> head(n);
  for (size_t k = 0; k < n; ++k) head[k] = parts[k].empty() ? kEnd : parts[k].docs[0];
  Matches out;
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
    out.scores[count] = combined(dismax, tie_breaker, sum, best);
    ++count;
  }
  out.docs.resize(count);
  out.scores.resize(count);
  return out;
}

// unite() through the arrays by document: every document of the span is looked at once.
Matches unite_dense(const std::vector<Matches>& parts, size_t total, Scratch& scratch, Span span,
                    bool dismax, double tie_breaker) {
  const size_t size = span.hi;
  if (scratch.sum.size() < size) scratch.sum.resize(size, 0.0);
  if (scratch.best.size() < size) scratch.best.resize(size, 0.0);
  if (scratch.seen.size() < size) scratch.seen.resize(size, 0);
  double* sum = scratch.sum.data();
  double* best = scratch.best.data();
  uint8_t* seen = scratch.seen.data();
  Matches out;
  count_then_read(
      dense_parts(total), span,
      [&](size_t lo, size_t hi) {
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
      },
      [&](size_t results) {
        out.docs.resize(results);
        out.scores.resize(results);
      },
      [&](size_t lo, size_t hi, size_t k) {
        for (size_t d = lo; d < hi; ++d) {
          if (!seen[d]) continue;
          out.docs[k] = static_cast<uint32_t>(d);
          out.scores[k] = combined(dismax, tie_breaker, sum[d], best[d]);
          ++k;
          sum[d] = 0;
          best[d] = 0;
          seen[d] = 0;
        }
      });
  return out;
}

// unite() of many short lists: their entries sorted by document.
Matches unite_sorted(const std::vector<Matches>& parts, size_t total, bool dismax,
                     double tie_breaker) {
  struct Entry {
    uint32_t doc;
    uint32_t part;
    double score;
  };
  std::vector<Entry> all;
  all.reserve(total);
  for (uint32_t k = 0; k < parts.size(); ++k) {
    for (size_t i = 0; i < parts[k].size(); ++i)
      all.push_back({parts[k].docs[i], k, parts[k].scores[i]});
  }
  std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
    return a.doc != b.doc ? a.doc < b.doc : a.part < b.part;
  });
  Matches out;
  for (size_t i = 0; i < all.size();) {
    uint32_t d = all[i].doc;
    double sum = 0, best = all[i].score;
    for (; i < all.size() && all[i].doc == d; ++i) {
      sum += all[i].score;
      best = std::max(best, all[i].score);
    }
    out.docs.push_back(d);
    out.scores.push_back(combined(dismax, tie_breaker, sum, best));
  }
  return out;
}

}  // namespace

Matches constant_matches(std::vector<uint32_t> docs) {
  Matches m;
  m.scores.assign(docs.size(), kConstantScore);
  m.docs = std::move(docs);
  return m;
}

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

void add_where_present(Matches& base, const Matches& extra) {
  size_t j = 0;
  for (size_t i = 0; i < base.size(); ++i) {
    uint32_t d = base.docs[i];
    j = seek(extra, j, d);
    if (j == extra.size()) break;
    if (extra.docs[j] == d) base.scores[i] += extra.scores[j];
  }
}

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

Matches unite(const std::vector<Matches>& parts, Scratch& scratch, Span span, bool dismax,
              double tie_breaker) {
  if (parts.size() == 1) return parts.front();
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  // Through the arrays every document of the index is looked at once: for a few lists that
  // pays only when they hold about as many postings as there are documents.
  const bool dense = parts.size() <= kMergeParts ? total >= span.size() : total * 8 >= span.size();
  if (dense) return unite_dense(parts, total, scratch, span, dismax, tie_breaker);
  if (parts.size() <= kMergeParts) return merge_in_step(parts, total, span, dismax, tie_breaker);
  return unite_sorted(parts, total, dismax, tie_breaker);
}

size_t dense_parts(size_t postings) {
  return postings >= g_parallel_postings.load() ? std::max(g_dense_threads.load(), 1u) : 1;
}

void set_dense_parallelism(size_t postings, unsigned threads) {
  g_parallel_postings = postings;
  g_dense_threads = std::max(threads, 1u);
}

}  // namespace tamsel::engine
