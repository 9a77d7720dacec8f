#include <gtest/gtest.h>

#include "tm/index/snippet.h"

namespace tamsel::text {
namespace {

TEST(Width, CountsColumnsOfStrings) {
  struct Case {
    const char* text;
    size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\u65E5\u672C", 4},  // wide ideographs
      {"\uFF21\uFF22", 4},  // fullwidth Latin
      {"\uFF71", 1},        // halfwidth katakana
      {"\uD55C\uAD6D", 4},  // precomposed Hangul
      {"\u1100\u1161", 2},  // a leading consonant and a vowel jamo make one syllable
      {"e\u0301", 1},       // combining acute accent
      {"a\u200Bb", 2},      // zero-width space
      {"a\u200Db", 2},      // zero-width joiner
      {"\u00AD", 1},        // soft hyphen
      {"\U0001F600", 2},    // emoji with emoji presentation
      {"\u2764\uFE0F", 2},  // text-default emoji asked to show as a picture
      {"\u2764", 1},        // the same without the selector
      {"\u2026", 1},        // the ellipsis the snippets append
      {"a\tb", 3},          // control characters count 1 in a string
      {"a\x01", 2},
      {"\r\n", 1},  // CR LF counts as one
      {"\r\r\n", 2},
      {"\n\r", 2},
      {"\xFF", 1},  // invalid UTF-8 counts as U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(width(c.text), c.width);
  }
}

TEST(Width, SingleCharactersCountControlsAsZero) {
  struct Case {
    char32_t c;
    size_t width;
  };
  const Case cases[] = {{U'a', 1},      {U'\n', 0},     {U'\x7F', 0},
                        {U'\x9F', 0},   {U'\u00A0', 1}, {U'\u65E5', 2},
                        {U'\u0301', 0}, {U'\uFE0F', 0}, {U'\U0001F600', 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    EXPECT_EQ(char_width(c.c), c.width);
  }
}

}  // namespace
}  // namespace tamsel::text
