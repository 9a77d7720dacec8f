#include "tm/base/utf8.h"

#include <gtest/gtest.h>

namespace tamsel::utf8 {
namespace {

TEST(Utf8, LossyReplacesEachInvalidSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},                                // truncated at the end
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                            // maximal prefix replaced once
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(lossy(c.in), c.out);
    EXPECT_TRUE(valid(lossy(c.in)));
  }
  EXPECT_FALSE(valid("\xFF"));
}

TEST(Utf8, Utf16RoundTripAndLoneSurrogates) {
  std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(from_utf16le(to_utf16le(text)), text);
  EXPECT_EQ(from_utf16le(std::string("a\0b", 3)), "a");  // odd last byte dropped
  EXPECT_EQ(from_utf16le(std::string("\x00\xD8"
                                     "a\0",
                                     4)),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(from_utf16le(std::string("\x00\xDC", 2)), "\xEF\xBF\xBD");
}

TEST(Utf8, Utf16UnitsAndBack) {
  // "aé😀b": bytes 0 1 3 7 8, UTF-16 units 0 1 2 4 5.
  const std::string t =
      "a\xC3\xA9\xF0\x9F\x98\x80"
      "b";
  struct Case {
    std::string text;
    size_t units, bytes, back;  // units -> bytes; bytes -> back (units)
  } cases[] = {
      {t, 0, 0, 0},           {t, 1, 1, 1}, {t, 2, 3, 2},
      {t, 3, 7, 4},  // between the surrogates: the emoji's end
      {t, 4, 7, 4},           {t, 5, 8, 5}, {t, 40, 8, 5},  // beyond the end
      {"\xE2\x82x", 1, 2, 1},  // a cut sequence is one U+FFFD, one unit
      {"\xE2\x82x", 2, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " " << c.units);
    EXPECT_EQ(byte_of_utf16(c.text, c.units), c.bytes);
    EXPECT_EQ(utf16_units(c.text, c.bytes), c.back);
  }
  // An offset inside a character does not count it.
  EXPECT_EQ(utf16_units(t, 2), 1u);
  EXPECT_EQ(utf16_units(t, 5), 2u);
}

TEST(Utf8, CharCountAndByteOf) {
  std::string text = "a\xC3\xA9z";
  EXPECT_EQ(char_count(text), 3u);
  EXPECT_EQ(byte_of(text, 0), 0u);
  EXPECT_EQ(byte_of(text, 2), 3u);
  EXPECT_EQ(byte_of(text, 9), 4u);
}

}  // namespace
}  // namespace tamsel::utf8
