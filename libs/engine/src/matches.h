#pragma once
// The set algebra of matches: lists of document ids with their scores, intersected, united and
// subtracted by document, and the passes over ranges of document ids that run on several
// threads. Only the engine's sources include this file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tamsel::engine {

// The matches of a query: document ids in ascending order and their scores, in step.
struct Matches {
  std::vector<uint32_t> docs;
  std::vector<double> scores;
  size_t size() const { return docs.size(); }
  bool empty() const { return docs.empty(); }
};

// The most threads the engine puts on one task (a build, a phrase): the cores, at most 4.
inline size_t engine_threads() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
}

// A range [lo, hi) of document ids.
struct Span {
  size_t lo = 0, hi = 0;
  size_t size() const { return hi - lo; }
};

// Arrays indexed by document id that a pass adds into; all zero between uses, so that no
// search pays for clearing (or for the kernel to map) a whole array. Each generation keeps one.
struct Scratch {
  std::vector<double> sum, best;
  std::vector<uint32_t> wdf;
  std::vector<uint8_t> seen;
};

// `docs`, each scoring kConstantScore.
Matches constant_matches(std::vector<uint32_t> docs);

// The documents of both lists, scores added (a's first).
Matches intersect(const Matches& a, const Matches& b);

// `base` with the score of `extra` added where `extra` matches too.
void add_where_present(Matches& base, const Matches& extra);

// `base` without the documents of `drop`.
void subtract(Matches& base, const Matches& drop);

// The documents of any of `parts`, all within `span`. Summed scores, or with `dismax` the best
// score plus `tie_breaker` times the sum of the others.
Matches unite(const std::vector<Matches>& parts, Scratch& scratch, Span span, bool dismax,
              double tie_breaker);

// The first and one past the last position of `docs` (sorted) in the document range [lo, hi).
inline std::pair<size_t, size_t> range_of(const std::vector<uint32_t>& docs, size_t lo, size_t hi) {
  auto first = std::lower_bound(docs.begin(), docs.end(), lo);
  auto last = std::lower_bound(first, docs.end(), hi);
  return {static_cast<size_t>(first - docs.begin()), static_cast<size_t>(last - docs.begin())};
}

// The number of ranges for a pass through the arrays by document over `postings` postings: one,
// or one per thread when there are many (set_dense_parallelism).
size_t dense_parts(size_t postings);

// Calls `fn(part, lo, hi)` for the `parts` consecutive ranges [lo, hi) of `span`, the first on
// this thread and each other on a thread of its own; the first exception is thrown on after all
// have ended. When no thread can be started, this thread runs the parts left.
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

// A pass through arrays by document in `parts` ranges of `span`, in two steps, each range on a
// thread of its own (in_parts): `count(lo, hi)` adds a range up into the arrays and returns how
// many results it holds; `make(total)` then sizes the output for all of them; `read(lo, hi, at)`
// writes a range's results from position `at` on and sets the arrays back to zero. The ranges
// touch disjoint parts of the arrays. Returns the number of results.
template <typename Count, typename Make, typename Read>
size_t count_then_read(size_t parts, Span span, const Count& count, const Make& make,
                       const Read& read) {
  std::vector<size_t> at(parts + 1, 0);
  in_parts(parts, span, [&](size_t part, size_t lo, size_t hi) { at[part + 1] = count(lo, hi); });
  for (size_t p = 0; p < parts; ++p) at[p + 1] += at[p];
  make(at.back());
  in_parts(parts, span, [&](size_t part, size_t lo, size_t hi) { read(lo, hi, at[part]); });
  return at.back();
}

}  // namespace tamsel::engine
