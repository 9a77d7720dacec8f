#pragma once
// Character sets of files that do not say theirs, decoded through ICU. Pure and thread-safe.

#include <string>
#include <string_view>

namespace tamsel::extract {

// `bytes` in the character set `label` (an IANA or ICU name, or a Windows code page number as
// "cp1250") as UTF-8. An unknown label reads the bytes as UTF-8 when they are valid, otherwise
// as Windows-1252. Never fails; undecodable bytes become U+FFFD.
std::string to_utf8(std::string_view bytes, std::string_view label);

// `bytes` of unknown character set as UTF-8: a byte order mark wins, then valid UTF-8, then
// `hint` (a charset the file declares, may be empty), then ICU's statistical detection (which
// looks past tags when `markup` is set), then Windows-1252.
std::string decode_text(std::string_view bytes, std::string_view hint, bool markup);

}  // namespace tamsel::extract
