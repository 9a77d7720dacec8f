#include "query_text.h"

#include <unicode/uchar.h>

#include "tm/base/utf8.h"

namespace tamsel::query::detail {

bool is_white_space(char32_t c) {
  // Most lines are ASCII; keep the common case off ICU.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!is_white_space(utf8::next(text, next))) break;
    begin = next;
  }
  text.remove_prefix(begin);
  // Scan forward so that multi-byte sequences are decoded from their first byte.
  size_t keep = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = utf8::next(text, pos);
    if (!is_white_space(c)) keep = pos;
  }
  return text.substr(0, keep);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string cut_at_character(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  auto continues = [&](size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  // Continuation bytes are 10xxxxxx: step back to the start of a sequence cut through. A
  // sequence is at most four bytes; longer runs are not UTF-8 and are cut anywhere.
  size_t end = max_bytes;
  while (end > 0 && max_bytes - end < 3 && continues(end)) --end;
  if (continues(end)) end = max_bytes;
  return std::string(text.substr(0, end));
}

}  // namespace tamsel::query::detail
