/*
 * Checks the query highlighter. parts() splits a search line into spans of keys, values, operators
 * and quoted phrases, and render turns those spans into Kind'text' strings so each case compares
 * one readable string. Plain words get no span, so a line of only words renders empty. The second
 * test checks that spans come in order, never overlap, are non-empty and stay inside the text.
 */
#include "tm/index/syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamsel::syntax {
namespace {

// Each part as Kind'covered text', separated by spaces.
std::string render(const std::string& text) {
  std::string out;
  for (const Span& span : parts(text)) {
    if (!out.empty()) out += ' ';
    switch (span.part) {
      case Part::Key:
        out += "Key";
        break;
      case Part::Value:
        out += "Value";
        break;
      case Part::Operator:
        out += "Op";
        break;
      case Part::Phrase:
        out += "Phrase";
        break;
    }
    out += '\'';
    // Spans are byte offsets into the std::string, so end minus start is a byte length, and
    // multi-byte letters such as those in the last case count once per byte.
    out.append(text, span.start, span.end - span.start);
    out += '\'';
  }
  return out;
}

TEST(Syntax, ColoursQueryParts) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Operators count only as whole uppercase words, and '-' only when it is stuck to the following
  // term, so a lone '-' or a trailing one gets no span. Keys match whatever their case, but only
  // from a known set, so subj: and a:b:c stay plain. A quoted value ends at its closing quote even
  // when text follows, and an unclosed quote runs to the end of the line.
  const Case cases[] = {
      {"", ""},
      {"plain words", ""},
      {"from: to: cc:", "Key'from:' Key'to:' Key'cc:'"},
      {"-word NOT x", "Op'-' Op'NOT'"},
      {"(a OR b) c", "Op'(' Op'OR' Op')'"},
      {"a AND b", "Op'AND'"},
      {"or And ORx", ""},
      {"FROM:Anna", "Key'FROM:' Value'Anna'"},
      {"subject:\"a b\" c", "Key'subject:' Value'\"a b\"'"},
      {"folder:\"Sent Items\"x", "Key'folder:' Value'\"Sent Items\"'"},
      {"folder:\"Sent", "Key'folder:' Value'\"Sent'"},
      {"\"open phrase", "Phrase'\"open phrase'"},
      {"\"a\"\"b\" c", "Phrase'\"a\"' Phrase'\"b\"'"},
      {"- x", ""},
      {"x -", ""},
      {"-", ""},
      {"when:2024-01..2024-03", "Key'when:' Value'2024-01..2024-03'"},
      {"size:>5M SIZE:1M..10M", "Key'size:' Value'>5M' Key'SIZE:' Value'1M..10M'"},
      {"from:@acme.com", "Key'from:' Value'@acme.com'"},
      {"subj:x x:y a:b:c", ""},
      {"-from:x", "Op'-' Key'from:' Value'x'"},
      {"-\"a b\"", "Op'-' Phrase'\"a b\"'"},
      {"-OR", "Op'-'"},
      {"-(a)", "Op'-' Op'(' Op')'"},
      {"from:(x)", "Key'from:' Op'(' Op')'"},
      {"is:unread)", "Key'is:' Value'unread' Op')'"},
      {"has:x in:y account:z", "Key'has:' Value'x' Key'in:' Value'y' Key'account:' Value'z'"},
      // Only U+0020 separates: a tab stays inside the word.
      {"a\tOR b", ""},
      {"from:Jörg Ölmann", "Key'from:' Value'Jörg'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(render(c.text), c.expected);
  }
}

TEST(Syntax, PartsAreOrderedAndDisjoint) {
  const std::string text = "(from:\"A B\" -x OR \"p q) -(is:unread AND NOT y)";
  size_t last_end = 0;
  for (const Span& span : parts(text)) {
    EXPECT_LE(last_end, span.start);
    EXPECT_LT(span.start, span.end);
    EXPECT_LE(span.end, text.size());
    last_end = span.end;
  }
  // The unclosed quote swallows the rest of the line, so the operators and the key after it get no
  // spans of their own.
  EXPECT_EQ(render(text),
            "Op'(' Key'from:' Value'\"A B\"' Op'-' Op'OR' Phrase'\"p q) -(is:unread AND NOT y)'");
}

}  // namespace
}  // namespace tamsel::syntax
