// The RTF reader on any bytes after an RTF header: nothing may crash or hang, the text is valid
// UTF-8 within the text bound, and a cut happens only at the bound.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tm/base/utf8.h"
#include "tm/extract/extract.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tamsel::extract;
  std::string rtf = "{\\rtf1" + std::string(reinterpret_cast<const char*>(data), size);
  Limits limits;
  limits.max_text_bytes = 512;
  limits.max_depth = 64;
  auto got = extract(rtf, "fuzz.rtf", "", limits);
  if (!got.ok()) fail("an error instead of a status");
  if (got->kind != Kind::Rtf) fail("RTF not taken for RTF");
  if (!tamsel::utf8::valid(got->text)) fail("invalid UTF-8");
  if (got->text.size() > limits.max_text_bytes) fail("text past the bound");
  if (got->status == Status::Unreadable && got->reason.empty()) fail("unreadable without a reason");
  return 0;
}
