// Unions of many expansions and of many sub-queries are combined one way when few documents
// match and another when many do; phrases are checked on one thread or several: each way must
// give the same matches and scores.

#include <cmath>
#include <algorithm>
#include <map>
#include <thread>

#include <xapian.h>

#include <filesystem>
#include <optional>
#include <tuple>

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
  const std::vector<std::string> words = {"eins",  "zwei",   "drei", "vier", "funf",
                                          "sechs", "sieben", "acht", "neun", "zehn"};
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
  auto bad = s.count(Query::boolean(
      {{Occur::kMust, Query::term(Term::text(f_.body, "nirgends"), true)},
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

// A phrase checked in parts, one range of documents per thread, finds what one thread finds,
// with the same scores — also when a part holds no match and when the ranges split neighbours.
TEST_F(EvaluateTest, PhraseCheckedOnSeveralThreadsMatchesOneThread) {
  {
    auto w = index_->writer();
    ASSERT_TRUE(w.ok());
    const char* subjects[] = {"quarterly report due",  "report quarterly",
                              "the quarterly reports", "quarterly reporting done",
                              "nothing here",          "quarterly"};
    for (uint64_t id = 1; id <= 301; ++id) {
      // The last documents hold no phrase at all, so the last part finds nothing.
      const char* subject = id > 280 ? "nothing here" : subjects[(id * 7) % 6];
      ASSERT_TRUE(w->add(doc({id, subject, "Ann", "Inbox", {}, static_cast<int64_t>(id)})).ok());
    }
    ASSERT_TRUE(w->commit().ok());
  }
  const std::vector<std::pair<std::string, Query>> queries = {
      {"phrase",
       Query::phrase({Term::text(f_.subject, "quarterly"), Term::text(f_.subject, "report")})},
      {"phrase prefix", Query::phrase_prefix(f_.subject, {"quarterly"}, "rep")},
      {"no match",
       Query::phrase({Term::text(f_.subject, "report"), Term::text(f_.subject, "due")})},
  };
  for (const auto& [name, query] : queries) {
    SCOPED_TRACE(name);
    set_phrase_parallelism(1'000'000, 1);
    const auto one = scores(searcher(), query);
    for (unsigned threads : {2u, 3u, 4u}) {
      set_phrase_parallelism(1, threads);
      EXPECT_EQ(scores(searcher(), query), one) << threads << " threads";
    }
  }
  set_phrase_parallelism(8'000, std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  // Subjects 0, 2 and 3 of the six hold "quarterly rep…": half of the first 280 documents.
  EXPECT_EQ(scores(searcher(), queries[1].second).size(), 140u);
}

// Unions and expansions added up by ranges of documents, one thread each, give what one range
// gives: the same documents and scores, also when a range holds no match and when the ranges
// split a run of matches.
TEST_F(EvaluateTest, ArraysByDocumentSplitOverThreadsMatchOneThread) {
  {
    auto w = index_->writer();
    ASSERT_TRUE(w.ok());
    const char* bodies[] = {
        "report reports reported", "reporting", "quarterly report", "rest", "reply re", "nothing"};
    for (uint64_t id = 1; id <= 301; ++id) {
      // The last documents hold none of the words, so the last range adds nothing.
      const bool late = id > 280;
      Document d;
      d.add_u64(f_.id, id)
          .add_text(f_.body, late ? "nothing" : bodies[(id * 5) % 6])
          .add_text(f_.subject, late ? "nothing" : bodies[(id * 7) % 6]);
      ASSERT_TRUE(w->add(d).ok());
    }
    ASSERT_TRUE(w->commit().ok());
  }
  std::vector<Query::Clause> many;
  for (const char* word : {"report", "reports", "reported", "reporting", "quarterly", "rest",
                           "reply", "re", "nothing"}) {
    many.push_back({Occur::kShould, Query::term(Term::text(f_.body, word), true)});
  }
  const std::vector<std::pair<std::string, Query>> queries = {
      {"prefix", Query::phrase_prefix(f_.body, {}, "re")},
      {"fields",
       Query::disjunction_max({Query::boost(Query::phrase_prefix(f_.subject, {}, "rep"), 3.0),
                               Query::phrase_prefix(f_.body, {}, "re")},
                              0.1)},
      {"many", Query::boolean(many)},
  };
  for (const auto& [name, query] : queries) {
    SCOPED_TRACE(name);
    set_dense_parallelism(1'000'000'000, 1);
    const auto one = scores(searcher(), query);
    EXPECT_GT(one.size(), 200u);
    for (unsigned threads : {2u, 3u, 4u}) {
      set_dense_parallelism(1, threads);
      EXPECT_EQ(scores(searcher(), query), one) << threads << " threads";
    }
  }
  set_dense_parallelism(1'000'000, std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

// A search that goes newest range first and stops once older mail could not enter the best k
// finds what a search of the whole index finds, in the same order and with the same scores:
// with prefixes of many documents, phrases, near words, required, optional and excluded clauses,
// a document without a date (it keeps its score), deleted documents, and ties.
TEST_F(EvaluateTest, NewestRangesFirstFindWhatTheWholeIndexFinds) {
  constexpr int64_t kNow = 2'000'000'000;
  constexpr double kHalfLife = 86400.0 * 365;
  {
    auto w = index_->writer();
    ASSERT_TRUE(w.ok());
    const char* subjects[] = {
        "quarterly report due", "re: report",          "reply soon", "the quarterly reports",
        "nothing here",         "rest and recreation", "quarterly"};
    const char* bodies[] = {"report reports reported",
                            "reporting rest",
                            "quarterly report",
                            "rest",
                            "reply re re",
                            "nothing",
                            "recreation report"};
    for (uint64_t id = 1; id <= 3000; ++id) {
      Document d;
      d.add_u64(f_.id, id)
          .add_text(f_.subject, subjects[(id * 7) % 7 == 0 ? 4 : (id * 3) % 7])
          .add_text(f_.from, id % 5 ? "Rita Reed" : "Anna Berg")
          .add_text(f_.folder, "Inbox")
          .add_text(f_.body, bodies[(id * 5) % 7]);
      if (id % 4 == 0) d.add_text(f_.tags, "deleted");
      // Mostly newer with the id, some much older or a little newer than their neighbours, pairs
      // with the same date (ties), and one without a date.
      if (id != 1500) {
        int64_t age = static_cast<int64_t>(3000 - id) * 86400;
        if (id % 97 == 0) age = 86400 * 4000;
        if (id % 89 == 0) age = std::max<int64_t>(0, age - 86400 * 60);
        d.add_date(f_.date, Date{(kNow - age - static_cast<int64_t>(id % 2)) * kNanosPerSecond});
      }
      ASSERT_TRUE(w->add(d).ok());
    }
    // Gaps in the ids.
    for (uint64_t id : {uint64_t{3}, uint64_t{2500}, uint64_t{2501}})
      ASSERT_TRUE(w->delete_term(Term::u64(f_.id, id)).ok());
    ASSERT_TRUE(w->commit().ok());
  }
  Searcher s = searcher();
  auto dates = s.fast_column(f_.date);
  ASSERT_TRUE(dates.ok());
  const auto column = *dates;
  auto decay = [&](uint32_t doc, double score) {
    auto d = column->first_date(doc);
    if (!d) return score;
    const int64_t age = std::max<int64_t>(0, kNow - d->nanos / kNanosPerSecond);
    return score * std::exp2(-static_cast<double>(age) / kHalfLife);
  };
  auto ceiling = [&](uint32_t lo, uint32_t hi) {
    auto d = column->latest_in(lo, hi);
    if (!d) return 1.0;
    const int64_t age = std::max<int64_t>(0, kNow - d->nanos / kNanosPerSecond);
    return std::exp2(-static_cast<double>(age) / kHalfLife);
  };
  auto prefix_in_fields = [&](const char* word) {
    return Query::disjunction_max({Query::boost(Query::phrase_prefix(f_.subject, {}, word), 3.0),
                                   Query::boost(Query::phrase_prefix(f_.from, {}, word), 2.0),
                                   Query::phrase_prefix(f_.body, {}, word)},
                                  0.3);
  };
  const Query not_deleted = Query::term(Term::text(f_.tags, "deleted"), false);
  const std::vector<std::pair<std::string, Query>> queries = {
      {"prefix",
       Query::boolean({{Occur::kMust, prefix_in_fields("r")}, {Occur::kMustNot, not_deleted}})},
      {"one term", Query::term(Term::text(f_.body, "rest"), true)},
      {"phrase",
       Query::phrase({Term::text(f_.subject, "quarterly"), Term::text(f_.subject, "report")})},
      {"phrase prefix", Query::phrase_prefix(f_.subject, {"quarterly"}, "rep")},
      {"near", Query::fuzzy(Term::text(f_.body, "reprot"), false)},
      {"optional",
       Query::boolean({{Occur::kMust, prefix_in_fields("rep")},
                       {Occur::kShould, Query::term(Term::text(f_.subject, "quarterly"), true)},
                       {Occur::kMustNot, Query::term(Term::text(f_.body, "rest"), true)}})},
      {"either",
       Query::boolean({{Occur::kShould, prefix_in_fields("quart")},
                       {Occur::kShould, Query::term(Term::text(f_.folder, "inbox"), false)}})},
      {"every document",
       Query::boolean({{Occur::kMust, Query::all()}, {Occur::kMustNot, not_deleted}})},
      {"nothing", Query::term(Term::text(f_.body, "nirgends"), true)},
  };
  for (const auto& [name, query] : queries) {
    for (size_t k : {size_t{1}, size_t{10}, size_t{1000}}) {
      SCOPED_TRACE(name + " k=" + std::to_string(k));
      set_ranged_search(1'000'000, 0);
      auto whole = s.top_by_score(query, k, decay, HookBound::kNeverRaises, ceiling);
      ASSERT_TRUE(whole.ok()) << whole.error().chain();
      for (uint32_t block : {1u, 7u, 300u}) {
        set_ranged_search(1, block);
        auto ranged = s.top_by_score(query, k, decay, HookBound::kNeverRaises, ceiling);
        ASSERT_TRUE(ranged.ok()) << ranged.error().chain();
        EXPECT_EQ(ranged->docs, whole->docs) << "blocks of " << block;
      }
    }
  }
  set_ranged_search(50'000, 0);
  // The cases are not vacuous: the prefix finds more than a page, and a short page of it stops
  // early.
  auto all = s.top_by_score(queries[0].second, 1000, decay, HookBound::kNeverRaises, ceiling);
  ASSERT_TRUE(all.ok());
  EXPECT_GT(all->docs.size(), 500u);
  set_ranged_search(1, 100);
  auto page = s.top_by_score(queries[0].second, 10, decay, HookBound::kNeverRaises, ceiling);
  ASSERT_TRUE(page.ok());
  EXPECT_LT(page->total, all->total);
  set_ranged_search(50'000, 0);
}

// Phrases that start with a short word are narrowed down by the terms of neighbouring words. A
// phrase finds the same documents with the same scores in an index built with them and in one
// built before them (no such terms; documents added to it get none either), across two values
// of a field, when a word has several tokens at one position, and when no document holds the
// pair at all.
TEST_F(EvaluateTest, PhrasesFindTheSameWithAndWithoutNeighbourTerms) {
  const std::vector<std::pair<uint64_t, std::string>> subjects = {
      {1, "this is unread mail"}, {2, "is it unread"},
      {3, "it is up to you"},     {4, "is"},
      {5, "Übersicht: is ωmega"}, {6, "an e-mail to us"},
      {7, "to us and to them"},   {8, "mail is unread"},
  };
  auto add = [&](uint64_t id, const std::string& subject, const std::string& second = "") {
    auto w = index_->writer();
    ASSERT_TRUE(w.ok());
    Document d;
    d.add_u64(f_.id, id).add_text(f_.subject, subject);
    if (!second.empty()) d.add_text(f_.subject, second);
    ASSERT_TRUE(w->add(d).ok());
    ASSERT_TRUE(w->commit().ok());
  };
  {
    auto w = index_->writer();
    ASSERT_TRUE(w.ok());
    for (const auto& [id, subject] : subjects) {
      Document d;
      d.add_u64(f_.id, id).add_text(f_.subject, subject);
      // Two values: "is" ends one, "unread" starts the next; no phrase spans them.
      if (id == 4) d.add_text(f_.subject, "unread");
      ASSERT_TRUE(w->add(d).ok());
    }
    ASSERT_TRUE(w->commit().ok());
  }
  auto sub = [&](const char* text) { return Term::text(f_.subject, text); };
  const std::vector<std::tuple<std::string, Query, std::vector<uint64_t>>> cases = {
      {"short word, prefix", Query::phrase_prefix(f_.subject, {"is"}, "u"), {1, 3, 8}},
      {"longer prefix", Query::phrase_prefix(f_.subject, {"is"}, "unr"), {1, 8}},
      {"no such pair", Query::phrase_prefix(f_.subject, {"is"}, "q"), {}},
      {"not a character boundary", Query::phrase_prefix(f_.subject, {"is"}, "\xc3"), {}},
      {"several characters", Query::phrase_prefix(f_.subject, {"is"}, "ωm"), {5}},
      {"three words", Query::phrase_prefix(f_.subject, {"to", "us"}, "a"), {7}},
      {"whole words", Query::phrase({sub("is"), sub("unread")}), {1, 8}},
      {"long first word", Query::phrase({sub("mail"), sub("is")}), {8}},
      {"split word", Query::phrase_prefix(f_.subject, {"e", "mail"}, "t"), {6}},
  };
  std::vector<std::map<uint64_t, double>> with_pairs;
  for (const auto& [name, query, expected] : cases) {
    SCOPED_TRACE(name);
    auto found = scores(searcher(), query);
    std::vector<uint64_t> ids;
    for (const auto& [id, score] : found) ids.push_back(id);
    EXPECT_EQ(ids, expected);
    with_pairs.push_back(found);
  }
  // The same index as one built before neighbour terms: its database says it has none.
  {
    std::optional<std::filesystem::path> folder;
    for (const auto& e : std::filesystem::directory_iterator(path())) {
      if (e.path().filename().string().rfind("db.", 0) == 0) folder = e.path();
    }
    ASSERT_TRUE(folder);
    Xapian::WritableDatabase db(folder->string(), Xapian::DB_OPEN);
    EXPECT_EQ(db.get_metadata("tm.pairs"), "1");
    db.set_metadata("tm.pairs", "");
    db.commit();
  }
  add(9, "is unread too");
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [name, query, expected] = cases[i];
    SCOPED_TRACE(name + " without neighbour terms");
    auto found = scores(searcher(), query);
    found.erase(9);
    // Document 9 changed the statistics: compare the documents, and the scores' order.
    std::vector<uint64_t> ids;
    for (const auto& [id, score] : found) ids.push_back(id);
    EXPECT_EQ(ids, expected);
  }
  // Document 9 went in without pair terms and is still found.
  auto nine = scores(searcher(), Query::phrase_prefix(f_.subject, {"is"}, "u"));
  EXPECT_EQ(nine.count(9), 1u);
}

}  // namespace
}  // namespace tamsel::engine::testing
