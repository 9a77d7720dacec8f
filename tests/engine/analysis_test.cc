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
      {"name",
       "Straße ÆRØ œuvre łódź đak þing ﬁle",
       {"strasse", "aero", "oeuvre", "lodz", "dak", "thing", "file"}},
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

  const std::string pieces[] = {"a",  "e",  "i",   "o",    "u",    "y",    "U",  "Y",    "ae",
                                "oe", "ue", "ss",  "sch",  "en",   "ern",  "em", "er",   "es",
                                "s",  "nd", "ung", "heit", "isch", "lich", "ig", "keit", "ik",
                                "b",  "t",  "k",   "Q",    "7",    "-",    ".",  " ",    "\n"};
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

// Runs of scripts written without spaces become overlapping pairs of characters at consecutive
// positions, so that any two or more characters of a run find it; a character keeps its marks.
TEST(Analysis, UnspacedScriptsGiveOverlappingPairs) {
  struct Case {
    std::string input;
    std::vector<Token> tokens;
  } cases[] = {
      {"東京オフィス",
       {{"東京", 0, 6, 0},
        {"京オ", 3, 9, 1},
        {"オフ", 6, 12, 2},
        {"フィ", 9, 15, 3},
        {"ィス", 12, 18, 4}}},
      {"東", {{"東", 0, 3, 0}}},
      {"会議 東", {{"会議", 0, 6, 0}, {"東", 7, 10, 1}}},
      // Spaced letters in the same run stay whole words.
      {"Tokyo東京Office", {{"tokyo", 0, 5, 0}, {"東京", 5, 11, 1}, {"office", 11, 17, 2}}},
      {"第3回", {{"第", 0, 3, 0}, {"3", 3, 4, 1}, {"回", 4, 7, 2}}},
      {"사무소에서",
       {{"사무", 0, 6, 0}, {"무소", 3, 9, 1}, {"소에", 6, 12, 2}, {"에서", 9, 15, 3}}},
      // The tone mark and the vowel signs stay with their consonants.
      {"ที่นี่", {{"ที่นี่", 0, 18, 0}}},
      {"ที่ประชุม",
       {{"ที่ป", 0, 12, 0},
        {"ปร", 9, 15, 1},
        {"ระ", 12, 18, 2},
        {"ะชุ", 15, 24, 3},
        {"ชุม", 18, 27, 4}}},
      {"コーヒー、お茶",
       {{"コー", 0, 6, 0}, {"ーヒ", 3, 9, 1}, {"ヒー", 6, 12, 2}, {"お茶", 15, 21, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(name_analyzer().analyze(c.input), c.tokens);
  }
}

// The 60-byte rule is for junk runs of letters and digits: a long sentence of an unspaced script
// is all pairs, and still indexed.
TEST(Analysis, LongUnspacedSentencesAreKept) {
  const std::string sentence =
      "我们下周三在东京办公室举行季度会议请大家准时参加";  // 24 characters, 72 bytes
  const auto tokens = text_de_analyzer().analyze(sentence);
  ASSERT_EQ(tokens.size(), 23u);
  EXPECT_EQ(tokens.front().text, "我们");
  EXPECT_EQ(tokens.back().text, "参加");
  EXPECT_EQ(tokens.back().position, 22u);
}

// Text is read in NFKC, so compatibility forms give the words people type, while the offsets
// still point into the given text; symbols are not rewritten into letters.
TEST(Analysis, CompatibilityFormsReadAsTyped) {
  struct Case {
    std::string input;
    std::vector<Token> tokens;
  } cases[] = {
      {"ｅｍａｉｌ x", {{"email", 0, 15, 0}, {"x", 16, 17, 1}}},
      {"ｶﾀｶﾅ", {{"カタ", 0, 6, 0}, {"タカ", 3, 9, 1}, {"カナ", 6, 12, 2}}},
      {"ﻣﺮﺣﺒﺎ", {{"مرحبا", 0, 15, 0}}},
      {"x ﬁnden", {{"x", 0, 1, 0}, {"finden", 2, 9, 1}}},
      // A letter and its combining mark compose, rather than the mark separating.
      {"cafe\xCC\x81 bar", {{"cafe", 0, 6, 0}, {"bar", 7, 10, 1}}},
      {"Acme\xE2\x84\xA2 25\xE2\x84\x83", {{"acme", 0, 4, 0}, {"25", 8, 10, 1}}},
      {"１２３ｶ", {{"123", 0, 9, 0}, {"カ", 9, 12, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(name_analyzer().analyze(c.input), c.tokens);
  }
}

TEST(Analysis, LoneUnspacedCharactersAreKnown) {
  struct Case {
    std::string term;
    bool lone;
  } cases[] = {
      {"東", true}, {"カ", true}, {"에", true}, {"ที่", true},    {"東京", false},
      {"a", false}, {"é", false}, {"", false},  {"東a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    EXPECT_EQ(is_unspaced_character(c.term), c.lone);
  }
}

TEST(Analysis, InvalidUtf8SeparatesTokens) {
  EXPECT_EQ(texts(name_analyzer(),
                  "ab\xFF"
                  "cd"),
            (Strings{"ab", "cd"}));
  // Also where the text is rewritten to NFKC around it.
  const auto tokens = name_analyzer().analyze(
      "ｅ\xFF"
      "東京");
  EXPECT_EQ(tokens, (std::vector<Token>{{"e", 0, 3, 0}, {"東京", 4, 10, 1}}));
  EXPECT_EQ(to_lower("A\xFF"), "a\xEF\xBF\xBD");
}

TEST(Analysis, FoldToAsciiKeepsWhatHasNoAsciiForm) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"é", "e"},   {"ß", "ss"}, {"Æ", "AE"}, {"ø", "o"},       {"œ", "oe"}, {"ł", "l"},
      {"đ", "d"},   {"þ", "th"}, {"ﬁ", "fi"}, {"Ｚ", "Z"},      {"９", "9"}, {"«»", "\"\""},
      {"–", "-"},   {"’", "'"},  {"ŉ", "'n"}, {"ǆ", "dz"},      {"ẞ", "SS"}, {"ⓐ", "a"},
      {"⒜", "(a)"}, {"ĳ", "ij"}, {"€", "€"},  {"日本", "日本"}, {"ω", "ω"},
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
