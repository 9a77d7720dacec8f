#pragma once
// UTF-8 and UTF-16 helpers. All functions are pure and thread-safe; none fails: invalid input is
// replaced by U+FFFD.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Appends the UTF-8 encoding of `c` to `out`; a surrogate or a value past U+10FFFF appends U+FFFD.
void append(std::string& out, char32_t c);

// Decodes the code point at `text[pos]` and advances `pos` past it. An invalid sequence yields
// U+FFFD and advances past its maximal valid prefix (at least one byte), as the Unicode
// standard recommends. Requires pos < text.size().
char32_t next(std::string_view text, size_t& pos);

// `bytes` read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// True when `bytes` is valid UTF-8.
bool valid(std::string_view bytes);

// `bytes` read as UTF-16 little-endian code units (an odd last byte is dropped); a surrogate
// without its partner becomes U+FFFD. Returns UTF-8.
std::string from_utf16le(std::string_view bytes);

// `text` (UTF-8) encoded as UTF-16 little-endian bytes.
std::string to_utf16le(std::string_view text);

// The number of Unicode scalar values in `text` (valid UTF-8).
size_t char_count(std::string_view text);

// The byte offset of the `chars`-th scalar value of `text`, clamped to its length.
size_t byte_of(std::string_view text, size_t chars);

// The longest prefix of `text` of at most `bytes` bytes that does not split a character.
std::string_view prefix(std::string_view text, size_t bytes);

// Offsets into UTF-8 text as the UTF-16 code units that Qt and the platforms' text input count
// (a character past U+FFFF takes two). An invalid sequence counts as the one U+FFFD that `next`
// reads it as.

// The UTF-16 units of the characters wholly before byte `offset` of `text`: an offset inside a
// character does not count it.
size_t utf16_units(std::string_view text, size_t offset);

// The byte offset reached by walking characters until their UTF-16 units reach `units`: an offset
// inside a character (between two surrogates) gives that character's end, one past the text its
// end.
size_t byte_of_utf16(std::string_view text, size_t units);

}  // namespace tamsel::utf8
