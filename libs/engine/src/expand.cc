// Expansions: the terms of one field that a regular expression, a prefix or a near word stands
// for, found by walking the field's term list, and their postings united and scored as one term.

#include <re2/re2.h>

#include <map>

#include "evaluator.h"
#include "tm/base/utf8.h"

namespace tamsel::engine {
namespace {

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

// True when `t` is one edit or none away from `q`, as whole strings.
bool one_edit(std::u32string_view q, std::u32string_view t) {
  if (q.size() == t.size()) {
    size_t i = 0;
    while (i < q.size() && q[i] == t[i]) ++i;
    if (i == q.size()) return true;
    if (q.substr(i + 1) == t.substr(i + 1)) return true;
    return i + 1 < q.size() && q[i] == t[i + 1] && q[i + 1] == t[i] &&
           q.substr(i + 2) == t.substr(i + 2);
  }
  if (q.size() + 1 == t.size()) std::swap(q, t);
  if (t.size() + 1 != q.size()) return false;
  // q is one longer: dropping one of its characters must give t.
  size_t i = 0;
  while (i < t.size() && q[i] == t[i]) ++i;
  return q.substr(i + 1) == t.substr(i);
}

// The byte string just past every string that starts with `s` (empty when there is none).
std::string successor(std::string s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) == 0xFF) s.pop_back();
  if (!s.empty()) s.back() = static_cast<char>(static_cast<unsigned char>(s.back()) + 1);
  return s;
}

// Adds the frequencies of `lists` in the documents [lo, hi) into `dense` (every document counts
// at least once); returns the number of documents. The caller reads the array out and sets it
// back to zero.
size_t accumulate(const std::vector<std::shared_ptr<const PostingList>>& lists, uint32_t* dense,
                  size_t lo, size_t hi) {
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

}  // namespace

bool within_one_edit(std::u32string_view term, std::u32string_view word, bool prefix) {
  if (term.empty()) return false;
  if (!prefix) return one_edit(term, word);
  const size_t shortest = std::max<size_t>(1, term.size() - 1);
  const size_t longest = std::min(word.size(), term.size() + 1);
  for (size_t len = shortest; len <= longest; ++len) {
    if (one_edit(term, word.substr(0, len))) return true;
  }
  return false;
}

// Calls `visit(text, xapian_term)` for the terms of `f` from `from` on while it returns true.
template <typename F>
void Evaluator::walk(FieldHandle f, std::string_view from, F&& visit) {
  std::string prefix = field_prefix(f);
  Xapian::TermIterator it = db_.allterms_begin(prefix);
  Xapian::TermIterator end = db_.allterms_end(prefix);
  if (!from.empty()) it.skip_to(prefix + std::string(from));
  for (; it != end; ++it) {
    std::string term = *it;
    if (!visit(std::string_view(term).substr(prefix.size()), term)) break;
  }
}

std::pair<Evaluator::Expansion&, bool> Evaluator::expansion_slot(const void* node,
                                                                 FieldHandle field,
                                                                 std::string key) {
  auto [it, added] = expansions_.try_emplace(node);
  if (added) {
    it->second.field = field;
    it->second.key = field_prefix(field) + key;
  }
  return {it->second, added};
}

Evaluator::Expansion& Evaluator::expansion_of(const QueryNode::RegexQ& n) {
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

Evaluator::Expansion& Evaluator::expansion_of(const QueryNode::PhrasePrefixQ& n) {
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

Evaluator::Expansion& Evaluator::expansion_of(const QueryNode::FuzzyQ& n) {
  auto slot =
      expansion_slot(&n, n.term.field(), (n.prefix ? "F:" : "f:") + std::string(n.term.bytes()));
  if (slot.second) slot.first.terms = fuzzy_terms(n.term.field(), n.term.bytes(), n.prefix);
  return slot.first;
}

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
      if (within_one_edit(q, decode(text), prefix)) keep(term, text);
      return true;
    });
  };
  auto most_frequent = [&](std::map<std::string, Xapian::doccount>& terms, size_t room,
                           std::vector<std::string>& out) {
    std::vector<std::pair<Xapian::doccount, const std::string*>> by_freq;
    for (auto& [t, freq] : terms) by_freq.emplace_back(db_.get_termfreq(t), &t);
    size_t take = std::min(room, by_freq.size());
    // Highest frequency first; equal ones in byte order, so the choice is stable.
    std::partial_sort(by_freq.begin(), by_freq.begin() + static_cast<std::ptrdiff_t>(take),
                      by_freq.end(), [](const auto& a, const auto& b) {
                        return a.first != b.first ? a.first > b.first : *a.second < *b.second;
                      });
    for (size_t i = 0; i < take; ++i) out.push_back(*by_freq[i].second);
  };
  auto choose = [&]() {
    std::vector<std::string> out;
    if (close.size() + other.size() <= kMaxFuzzyExpansions) {
      for (auto& [t, _] : close) out.push_back(t);
      for (auto& [t, _] : other) out.push_back(t);
    } else {
      most_frequent(close, kMaxFuzzyExpansions, out);
      if (out.size() < kMaxFuzzyExpansions)
        most_frequent(other, kMaxFuzzyExpansions - out.size(), out);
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

const Evaluator::Lists& Evaluator::lists_of(Expansion& x) {
  if (!x.loaded) {
    x.lists = load_all(x.terms, x.total);
    x.loaded = true;
  }
  return x.lists;
}

size_t Evaluator::union_size(const std::string& key, const Lists& lists, size_t total) {
  if (auto found = gen_.union_sizes.find(key); found != gen_.union_sizes.end())
    return found->second;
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

size_t Evaluator::held(Expansion& x) {
  const Lists& lists = lists_of(x);
  if (x.held == 0 && !lists.empty()) {
    x.held = lists.size() == 1 ? lists.front()->docs.size() : union_size(x.key, lists, x.total);
  }
  return x.held;
}

double Evaluator::expansion_bound(Expansion& x) {
  if (x.terms.empty()) return 0.0;
  if (!scored(entry(x.field))) return kConstantScore;
  // The union's weight: expansions() counts (and keeps) the documents that hold it.
  return bm25_.term_weight(held(x));
}

uint32_t* Evaluator::wdf_array() {
  const size_t size = static_cast<size_t>(last_doc_) + 1;
  auto& scratch = gen_.scratch.wdf;
  if (scratch.size() < size) scratch.resize(size, 0);
  return scratch.data();
}

// The documents within the span holding any of `lists` (`total` postings there in all), with
// the summed frequency.
PostingList Evaluator::union_postings(const Lists& lists, size_t total) {
  PostingList out;
  if (lists.empty()) return out;
  if (lists.size() == 1) {
    const PostingList& l = *lists.front();
    if (whole()) return l;
    const auto [first, last] = range_of(l.docs, span_.lo, span_.hi);
    out.docs.assign(l.docs.begin() + static_cast<std::ptrdiff_t>(first),
                    l.docs.begin() + static_cast<std::ptrdiff_t>(last));
    out.wdfs.assign(l.wdfs.begin() + static_cast<std::ptrdiff_t>(first),
                    l.wdfs.begin() + static_cast<std::ptrdiff_t>(last));
    return out;
  }
  if (total * 8 >= span_.size()) {
    uint32_t* dense = wdf_array();
    count_then_read(
        1, span_, [&](size_t lo, size_t hi) { return accumulate(lists, dense, lo, hi); },
        [&](size_t held) {
          out.docs.resize(held);
          out.wdfs.resize(held);
        },
        [&](size_t lo, size_t hi, size_t k) {
          for (size_t d = lo; d < hi; ++d) {
            if (!dense[d]) continue;
            out.docs[k] = static_cast<uint32_t>(d);
            out.wdfs[k] = dense[d];
            ++k;
            dense[d] = 0;
          }
        });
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

// Expansions of one field match as a single term: BM25 over their union where the field records
// frequencies, else a constant score.
Matches Evaluator::expansions(Expansion& x) {
  if (x.terms.empty()) return {};
  lists_of(x);
  const FieldEntry& e = entry(x.field);
  const bool all = whole();
  const size_t total = all ? x.total : in_span(x.lists);
  if (!scored(e)) return constant_matches(union_postings(x.lists, total).docs);
  // A union's weight counts the documents holding it anywhere; over the whole index they are
  // those found.
  if (!all) held(x);
  if (x.lists.size() > 1 && total * 8 >= span_.size())
    return dense_expansions(x.lists, total, all ? 0 : x.held);
  PostingList u = union_postings(x.lists, total);
  Matches m;
  m.scores = bm25(u.docs.data(), u.wdfs.data(), u.docs.size(),
                  bm25_.term_weight(all ? u.docs.size() : x.held));
  m.docs = std::move(u.docs);
  return m;
}

// expansions() for lists that cover much of the span: the summed frequencies are read out of the
// array in document order and scored in the same pass. `held` is the number of documents holding
// the union in the whole index, or 0 when the span is the whole index; then the weight needs the
// number of documents of all ranges, counted before any is read out.
Matches Evaluator::dense_expansions(const Lists& lists, size_t total, size_t held) {
  const uint64_t* lengths = all_lengths(static_cast<size_t>(last_doc_) + 1);
  uint32_t* dense = wdf_array();
  double termweight = 0;
  Matches m;
  count_then_read(
      dense_parts(total), span_,
      [&](size_t lo, size_t hi) { return accumulate(lists, dense, lo, hi); },
      [&](size_t found) {
        termweight = bm25_.term_weight(held ? held : found);
        m.docs.resize(found);
        m.scores.resize(found);
      },
      [&](size_t lo, size_t hi, size_t k) {
        for (size_t d = lo; d < hi; ++d) {
          if (!dense[d]) continue;
          double wdf = dense[d];
          dense[d] = 0;
          m.docs[k] = static_cast<uint32_t>(d);
          m.scores[k] = bm25_.part(termweight, wdf, static_cast<double>(lengths[d]));
          ++k;
        }
      });
  return m;
}

Matches Evaluator::eval(const QueryNode::RegexQ& n) { return expansions(expansion_of(n)); }
double Evaluator::bound(const QueryNode::RegexQ& n) { return expansion_bound(expansion_of(n)); }

Matches Evaluator::eval(const QueryNode::FuzzyQ& n) { return expansions(expansion_of(n)); }
double Evaluator::bound(const QueryNode::FuzzyQ& n) { return expansion_bound(expansion_of(n)); }

}  // namespace tamsel::engine
