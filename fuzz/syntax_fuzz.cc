// Colouring of a query line: pieces in order, never overlapping, inside the line.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tm/index/syntax.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  size_t last_end = 0;
  for (const auto& span : tamsel::syntax::parts(line)) {
    if (span.start < last_end || span.start >= span.end || span.end > line.size()) {
      std::fprintf(stderr, "bad span [%zu, %zu) after %zu in a line of %zu bytes\n", span.start,
                   span.end, last_end, line.size());
      std::abort();
    }
    last_end = span.end;
  }
  return 0;
}
