#include "tm/engine/analysis.h"

#include <gtest/gtest.h>
#include <xapian.h>

#include <cctype>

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

// What lets the highlighter pass over words by their bytes: an ASCII text's tokens are prefixes
// of its lower-cased letter-and-digit runs. The stemmer is the part to doubt; the words are
// random, rich in the vowels, u, y and endings it rewrites.
TEST(Analysis, AsciiTokensArePrefixesOfTheirLowerCasedRuns) {
  EXPECT_TRUE(text_de_analyzer().gives_ascii_prefixes());
  EXPECT_TRUE(name_analyzer().gives_ascii_prefixes());
  EXPECT_FALSE(exact_analyzer().gives_ascii_prefixes());

  const std::string pieces[] = {"a",  "e",   "i",   "o",    "u",   "y",   "U",   "Y",  "ae",
                                "oe", "ue",  "ss",  "sch",  "en",  "ern", "em",  "er", "es",
                                "s",  "nd",  "ung", "heit", "isch", "lich", "ig", "keit", "ik",
                                "b",  "t",   "k",   "Q",    "7",   "-",   ".",   " ",  "\n"};
  uint64_t seed = 42;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>(seed >> 33);
  };
  std::string text;
  for (int i = 0; i < 200000; ++i) text += pieces[next() % std::size(pieces)];
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  size_t checked = 0;
  for (const Analyzer& a : {text_de_analyzer(), name_analyzer()}) {
    for (const Token& t : a.analyze(text)) {
      ASSERT_TRUE(t.begin == 0 || !alnum(text[t.begin - 1]));
      ASSERT_TRUE(t.end == text.size() || !alnum(text[t.end]));
      std::string run = text.substr(t.begin, t.end - t.begin);
      for (char& c : run) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ASSERT_TRUE(run.starts_with(t.text)) << run << " gave " << t.text;
      ++checked;
    }
  }
  EXPECT_GT(checked, 20000u);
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

// Short ASCII words are taken as their own stems without asking the stemmer: every word of up to
// three letters, digits and the ASCII marks that can stand in a token agrees with it.
TEST(Analysis, ShortAsciiWordsAreTheirOwnGermanStems) {
  Xapian::Stem stemmer("german");
  std::string chars;
  for (int c = 1; c < 128; ++c) chars += static_cast<char>(c);
  std::vector<std::string> words;
  for (char a : chars) {
    words.emplace_back(1, a);
    for (char b : chars) {
      words.push_back(std::string{a, b});
      if (!std::isalnum(static_cast<unsigned char>(a))) continue;
      for (char c : chars) words.push_back(std::string{a, b, c});
    }
  }
  for (const std::string& w : words) ASSERT_EQ(german_stem(w), stemmer(w)) << w;
  // And longer words still go through it.
  EXPECT_EQ(german_stem("katzen"), stemmer("katzen"));
  EXPECT_NE(german_stem("katzen"), "katzen");
  EXPECT_EQ(german_stem("ruhe"), stemmer("ruhe"));
}

}  // namespace
}  // namespace tamsel::engine
