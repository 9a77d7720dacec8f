#include "tm/engine/query.h"

#include <re2/re2.h>
#include <xapian.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <variant>

#include "internal.h"
#include "tm/base/utf8.h"

namespace tamsel::engine {

struct QueryNode {
  struct TermQ {
    Term term;
    bool with_frequencies;
  };
  struct RegexQ {
    FieldHandle field;
    std::shared_ptr<const re2::RE2> re;
  };
  struct PhraseQ {
    std::vector<Term> terms;
  };
  struct PhrasePrefixQ {
    FieldHandle field;
    std::vector<std::string> terms;
    std::string prefix;
  };
  struct FuzzyQ {
    Term term;
    bool prefix;
  };
  struct TermSetQ {
    std::vector<Term> terms;
  };
  struct RangeQ {
    FieldHandle field;
    Bound lower, upper;
  };
  struct BoolQ {
    std::vector<Query::Clause> clauses;
  };
  struct BoostQ {
    Query inner;
    double factor;
  };
  struct DisMaxQ {
    std::vector<Query> subs;
    double tie_breaker;
  };
  struct AllQ {};
  struct EmptyQ {};

  std::variant<TermQ, RegexQ, PhraseQ, PhrasePrefixQ, FuzzyQ, TermSetQ, RangeQ, BoolQ, BoostQ,
               DisMaxQ, AllQ, EmptyQ>
      v;
};

namespace {

template <typename T>
std::shared_ptr<const QueryNode> make_node(T value) {
  return std::make_shared<const QueryNode>(QueryNode{std::move(value)});
}

}  // namespace

Query Query::term(Term term, bool with_frequencies) {
  return Query(make_node(QueryNode::TermQ{std::move(term), with_frequencies}));
}

Result<Query> Query::regex(FieldHandle field, std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()),
                                             options);
  if (!re->ok()) {
    return make_error("invalid regular expression " + std::string(pattern), Error(re->error()));
  }
  return Query(make_node(QueryNode::RegexQ{field, std::move(re)}));
}

Query Query::phrase(std::vector<Term> terms) { return Query(make_node(QueryNode::PhraseQ{std::move(terms)})); }

Query Query::phrase_prefix(FieldHandle field, std::vector<std::string> terms, std::string prefix) {
  return Query(make_node(QueryNode::PhrasePrefixQ{field, std::move(terms), std::move(prefix)}));
}

Query Query::fuzzy(Term term, bool prefix) { return Query(make_node(QueryNode::FuzzyQ{std::move(term), prefix})); }

Query Query::term_set(std::vector<Term> terms) {
  return Query(make_node(QueryNode::TermSetQ{std::move(terms)}));
}

Query Query::date_range(FieldHandle field, Bound lower, Bound upper) {
  return Query(make_node(QueryNode::RangeQ{field, lower, upper}));
}

Query Query::boolean(std::vector<Clause> clauses) {
  return Query(make_node(QueryNode::BoolQ{std::move(clauses)}));
}

Query Query::boost(Query inner, double factor) {
  return Query(make_node(QueryNode::BoostQ{std::move(inner), factor}));
}

Query Query::disjunction_max(std::vector<Query> subs, double tie_breaker) {
  return Query(make_node(QueryNode::DisMaxQ{std::move(subs), tie_breaker}));
}

Query Query::all() { return Query(make_node(QueryNode::AllQ{})); }
Query Query::empty() { return Query(make_node(QueryNode::EmptyQ{})); }

namespace {

using XQ = Xapian::Query;

XQ constant_source() {
  auto* source = new Xapian::FixedWeightPostingSource(kConstantScore);
  return XQ(source->release());
}

// Every match of `filter` scores kConstantScore.
XQ constant(const XQ& filter) {
  if (filter.empty()) return XQ::MatchNothing;
  return XQ(XQ::OP_FILTER, constant_source(), filter);
}

// A leaf that replays postings computed before the match: Xapian merges many expansions one
// posting at a time through a tree of OR nodes, while summing them into an array is several
// times faster for the hundreds of expansions that a short prefix brings.
class PrecomputedSource final : public Xapian::PostingSource {
 public:
  using Postings = std::vector<std::pair<Xapian::docid, double>>;

  explicit PrecomputedSource(std::shared_ptr<const Postings> postings)
      : postings_(std::move(postings)) {}

  void init(const Xapian::Database&) override {
    pos_ = 0;
    started_ = false;
    double max = 0;
    for (const auto& p : *postings_) max = std::max(max, p.second);
    set_maxweight(max);
  }
  Xapian::doccount get_termfreq_min() const override { return count(); }
  Xapian::doccount get_termfreq_est() const override { return count(); }
  Xapian::doccount get_termfreq_max() const override { return count(); }
  void next(double) override {
    if (started_) ++pos_;
    started_ = true;
  }
  void skip_to(Xapian::docid did, double) override {
    started_ = true;
    auto it = std::lower_bound(postings_->begin() + static_cast<std::ptrdiff_t>(pos_), postings_->end(), did,
                               [](const auto& p, Xapian::docid d) { return p.first < d; });
    pos_ = static_cast<size_t>(it - postings_->begin());
  }
  bool at_end() const override { return pos_ >= postings_->size(); }
  Xapian::docid get_docid() const override { return (*postings_)[pos_].first; }
  double get_weight() const override { return (*postings_)[pos_].second; }
  PostingSource* clone() const override { return new PrecomputedSource(postings_); }
  std::string get_description() const override { return "PrecomputedSource"; }

 private:
  Xapian::doccount count() const { return static_cast<Xapian::doccount>(postings_->size()); }
  std::shared_ptr<const Postings> postings_;
  size_t pos_ = 0;
  bool started_ = false;
};

// BM25 of the union of `terms` read as one term, with the parameters of bm25() and Xapian's
// formulas (its idf floor included), as a precomputed leaf.
XQ synonym_source(const Xapian::Database& db, const std::vector<std::string>& terms) {
  std::vector<std::pair<Xapian::docid, uint32_t>> wdfs;
  Xapian::docid last = db.get_lastdocid();
  uint64_t estimate = 0;
  for (const auto& t : terms) estimate += db.get_termfreq(t);
  if (estimate * 16 >= last) {
    std::vector<uint32_t> dense(static_cast<size_t>(last) + 1, 0);
    for (const auto& t : terms) {
      for (auto p = db.postlist_begin(t); p != db.postlist_end(t); ++p) dense[*p] += std::max(p.get_wdf(), 1u);
    }
    for (Xapian::docid d = 1; d <= last; ++d) {
      if (dense[d]) wdfs.emplace_back(d, dense[d]);
    }
  } else {
    for (const auto& t : terms) {
      for (auto p = db.postlist_begin(t); p != db.postlist_end(t); ++p) wdfs.emplace_back(*p, std::max(p.get_wdf(), 1u));
    }
    std::sort(wdfs.begin(), wdfs.end());
    size_t out = 0;
    for (size_t i = 0; i < wdfs.size(); ++i) {
      if (out > 0 && wdfs[out - 1].first == wdfs[i].first) {
        wdfs[out - 1].second += wdfs[i].second;
      } else {
        wdfs[out++] = wdfs[i];
      }
    }
    wdfs.resize(out);
  }
  constexpr double k1 = 1.2, b = 0.75, min_normlen = 0.5;
  double n = static_cast<double>(wdfs.size());
  double tw = (static_cast<double>(db.get_doccount()) - n + 0.5) / (n + 0.5);
  if (tw < 2) tw = tw * 0.5 + 1;
  double termweight = std::log(tw) * (k1 + 1);
  double avlen = db.get_avlength();
  double len_factor = avlen > 0 ? 1 / avlen : 0;
  auto postings = std::make_shared<PrecomputedSource::Postings>();
  postings->reserve(wdfs.size());
  Xapian::PostingIterator lengths = db.postlist_begin("");
  for (const auto& [did, wdf_sum] : wdfs) {
    lengths.skip_to(did);
    double len = static_cast<double>(lengths.get_doclength());
    double wdf = std::min(static_cast<double>(wdf_sum), std::max(len, 1.0));
    double normlen = std::max(len * len_factor, min_normlen);
    postings->emplace_back(did, termweight * wdf / (k1 * (normlen * b + (1 - b)) + wdf));
  }
  auto* source = new PrecomputedSource(std::move(postings));
  return XQ(source->release());
}

class Compiler {
 public:
  explicit Compiler(Generation& gen) : gen_(gen), schema_(gen.state->schema) {}

  Result<XQ> run(const Query& q) {
    return std::visit([&](const auto& n) { return compile(n); }, q.node().v);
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

  bool scored(const FieldEntry& e) const {
    return e.kind == FieldKind::kText && e.postings != Postings::kDocuments;
  }

  // Expansions of one field combine as a single term (BM25 over their union) where the field
  // records frequencies, else with a constant score.
  XQ combine(const FieldEntry& e, const std::vector<std::string>& terms) {
    if (terms.empty()) return XQ::MatchNothing;
    if (!scored(e)) return constant(XQ(XQ::OP_OR, terms.begin(), terms.end()));
    if (terms.size() == 1) return XQ(terms.front());
    return synonym_source(gen_.db, terms);
  }

  // Calls `visit(text, xapian_term)` for the terms of `f` from `from` on while it returns true.
  template <typename F>
  void walk(FieldHandle f, std::string_view from, F&& visit) {
    std::string prefix = field_prefix(f);
    Xapian::TermIterator it = gen_.db.allterms_begin(prefix);
    Xapian::TermIterator end = gen_.db.allterms_end(prefix);
    if (!from.empty()) it.skip_to(prefix + std::string(from));
    for (; it != end; ++it) {
      std::string term = *it;
      if (!visit(std::string_view(term).substr(prefix.size()), term)) break;
    }
  }

  Result<XQ> compile(const QueryNode::TermQ& n) {
    auto e = field(n.term.field());
    if (!e) return std::move(e).error();
    XQ q(xapian_term(n.term));
    return n.with_frequencies && scored(**e) ? q : constant(q);
  }

  Result<XQ> compile(const QueryNode::RegexQ& n) {
    auto e = text_field(n.field);
    if (!e) return std::move(e).error();
    std::string min, max;
    bool ranged = n.re->PossibleMatchRange(&min, &max, 32);
    std::vector<std::string> terms;
    walk(n.field, ranged ? min : "", [&](std::string_view text, const std::string& term) {
      if (ranged && text > max) return false;
      if (RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *n.re)) terms.push_back(term);
      return true;
    });
    return combine(**e, terms);
  }

  Result<XQ> compile(const QueryNode::PhraseQ& n) {
    if (n.terms.empty()) return XQ(XQ::MatchNothing);
    auto e = text_field(n.terms.front().field());
    if (!e) return std::move(e).error();
    std::vector<XQ> subs;
    for (const auto& t : n.terms) {
      if (t.field() != n.terms.front().field()) return Error("a phrase spans several fields");
      subs.emplace_back(xapian_term(t));
    }
    if (subs.size() == 1) return compile(QueryNode::TermQ{n.terms.front(), true});
    if ((*e)->postings != Postings::kPositions) {
      return Error("field " + (*e)->name + " has no positions");
    }
    return XQ(XQ::OP_PHRASE, subs.begin(), subs.end(), static_cast<Xapian::termcount>(subs.size()));
  }

  Result<XQ> compile(const QueryNode::PhrasePrefixQ& n) {
    auto e = text_field(n.field);
    if (!e) return std::move(e).error();
    std::vector<std::string> expansions;
    walk(n.field, n.prefix, [&](std::string_view text, const std::string& term) {
      if (text.substr(0, n.prefix.size()) != n.prefix) return false;
      expansions.push_back(term);
      return expansions.size() < kMaxPhrasePrefixExpansions;
    });
    if (n.terms.empty()) return combine(**e, expansions);
    if (expansions.empty()) return XQ(XQ::MatchNothing);
    if ((*e)->postings != Postings::kPositions) {
      return Error("field " + (*e)->name + " has no positions");
    }
    std::vector<XQ> subs;
    for (const auto& t : n.terms) subs.emplace_back(xapian_term(n.field, t));
    subs.emplace_back(XQ::OP_OR, expansions.begin(), expansions.end());
    return XQ(XQ::OP_PHRASE, subs.begin(), subs.end(), static_cast<Xapian::termcount>(subs.size()));
  }

  Result<XQ> compile(const QueryNode::FuzzyQ& n) {
    auto e = text_field(n.term.field());
    if (!e) return std::move(e).error();
    return combine(**e, fuzzy_terms(n.term.field(), n.term.bytes(), n.prefix));
  }

  Result<XQ> compile(const QueryNode::TermSetQ& n) {
    std::vector<std::string> terms;
    for (const auto& t : n.terms) {
      auto e = field(t.field());
      if (!e) return std::move(e).error();
      terms.push_back(xapian_term(t));
    }
    if (terms.empty()) return XQ(XQ::MatchNothing);
    return constant(XQ(XQ::OP_OR, terms.begin(), terms.end()));
  }

  Result<XQ> compile(const QueryNode::RangeQ& n) {
    auto e = field(n.field);
    if (!e) return std::move(e).error();
    if ((*e)->kind != FieldKind::kDate || !(*e)->fast) {
      return Error("field " + (*e)->name + " is not a fast date field");
    }
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min() / kNanosPerSecond * kNanosPerSecond;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / kNanosPerSecond * kNanosPerSecond;
    int64_t lo = kMin, hi = kMax;
    if (n.lower.kind != Bound::Kind::kOpen) {
      lo = cut_to_seconds(n.lower.value).nanos;
      if (n.lower.kind == Bound::Kind::kExcluded) {
        if (lo == kMax) return XQ(XQ::MatchNothing);
        lo += kNanosPerSecond;
      }
    }
    if (n.upper.kind != Bound::Kind::kOpen) {
      hi = cut_to_seconds(n.upper.value).nanos;
      if (n.upper.kind == Bound::Kind::kExcluded) {
        if (hi == kMin) return XQ(XQ::MatchNothing);
        hi -= kNanosPerSecond;
      }
    }
    if (lo > hi) return XQ(XQ::MatchNothing);
    return constant(XQ(XQ::OP_VALUE_RANGE, n.field, encode_date(Date{lo}), encode_date(Date{hi})));
  }

  Result<XQ> compile(const QueryNode::BoolQ& n) {
    std::vector<XQ> musts, shoulds, nots;
    for (const auto& c : n.clauses) {
      auto q = run(c.query);
      if (!q) return q;
      auto& into = c.occur == Occur::kMust ? musts : c.occur == Occur::kShould ? shoulds : nots;
      into.push_back(std::move(*q));
    }
    XQ base;
    if (!musts.empty()) {
      base = XQ(XQ::OP_AND, musts.begin(), musts.end());
      if (!shoulds.empty()) base = XQ(XQ::OP_AND_MAYBE, base, XQ(XQ::OP_OR, shoulds.begin(), shoulds.end()));
    } else if (!shoulds.empty()) {
      base = XQ(XQ::OP_OR, shoulds.begin(), shoulds.end());
    } else {
      return XQ(XQ::MatchNothing);
    }
    if (!nots.empty()) base = XQ(XQ::OP_AND_NOT, base, XQ(XQ::OP_OR, nots.begin(), nots.end()));
    return base;
  }

  Result<XQ> compile(const QueryNode::BoostQ& n) {
    auto q = run(n.inner);
    if (!q) return q;
    return XQ(XQ::OP_SCALE_WEIGHT, *q, std::max(0.0, n.factor));
  }

  Result<XQ> compile(const QueryNode::DisMaxQ& n) {
    std::vector<XQ> subs;
    for (const auto& s : n.subs) {
      auto q = run(s);
      if (!q) return q;
      subs.push_back(std::move(*q));
    }
    if (subs.empty()) return XQ(XQ::MatchNothing);
    if (subs.size() == 1) return subs.front();
    XQ best(XQ::OP_MAX, subs.begin(), subs.end());
    double t = std::clamp(n.tie_breaker, 0.0, 1.0);
    if (t == 0) return best;
    // best × (1 − t) + t × (sum of all) = best + t × (sum of the others)
    return XQ(XQ::OP_OR, XQ(XQ::OP_SCALE_WEIGHT, best, 1 - t),
              XQ(XQ::OP_SCALE_WEIGHT, XQ(XQ::OP_OR, subs.begin(), subs.end()), t));
  }

  Result<XQ> compile(const QueryNode::AllQ&) { return constant_source(); }
  Result<XQ> compile(const QueryNode::EmptyQ&) { return XQ(XQ::MatchNothing); }

  std::vector<std::string> fuzzy_terms(FieldHandle f, std::string_view word, bool prefix);
  // `terms`, cut to the kMaxFuzzyExpansions most frequent ones, in byte order.
  std::vector<std::string> most_frequent(std::set<std::string> terms);

  Generation& gen_;
  const Schema& schema_;
};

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

std::vector<std::string> Compiler::fuzzy_terms(FieldHandle f, std::string_view word, bool prefix) {
  std::u32string q = decode(word);
  std::set<std::string> found;
  auto check_range = [&](const std::string& start) {
    walk(f, start, [&](std::string_view text, const std::string& term) {
      if (text.substr(0, start.size()) != start) return false;
      if (fuzzy_match(q, decode(text), prefix)) found.insert(term);
      return true;
    });
  };
  if (q.size() <= 1) {
    check_range("");
    return most_frequent(std::move(found));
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
  return most_frequent(std::move(found));
}

std::vector<std::string> Compiler::most_frequent(std::set<std::string> terms) {
  std::vector<std::string> out(terms.begin(), terms.end());
  if (out.size() <= kMaxFuzzyExpansions) return out;
  std::vector<std::pair<Xapian::doccount, std::string>> by_freq;
  by_freq.reserve(out.size());
  for (auto& t : out) by_freq.emplace_back(gen_.db.get_termfreq(t), std::move(t));
  // Highest frequency first; equal ones in byte order, so the choice is stable.
  std::partial_sort(by_freq.begin(), by_freq.begin() + kMaxFuzzyExpansions, by_freq.end(),
                    [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  out.clear();
  for (size_t i = 0; i < kMaxFuzzyExpansions; ++i) out.push_back(std::move(by_freq[i].second));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

Result<Xapian::Query> compile(const Query& query, Generation& gen) {
  try {
    return Compiler(gen).run(query);
  } catch (const Xapian::DatabaseModifiedError&) {
    throw;
  } catch (...) {
    return current_exception_error("cannot prepare the query");
  }
}

}  // namespace tamsel::engine
