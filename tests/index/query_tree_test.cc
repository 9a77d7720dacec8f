/*
 * Checks the helpers that inspect and reshape a parsed query tree: tag mentions, free text,
 * positive folder filters, the last text leaf, pre-order walking, flattening, tag names and regex
 * escaping. Most cases go through q, which parses at a fixed instant, so the results never depend
 * on when the test runs. t builds bare text leaves for trees made by hand. Each table-driven test
 * wraps its case in SCOPED_TRACE, so a failure names its input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tm/index/query.h"

namespace tamsel::query {
namespace {

// Fixed clock and a null zone, which the parser tests show read dates as UTC, so date filters come
// out the same on every run.
Query q(const std::string& line) { return parse_at(line, 1'718'452'800, nullptr); }
// A text leaf built directly, with false as the first argument, so the Flatten cases can nest
// shapes by hand.
Node t(const std::string& text) { return Node::make_text(false, text); }

// Canonical tags count anywhere in the tree, negated or not: is:trash counts as deleted and
// has:invite as meeting, but a longer word or the bare word as text does not.
TEST(QueryTree, MentionsTagWhateverThePolarity) {
  struct Case {
    std::string line;
    std::string tag;
    bool expected;
  };
  const Case cases[] = {
      {"-is:deleted", "deleted", true}, {"a OR NOT is:trash", "deleted", true},
      {"is:unread", "deleted", false},  {"is:deletedx", "deleted", false},
      {"deleted", "deleted", false},    {"has:invite", "meeting", true},
      {"", "meeting", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(q(c.line).mentions_tag(c.tag), c.expected);
  }
}

// Only text leaves count. Filters alone give false, text inside a negated group gives true, and an
// unknown is: value counts because the parser keeps it as text.
TEST(QueryTree, HasText) {
  EXPECT_FALSE(q("").has_text());
  EXPECT_FALSE(q("from:x is:unread when:2024").has_text());
  EXPECT_TRUE(q("from:x -(a)").has_text());
  EXPECT_TRUE(q("is:bogus").has_text());
}

// Each Not flips polarity, so NOT -in:x and -(a -in:x) count, while Or branches and nested groups
// pass the filter through; account: is no folder filter.
TEST(QueryTree, PositiveFolderCountsNegations) {
  struct Case {
    std::string line;
    bool expected;
  };
  const Case cases[] = {
      {"in:x", true},         {"-in:x", false},     {"NOT -in:x", true}, {"a OR folder:x", true},
      {"-(a in:x)", false},   {"-(a -in:x)", true}, {"a", false},        {"account:x", false},
      {"(a (b in:x))", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Query query = q(c.line);
    ASSERT_TRUE(query.root);
    EXPECT_EQ(has_positive_folder(*query.root), c.expected);
  }
}

// The result is the rightmost text leaf, skipping filters, paired with whether a Not lies above
// it. A phrase is a text leaf too, and a tree without text gives nullopt.
TEST(QueryTree, LastTextLeaf) {
  struct Case {
    std::string line;
    std::optional<std::string> text;
    bool negated;
  };
  const Case cases[] = {
      {"a b", "b", false},
      {"a -b", "b", true},
      {"a from:x", "a", false},
      {"(a OR -b) from:x", "b", true},
      {"-(a b)", "b", true},
      {"a OR \"b c\"", "b c", false},
      {"from:x is:unread", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Query query = q(c.line);
    ASSERT_TRUE(query.root);
    auto leaf = last_text_leaf_with_negation(*query.root);
    ASSERT_EQ(leaf.has_value(), c.text.has_value());
    if (!leaf) continue;
    EXPECT_EQ(leaf->first->text, *c.text);
    EXPECT_EQ(leaf->second, c.negated);
  }
}

// A node is seen before its children, and children left to right. The -( ... ) prefix becomes one
// Not node over the Or.
TEST(QueryTree, WalkIsPreOrder) {
  Query query = q("a -(b OR from:c) d");
  ASSERT_TRUE(query.root);
  std::vector<std::string> seen;
  walk_node(*query.root, [&](const Node& node) {
    switch (node.kind) {
      case Node::Kind::Text:
        seen.push_back(node.text);
        break;
      case Node::Kind::Filter:
        seen.push_back("filter " + node.filter.text);
        break;
      case Node::Kind::And:
        seen.push_back("and");
        break;
      case Node::Kind::Or:
        seen.push_back("or");
        break;
      case Node::Kind::Not:
        seen.push_back("not");
        break;
    }
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"and", "a", "not", "or", "b", "filter c", "d"}));
}

// Single-child And and Or nodes collapse and same-kind children splice in order, but an And under
// an Or stays. A Not is not descended into, so its single-child And survives.
TEST(QueryTree, Flatten) {
  struct Case {
    std::string name;
    Node input;
    std::string expected;
  };
  const Case cases[] = {
      {"single-child and", Node::make_and({t("a")}), "Text(a)"},
      {"single-child or in and", Node::make_and({Node::make_or({t("a")}), t("b")}),
       "And[Text(a), Text(b)]"},
      {"nested ands splice in order",
       Node::make_and({Node::make_and({t("a"), Node::make_and({t("b"), t("c")})}), t("d")}),
       "And[Text(a), Text(b), Text(c), Text(d)]"},
      {"or keeps and children",
       Node::make_or({Node::make_and({t("a"), t("b")}), Node::make_or({t("c"), t("d")})}),
       "Or[And[Text(a), Text(b)], Text(c), Text(d)]"},
      {"not is left alone", Node::make_and({t("a"), Node::make_not(Node::make_and({t("b")}))}),
       "And[Text(a), Not[And[Text(b)]]]"},
      {"leaf", t("a"), "Text(a)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(flatten(c.input)), c.expected);
  }
}

// Written forms map case-insensitively to one canonical name; longer words, inner spaces and
// unknown names give nullopt.
TEST(QueryTree, TagsAreCanonical) {
  struct Case {
    std::string written;
    std::optional<std::string> canonical;
  };
  const Case cases[] = {
      {"unread", "unread"},      {"NEW", "unread"},         {"read", "read"},
      {"sent", "sent"},          {"Outgoing", "sent"},      {"received", "received"},
      {"incoming", "received"},  {"deleted", "deleted"},    {"trash", "deleted"},
      {"attach", "attach"},      {"attachment", "attach"},  {"ATTACHMENTS", "attach"},
      {"meeting", "meeting"},    {"invite", "meeting"},     {"invitation", "meeting"},
      {"", std::nullopt},        {"unreadx", std::nullopt}, {"un read", std::nullopt},
      {"flagged", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(tag(c.written), c.canonical);
  }
}

// A backslash goes before each regex metacharacter, the backslash included; every other byte,
// non-ASCII letters too, passes unchanged.
TEST(QueryTree, EscapeQuotesEveryRegexCharacter) {
  EXPECT_EQ(escape("\\.+*?()|[]{}^$"), "\\\\\\.\\+\\*\\?\\(\\)\\|\\[\\]\\{\\}\\^\\$");
  EXPECT_EQ(escape("jörg-o'neil@x"), "jörg-o'neil@x");
  EXPECT_EQ(escape("a.b"), "a\\.b");
  EXPECT_EQ(escape(""), "");
}

}  // namespace
}  // namespace tamsel::query
