// Snippets with arbitrary ranges and widths: the marks they carry lie inside the snippet, in
// order, never overlapping or touching.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tm/index/snippet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Byte 0: the width; byte 1: the number of ranges, each then two 16-bit offsets; the rest is
  // the text.
  const size_t width = data[0];
  const size_t count = data[1] % 16;
  size_t at = 2;
  std::vector<tamsel::text::Range> ranges;
  for (size_t i = 0; i < count && at + 4 <= size; ++i, at += 4) {
    const size_t a = static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8;
    const size_t b = static_cast<size_t>(data[at + 2]) | static_cast<size_t>(data[at + 3]) << 8;
    ranges.push_back({a, b});
  }
  const std::string_view text(reinterpret_cast<const char*>(data) + at, size - at);
  const tamsel::text::Snippet s = tamsel::text::snippet_at(text, width, ranges);
  size_t last_end = 0;
  for (size_t i = 0; i < s.ranges.size(); ++i) {
    const auto& r = s.ranges[i];
    if (r.start >= r.end || r.end > s.text.size() || (i > 0 && r.start <= last_end)) {
      std::fprintf(stderr, "bad mark [%zu, %zu) in a snippet of %zu bytes\n", r.start, r.end,
                   s.text.size());
      std::abort();
    }
    last_end = r.end;
  }
  (void)tamsel::text::snippet_at_extent(text, width, ranges.empty() ? 0 : ranges.front().start);
  return 0;
}
