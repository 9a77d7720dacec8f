#include <unicode/uchar.h>

#include "tm/base/utf8.h"
#include "tm/index/snippet.h"

namespace tamsel::text {
namespace {

constexpr char32_t kCr = 0x0D, kLf = 0x0A, kEmojiPresentation = 0xFE0F;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

bool is_zero_width(char32_t c) {
  // Hangul medial vowels and final consonants join the preceding leading consonant.
  if ((c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF)) return true;
  if (c == 0x00AD) return false;  // the soft hyphen is drawn where a line breaks at it
  if (u_hasBinaryProperty(c, UCHAR_PREPENDED_CONCATENATION_MARK)) return false;
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
      return true;
    default:
      return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
  }
}

}  // namespace

size_t char_width(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return 1;
  if (is_control(c)) return 0;
  if (is_zero_width(c)) return 0;
  auto eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
  if (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) return 2;
  return 1;
}

size_t width(std::string_view text) {
  size_t total = 0, pos = 0;
  char32_t prev = 0;
  size_t prev_width = 0;
  while (pos < text.size()) {
    char32_t c = utf8::next(text, pos);
    size_t w;
    if (is_control(c)) {
      w = (c == kLf && prev == kCr) ? 0 : 1;
    } else if (c == kEmojiPresentation && prev_width == 1 &&
               u_hasBinaryProperty(prev, UCHAR_EMOJI)) {
      w = 1;  // a text-default emoji asked to show as a picture takes two columns
    } else {
      w = char_width(c);
    }
    total += w;
    prev = c;
    prev_width = w;
  }
  return total;
}

}  // namespace tamsel::text
