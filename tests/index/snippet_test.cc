#include "tm/index/snippet.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tm/base/utf8.h"

namespace tamsel::text {
namespace {

TEST(Snippet, JoinsWordsWithinTheWidth) {
  struct Case {
    const char* text;
    size_t width;
    const char* expected;
  };
  const Case cases[] = {
      {"alpha beta gamma", 10, "alpha beta\u2026"},
      {"alpha beta gamma", 3, "alp\u2026"},
      {"alpha beta gamma", 40, "alpha beta gamma"},
      {"alpha beta gamma", 16, "alpha beta gamma"},
      {"alpha beta gamma", 15, "alpha beta\u2026"},
      {"", 10, ""},
      {"  \n\t ", 10, ""},
      {"  alpha \n\n\t beta\u00A0\u3000gamma  ", 40, "alpha beta gamma"},  // any Unicode space
      {"alpha", 0, "\u2026"},
      {"\u6771\u4EAC\u90FD \u5E81\u820E", 5, "\u6771\u4EAC\u2026"},  // wide characters cut whole
      {"\u6771\u4EAC \u90FD", 5, "\u6771\u4EAC\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.width));
    EXPECT_EQ(snippet(c.text, c.width), c.expected);
  }
}

// Words split at exactly the characters Unicode calls white space, ASCII ones included.
TEST(Snippet, SplitsAtUnicodeWhiteSpace) {
  for (char32_t c = 1; c < 0x3001; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text = "ab";
    utf8::append(text, c);
    text += "cd";
    SCOPED_TRACE(static_cast<unsigned>(c));
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      EXPECT_EQ(snippet(text, 10), "ab cd");
      EXPECT_EQ(snippet_at(text, 10, {{text.size() - 2, text.size()}}).ranges,
                (std::vector<Range>{{3, 5}}));
    } else {
      EXPECT_EQ(snippet(text, 10).find(' '), c == ' ' ? 2 : std::string::npos);
    }
  }
}

TEST(SnippetAt, StartsTwoWordsBeforeTheFirstMark) {
  const std::string text = "aaa bbb ccc MATCH ddd";
  struct Case {
    const char* name;
    std::vector<Range> ranges;
    size_t width;
    Snippet expected;
  };
  const Case cases[] = {
      {"no ranges", {}, 40, {text, {}}},
      {"mark late", {{12, 17}}, 40, {"\u2026bbb ccc MATCH ddd", {{11, 16}}}},
      {"mark on second word", {{4, 7}}, 40, {text, {{4, 7}}}},
      {"mark on first word", {{0, 3}}, 40, {text, {{0, 3}}}},
      {"mark inside a word", {{14, 17}}, 40, {"\u2026ccc MATCH ddd", {{9, 12}}}},
      {"first start wins", {{16, 17}, {4, 5}}, 40, {text, {{4, 5}, {16, 17}}}},
      {"range past the end", {{18, 100}}, 40, {"\u2026ccc MATCH ddd", {{13, 16}}}},
      {"range wholly past the end", {{50, 60}}, 40, {"\u2026MATCH ddd", {}}},
      {"marked word cut at the width", {{12, 17}}, 12, {"\u2026bbb ccc MAT", {{11, 14}}}},
      {"no room for the next word", {{12, 17}}, 8, {"\u2026bbb ccc\u2026", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(snippet_at(text, c.width, c.ranges), c.expected);
  }
}

TEST(SnippetAt, CarriesMarksIntoTheCutText) {
  struct Case {
    const char* text;
    std::vector<Range> ranges;
    size_t width;
    Snippet expected;
  };
  const Case cases[] = {
      // Overlapping and touching ranges inside one word come out as one.
      {"hello world", {{0, 2}, {2, 4}, {1, 3}}, 40, {"hello world", {{0, 4}}}},
      // A range over two words (a phrase) is one mark, the space between them included, however
      // much white space the text had there; ranges that only meet at the space stay two.
      {"hello world", {{0, 11}}, 40, {"hello world", {{0, 11}}}},
      {"say hello \n  world now", {{4, 18}}, 40, {"say hello world now", {{4, 15}}}},
      {"hello world", {{0, 5}, {6, 11}}, 40, {"hello world", {{0, 5}, {6, 11}}}},
      {"hello world", {{1, 7}}, 40, {"hello world", {{1, 7}}}},
      // A phrase that runs into a word cut at the snippet's end.
      {"hello wonderful", {{0, 8}}, 10, {"hello won\u2026", {{0, 8}}}},
      // Whitespace runs collapse, so marks move with their words.
      {"a  \n b   c", {{9, 10}}, 40, {"a b c", {{4, 5}}}},
      // Non-ASCII words keep their byte ranges.
      {"Gr\u00FC\u00DFe an alle Kollegen", {{16, 24}}, 40, {"\u2026an alle Kollegen", {{11, 19}}}},
      // The next word does not fit and has no mark: its beginning and an ellipsis.
      {"alpha beta gamma", {{0, 5}}, 8, {"alpha be\u2026", {{0, 5}}}},
      {"alpha beta", {{0, 5}}, 6, {"alpha\u2026", {{0, 5}}}},
      // A long word is cut around its mark, with an ellipsis on each side.
      {"supercalifragilistic", {{9, 15}}, 10, {"\u2026lifragil\u2026", {{5, 11}}}},
      {"\u6771\u4EAC\u90FD\u5E81\u820E", {{9, 12}}, 6, {"\u2026\u90FD\u5E81\u2026", {{6, 9}}}},
      // A mark wider than the room is cut itself, without a trailing ellipsis.
      {"abcdefghij", {{3, 10}}, 5, {"\u2026defg", {{3, 7}}}},
      // A mark at the word's start needs no leading ellipsis.
      {"abcdefghij", {{0, 2}}, 5, {"abcd\u2026", {{0, 2}}}},
      // The mark ends the word: the cut runs to its end without a trailing ellipsis.
      {"abcdefghij", {{8, 10}}, 6, {"\u2026ghij", {{5, 7}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.width));
    EXPECT_EQ(snippet_at(c.text, c.width, c.ranges), c.expected);
  }
}

// A word of a megabyte without a space (a pasted blob, a line of one character) is only looked
// at around where it is cut, and comes out as a word of a few hundred bytes would.
TEST(SnippetAt, AMegabyteWordIsCutAsAShortOneIs) {
  struct Case {
    const char* name;
    std::string letter;  // the word's filling
    size_t before;       // letters before the mark in the long word
    bool marked;
    size_t width;
  };
  const Case cases[] = {
      {"mark deep inside", "x", 600'000, true, 40}, {"mark near its start", "x", 3, true, 40},
      {"no mark", "x", 600'000, false, 40},         {"wide letters", "\u6771", 300'000, true, 30},
      {"narrow room", "x", 600'000, true, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto text_of = [&](size_t before, size_t after) {
      std::string t = "intro ";
      for (size_t i = 0; i < before; ++i) t += c.letter;
      t += "MARK";
      for (size_t i = 0; i < after; ++i) t += c.letter;
      return t;
    };
    const size_t short_before = std::min<size_t>(c.before, 60);
    const std::string long_text = text_of(c.before, 400'000),
                      short_text = text_of(short_before, 60);
    auto ranges = [&](size_t before) {
      const size_t at = 6 + before * c.letter.size();
      return c.marked ? std::vector<Range>{{at, at + 4}} : std::vector<Range>{};
    };
    const Snippet got = snippet_at(long_text, c.width, ranges(c.before));
    EXPECT_EQ(got, snippet_at(short_text, c.width, ranges(short_before)));
    EXPECT_LE(width(got.text), c.width + 2);
    if (!c.marked) {
      EXPECT_EQ(snippet(long_text, c.width), snippet(short_text, c.width));
    }
  }
}

// Ranges that start at or beyond snippet_at_extent (and not before the first range) must leave
// the snippet as it is, and one that starts just before it must be able to change it; texts mix
// narrow, wide and zero-width characters, runs of white space and words longer than the row.
TEST(SnippetAtExtent, RangesFromItOnChangeNothing) {
  const std::vector<std::string> words = {"a",
                                          "bb",
                                          "report",
                                          "\u6771\u4EAC",
                                          "e\u0301t\u00E9",
                                          "supercalifragilisticexpialidocious",
                                          "x\u200By"};
  const std::vector<std::string> gaps = {" ", "  ", "\n\t", "\u00A0", " \r\n"};
  uint64_t seed = 12345;
  auto next = [&](size_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>((seed >> 33) % n);
  };
  size_t changed_before = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    for (size_t n = 5 + next(60); n > 0; --n)
      text += words[next(words.size())] + gaps[next(gaps.size())];
    const size_t width = 1 + next(60);
    // Anchors fall on word starts, as a highlighter's ranges do.
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i) {
      if ((i == 0 || text[i - 1] == ' ' || text[i - 1] == '\n') && text[i] != ' ' &&
          text[i] != '\n') {
        starts.push_back(i);
      }
    }
    if (starts.empty()) continue;
    const size_t anchor = starts[next(starts.size())];
    const std::vector<Range> base = {{anchor, anchor + 1}};
    const size_t extent = snippet_at_extent(text, width, anchor);
    SCOPED_TRACE(text + " @" + std::to_string(width) + " anchor " + std::to_string(anchor));
    // The extent may lie before the anchor: two long words before it can fill the row.
    ASSERT_LE(extent, text.size());
    const Snippet expected = snippet_at(text, width, base);
    // Later ranges start at or after the anchor, which is the first range's start.
    for (size_t from = std::max(extent, anchor); from < text.size(); from += 1 + next(7)) {
      std::vector<Range> more = base;
      more.push_back({from, std::min(text.size(), from + 1 + next(12))});
      ASSERT_EQ(snippet_at(text, width, more), expected) << "range at " << from;
    }
    if (extent > anchor) {
      std::vector<Range> more = base;
      more.push_back({extent - 1, extent});
      if (snippet_at(text, width, more) != expected) ++changed_before;
    }
  }
  // The extent is tight, not merely safe: in many rows a mark on its last byte shows.
  EXPECT_GT(changed_before, 100u);
}

TEST(WithinOneEdit, MatchesBeginningsOneEditAway) {
  struct Case {
    const char* term;
    const char* word;
    bool expected;
  };
  const Case cases[] = {
      {"form", "from", true},    // swap
      {"form", "formal", true},  // beginning
      {"fro", "from", true},     // beginning
      {"abc", "xyz", false},
      {"a", "zebra", true},  // a one-letter term matches every non-empty word
      {"a", "", false},
      {"", "anything", false},
      {"recieve", "receive", true},
      {"receive", "recieve", true},
      {"abcd", "badc", false},  // two swaps
      {"abcd", "acbe", false},  // a swap and a change
      {"abcd", "abd", true},    // deletion
      {"abcd", "axbcd", true},  // insertion
      {"abcd", "ab", false},    // too short
      {"abcd", "xxbcd", false},
      {"\u00FCber", "uber", true},  // characters, not bytes
      {"\u00FCber", "\u00FCbel", true},
      {"stra\u00DFe", "strasse", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " / " + c.word);
    EXPECT_EQ(within_one_edit(std::string_view(c.term), std::string_view(c.word)), c.expected);
  }
  EXPECT_TRUE(within_one_edit(U"form", U"from"));
}

}  // namespace
}  // namespace tamsel::text
