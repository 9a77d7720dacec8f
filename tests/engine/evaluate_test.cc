// Unions of many expansions and of many sub-queries are combined one way when few documents
// match and another when many do; both must give the same matches and scores.

#include <cmath>
#include <map>

#include "fixture.h"

namespace tamsel::engine::testing {
namespace {

class EvaluateTest : public EngineTest {
 protected:
  // Scores by id.
  std::map<uint64_t, double> scores(const Searcher& s, const Query& q) {
    auto top = s.top_by_score(q, 1000);
    EXPECT_TRUE(top.ok()) << top.error().chain();
    std::map<uint64_t, double> out;
    if (!top.ok()) return out;
    for (const auto& d : top->docs) out[ids(s, {d.address})[0]] = d.score;
    return out;
  }

};

// A prefix scores its expansions as one term: the sum of their frequencies in a document, and
// the number of documents holding any of them. So "alpha alphb" and "zed zed" (same length, same
// number of such documents) score alike.
TEST_F(EvaluateTest, PrefixScoresLikeOneTermWhetherFewOrManyDocumentsMatch) {
  struct Case {
    const char* name;
    int twins;  // documents of each kind
  };
  for (const Case& c : {Case{"few", 2}, Case{"many", 60}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto w = index_->writer();
    ASSERT_TRUE(w.ok());
    uint64_t id = 1;
    auto add = [&](const std::string& text) {
      Document d;
      d.add_u64(f_.id, id++).add_text(f_.body, text);
      ASSERT_TRUE(w->add(d).ok());
    };
    for (int i = 0; i < c.twins; ++i) {
      add(i % 2 ? "alpha alphb" : "alphc");
      add(i % 2 ? "zed zed" : "zed");
    }
    for (int i = 0; i < 200; ++i) add("filler words here");
    ASSERT_TRUE(w->commit().ok());
    Searcher s = searcher();
    auto prefix = scores(s, Query::phrase_prefix(f_.body, {}, "alph"));
    auto single = scores(s, Query::term(Term::text(f_.body, "zed"), true));
    ASSERT_EQ(prefix.size(), static_cast<size_t>(c.twins));
    ASSERT_EQ(single.size(), static_cast<size_t>(c.twins));
    for (uint64_t i = 0; i < static_cast<uint64_t>(c.twins); ++i) {
      EXPECT_NEAR(prefix[2 * i + 1], single[2 * i + 2], 1e-12) << "pair " << i;
    }
  }
}

// A disjunction-max of a few sub-queries and of many: best score plus the tie-breaker times the
// others, for every document.
TEST_F(EvaluateTest, DisjunctionMaxOfFewAndManySubQueries) {
  auto w = index_->writer();
  ASSERT_TRUE(w.ok());
  const std::vector<std::string> words = {"eins", "zwei", "drei", "vier", "funf", "sechs", "sieben", "acht", "neun", "zehn"};
  for (uint64_t id = 1; id <= 40; ++id) {
    std::string text;
    for (size_t k = 0; k < words.size(); ++k) {
      if ((id + k) % 3 == 0) text += words[k] + " ";
      if ((id * (k + 1)) % 7 == 0) text += words[k] + " ";
    }
    Document d;
    d.add_u64(f_.id, id).add_text(f_.body, text);
    ASSERT_TRUE(w->add(d).ok());
  }
  ASSERT_TRUE(w->commit().ok());
  Searcher s = searcher();
  for (size_t n : {size_t{3}, words.size()}) {
    SCOPED_TRACE(n);
    std::vector<Query> subs;
    std::vector<std::map<uint64_t, double>> each;
    for (size_t k = 0; k < n; ++k) {
      subs.push_back(Query::term(Term::text(f_.body, words[k]), true));
      each.push_back(scores(s, subs.back()));
    }
    auto dm = scores(s, Query::disjunction_max(subs, 0.3));
    std::map<uint64_t, double> expected;
    for (uint64_t id = 1; id <= 40; ++id) {
      double best = -1, sum = 0;
      for (const auto& e : each) {
        auto it = e.find(id);
        if (it == e.end()) continue;
        best = std::max(best, it->second);
        sum += it->second;
      }
      if (best >= 0) expected[id] = best + 0.3 * (sum - best);
    }
    ASSERT_EQ(dm.size(), expected.size());
    for (const auto& [id, score] : expected) EXPECT_NEAR(dm[id], score, 1e-12) << "id " << id;
  }
}

// A required clause that matches nothing settles a boolean query, however costly the others.
TEST_F(EvaluateTest, EmptyRequiredClauseSettlesTheQuery) {
  add_all({{1, "Rechnung", "Anna", "Inbox", {}, 1000, "rechnung"}});
  Searcher s = searcher();
  auto q = Query::boolean({{Occur::kMust, Query::fuzzy(Term::text(f_.body, "r"), true)},
                           {Occur::kMust, Query::term(Term::text(f_.body, "nirgends"), true)}});
  auto top = s.top_by_score(q, 10);
  ASSERT_TRUE(top.ok()) << top.error().chain();
  EXPECT_EQ(top->total, 0u);
  // The whole query is still checked against the schema, whatever the index holds.
  auto bad = s.count(Query::boolean({{Occur::kMust, Query::term(Term::text(f_.body, "nirgends"), true)},
                                     {Occur::kMust, Query::date_range(f_.subject, Bound::open(), Bound::open())}}));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().chain(), "field subject is not a fast date field");
}

// A fuzzy word prefers the terms that begin with it when more than 256 terms are within one
// edit: a rare "qa" takes part ahead of 300 more frequent terms.
TEST_F(EvaluateTest, FuzzyPrefersTermsThatBeginWithTheWord) {
  const std::string many = numbered_words(0, 300);
  auto w = index_->writer();
  ASSERT_TRUE(w.ok());
  for (auto [id, text] : {std::pair<uint64_t, std::string>{1, many}, {2, many}, {3, "qa"}}) {
    Document d;
    d.add_u64(f_.id, id).add_text(f_.subject, text);
    ASSERT_TRUE(w->add(d).ok());
  }
  ASSERT_TRUE(w->commit().ok());
  Searcher s = searcher();
  auto m = s.matching(Query::fuzzy(Term::text(f_.subject, "q"), true));
  ASSERT_TRUE(m.ok()) << m.error().chain();
  EXPECT_EQ(ids(s, *m), (std::vector<uint64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace tamsel::engine::testing
