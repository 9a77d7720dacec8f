/*
 * Holds one node of a query tree as a std::variant with one alternative per query kind. BoolQ,
 * BoostQ and DisMaxQ hold Query values, so a tree nests through Query rather than through pointers
 * to nodes.
 */
#pragma once
// The tree behind a Query, shared by the query constructors and the evaluator.

#include <re2/re2.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "tm/engine/query.h"

namespace tamsel::engine {

struct QueryNode {
  struct TermQ {
    Term term;
    bool with_frequencies;
  };
  struct RegexQ {
    FieldHandle field;
    // Compiled and checked by Query::regex before the node exists. It is const, so nodes can share
    // it.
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
  struct NumberRangeQ {
    FieldHandle field;
    uint64_t lowest, highest;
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

  // Each constructor in query.cc sets exactly one of these alternatives.
  std::variant<TermQ, RegexQ, PhraseQ, PhrasePrefixQ, FuzzyQ, TermSetQ, RangeQ, NumberRangeQ, BoolQ,
               BoostQ, DisMaxQ, AllQ, EmptyQ>
      v;
};

}  // namespace tamsel::engine
