// The word under the caret: its value lies inside the line, and the caret inside its token.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tm/index/complete.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes are the caret, the rest the line; carets past the end are clamped.
  const size_t caret = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8;
  const std::string_view line(reinterpret_cast<const char*>(data) + 2, size - 2);
  auto cursor = tamsel::complete::cursor_at(line, caret);
  if (!cursor) return 0;
  if (cursor->value_start > cursor->value_end || cursor->value_end > line.size()) {
    std::fprintf(stderr, "value [%zu, %zu) outside a line of %zu bytes\n", cursor->value_start,
                 cursor->value_end, line.size());
    std::abort();
  }
  if (cursor->text != line.substr(cursor->value_start, cursor->value_end - cursor->value_start)) {
    std::fprintf(stderr, "the cursor's text is not the line's bytes at its value range\n");
    std::abort();
  }
  return 0;
}
