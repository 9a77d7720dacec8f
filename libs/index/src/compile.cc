/*
 * Compiles a parsed query tree into one engine query. build picks the word being typed (the last
 * text leaf, unless it is negated) and uses expanding_words to set a budget of kMaxPatternWords
 * words that may expand against the term dictionary: wildcard or near words, subject filters, and
 * address filters given as names or domains. node_query_in then walks the tree. Text words become
 * a best-field match over the weighted default fields, filters become term, regex, range or
 * address queries, and And, Or and Not become boolean clauses. A word that compiles to nothing is
 * dropped, not failed. build then excludes deleted mail and meeting invites unless the flags or
 * the query keep them.
 */
#include "tm/index/compile.h"

#include <algorithm>
#include <limits>

#include "tm/engine/analysis.h"

namespace tamsel::query {
namespace {

using engine::Occur;
using MaybeQuery = std::optional<engine::Query>;

// Passed to disjunction_max for each text word, so a match in the best field counts fully and
// matches in the other fields add only this share.
constexpr double kTieBreaker = 0.3;

// Used only in build, as a MustNot clause that leaves out mail carrying the tag.
engine::Query must_not_tag(const Fields& f, const char* tag) { return exact_query(f.tags, tag); }

// Seconds to the engine's nanoseconds, saturating far outside the index's range.
engine::Date nanos(int64_t seconds) {
  // The largest number of seconds whose product with kNanosPerSecond still fits in int64. Anything
  // beyond ±kMax would overflow, so it is clamped to the int64 extremes instead.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / engine::kNanosPerSecond;
  if (seconds > kMax) return engine::Date{std::numeric_limits<int64_t>::max()};
  if (seconds < -kMax) return engine::Date{std::numeric_limits<int64_t>::min()};
  return engine::Date{seconds * engine::kNanosPerSecond};
}

// The regular expression of a wildcard word's tail: "*" any run, "?" one character, the rest
// literal as typed.
std::string tail_pattern(std::string_view tail) {
  // Traced: the tail "*t?" gives ".*t.", and "a.b" gives "a\.b". Only the characters in the list
  // are escaped.
  std::string out;
  for (char c : tail) {
    if (c == '*') {
      out += ".*";
    } else if (c == '?') {
      out += '.';
    } else {
      if (std::string_view("\\.+()|[]{}^$").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
  }
  return out;
}

// The words of one compilation that may expand against the term dictionary (expanding_words).
struct Expanding {
  // Nodes are kept by address, so two equal nodes at different places count separately. has is a
  // linear search over at most kMaxPatternWords entries.
  std::vector<const Node*> nodes;
  bool has(const Node& node) const {
    return std::find(nodes.begin(), nodes.end(), &node) != nodes.end();
  }
};

bool has_wildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

Result<MaybeQuery> node_query_in(const engine::Index& index, const Fields& fields, const Node& node,
                                 const Node* last_leaf, const QueryFlags& flags,
                                 const Expanding& expanding);

// The exact field that a filter of an OR of alternatives searches, if any.
std::optional<engine::FieldHandle> exact_field_of(const Fields& f, const Node& n) {
  if (n.kind != Node::Kind::Filter) return std::nullopt;
  const Filter& filter = n.filter;
  // A domain is a pattern over the addresses, not one of them.
  const bool address = filter.text.find('@') != std::string::npos && !domain_of(filter.text);
  switch (filter.kind) {
    case Filter::Kind::From:
      return address ? std::optional(f.from_exact) : std::nullopt;
    case Filter::Kind::To:
      return address ? std::optional(f.to_exact) : std::nullopt;
    case Filter::Kind::Cc:
      return address ? std::optional(f.cc_exact) : std::nullopt;
    case Filter::Kind::Folder:
      return f.folder;
    case Filter::Kind::Account:
      return f.account;
    case Filter::Kind::Tag:
      return f.tags;
    default:
      return std::nullopt;
  }
}

Result<MaybeQuery> text_query(const engine::Index& index, const Fields& fields, const Node& node,
                              const Node* last_leaf, const QueryFlags& flags,
                              const Expanding& expanding) {
  // Only the last leaf chosen by build is matched as a prefix, and build sets it only while
  // typing.
  bool prefix = &node == last_leaf;
  bool near = flags.near && !node.phrase;
  const bool wild = !node.phrase && has_wildcard(node.text);
  // The word being typed always keeps its prefix.
  if ((near || wild) && !prefix && !expanding.has(node)) {
    if (wild) return MaybeQuery();
    near = false;
  }
  std::vector<engine::Query> subs;
  // Each default field is tried in turn. A field where the word yields no query is simply left out
  // of the alternatives.
  for (const auto& [field, weight] : default_fields(fields, flags.quoted)) {
    if (!near) {
      auto q = field_query(index, field, node.text, node.phrase, prefix, flags.typing);
      if (!q) return std::move(q).error();
      if (*q) subs.push_back(engine::Query::boost(std::move(**q), weight));
      continue;
    }
    // Near matching is fuzzy on a single analyzed term. A field where the word analyzes to zero
    // terms or to several is skipped.
    auto terms = analyze(index, field, node.text);
    if (!terms) return std::move(terms).error();
    if (terms->size() != 1) continue;
    subs.push_back(engine::Query::boost(
        engine::Query::fuzzy(engine::Term::text(field, terms->front()), true), weight));
  }
  // When no field produced a query, the word drops out of its parent rather than matching nothing.
  if (subs.empty()) return MaybeQuery();
  return MaybeQuery(engine::Query::disjunction_max(std::move(subs), kTieBreaker));
}

// address_query, its words matched as prefixes only when they may expand.
Result<MaybeQuery> budgeted_address_query(const engine::Index& index, std::string_view value,
                                          engine::FieldHandle exact_field,
                                          const std::vector<engine::FieldHandle>& name_fields,
                                          bool typing, bool expands) {
  // A domain walks the addresses' dictionary like a pattern, and beyond the budget likewise
  // contributes nothing.
  if (domain_of(value) && !expands) return MaybeQuery();
  // An address, or a name or domain within the budget, takes the full address_query, which matches
  // names as prefixes.
  if (value.find('@') != std::string_view::npos || expands) {
    return address_query(index, value, exact_field, name_fields, typing);
  }
  // Past the budget, a name is matched only as whole words. For example, from:ann then finds "ann"
  // in the sender fields but not "anna", and a wildcard name finds nothing.
  if (has_wildcard(value)) return MaybeQuery();
  std::vector<engine::Query::Clause> clauses;
  for (auto field : name_fields) {
    auto q = field_query(index, field, value, false, false, typing);
    if (!q) return std::move(q).error();
    if (*q) clauses.push_back({Occur::kShould, std::move(**q)});
  }
  if (clauses.empty()) return MaybeQuery();
  return MaybeQuery(engine::Query::boolean(std::move(clauses)));
}

Result<MaybeQuery> filter_query(const engine::Index& index, const Fields& f, const Filter& filter,
                                const QueryFlags& flags, bool expands) {
  using K = Filter::Kind;
  switch (filter.kind) {
    case K::From:
      return budgeted_address_query(index, filter.text, f.from_exact, {f.from_addr, f.from_name},
                                    flags.typing, expands);
    case K::To:
      return budgeted_address_query(index, filter.text, f.to_exact, {f.to_addr}, flags.typing,
                                    expands);
    case K::Cc:
      return budgeted_address_query(index, filter.text, f.cc_exact, {f.cc_addr}, flags.typing,
                                    expands);
    case K::Subject: {
      // A subject word is a prefix only when it is in the budget. A wildcard subject outside it
      // contributes nothing.
      const bool wild = !filter.phrase && has_wildcard(filter.text);
      const bool prefix = expands;
      if (wild && !prefix) return MaybeQuery();
      return field_query(index, f.subject, filter.text, filter.phrase, prefix, flags.typing);
    }
    case K::Folder:
      return MaybeQuery(exact_query(f.folder, filter.text));
    case K::Account:
      return MaybeQuery(exact_query(f.account, filter.text));
    case K::Tag:
      return MaybeQuery(exact_query(f.tags, filter.text));
    // since includes its start, before excludes its end, and between includes both ends.
    case K::Since:
      return MaybeQuery(engine::Query::date_range(
          f.date, engine::Bound::included(nanos(filter.start)), engine::Bound::open()));
    case K::Before:
      return MaybeQuery(engine::Query::date_range(f.date, engine::Bound::open(),
                                                  engine::Bound::excluded(nanos(filter.end))));
    case K::Between:
      return MaybeQuery(engine::Query::date_range(f.date,
                                                  engine::Bound::included(nanos(filter.start)),
                                                  engine::Bound::included(nanos(filter.end))));
    case K::Size:
      // A negative start or a reversed range becomes an empty query, so the casts below only ever
      // see non-negative values.
      if (filter.start < 0 || filter.end < filter.start) return MaybeQuery(engine::Query::empty());
      return MaybeQuery(engine::Query::number_range(f.size, static_cast<uint64_t>(filter.start),
                                                    static_cast<uint64_t>(filter.end)));
  }
  return MaybeQuery();
}

}  // namespace

std::vector<WeightedField> default_fields(const Fields& f, bool quoted) {
  // Weights favour the subject (3.0) over the sender name (2.0), the sender address (1.5) and the
  // new body text (1.0). The quoted body joins at 1.0 only when asked for.
  std::vector<WeightedField> out{
      {f.subject, 3.0}, {f.from_name, 2.0}, {f.from_addr, 1.5}, {f.body_new, 1.0}};
  if (quoted) out.push_back({f.body_quoted, 1.0});
  return out;
}

Result<std::vector<std::string>> analyze(const engine::Index& index, engine::FieldHandle field,
                                         std::string_view text) {
  // Terms come from the analyzer the index assigns to this field, so they match what was indexed
  // there. A failed analyzer lookup is returned as the error.
  auto analyzer = index.analyzer_for(field);
  if (!analyzer) return std::move(analyzer).error();
  std::vector<std::string> out;
  for (auto& t : (*analyzer)->analyze(text)) out.push_back(std::move(t.text));
  return out;
}

engine::Query exact_query(engine::FieldHandle field, std::string_view value) {
  // The whole value, lower-cased, is one term and is not analyzed. The Or case folds terms to
  // term_set with the same lower-casing, so the two agree.
  return engine::Query::term(engine::Term::text(field, engine::to_lower(value)), false);
}

Result<MaybeQuery> field_query(const engine::Index& index, engine::FieldHandle field,
                               std::string_view text, bool phrase, bool prefix, bool typing) {
  // A phrase is never a wildcard. For other text, `wild` is the position of the first '*' or '?'.
  const size_t wild = phrase ? std::string_view::npos : text.find_first_of("*?");
  if (wild != std::string_view::npos) {
    // While typing, a wildcard in first position contributes nothing.
    if (typing && wild == 0) return MaybeQuery();
    std::string pattern;
    // The stem before the wildcard is analyzed like indexed text and must give exactly one term.
    // For example, "rep*rt" becomes the stem "rep" plus the tail, giving the pattern "rep.*rt".
    if (wild > 0) {
      auto stem = analyze(index, field, text.substr(0, wild));
      if (!stem) return std::move(stem).error();
      if (stem->size() != 1) return MaybeQuery();
      pattern = escape(stem->front());
    }
    pattern += tail_pattern(text.substr(wild));
    auto q = engine::Query::regex(field, pattern);
    // A pattern the engine refuses here yields nothing. A refused prefix regex below is returned
    // as an error instead.
    if (!q) return MaybeQuery();  // a pattern the engine refuses contributes nothing
    return MaybeQuery(std::move(*q));
  }
  auto terms = analyze(index, field, text);
  if (!terms) return std::move(terms).error();
  if (terms->empty()) return MaybeQuery();
  // Long phrases are cut to their first kMaxPhraseTerms terms.
  if (terms->size() > kMaxPhraseTerms) terms->resize(kMaxPhraseTerms);
  // A lone character of a script written without spaces is indexed inside the pairs that begin
  // with it, so it is always matched as a prefix.
  if (engine::is_unspaced_character(terms->back())) prefix = true;
  if (terms->size() == 1) {
    if (!prefix)
      return MaybeQuery(engine::Query::term(engine::Term::text(field, terms->front()), true));
    // A single prefix term becomes the regex term followed by ".*", so "rep" finds "report".
    auto q = engine::Query::regex(field, escape(terms->front()) + ".*");
    if (!q) return std::move(q).error();
    return MaybeQuery(std::move(*q));
  }
  // Several terms with a prefix match the leading words exactly and the last as a prefix. For
  // example, "quarterly rep" gives phrase_prefix(["quarterly"], "rep").
  if (prefix) {
    std::string last = std::move(terms->back());
    terms->pop_back();
    return MaybeQuery(engine::Query::phrase_prefix(field, std::move(*terms), std::move(last)));
  }
  std::vector<engine::Term> phrase_terms;
  for (const auto& t : *terms) phrase_terms.push_back(engine::Term::text(field, t));
  return MaybeQuery(engine::Query::phrase(std::move(phrase_terms)));
}

Result<MaybeQuery> address_query(const engine::Index& index, std::string_view value,
                                 engine::FieldHandle exact_field,
                                 const std::vector<engine::FieldHandle>& name_fields, bool typing) {
  if (auto domain = domain_of(value)) {
    // Every address at the domain or below it: "ann@acme.com", "ann@eu.acme.com".
    auto q = engine::Query::regex(exact_field, "[^@]*@(?:[^@]*\\.)?" + escape(*domain));
    if (!q) return std::move(q).error();
    return MaybeQuery(std::move(*q));
  }
  // A full address must equal an indexed address exactly, after lower-casing.
  if (value.find('@') != std::string_view::npos) return MaybeQuery(exact_query(exact_field, value));
  // A bare name is matched as a prefix in each name field, and any one field is enough.
  std::vector<engine::Query::Clause> clauses;
  for (auto field : name_fields) {
    auto q = field_query(index, field, value, false, true, typing);
    if (!q) return std::move(q).error();
    if (*q) clauses.push_back({Occur::kShould, std::move(**q)});
  }
  if (clauses.empty()) return MaybeQuery();
  return MaybeQuery(engine::Query::boolean(std::move(clauses)));
}

namespace {

// True when `children` holds a node equal to `children[i]` before it. An And or Or of equal
// children is the same as one of them; a pasted line may repeat one costly word many times.
bool repeats(const std::vector<Node>& children, size_t i) {
  // Compares by value with every earlier sibling, so the cost grows with the square of the number
  // of children.
  for (size_t j = 0; j < i; ++j) {
    if (children[j] == children[i]) return true;
  }
  return false;
}

Result<MaybeQuery> node_query_in(const engine::Index& index, const Fields& fields, const Node& node,
                                 const Node* last_leaf, const QueryFlags& flags,
                                 const Expanding& expanding) {
  switch (node.kind) {
    case Node::Kind::Text:
      return text_query(index, fields, node, last_leaf, flags, expanding);
    case Node::Kind::Filter:
      return filter_query(index, fields, node.filter, flags, expanding.has(node));
    case Node::Kind::And: {
      std::vector<engine::Query::Clause> clauses;
      bool has_must = false;
      for (size_t i = 0; i < node.children.size(); ++i) {
        const Node& child = node.children[i];
        // A repeat adds nothing to an And or an Or, so it is compiled once. The exception is the
        // last leaf, which compiles differently, as a prefix.
        if (repeats(node.children, i) && &child != last_leaf) continue;
        // A negated child is compiled from beneath its Not and added as MustNot, instead of
        // nesting another all-minus query. Passing nullptr means nothing under a negation is ever
        // a prefix.
        const bool negated = child.kind == Node::Kind::Not;
        auto q = negated ? node_query_in(index, fields, child.child(), nullptr, flags, expanding)
                         : node_query_in(index, fields, child, last_leaf, flags, expanding);
        if (!q) return std::move(q).error();
        if (!*q) continue;
        has_must |= !negated;
        clauses.push_back({negated ? Occur::kMustNot : Occur::kMust, std::move(**q)});
      }
      if (clauses.empty()) return MaybeQuery();
      // An And of only negations, such as "-spam -ads", would have nothing to subtract from, so
      // all mail is added as the Must clause.
      if (!has_must) clauses.insert(clauses.begin(), {Occur::kMust, engine::Query::all()});
      return MaybeQuery(engine::Query::boolean(std::move(clauses)));
    }
    case Node::Kind::Or: {
      std::optional<engine::FieldHandle> common;
      bool same = !node.children.empty();
      for (const Node& child : node.children) {
        auto f = exact_field_of(fields, child);
        if (!f || (common && *common != *f)) {
          same = false;
          break;
        }
        common = f;
      }
      if (same) {
        std::vector<engine::Term> terms;
        for (const Node& child : node.children) {
          terms.push_back(engine::Term::text(*common, engine::to_lower(child.filter.text)));
        }
        return MaybeQuery(engine::Query::term_set(std::move(terms)));
      }
      // Otherwise each distinct alternative becomes a Should clause. Alternatives that compile to
      // nothing are dropped.
      std::vector<engine::Query::Clause> clauses;
      for (size_t i = 0; i < node.children.size(); ++i) {
        const Node& child = node.children[i];
        if (repeats(node.children, i) && &child != last_leaf) continue;
        auto q = node_query_in(index, fields, child, last_leaf, flags, expanding);
        if (!q) return std::move(q).error();
        if (*q) clauses.push_back({Occur::kShould, std::move(**q)});
      }
      if (clauses.empty()) return MaybeQuery();
      return MaybeQuery(engine::Query::boolean(std::move(clauses)));
    }
    case Node::Kind::Not: {
      // A standalone Not matches all mail minus its child. If the child compiles to nothing, the
      // Not is dropped too.
      auto q = node_query_in(index, fields, node.child(), nullptr, flags, expanding);
      if (!q) return std::move(q).error();
      if (!*q) return MaybeQuery();
      return MaybeQuery(engine::Query::boolean(
          {{Occur::kMust, engine::Query::all()}, {Occur::kMustNot, std::move(**q)}}));
    }
  }
  return MaybeQuery();
}

}  // namespace

namespace {

// Adds the words of `node` that may expand to `out` while `left` lasts, in the order in which
// node_query_in compiles them: children that repeat an earlier one are compiled once.
void collect_expanding(const Node& node, const Node* last_leaf, const QueryFlags& flags,
                       size_t& left, std::vector<const Node*>& out) {
  // Each word taken uses up one unit of `left`. Once it reaches zero, later words are not added,
  // so the words that come first in compile order win the budget.
  auto take = [&] {
    if (left == 0) return;
    --left;
    out.push_back(&node);
  };
  switch (node.kind) {
    case Node::Kind::Text:
      // These are the same conditions under which text_query needs the budget: a non-phrase word
      // that is near or wildcard and is not the last leaf.
      if (&node != last_leaf && !node.phrase && (flags.near || has_wildcard(node.text))) take();
      return;
    case Node::Kind::Filter: {
      using K = Filter::Kind;
      const Filter& f = node.filter;
      // From, to and cc filters need the budget only for names and domains. Plain addresses are
      // exact terms and never expand.
      const bool name = (f.kind == K::From || f.kind == K::To || f.kind == K::Cc) &&
                        (f.text.find('@') == std::string::npos || domain_of(f.text));
      if (f.kind == K::Subject || name) take();
      return;
    }
    case Node::Kind::And:
    case Node::Kind::Or:
      for (size_t i = 0; i < node.children.size(); ++i) {
        const Node& child = node.children[i];
        // Skips the same repeats as node_query_in, so a repeated word is counted once.
        if (repeats(node.children, i) && &child != last_leaf) continue;
        collect_expanding(child, last_leaf, flags, left, out);
      }
      return;
    case Node::Kind::Not:
      // Matches node_query_in, which also clears the last leaf under a negation.
      collect_expanding(node.child(), nullptr, flags, left, out);
      return;
  }
}

}  // namespace

std::vector<const Node*> expanding_words(const Node& root, const Node* last_leaf,
                                         const QueryFlags& flags) {
  std::vector<const Node*> out;
  size_t left = kMaxPatternWords;
  collect_expanding(root, last_leaf, flags, left, out);
  return out;
}

Result<MaybeQuery> node_query(const engine::Index& index, const Fields& fields, const Node& node,
                              const Node* last_leaf, const QueryFlags& flags) {
  // The budget is counted over this subtree alone, so a part compiled on its own gets the full
  // budget.
  return node_query_in(index, fields, node, last_leaf, flags,
                       Expanding{expanding_words(node, last_leaf, flags)});
}

Result<engine::Query> build(const engine::Index& index, const Fields& fields, const Query& query,
                            const QueryFlags& flags) {
  // An empty query, or a root that compiles to nothing, gives the engine's empty query.
  if (query.empty()) return engine::Query::empty();
  const Node* last_leaf = nullptr;
  // While typing, the last text word becomes a prefix. A negated last word does not.
  if (flags.typing) {
    if (auto leaf = last_text_leaf_with_negation(*query.root); leaf && !leaf->second)
      last_leaf = leaf->first;
  }
  auto root = node_query_in(index, fields, *query.root, last_leaf, flags,
                            Expanding{expanding_words(*query.root, last_leaf, flags)});
  if (!root) return std::move(root).error();
  if (!*root) return engine::Query::empty();
  std::vector<engine::Query::Clause> clauses{{Occur::kMust, std::move(**root)}};
  // Deleted mail is left out unless flags.deleted is set, the query names a folder it wants, or
  // the query mentions the deleted tag. Meeting invites are left out unless flags.quoted is set or
  // the query mentions the meeting tag.
  if (!flags.deleted && !has_positive_folder(*query.root) && !query.mentions_tag("deleted")) {
    clauses.push_back({Occur::kMustNot, must_not_tag(fields, "deleted")});
  }
  if (!flags.quoted && !query.mentions_tag("meeting")) {
    clauses.push_back({Occur::kMustNot, must_not_tag(fields, "meeting")});
  }
  return engine::Query::boolean(std::move(clauses));
}

}  // namespace tamsel::query
