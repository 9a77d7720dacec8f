/*
 * Builds queries as trees of immutable nodes. Each constructor puts its arguments into one
 * alternative of QueryNode, wraps that node in a shared pointer to a const node, and hands it to
 * Query. Composite queries (boolean, boost, disjunction-max) take whole Query values as children.
 * Only regex can fail, because it compiles its pattern before any node is made.
 */
#include "tm/engine/query.h"

#include <re2/re2.h>

#include "query_node.h"

namespace tamsel::engine {

namespace {

// T must be one of QueryNode's variant alternatives: the braces aggregate-initialise the node's
// single member v from it.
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
  // A bad pattern reaches the caller through the returned error rather than through RE2's log.
  options.set_log_errors(false);
  auto re =
      std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  // The pattern is compiled once here, and the compiled RE2 is stored in the node. An invalid
  // pattern gives an error that names the pattern and has RE2's message as its cause.
  if (!re->ok()) {
    return make_error("invalid regular expression " + std::string(pattern), Error(re->error()));
  }
  return Query(make_node(QueryNode::RegexQ{field, std::move(re)}));
}

Query Query::phrase(std::vector<Term> terms) {
  return Query(make_node(QueryNode::PhraseQ{std::move(terms)}));
}

Query Query::phrase_prefix(FieldHandle field, std::vector<std::string> terms, std::string prefix) {
  return Query(make_node(QueryNode::PhrasePrefixQ{field, std::move(terms), std::move(prefix)}));
}

Query Query::fuzzy(Term term, bool prefix) {
  return Query(make_node(QueryNode::FuzzyQ{std::move(term), prefix}));
}

Query Query::term_set(std::vector<Term> terms) {
  return Query(make_node(QueryNode::TermSetQ{std::move(terms)}));
}

Query Query::date_range(FieldHandle field, Bound lower, Bound upper) {
  return Query(make_node(QueryNode::RangeQ{field, lower, upper}));
}

Query Query::number_range(FieldHandle field, uint64_t lowest, uint64_t highest) {
  return Query(make_node(QueryNode::NumberRangeQ{field, lowest, highest}));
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

// all and empty carry no data: the alternative alone decides what they match.
Query Query::all() { return Query(make_node(QueryNode::AllQ{})); }
Query Query::empty() { return Query(make_node(QueryNode::EmptyQ{})); }

}  // namespace tamsel::engine
