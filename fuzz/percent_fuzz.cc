// Percent-decoding of file names from Outlook's catalogue: any bytes; every input byte gives at
// most one replacement character (three bytes).

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tm/store/mail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (tamsel::percent_decode(text).size() > 3 * text.size()) std::abort();
  return 0;
}
