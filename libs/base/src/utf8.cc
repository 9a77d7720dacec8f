/*
 * Encodes and decodes UTF-8 and converts to and from UTF-16 little-endian. next is the one
 * decoder: valid, lossy, to_utf16le, utf16_units and byte_of_utf16 step through text with it, so
 * each treats an invalid sequence as the one U+FFFD it yields. char_count, byte_of and prefix look
 * only for continuation bytes.
 */
#include "tm/base/utf8.h"

namespace tamsel::utf8 {

void append(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so they become U+FFFD (EF BF BD).
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t next(std::string_view text, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  size_t len;
  char32_t cp;
  // The second byte's range narrows for E0, ED, F0 and F4 to reject overlong forms, surrogates and
  // values past U+10FFFF: ED A0 80 would be U+D800, but A0 lies above 9F.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5 to FF and a stray continuation byte start no sequence and use up one byte.
    ++pos;
    return kReplacement;
  }
  size_t i = pos + 1;
  for (size_t k = 1; k < len; ++k, ++i) {
    if (i >= text.size()) {
      pos = i;
      return kReplacement;
    }
    unsigned char b = byte(i);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not consumed, so it is read afresh as the next character: E2 28
      // gives U+FFFD then '('.
      pos = i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

std::string lossy(std::string_view bytes) {
  if (valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t pos = 0;
  while (pos < bytes.size()) append(out, next(bytes, pos));
  return out;
}

bool valid(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    size_t start = pos;
    char32_t c = next(bytes, pos);
    // next also returns U+FFFD for a well-formed U+FFFD, so those three bytes still count as
    // valid.
    if (c == kReplacement && !(pos - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD"))
      return false;
  }
  return true;
}

std::string from_utf16le(std::string_view bytes) {
  size_t units = bytes.size() / 2;
  std::string out;
  out.reserve(units + units / 2);
  auto unit = [&](size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    // A high surrogate pairs only with a following low one: D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      char16_t v = unit(i + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        append(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    append(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  return out;
}

std::string to_utf16le(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&](char16_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = next(text, pos);
    // U+1F600 minus 0x10000 is 0xF600, which splits into D800 + 0x3D and DC00 + 0x200.
    if (c >= 0x10000) {
      c -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (c >> 10)));
      put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      put(static_cast<char16_t>(c));
    }
  }
  return out;
}

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

size_t byte_of(std::string_view text, size_t chars) {
  size_t pos = 0;
  while (pos < text.size() && chars > 0) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    --chars;
  }
  return pos;
}

size_t utf16_units(std::string_view text, size_t offset) {
  size_t units = 0;
  for (size_t p = 0; p < text.size();) {
    char32_t c = next(text, p);
    // A character ending past offset is not counted.
    if (p > offset) break;
    units += c > 0xFFFF ? 2 : 1;
  }
  return units;
}

size_t byte_of_utf16(std::string_view text, size_t units) {
  size_t sum = 0;
  size_t p = 0;
  while (sum < units && p < text.size()) sum += next(text, p) > 0xFFFF ? 2 : 1;
  return p;
}

std::string_view prefix(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return text;
  // The bytes - end < 4 test stops the walk after three continuation bytes; "aé" cut at 2 lands on
  // é's second byte, so end backs up to 1 and "a" is returned.
  size_t end = bytes;
  // Back over continuation bytes to the start of the character that the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80 && bytes - end < 4)
    --end;
  return text.substr(0, end);
}

}  // namespace tamsel::utf8
