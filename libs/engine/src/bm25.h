#pragma once
// BM25 as Xapian weighs a term (k1 1.2, b 0.75, document lengths normalised to at least half
// the average, Xapian's floor on the idf), for scoring posting lists without Xapian's matcher.

#include <xapian.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tamsel::engine {

inline constexpr double kBm25K1 = 1.2, kBm25B = 0.75, kBm25MinNormLen = 0.5;

// Xapian's weighting scheme with the same parameters, for the queries that its matcher runs.
inline Xapian::BM25Weight xapian_bm25() {
  return Xapian::BM25Weight(kBm25K1, 0, 1, kBm25B, kBm25MinNormLen);
}

// BM25 over one commit: `doc_count` documents of average length `avg_length`.
class Bm25 {
 public:
  Bm25(double doc_count, double avg_length)
      : doc_count_(doc_count), len_factor_(avg_length > 0 ? 1 / avg_length : 0) {}

  // The weight of a term (or of a union of terms read as one) that `held` documents hold.
  double term_weight(size_t held) const {
    const double n = static_cast<double>(held);
    double tw = (doc_count_ - n + 0.5) / (n + 0.5);
    if (tw < 2) tw = tw * 0.5 + 1;
    return std::log(tw) * (kBm25K1 + 1);
  }

  // The part of a term of weight `termweight` (term_weight()) held `wdf` times by a document
  // `len` long.
  double part(double termweight, double wdf, double len) const {
    return termweight * wdf / (length_norm(len) + wdf);
  }

 private:
  // The length part of a document: k1 × (b × normalised length + 1 − b).
  double length_norm(double len) const {
    return kBm25K1 * (std::max(len * len_factor_, kBm25MinNormLen) * kBm25B + (1 - kBm25B));
  }

  double doc_count_;
  double len_factor_;
};

}  // namespace tamsel::engine
