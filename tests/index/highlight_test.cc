#include "tm/index/highlight.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index_fixture.h"
#include "tm/engine/analysis.h"

namespace tamsel::testing {
namespace {

// The snippet as marking the whole body gives it: what body_snippet must equal.
text::Snippet whole_body_snippet(const Highlighter& h, const std::string& body, size_t width) {
  return text::snippet_at(body, width, h.ranges(Part::Body, body));
}

class BodySnippet : public IndexTest {
 protected:
  Highlighter highlighter(const std::string& line, const query::QueryFlags& flags) {
    auto h = index_->highlighter(query::parse(line), flags);
    EXPECT_TRUE(h.ok()) << h.error().chain();
    return h ? *h : Highlighter();
  }
};

// Generated mail: English and German bodies, quoted replies, HTML turned into text.
TEST_F(BodySnippet, SameAsMarkingTheWholeBodyOverGeneratedMail) {
  generate_profile(400, 11);
  sync();
  struct Case {
    const char* line;
    query::QueryFlags flags;
  };
  const Case cases[] = {
      {"report", {.typing = true}},
      {"report", {}},
      {"quarterly report", {.typing = true}},
      {"\"quarterly report\"", {}},
      {"meeting -invite", {.typing = true}},
      {"the", {}},
      {"t", {.typing = true}},
      {"budget OR angebot", {.typing = true}},
      {"from:anna report", {.typing = true}},
      {"recieve meetnig", {.near = true}},
      {"grüße", {}},
      {"\"please find\"", {.typing = true}},
  };
  size_t marked = 0, hits = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Highlighter h = highlighter(c.line, c.flags);
    auto found = index_->run(query::parse(c.line), c.flags, 200, false);
    ASSERT_TRUE(found.ok()) << found.error().chain();
    for (const Found& f : *found) {
      auto hit = index_->hit(f);
      ASSERT_TRUE(hit.ok()) << hit.error().chain();
      ++hits;
      for (size_t width : {160, 40, 7}) {
        SCOPED_TRACE("mail " + std::to_string(hit->id) + " @" + std::to_string(width));
        const text::Snippet want = whole_body_snippet(h, hit->body, width);
        ASSERT_EQ(h.body_snippet(hit->body, width), want);
        if (!want.ranges.empty()) ++marked;
      }
    }
  }
  // The comparison means something only if many snippets carry marks.
  EXPECT_GT(hits, 500u);
  EXPECT_GT(marked, 1000u);
}

// Hand-made bodies put the marks where a body read piece by piece, word by word from a memo,
// could go wrong: across the end of a piece, far down a long body, just past the snippet's end,
// in text without ASCII white space, after the memo filled up.
TEST_F(BodySnippet, SameAsMarkingTheWholeBodyWhereverTheMarkFalls) {
  generate_profile(1);
  sync();
  auto filler = [](size_t bytes) {
    std::string s;
    static const char* words[] = {"lorem", "ipsum",  "dolor",       "sit",
                                  "amet",  "Straße", "\u6771\u4EAC"};
    for (size_t i = 0; s.size() < bytes; ++i)
      s += std::string(words[i % 7]) + (i % 11 == 10 ? "\n" : " ");
    return s;
  };
  std::vector<std::string> bodies;
  // Every offset around the first pieces' ends (256 bytes, then 1,280).
  for (size_t pad = 180; pad < 300; ++pad)
    bodies.push_back(filler(pad) + "the quarterly report is late");
  for (size_t pad = 1180; pad < 1300; pad += 3) bodies.push_back(filler(pad) + "quarterly report");
  bodies.push_back(filler(100000) + "quarterly report " + filler(300));
  // A second mark just after a snippet's end, and one just inside it.
  for (size_t gap = 120; gap < 200; ++gap)
    bodies.push_back("report " + filler(gap) + "report reports");
  bodies.push_back(std::string(70000, 'x') + " report");
  bodies.push_back("report" + std::string(70000, 'x'));
  bodies.push_back(filler(2000));
  bodies.push_back(filler(300) + "quarterly\u00A0report\u00A0" + filler(300));
  bodies.push_back("");
  // Invalid UTF-8 at the ends of words and pieces.
  bodies.push_back("report\xE2\x82 quarterly\xF0 report\xC3 \xFFquarterly report\xE2");
  bodies.push_back(filler(250) + "\xE2\x82 quarterly \xC3\xA4report\xE2\x82\xAC");
  // More distinct words than the memo of analysed words keeps, so it starts over midway.
  std::string many;
  for (int i = 0; i < 60000; ++i) {
    many += 'w';
    many += std::to_string(i);
    many += i % 9 ? ' ' : '\n';
  }
  bodies.push_back(many + "the quarterly report");
  // Words passed over by their bytes, and words that only look like a mark's start, each as
  // the first mark of a body: case, several runs in one word, a run that starts inside a word,
  // separators, stems, bytes beyond ASCII next to a run.
  for (const char* word :
       {"QUARTERLY", "x.quarterly_report", "misreported", "foo-Reports", "re-reported,",
        "2024quarterly", "quarterly2024", "quarterlyish", "QuarterlyReport", "Berichte",
        "BERICHTEN", "ber-ichte", "Loremberichte", "berichterstattung", "\xC3\x84quarterly",
        "r\xC3\xA9port", "quarterly\xC3\xA4"}) {
    bodies.push_back(filler(300) + word + " " + filler(100) + " quarterly report berichten");
  }
  const Highlighter typing = highlighter("quarterly report", {.typing = true});
  const Highlighter phrase = highlighter("\"quarterly report\" lorem", {});
  const Highlighter near = highlighter("quartelry", {.near = true});
  const Highlighter stems = highlighter("berichten quarterly", {});
  // Words that start with six different letters or digits (more bytes to look for than go in one
  // pass), and a word without ASCII letters.
  const Highlighter letters =
      highlighter("ipsum OR report OR berichten OR 2024quarterly OR Straße OR tick", {});
  const Highlighter tokyo = highlighter("\u6771\u4EAC report", {.typing = true});
  size_t marked = 0;
  for (const std::string& body : bodies) {
    for (const Highlighter* h : {&typing, &phrase, &near, &stems, &letters, &tokyo}) {
      for (size_t width : {160, 30}) {
        SCOPED_TRACE(body.substr(0, 60) + "… (" + std::to_string(body.size()) + " bytes) @" +
                     std::to_string(width));
        const text::Snippet want = whole_body_snippet(*h, body, width);
        ASSERT_EQ(h->body_snippet(body, width), want);
        if (!want.ranges.empty()) ++marked;
      }
    }
  }
  EXPECT_GT(marked, bodies.size() * 3);

  // And the sameness is not that of two wrong answers: a mark 100,000 bytes down is found.
  const std::string far = filler(100000) + "the quarterly report";
  const text::Snippet s = typing.body_snippet(far, 30);
  ASSERT_EQ(s.ranges.size(), 2u);
  EXPECT_EQ(s.text.substr(s.ranges[0].start, s.ranges[0].end - s.ranges[0].start), "quarterly");
  EXPECT_EQ(s.text.substr(s.ranges[1].start, s.ranges[1].end - s.ranges[1].start), "report");
}

TEST_F(BodySnippet, WithoutBodyPatternsIsThePlainSnippet) {
  generate_profile(1);
  sync();
  const std::string body = "Anna wrote the quarterly report";
  struct Case {
    const char* name;
    Highlighter h;
  } cases[] = {
      {"no highlighter", Highlighter()},
      {"filters only", highlighter("from:anna subject:report", {.typing = true})},
      {"negated word", highlighter("-report", {.typing = true})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.h.body_snippet(body, 12), (text::Snippet{"Anna wrote\u2026", {}}));
  }
}

// After a near-match search the marks are those of what the search matched approximately: a
// single word per field, and only the words the search let expand. A word that a field's analyzer
// splits into several terms ("x:y") is not searched approximately, and a phrase is matched exactly;
// marking their terms approximately would mark every word once a term has one letter.
TEST_F(BodySnippet, NearMatchesMarkOnlyWhatTheSearchMatched) {
  generate_profile(1);
  sync();
  using R = std::vector<text::Range>;
  struct Case {
    const char* line;
    Part part;
    const char* text;
    R expected;
    query::QueryFlags flags = {.near = true};
  } cases[] = {
      {"x:y is:nonsense subj:budget", Part::Body, "we sent the budget to them", R{}},
      {"x:y is:nonsense subj:budget", Part::From, "Xavier Young", R{}},
      {"x:y is:nonsense subj:budget", Part::Subject, "Is the new budget ok", R{{11, 17}}},
      {"\"quarterly reprot\"", Part::Body, "the quarterly report is", R{}},
      {"\"quarterly report\"", Part::Body, "the quarterly report is", R{{4, 20}}},
      {"recieve", Part::Body, "we will receive it", R{{8, 15}}},
      {"x", Part::Subject, "a b", R{{0, 1}, {2, 3}}},
      // Words beyond the few that one search lets expand are matched, and marked, exactly.
      {"recieve aaa bbb ccc ddd", Part::Body, "we will receive it", R{{8, 15}}},
      {"aaa bbb ccc ddd recieve", Part::Body, "we will receive it", R{}},
      {"aaa bbb ccc ddd receive", Part::Body, "we will receive it", R{{8, 15}}},
      {"subject:a subject:b subject:c subject:d subject:rep",
       Part::Subject,
       "a reply",
       R{{0, 1}},
       {.typing = true}},
      {"subject:rep subject:b subject:c subject:d subject:e",
       Part::Subject,
       "a reply",
       R{{2, 7}},
       {.typing = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " in " + c.text);
    EXPECT_EQ(highlighter(c.line, c.flags).ranges(c.part, c.text), c.expected);
  }
  const std::string body = "x y z and more words";
  EXPECT_EQ(highlighter("x:y", {.near = true}).body_snippet(body, 40), (text::Snippet{body, {}}));
}

// Only analyzers that split at white space may read a body word by word.
// A body longer than the limit keeps its beginning, unless its first mark lies near or beyond
// the cut: then the part around the mark, from the start of its line.
TEST_F(BodySnippet, LongBodiesAreCutAroundTheirFirstMark) {
  generate_profile(1);
  sync();
  const Highlighter report = highlighter("quarterly report", {});
  constexpr size_t kLimit = 100'000;
  auto lines = [](size_t bytes) {
    std::string s;
    for (size_t i = 0; s.size() < bytes; ++i) s += "line " + std::to_string(i) + " of filler\n";
    return s;
  };
  const std::string head = lines(250'000);
  struct Case {
    const char* name;
    std::string body;
    const Highlighter* h;
    bool around;  // cut around the mark rather than at the beginning
  } cases[] = {
      {"short", "the quarterly report", &report, false},
      {"mark early", "the quarterly report\n" + head, &report, false},
      {"mark far", head + "the quarterly report\n" + lines(50'000), &report, true},
      {"mark near the end", head + "the quarterly report", &report, true},
      {"no mark", head, &report, false},
      {"no highlighter", head + "the quarterly report", nullptr, false},
      {"not UTF-8 before", std::string(200'000, '\xC3') + "\xA4 quarterly report", &report, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hit hit;
    hit.body = c.body;
    cut_body_around_first_mark(hit, c.h, kLimit);
    EXPECT_EQ(hit.body_bytes, c.body.size());
    EXPECT_LE(hit.body.size(), kLimit);
    EXPECT_EQ(hit.body_skipped > 0, c.around);
    // The kept text is the whole body's, from where it says.
    ASSERT_LE(hit.body_skipped + hit.body.size(), c.body.size());
    EXPECT_EQ(hit.body, c.body.substr(hit.body_skipped, hit.body.size()));
    if (c.around) {
      EXPECT_NE(hit.body.find("quarterly report"), std::string::npos);
      // Some text before the mark, from a line's start where lines are short.
      EXPECT_GT(hit.body.find("quarterly report"), kLimit / 8);
      if (c.body[hit.body_skipped - 1] == '\n') EXPECT_EQ(hit.body.rfind("line ", 0), 0u);
    }
  }
}

TEST(SplitsAtWhiteSpace, TellsWordwiseAnalyzersApart) {
  struct Case {
    const char* name;
    engine::Analyzer analyzer;
    bool expected;
  } cases[] = {
      {"text_de", engine::text_de_analyzer(), true},
      {"name", engine::name_analyzer(), true},
      {"exact", engine::exact_analyzer(), false},
      {"whole value, no filters", engine::Analyzer(engine::whole_value_tokenizer(), {}), false},
      {"drops the probe's words: whole, to be safe",
       engine::Analyzer(engine::alphanumeric_tokenizer(), {engine::drop_long_filter(2)}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(highlight::splits_at_white_space(c.analyzer), c.expected);
  }
}

}  // namespace
}  // namespace tamsel::testing
