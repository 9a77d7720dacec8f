/*
 * Checks every query kind, scoring rule and result order against five mails indexed in SetUp,
 * through one searcher taken after that commit. t() runs a word through the field's own analyzer,
 * so query terms equal the indexed ones. matches() and scores() map results back to mail ids.
 * Later tests use the bare fixture to check how many expansions prefix and fuzzy queries keep and
 * how date order breaks ties. The last test checks that fuzzy matching agrees with
 * within_one_edit.
 */
#include <cmath>
#include <map>

#include "fixture.h"
#include "tm/base/utf8.h"

namespace tamsel::engine::testing {
namespace {

using Ids = std::vector<uint64_t>;

class QueryTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Mails 1 to 5 are dated 1000 to 5000 seconds in id order; mail 5 has no tags.
    add_all({
        {1,
         "Rechnung für März",
         "Jürgen Müller",
         "Inbox",
         {"unread"},
         1000,
         "Die Rechnung ist bezahlt"},
        {2,
         "Häuser am See",
         "Anna Schmidt",
         "Inbox",
         {"read", "attach"},
         2000,
         "Wir kaufen Häuser am See"},
        {3, "Projekt Plan", "Bernd Meyer", "Projects", {"read"}, 3000, "Der Plan für das Projekt"},
        {4, "Rechnung Rechnung", "Anna Meier", "Sent", {"sent"}, 4000, "Rechnung anbei"},
        {5, "Planung", "Carl", "Archive", {}, 5000, "Haus und Garten"},
    });
    // Kept for the whole test, so every query sees the same commit.
    searcher_.emplace(searcher());
  }

  // The term of `word` as the field's analyzer indexes it.
  Term t(FieldHandle field, std::string_view word) {
    // The word must analyze to exactly one token. Otherwise the expectation fails and an empty
    // term is used rather than reading past an empty token list.
    auto a = index_->analyzer_for(field);
    EXPECT_TRUE(a.ok());
    auto tokens = (*a)->analyze(word);
    EXPECT_EQ(tokens.size(), 1u);
    return Term::text(field, tokens.empty() ? "" : tokens[0].text);
  }
  // A true second argument makes the term score; filter() passes false and, as ConstantScores
  // shows, scores kConstantScore.
  Query scored(FieldHandle field, std::string_view word) {
    return Query::term(t(field, word), true);
  }
  Query filter(FieldHandle field, std::string_view word) {
    return Query::term(t(field, word), false);
  }

  Ids matches(const Query& q) {
    auto m = searcher_->matching(q);
    EXPECT_TRUE(m.ok()) << m.error().chain();
    return m.ok() ? ids(*searcher_, *m) : Ids{};
  }

  // Scores by id.
  std::map<uint64_t, double> scores(const Query& q) {
    // A limit of 100 covers all five mails. Comparing the total with the map size also catches an
    // id that appears twice.
    auto top = searcher_->top_by_score(q, 100);
    EXPECT_TRUE(top.ok()) << top.error().chain();
    std::map<uint64_t, double> out;
    if (!top.ok()) return out;
    for (const auto& d : top->docs) out[ids(*searcher_, {d.address})[0]] = d.score;
    EXPECT_EQ(top->total, out.size());
    return out;
  }

  std::optional<Searcher> searcher_;
};

TEST_F(QueryTest, EachKindMatchesItsDocuments) {
  // 2000 included, 3000 excluded and 4000 included, combined below into closed, half-open, open
  // and reversed ranges.
  Bound b2000 = Bound::included(Date{2000 * kNanosPerSecond});
  Bound b3000x = Bound::excluded(Date{3000 * kNanosPerSecond});
  Bound b4000 = Bound::included(Date{4000 * kNanosPerSecond});
  auto clause = [](Occur o, Query q) { return Query::Clause{o, std::move(q)}; };
  struct Case {
    const char* name;
    Query query;
    Ids expected;
  } cases[] = {
      {"term with frequencies", scored(f_.subject, "Rechnung"), {1, 4}},
      {"term documents only", filter(f_.folder, "Inbox"), {1, 2}},
      {"number term", Query::term(Term::u64(f_.id, 3), false), {3}},
      {"date term", Query::term(Term::date(f_.date, Date{3000 * kNanosPerSecond + 5}), false), {3}},
      {"regex whole term", *Query::regex(f_.subject, "plan.*"), {3, 5}},
      {"regex is anchored", *Query::regex(f_.subject, "la"), {}},
      {"regex documents-only field", *Query::regex(f_.folder, "[ip].*"), {1, 2, 3}},
      {"phrase",
       Query::phrase({t(f_.subject, "Häuser"), t(f_.subject, "am"), t(f_.subject, "See")}),
       {2}},
      {"phrase order", Query::phrase({t(f_.subject, "See"), t(f_.subject, "am")}), {}},
      {"phrase across values", Query::phrase({t(f_.from, "Müller"), t(f_.from, "Anna")}), {}},
      {"phrase prefix", Query::phrase_prefix(f_.subject, {"haus"}, "a"), {2}},
      {"phrase prefix no match", Query::phrase_prefix(f_.subject, {"haus"}, "x"), {}},
      {"prefix alone", Query::phrase_prefix(f_.subject, {}, "rech"), {1, 4}},
      {"fuzzy deletion", Query::fuzzy(Term::text(f_.from, "muler"), false), {1}},
      {"fuzzy transposition", Query::fuzzy(Term::text(f_.from, "meyre"), false), {3}},
      {"fuzzy substitution", Query::fuzzy(Term::text(f_.from, "mejer"), false), {3, 4}},
      {"fuzzy first letter", Query::fuzzy(Term::text(f_.from, "xnna"), false), {2, 4}},
      {"fuzzy insertion in front", Query::fuzzy(Term::text(f_.from, "carl"), false), {5}},
      {"fuzzy two edits", Query::fuzzy(Term::text(f_.from, "maier"), false), {4}},
      {"fuzzy prefix", Query::fuzzy(Term::text(f_.from, "xchmi"), true), {2}},
      {"fuzzy not prefix", Query::fuzzy(Term::text(f_.from, "schmi"), false), {}},
      {"term set", Query::term_set({t(f_.tags, "unread"), t(f_.tags, "sent")}), {1, 4}},
      {"range included", Query::date_range(f_.date, b2000, b4000), {2, 3, 4}},
      {"range excluded",
       Query::date_range(f_.date, Bound::excluded(Date{2000 * kNanosPerSecond}), b4000),
       {3, 4}},
      {"range open below", Query::date_range(f_.date, Bound::open(), b3000x), {1, 2}},
      {"range open", Query::date_range(f_.date, Bound::open(), Bound::open()), {1, 2, 3, 4, 5}},
      {"range empty", Query::date_range(f_.date, b4000, b3000x), {}},
      {"must and should",
       Query::boolean({clause(Occur::kMust, filter(f_.folder, "Inbox")),
                       clause(Occur::kShould, scored(f_.subject, "Rechnung"))}),
       {1, 2}},
      {"should alone",
       Query::boolean({clause(Occur::kShould, scored(f_.subject, "Rechnung")),
                       clause(Occur::kShould, scored(f_.subject, "Plan"))}),
       {1, 3, 4}},
      {"must not",
       Query::boolean({clause(Occur::kMust, Query::all()),
                       clause(Occur::kMustNot, filter(f_.folder, "Inbox"))}),
       {3, 4, 5}},
      {"must not alone", Query::boolean({clause(Occur::kMustNot, filter(f_.folder, "Inbox"))}), {}},
      {"boost", Query::boost(scored(f_.subject, "Plan"), 3), {3}},
      {"disjunction max",
       Query::disjunction_max({scored(f_.subject, "Plan"), scored(f_.body, "Haus")}, 0.5),
       {2, 3, 5}},
      {"all", Query::all(), {1, 2, 3, 4, 5}},
      {"empty", Query::empty(), {}},
  };
  // Matching lists ids in index order. "date term" adds 5 ns yet still finds mail 3, and a
  // reversed range such as 4000 to 3000 finds nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matches(c.query), c.expected);
    // count() must agree with the number of documents matching() returns for every case.
    EXPECT_EQ(*searcher_->count(c.query), c.expected.size());
  }
}

TEST_F(QueryTest, InvalidRegexIsAnErrorWhenMade) {
  auto bad = Query::regex(f_.subject, "(ab");
  ASSERT_FALSE(bad.ok());
  // The pattern is checked when the query is built, not when it runs.
  EXPECT_EQ(bad.error().chain(), "invalid regular expression (ab: missing ): (ab");
}

TEST_F(QueryTest, ConstantScores) {
  for (const auto& q :
       {filter(f_.folder, "Inbox"), Query::all(), Query::term_set({t(f_.tags, "read")}),
        Query::date_range(f_.date, Bound::open(), Bound::open())}) {
    for (const auto& [id, score] : scores(q)) {
      SCOPED_TRACE(id);
      EXPECT_DOUBLE_EQ(score, kConstantScore);
    }
  }
}

TEST_F(QueryTest, Bm25PrefersMoreOccurrencesAndBoostScales) {
  // Mail 4 has "Rechnung" twice in a two-word subject, so its BM25 score exceeds mail 1's.
  auto plain = scores(scored(f_.subject, "Rechnung"));
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_GT(plain[4], plain[1]);
  EXPECT_GT(plain[1], 0);
  auto boosted = scores(Query::boost(scored(f_.subject, "Rechnung"), 2.5));
  EXPECT_NEAR(boosted[1], 2.5 * plain[1], 1e-9);
  EXPECT_NEAR(boosted[4], 2.5 * plain[4], 1e-9);
  auto constant = scores(Query::boost(Query::all(), 0.5));
  // Boost also scales constant scores; all() boosted by 0.5 gives 0.5, so kConstantScore here is
  // 1.
  EXPECT_DOUBLE_EQ(constant[3], 0.5);
}

TEST_F(QueryTest, DisjunctionMaxIsBestPlusTieBreakerTimesTheOthers) {
  Query a = scored(f_.subject, "Rechnung");
  Query b = scored(f_.body, "Rechnung");
  auto sa = scores(a), sb = scores(b);
  // Mails 1 and 4 both contain "Rechnung" in subject and body, so each score combines the two
  // sides.
  auto dm = scores(Query::disjunction_max({a, b}, 0.3));
  ASSERT_EQ(dm.size(), 2u);
  for (uint64_t id : {1, 4}) {
    SCOPED_TRACE(id);
    double best = std::max(sa[id], sb[id]), other = std::min(sa[id], sb[id]);
    EXPECT_NEAR(dm[id], best + 0.3 * other, 1e-9);
  }
}

TEST_F(QueryTest, ShouldClausesAddToMustScores) {
  auto must = scores(filter(f_.folder, "Inbox"));
  auto both = scores(Query::boolean({{Occur::kMust, filter(f_.folder, "Inbox")},
                                     {Occur::kShould, scored(f_.subject, "Rechnung")}}));
  auto alone = scores(scored(f_.subject, "Rechnung"));
  EXPECT_NEAR(both[1], must[1] + alone[1], 1e-9);
  // Mail 2 is in Inbox without "Rechnung", so it keeps just the must score.
  EXPECT_NEAR(both[2], must[2], 1e-9);
}

TEST_F(QueryTest, TopByScoreAppliesTheHookAndKeepsTheBest) {
  auto dates = searcher_->fast_column("date");
  ASSERT_TRUE(dates.ok());
  auto column = *dates;
  // Multiplies each score by the date in whole seconds: mail 5 gets 1 × 5000 = 5000, the highest.
  ScoreHook newer_first = [&](uint32_t doc, double score) {
    auto d = column->first_date(doc);
    return score * (d ? static_cast<double>(d->nanos / kNanosPerSecond) : 0.0);
  };
  auto top = searcher_->top_by_score(Query::all(), 3, newer_first);
  ASSERT_TRUE(top.ok());
  // total counts every match, not only the three kept.
  EXPECT_EQ(top->total, 5u);
  std::vector<DocAddress> addresses;
  for (const auto& d : top->docs) addresses.push_back(d.address);
  EXPECT_EQ(ids(*searcher_, addresses), (Ids{5, 4, 3}));
  EXPECT_DOUBLE_EQ(top->docs[0].score, 5000.0);
}

TEST_F(QueryTest, TopByDateNewestFirst) {
  // Inbox holds mails 1 (1000 s) and 2 (2000 s). A limit of 1 keeps the newer one, while total
  // still counts both.
  auto top = searcher_->top_by_date(filter(f_.folder, "Inbox"), 1, f_.date);
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->total, 2u);
  ASSERT_EQ(top->docs.size(), 1u);
  EXPECT_EQ(top->docs[0].date, Date{2000 * kNanosPerSecond});
  auto all = searcher_->top_by_date(Query::all(), 10, f_.date);
  ASSERT_TRUE(all.ok());
  std::vector<DocAddress> addresses;
  for (const auto& d : all->docs) addresses.push_back(d.address);
  EXPECT_EQ(ids(*searcher_, addresses), (Ids{5, 4, 3, 2, 1}));
}

TEST_F(QueryTest, QueriesAreCheckedAgainstTheSchema) {
  auto phrase =
      searcher_->count(Query::phrase({Term::text(f_.body, "a"), Term::text(f_.body, "b")}));
  ASSERT_FALSE(phrase.ok());
  EXPECT_EQ(phrase.error().chain(), "field body has no positions");
  auto range = searcher_->count(Query::date_range(f_.id, Bound::open(), Bound::open()));
  ASSERT_FALSE(range.ok());
  EXPECT_EQ(range.error().chain(), "field id is not a fast date field");
}

}  // namespace
}  // namespace tamsel::engine::testing

namespace tamsel::engine::testing {
namespace {

using PrefixLimitTest = EngineTest;

TEST_F(PrefixLimitTest, PhrasePrefixConsidersTheFirst256Expansions) {
  // Words w000 to w299, all in document 4's subject.
  const std::string many = numbered_words(0, 300);
  add_all({{1, "", "", "Inbox", {}, 1, ""},
           {2, "", "", "Inbox", {}, 1, ""},
           {3, "", "", "Inbox", {}, 1, ""}});
  auto w = index_->writer();
  ASSERT_TRUE(w.ok());
  // Mails 1 and 2 are deleted and re-added with "w255 x" and "w256 x" in the same commit; mail 3
  // keeps an empty subject.
  ASSERT_TRUE(w->delete_term(Term::u64(f_.id, 1)).ok());
  ASSERT_TRUE(w->delete_term(Term::u64(f_.id, 2)).ok());
  ASSERT_TRUE(w->add(doc({1, "w255 x", "", "Inbox", {}, 1, ""})).ok());
  ASSERT_TRUE(w->add(doc({2, "w256 x", "", "Inbox", {}, 1, ""})).ok());
  Document all_words;
  all_words.add_u64(f_.id, 4).add_text(f_.subject, many);
  ASSERT_TRUE(w->add(all_words).ok());
  ASSERT_TRUE(w->commit().ok());
  Searcher s = searcher();
  // Expansions go in byte order, so w000 to w255 are the first 256. Mail 1 matches by w255, while
  // mail 2's w256 is cut.
  auto prefix = s.matching(Query::phrase_prefix(f_.subject, {}, "w"));
  ASSERT_TRUE(prefix.ok()) << prefix.error().chain();
  EXPECT_EQ(ids(s, *prefix), (std::vector<uint64_t>{1, 4}));  // w256 is the 257th expansion
  // The only "w2" words are w200 to w299, 100 expansions, and only document 4 has w254 directly
  // before one of them.
  auto phrase = s.matching(Query::phrase_prefix(f_.subject, {"w254"}, "w2"));
  ASSERT_TRUE(phrase.ok()) << phrase.error().chain();
  EXPECT_EQ(ids(s, *phrase), (std::vector<uint64_t>{4}));
}

TEST_F(PrefixLimitTest, FuzzyKeepsTheMostFrequent256Expansions) {
  auto w = index_->writer();
  ASSERT_TRUE(w.ok());
  // Every one of the 300 words is in two documents; "w299" alone is in document 6.
  for (auto [id, text] : {std::pair<uint64_t, std::string>{4, numbered_words(0, 300)},
                          {5, numbered_words(0, 299)},
                          {6, "w299"}}) {
    Document d;
    d.add_u64(f_.id, id).add_text(f_.subject, text);
    ASSERT_TRUE(w->add(d).ok());
  }
  ASSERT_TRUE(w->commit().ok());
  // A one-letter word is within one edit of every term; equally frequent ones go in byte order.
  const Query near = Query::fuzzy(Term::text(f_.subject, "q"), true);
  Searcher s = searcher();
  auto cut = s.matching(near);
  ASSERT_TRUE(cut.ok()) << cut.error().chain();
  EXPECT_EQ(ids(s, *cut), (std::vector<uint64_t>{4, 5}));

  Document again;
  again.add_u64(f_.id, 7).add_text(f_.subject, "w299");
  ASSERT_TRUE(w->add(again).ok());
  ASSERT_TRUE(w->commit().ok());
  // Document 7 raises w299 to three documents, making it the most frequent, so documents 6 and 7
  // now match.
  s = searcher();
  auto frequent = s.matching(near);
  ASSERT_TRUE(frequent.ok());
  EXPECT_EQ(ids(s, *frequent), (std::vector<uint64_t>{4, 5, 6, 7}));
}

}  // namespace
}  // namespace tamsel::engine::testing

namespace tamsel::engine::testing {
namespace {

using DateOrderTest = EngineTest;

TEST_F(DateOrderTest, TiesByDocumentIdAndUndatedLast) {
  add_all({{1, "a", "", "Inbox", {}, 100},
           {2, "b", "", "Inbox", {}, 200},
           {3, "c", "", "Inbox", {}, 200}});
  auto w = index_->writer();
  ASSERT_TRUE(w.ok());
  Document undated;
  undated.add_u64(f_.id, 4);
  ASSERT_TRUE(w->add(undated).ok());
  ASSERT_TRUE(w->commit().ok());
  Searcher s = searcher();
  auto top = s.top_by_date(Query::all(), 10, f_.date);
  ASSERT_TRUE(top.ok());
  std::vector<DocAddress> addresses;
  for (const auto& d : top->docs) addresses.push_back(d.address);
  // The undated mail 4 comes last with no date.
  EXPECT_EQ(ids(s, addresses), (std::vector<uint64_t>{2, 3, 1, 4}));
  EXPECT_EQ(top->docs.back().date, std::nullopt);
}

// A near query matches exactly the documents holding a word that within_one_edit, the rule
// highlighting marks near matches by, accepts: the two can never disagree.
TEST_F(QueryTest, NearMatchesAreTheWordsWithinOneEditAccepts) {
  const std::map<uint64_t, std::string> subjects = {{1, "Rechnung für März"},
                                                    {2, "Häuser am See"},
                                                    {3, "Projekt Plan"},
                                                    {4, "Rechnung Rechnung"},
                                                    {5, "Planung"}};
  // Decodes UTF-8 into code points, so "ä" counts as one character in an edit, not two bytes.
  auto chars = [](std::string_view s) {
    std::u32string out;
    for (size_t pos = 0; pos < s.size();) out += utf8::next(s, pos);
    return out;
  };
  auto analyzer = index_->analyzer_for(f_.subject);
  ASSERT_TRUE(analyzer.ok());
  for (const char* word :
       {"rechnug", "plna", "hauser", "see", "s", "projket", "planungen", "mar", "xyz"}) {
    for (bool prefix : {true, false}) {
      SCOPED_TRACE(std::string(word) + (prefix ? " as a prefix" : ""));
      Ids expected;
      for (const auto& [id, subject] : subjects) {
        // Subjects go through the same analyzer as the index. The break pushes an id once, and map
        // order keeps the expected ids ascending like matches().
        for (const Token& token : (*analyzer)->analyze(subject)) {
          if (within_one_edit(chars(word), chars(token.text), prefix)) {
            expected.push_back(id);
            break;
          }
        }
      }
      EXPECT_EQ(matches(Query::fuzzy(Term::text(f_.subject, word), prefix)), expected);
    }
  }
}

}  // namespace
}  // namespace tamsel::engine::testing
