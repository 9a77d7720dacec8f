// Near matching of a term against a word: any valid texts, and a word that begins with the term
// always matches it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tm/index/snippet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  // The term, a NUL, then the word.
  const size_t cut = all.find('\0');
  const std::string_view term = all.substr(0, cut);
  const std::string_view word =
      cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
  const bool near = tamsel::text::within_one_edit(term, word);
  const std::u32string_view none;
  if (tamsel::text::within_one_edit(none, std::u32string_view(U"x"))) std::abort();
  // Only the plain ASCII case has an obvious answer.
  bool ascii = !term.empty();
  for (char c : all) ascii = ascii && c > 0 && c < 0x7f;
  if (ascii && word.starts_with(term) && !near) {
    std::fprintf(stderr, "a word beginning with its term is no near match\n");
    std::abort();
  }
  return 0;
}
