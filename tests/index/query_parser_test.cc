#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tm/index/query.h"
#include "tm/index/when.h"

namespace tamsel::query {
namespace {

// 2024-06-15 12:00:00 UTC.
constexpr int64_t kNow = 1'718'452'800;
constexpr int64_t kDay = 86'400;

std::string parsed(const std::string& line) { return describe(parse_at(line, kNow, nullptr)); }

std::string repeat(const std::string& piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

struct ParseCase {
  std::string line;
  std::string expected;
};

void check(const ParseCase* begin, const ParseCase* end) {
  for (const ParseCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->line);
    EXPECT_EQ(parsed(c->line), c->expected);
  }
}

TEST(QueryParser, EmptyAndDroppedLines) {
  const ParseCase cases[] = {
      {"", "Empty"},   {"   ", "Empty"}, {"\"\"", "Empty"},   {"-", "Empty"},     {"- -", "Empty"},
      {"()", "Empty"}, {"NOT", "Empty"}, {"OR AND", "Empty"}, {") ( )", "Empty"}, {"-()", "Empty"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(QueryParser, PrecedenceAndGroups) {
  const ParseCase cases[] = {
      {"a b", "And[Text(a), Text(b)]"},
      {"a AND b", "And[Text(a), Text(b)]"},
      {"a AND AND b", "And[Text(a), Text(b)]"},
      {"a b OR c", "Or[And[Text(a), Text(b)], Text(c)]"},
      {"a OR b c", "Or[Text(a), And[Text(b), Text(c)]]"},
      {"a (b OR c)", "And[Text(a), Or[Text(b), Text(c)]]"},
      {"(a OR b) c", "And[Or[Text(a), Text(b)], Text(c)]"},
      {"(a b) OR c", "Or[And[Text(a), Text(b)], Text(c)]"},
      {"a OR b OR c", "Or[Text(a), Text(b), Text(c)]"},
      {"(a OR b) OR c", "Or[Text(a), Text(b), Text(c)]"},
      {"a OR (b OR c)", "Or[Text(a), Text(b), Text(c)]"},
      {"a (b c)", "And[Text(a), Text(b), Text(c)]"},
      {"((a))", "Text(a)"},
      // A ")" closes its own group, so the group does not swallow the OR after it.
      {"x (a) OR b", "Or[And[Text(x), Text(a)], Text(b)]"},
      {"(a) (b) OR c", "Or[And[Text(a), Text(b)], Text(c)]"},
      {"x (a b) OR c", "Or[And[Text(x), Text(a), Text(b)], Text(c)]"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(QueryParser, Negation) {
  const ParseCase cases[] = {
      {"NOT NOT a", "Not[Text(a)]"},
      {"-(a b)", "Not[And[Text(a), Text(b)]]"},
      {"NOT -a", "Not[Not[Text(a)]]"},
      {"-a -b", "And[Not[Text(a)], Not[Text(b)]]"},
      {"a NOT b", "And[Text(a), Not[Text(b)]]"},
      {"-from:x", "Not[From(x)]"},
      {"-\"a b\"", "Not[Phrase(a b)]"},
      {"-is:deleted", "Not[Tag(deleted)]"},
      {"- a", "Text(a)"},
      {"a NOT", "Text(a)"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(QueryParser, Recovery) {
  const ParseCase cases[] = {
      {"OR a", "Text(a)"},
      {"a OR", "Text(a)"},
      {"a ) b", "And[Text(a), Text(b)]"},
      {"a)b", "And[Text(a), Text(b)]"},
      {"foo(bar)", "And[Text(foo), Text(bar)]"},
      {"(a OR b", "Or[Text(a), Text(b)]"},
      {"a () b", "And[Text(a), Text(b)]"},
      {"a ) OR b", "Or[Text(a), Text(b)]"},
      {"AND a", "Text(a)"},
      {"a OR OR b", "Or[Text(a), Text(b)]"},
      {"(a))) b", "And[Text(a), Text(b)]"},
      {"\"two words", "Phrase(two words)"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(QueryParser, WordsAndFields) {
  const ParseCase cases[] = {
      {"or a", "And[Text(or), Text(a)]"},
      {"\"OR\"", "Phrase(OR)"},
      {"e-mail", "Text(e-mail)"},
      {"from:", "Text(from:)"},
      {"from: x", "And[Text(from:), Text(x)]"},
      {"From:Anna", "From(Anna)"},
      {"to:a cc:b", "And[To(a), Cc(b)]"},
      {"x:y", "Text(x:y)"},
      {"X:y", "Text(x:y)"},
      {"is:nonsense", "Text(is:nonsense)"},
      {"IS:UNREAD has:Attachments", "And[Tag(unread), Tag(attach)]"},
      {"is:trash", "Tag(deleted)"},
      {"subject:\"a b\"", "Subject(phrase a b)"},
      {"subj:rep", "Subject(rep)"},
      {"in:Inbox folder:\"Sent Items\"", "And[Folder(Inbox), Folder(Sent Items)]"},
      {"account:Work", "Account(Work)"},
      // Filter values are trimmed; an all-blank value keeps the word as written.
      {"from:\" Anna \"", "From(Anna)"},
      {"from:\" \"", "Phrase(from: )"},
      {"is:\"unread \"", "Tag(unread)"},
      {"foo:\"a b\"", "Phrase(foo:a b)"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(QueryParser, DatesBecomeBounds) {
  // With UTC, 2024 runs from 1704067200 to 1735689599.
  const ParseCase cases[] = {
      {"when:2024", "Between(1704067200,1735689599)"},
      {"when:<2w", "Since(" + std::to_string(kNow - 14 * kDay) + ")"},
      // Older than two years: the exclusive bound is the last included second plus one.
      {"when:>2y", "Before(" + std::to_string(kNow - 730 * kDay) + ")"},
      {"when:<2024-06", "Before(1717200000)"},
      {"when:>2024-06", "Since(1717200000)"},
      {"when:2024..2023", "Between(1704067200,1704067199)"},
      {"when:<2W", "Text(when:<2W)"},
      {"when:2023-02-29", "Text(when:2023-02-29)"},
      {"when:soon", "Text(when:soon)"},
      {"-when:2024", "Not[Between(1704067200,1735689599)]"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(QueryParser, DatesUseTheGivenZone) {
  auto berlin = find_zone("Europe/Berlin");
  ASSERT_TRUE(berlin);
  EXPECT_EQ(describe(parse_at("when:2024", kNow, *berlin)), "Between(1704063600,1735685999)");
}

TEST(QueryParser, NestingIsBoundedAt64Groups) {
  // 70 groups: the first 64 open, the rest are dropped, and the word still comes through.
  EXPECT_EQ(parsed(repeat("(", 70) + "word"), "Text(word)");
  EXPECT_EQ(parsed(repeat("(", 70) + "word" + repeat(")", 70)), "Text(word)");

  // Just inside the bound the innermost group keeps its structure; one level deeper its "("
  // is dropped and the words fall into the enclosing group.
  const std::string inner = "x (a OR b)";
  EXPECT_EQ(parsed(repeat("(", 63) + inner + repeat(")", 63)),
            "And[Text(x), Or[Text(a), Text(b)]]");
  EXPECT_EQ(parsed(repeat("(", 64) + inner + repeat(")", 64)),
            "Or[And[Text(x), Text(a)], Text(b)]");
}

TEST(QueryParser, SurvivesHundredKilobyteLines) {
  constexpr size_t kSize = 100'000;
  EXPECT_EQ(parsed(repeat("(", kSize) + "a"), "Text(a)");
  EXPECT_EQ(parsed(repeat(")", kSize) + "a"), "Text(a)");
  EXPECT_EQ(parsed(repeat("NOT ", kSize / 4) + "a"), "Not[Text(a)]");
  EXPECT_EQ(parsed(repeat("\"", kSize)), "Empty");
  // An unclosed empty quote at the end is no word either.
  EXPECT_EQ(parsed(repeat("\"", kSize - 1)), "Empty");

  // Negated groups nest as deep as the bound allows, then start again at the top.
  Query negated = parse_at(repeat("-(", kSize / 2) + "a", kNow, nullptr);
  ASSERT_TRUE(negated.root);
  auto leaf = last_text_leaf_with_negation(*negated.root);
  ASSERT_TRUE(leaf);
  EXPECT_EQ(leaf->first->text, "a");
  EXPECT_TRUE(leaf->second);

  Query phrases = parse_at(repeat("\"x\" ", kSize / 4), kNow, nullptr);
  ASSERT_TRUE(phrases.root);
  EXPECT_EQ(phrases.root->children.size(), kSize / 4);

  Query words = parse_at(repeat("a OR ", kSize / 5) + "b", kNow, nullptr);
  ASSERT_TRUE(words.root);
  EXPECT_EQ(words.root->kind, Node::Kind::Or);
  EXPECT_EQ(words.root->children.size(), kSize / 5 + 1);

  // Groups that close again at every level: a long conjunction of shallow groups.
  Query groups = parse_at(repeat("(a \"b c\") ", kSize / 10), kNow, nullptr);
  ASSERT_TRUE(groups.root);
  EXPECT_EQ(groups.root->kind, Node::Kind::And);
  EXPECT_EQ(groups.root->children.size(), 2 * (kSize / 10));

  // Deep groups that never close, each holding a word, again and again.
  Query deep = parse_at(repeat("(x ", kSize / 3), kNow, nullptr);
  ASSERT_TRUE(deep.root);
  EXPECT_TRUE(deep.has_text());
}

TEST(QueryParser, ParseReadsTheClockAndTheZone) {
  Query query = parse("when:<1d");
  ASSERT_TRUE(query.root);
  ASSERT_EQ(query.root->filter.kind, Filter::Kind::Since);
  // The instant lies a day before a clock reading taken during this test (2024 or later).
  EXPECT_GT(query.root->filter.start, kNow - kDay);
}

}  // namespace
}  // namespace tamsel::query
