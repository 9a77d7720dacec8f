#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tm/index/query.h"

namespace tamsel::query {
namespace {

// One token per entry: "(", ")", "OR", "AND", "NOT", or a word as
// [-][field:]text@start-end/value_start-value_end, with the text in double quotes when quoted.
std::string render(const std::vector<Tok>& toks) {
  std::string out;
  for (const Tok& tok : toks) {
    if (!out.empty()) out += ' ';
    switch (tok.kind) {
      case Tok::Kind::LParen:
        out += "(";
        break;
      case Tok::Kind::RParen:
        out += ")";
        break;
      case Tok::Kind::Or:
        out += "OR";
        break;
      case Tok::Kind::And:
        out += "AND";
        break;
      case Tok::Kind::Not:
        out += "NOT";
        break;
      case Tok::Kind::Word: {
        const Token& t = tok.word;
        if (t.negated) out += '-';
        if (t.field) out += *t.field + ":";
        if (t.quoted) out += '"';
        out += t.text;
        if (t.quoted) out += '"';
        for (auto [sep, offset] : {std::pair{'@', t.start}, std::pair{'-', t.end},
                                   std::pair{'/', t.value_start}, std::pair{'-', t.value_end}}) {
          out += sep;
          out += std::to_string(offset);
        }
        break;
      }
    }
  }
  return out;
}

struct LexCase {
  std::string line;
  std::string expected;
};

TEST(QueryLexer, CutsLinesIntoTokens) {
  const LexCase cases[] = {
      {"", ""},
      {" \t\n ", ""},
      {"a  b", "a@0-1/0-1 b@3-4/3-4"},
      {"( a )", "( a@2-3/2-3 )"},
      {"foo(bar)", "foo@0-3/0-3 ( bar@4-7/4-7 )"},
      {"-(a)", "NOT ( a@2-3/2-3 )"},
      {"--(", "--@0-2/1-2 ("},
      {"a-(b", "a-@0-2/0-2 ( b@3-4/3-4"},
      {"e-mail", "e-mail@0-6/0-6"},
      // Keywords are upper case, bare, unquoted and not negated.
      {"OR AND NOT", "OR AND NOT"},
      {"or And", "or@0-2/0-2 And@3-6/3-6"},
      {"\"OR\" -AND from:NOT", "\"OR\"@0-4/1-3 -AND@5-9/6-9 from:NOT@10-18/15-18"},
      // Field prefixes: ASCII letters and a colon, lower-cased; values keep their case.
      {"From:Anna", "from:Anna@0-9/5-9"},
      {"x2:y :z ä:b", "x2:y@0-4/0-4 :z@5-7/5-7 ä:b@8-12/8-12"},
      {"a:b:c", "a:b:c@0-5/2-5"},
      {"from:", "from:@0-5/5-5"},
      {"from: x", "from:@0-5/5-5 x@6-7/6-7"},
      // Quotes: no escapes, an unclosed quote runs to the end, a quote inside a word is plain.
      {"-from:\"a b\" c", "-from:\"a b\"@0-11/7-10 c@12-13/12-13"},
      {"\"two words", "\"two words\"@0-10/1-10"},
      {"\"\"", ""},
      {"\"\"x", "x@2-3/2-3"},
      {"from:\"\"", "from:\"\"@0-7/6-6"},
      {"a\"b c\"", "a\"b@0-3/0-3 c\"@4-6/4-6"},
      {"\"a(b)\"", "\"a(b)\"@0-6/1-5"},
      // A bare "-" is kept here; the parser drops it.
      {"-", "-@0-1/1-1"},
      {"- a", "-@0-1/1-1 a@2-3/2-3"},
      {"-)", "-@0-1/1-1 )"},
  };
  for (const LexCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(render(tokens(c.line)), c.expected);
  }
}

TEST(QueryLexer, SeparatesOnUnicodeWhiteSpaceOnly) {
  // U+00A0 and U+3000 are White_Space; U+200B (zero width space) is not.
  EXPECT_EQ(render(tokens("a\u00a0b\u3000c")), "a@0-1/0-1 b@3-4/3-4 c@7-8/7-8");
  EXPECT_EQ(render(tokens("a\u200bb")), "a\u200bb@0-5/0-5");
}

TEST(QueryLexer, KeepsInvalidUtf8InWords) {
  EXPECT_EQ(render(tokens("a\xff b\xe2\x82")), "a\xff@0-2/0-2 b\xe2\x82@3-6/3-6");
}

TEST(QueryLexer, IntoTextPutsTheFieldBack) {
  auto toks = tokens("X:\"y z\" plain");
  ASSERT_EQ(toks.size(), 2u);
  EXPECT_EQ(toks[0].word.into_text(), std::make_pair(true, std::string("x:y z")));
  EXPECT_EQ(toks[1].word.into_text(), std::make_pair(false, std::string("plain")));
}

}  // namespace
}  // namespace tamsel::query
