#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "tm/index/query.h"
#include "tm/index/when.h"

namespace tamsel::query {
namespace {

// 2024-06-15 12:00:00 UTC.
constexpr int64_t kNow = 1'718'452'800;
constexpr int64_t kDay = 86'400;

std::string parsed(const std::string& line) { return describe(parse_at(line, kNow, nullptr)); }

// `head` followed by `piece` `n` times.
std::string after(std::string head, const std::string& piece, size_t n) {
  for (size_t i = 0; i < n; ++i) head += piece;
  return head;
}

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

TEST(QueryParser, SizesBecomeByteRanges) {
  const std::string kAny = "9223372036854775807";
  const ParseCase cases[] = {
      {"size:>5M", "Size(5242881," + kAny + ")"},
      {"size:<100k", "Size(0,102399)"},
      {"size:1M..10M", "Size(1048576,10485760)"},
      {"SIZE:1k", "Size(1024," + kAny + ")"},
      {"size:512", "Size(512," + kAny + ")"},
      {"size:1.5k", "Size(1536," + kAny + ")"},
      {"size:>=2G", "Size(2147483648," + kAny + ")"},
      {"size:<=10kb", "Size(0,10240)"},
      {"size:2mB", "Size(2097152," + kAny + ")"},
      {"size:<0", "Size(0,-1)"},
      {"size:10M..1M", "Size(10485760,1048576)"},
      {"-size:>1M", "Not[Size(1048577," + kAny + ")]"},
      {"size:" + kAny, "Size(" + kAny + "," + kAny + ")"},
      {"size:>" + kAny, "Size(1,0)"},
      {"size:5X", "Text(size:5X)"},
      {"size:>", "Text(size:>)"},
      {"size:1M..", "Text(size:1M..)"},
      {"size:.5M", "Text(size:.5M)"},
      {"size:1.M", "Text(size:1.M)"},
      {"size:5 M", "And[Size(5," + kAny + "), Text(M)]"},
      {"size:9223372036854775808", "Text(size:9223372036854775808)"},
      {"size:8589934592G", "Text(size:8589934592G)"},
      {"size:large", "Text(size:large)"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(QueryParser, DomainsAreAddressValuesBeginningWithAnAtSign) {
  const ParseCase cases[] = {
      {"from:@acme.com", "From(@acme.com)"},
      {"to:@ACME.com OR cc:@x.org", "Or[To(@ACME.com), Cc(@x.org)]"},
  };
  check(std::begin(cases), std::end(cases));
  struct Case {
    std::string value;
    std::optional<std::string> domain;
  };
  const Case domains[] = {
      {"@acme.com", "acme.com"},      {"@ACME.Com", "acme.com"},
      {"@Ölfirma.DE", "ölfirma.de"},  {"@", std::nullopt},
      {"ann@acme.com", std::nullopt}, {"@a@b", std::nullopt},
      {"acme.com", std::nullopt},     {"", std::nullopt},
  };
  for (const Case& c : domains) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(domain_of(c.value), c.domain);
  }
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

// The leaves of a tree: Text and Filter nodes.
size_t leaves(const Node& node) {
  size_t n = 0;
  walk_node(node, [&](const Node& each) {
    n += each.kind == Node::Kind::Text || each.kind == Node::Kind::Filter;
  });
  return n;
}

size_t longest_text(const Node& node) {
  size_t longest = 0;
  walk_node(node, [&](const Node& each) {
    longest = std::max(
        longest, each.kind == Node::Kind::Filter ? each.filter.text.size() : each.text.size());
  });
  return longest;
}

// Pasted lines of a hundred kilobytes parse into a tree of at most kMaxWords leaves, read from
// the line's start, with values of at most kMaxValueBytes bytes.
TEST(QueryParser, BoundsHundredKilobyteLines) {
  constexpr size_t kSize = 100'000;
  struct Case {
    std::string name;
    std::string line;
    std::string expected;  // the whole tree, or "" to check the bounds only
    size_t leaves;
  };
  const Case cases[] = {
      // Only the first kMaxTokens tokens are read: the word after them is never reached.
      {"open groups", repeat("(", kSize) + "a", "Empty", 0},
      {"stray closes", repeat(")", kSize) + "a", "Empty", 0},
      {"NOT run", repeat("NOT ", kSize / 4) + "a", "Empty", 0},
      {"negated groups", repeat("-(", kSize / 2) + "a", "Empty", 0},
      // Empty quotes yield no tokens, so the whole line is read and nothing comes of it.
      {"quotes", repeat("\"", kSize), "Empty", 0},
      {"unclosed quotes", repeat("\"", kSize - 1), "Empty", 0},
      {"phrases", repeat("\"x\" ", kSize / 4), "", kMaxWords},
      {"OR run", repeat("a OR ", kSize / 5) + "b", "", kMaxWords},
      {"closed groups", repeat("(a \"b c\") ", kSize / 10), "", kMaxWords},
      {"open groups with words", repeat("(x ", kSize / 3), "", kMaxWords},
      {"wildcards", repeat("a* ", kSize / 3), "", kMaxWords},
      {"filters", repeat("from:a ", kSize / 7), "", kMaxWords},
      {"one long word", repeat("x", kSize), "", 1},
      {"one long phrase", after("\"", "the report ", kSize / 11), "", 1},
      {"one long filter", after("subject:", "y", kSize), "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Query q = parse_at(c.line, kNow, nullptr);
    if (!c.expected.empty()) {
      EXPECT_EQ(describe(q), c.expected);
    }
    if (c.leaves == 0) continue;
    ASSERT_TRUE(q.root);
    EXPECT_EQ(leaves(*q.root), c.leaves);
    EXPECT_LE(longest_text(*q.root), kMaxValueBytes);
  }
}

TEST(QueryParser, BoundedLinesKeepTheirStart) {
  // The first kMaxWords words count, in order; the rest is ignored.
  std::string line;
  for (size_t i = 0; i < 2 * kMaxWords; ++i) line += "w" + std::to_string(i) + " ";
  Query q = parse_at(line, kNow, nullptr);
  ASSERT_TRUE(q.root);
  ASSERT_EQ(q.root->children.size(), kMaxWords);
  EXPECT_EQ(q.root->children.front().text, "w0");
  EXPECT_EQ(q.root->children.back().text, "w" + std::to_string(kMaxWords - 1));

  // A bare "-" is no word and does not count.
  Query dashes = parse_at(repeat("- ", 4 * kMaxWords) + "a", kNow, nullptr);
  EXPECT_EQ(describe(dashes), "Text(a)");

  // 70 nested groups fit in the tokens read.
  EXPECT_EQ(parsed(repeat("(", 70) + "a"), "Text(a)");

  // A long value is cut at a character boundary: "é" is two bytes and never split.
  Query accents = parse_at(repeat("é", kMaxValueBytes), kNow, nullptr);
  ASSERT_TRUE(accents.root);
  EXPECT_EQ(accents.root->text, repeat("é", kMaxValueBytes / 2));
  Query shifted = parse_at(after("x", "é", kMaxValueBytes), kNow, nullptr);
  ASSERT_TRUE(shifted.root);
  EXPECT_EQ(shifted.root->text, after("x", "é", kMaxValueBytes / 2 - 1));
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
