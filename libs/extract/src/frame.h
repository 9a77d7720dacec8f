#pragma once
// The helper's answer on its standard output: one Extracted in a small framed format, "TMX1",
// then kind, status and cut as one byte each, the reason's length (4 bytes) and bytes, the
// text's length (8 bytes) and bytes; lengths little-endian. Pure and thread-safe.

#include <string>
#include <string_view>

#include "tm/base/error.h"
#include "tm/extract/extract.h"

namespace tamsel::extract {

std::string encode_frame(const Extracted& e);

// The Extracted in `frame`. Errors: "malformed answer" (wrong magic, a value out of range, a
// length past the end, bytes after the frame), "text larger than N bytes".
Result<Extracted> decode_frame(std::string_view frame, uint64_t max_text_bytes);

}  // namespace tamsel::extract
