#include "tm/engine/analysis.h"

#include <gtest/gtest.h>

namespace tamsel::engine {
namespace {

std::vector<std::string> texts(const Analyzer& a, std::string_view input) {
  std::vector<std::string> out;
  for (const auto& t : a.analyze(input)) out.push_back(t.text);
  return out;
}

using Strings = std::vector<std::string>;

TEST(Analysis, MailAnalyzersOnTheirEdgeCases) {
  struct Case {
    const char* analyzer;
    std::string input;
    Strings tokens;
  } cases[] = {
      {"exact", "Inbox/Projects", {"inbox/projects"}},
      {"name", "Inbox/Projects", {"inbox", "projects"}},
      {"exact", "", {""}},
      {"name", "", {}},
      {"name", "Jürgen Müller-Lüdenscheid", {"jurgen", "muller", "ludenscheid"}},
      {"text_de", "Häuser", {"haus"}},
      {"exact", "ÄRGER@Example.COM", {"ärger@example.com"}},
      {"name", "a.b@c-d.de", {"a", "b", "c", "d", "de"}},
      {"name", "Straße ÆRØ œuvre łódź đak þing ﬁle", {"strasse", "aero", "oeuvre", "lodz", "dak", "thing", "file"}},
      {"name", "ＡＢＣ１２３", {"abc123"}},
      {"name", "x² ① naïve", {"x2", "1", "naive"}},
      {"name", "Ελλάδα Москва 東京", {"ελλάδα", "москва", "東京"}},
      {"name", "İstanbul", {"i̇stanbul"}},
  };
  AnalyzerRegistry registry;
  registry.add("exact", exact_analyzer());
  registry.add("name", name_analyzer());
  registry.add("text_de", text_de_analyzer());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.analyzer) + ": " + c.input);
    auto a = registry.get(c.analyzer);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(texts(**a, c.input), c.tokens);
  }
}

TEST(Analysis, DropsTokensOfSixtyBytesOrMoreBeforeFolding) {
  std::string t59(59, 'a'), t60(60, 'b');
  // 30 two-byte letters: 60 bytes before folding, 30 after; measured before, so dropped.
  std::string umlauts;
  for (int i = 0; i < 30; ++i) umlauts += "ü";
  EXPECT_EQ(texts(name_analyzer(), t59 + " " + t60 + " " + umlauts + " x"), (Strings{t59, "x"}));
}

TEST(Analysis, TokensCarryByteRangesAndPositions) {
  auto tokens = name_analyzer().analyze("Grüße, Jürgen!");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0], (Token{"grusse", 0, 7, 0}));
  EXPECT_EQ(tokens[1], (Token{"jurgen", 9, 16, 1}));
  // A dropped token keeps its place, so a phrase cannot match across it.
  auto gap = name_analyzer().analyze("a " + std::string(70, 'x') + " b");
  ASSERT_EQ(gap.size(), 2u);
  EXPECT_EQ(gap[1].position, 2u);
}

TEST(Analysis, InvalidUtf8SeparatesTokens) {
  EXPECT_EQ(texts(name_analyzer(), "ab\xFF" "cd"), (Strings{"ab", "cd"}));
  EXPECT_EQ(to_lower("A\xFF"), "a\xEF\xBF\xBD");
}

TEST(Analysis, FoldToAsciiKeepsWhatHasNoAsciiForm) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"é", "e"},   {"ß", "ss"},  {"Æ", "AE"}, {"ø", "o"},     {"œ", "oe"},  {"ł", "l"},
      {"đ", "d"},   {"þ", "th"},  {"ﬁ", "fi"}, {"Ｚ", "Z"},    {"９", "9"},  {"«»", "\"\""},
      {"–", "-"},   {"’", "'"},   {"ŉ", "'n"}, {"ǆ", "dz"},    {"ẞ", "SS"},  {"ⓐ", "a"},
      {"⒜", "(a)"}, {"ĳ", "ij"},  {"€", "€"},  {"日本", "日本"}, {"ω", "ω"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(fold_to_ascii(c.in), c.out);
  }
}

TEST(Analysis, RegistryReportsMissingAnalyzer) {
  AnalyzerRegistry registry;
  EXPECT_EQ(registry.names(), Strings{"default"});
  auto missing = registry.get("text_de");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().chain(), "no analyzer named text_de");
}

}  // namespace
}  // namespace tamsel::engine
