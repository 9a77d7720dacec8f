#pragma once
// Character helpers shared by the query lexer, parser and date reader. Pure and thread-safe.

#include <string>
#include <string_view>

namespace tamsel::query::detail {

// True for characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without leading and trailing White_Space characters. Invalid UTF-8 is never trimmed.
std::string_view trim_white_space(std::string_view text);

// The longest start of `text` of at most `max_bytes` bytes that does not end inside a UTF-8
// sequence; `text` itself when it is short enough.
std::string cut_at_character(std::string_view text, size_t max_bytes);

// `text` with A-Z mapped to a-z; other bytes unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace tamsel::query::detail
