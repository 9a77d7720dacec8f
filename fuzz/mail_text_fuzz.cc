// Mail text for the index on any bytes: MIME body extraction, HTML to text, tidying, and the body
// of a message data file. Nothing may crash or hang; every text is valid UTF-8 and tidy (no
// carriage return, no trailing white space on a line, no blank line at either end or twice).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tm/base/utf8.h"
#include "tm/index/mail_text.h"
#include "tm/olk15/message.h"

namespace {

using namespace tamsel;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

void check_tidy(std::string_view text, const char* what, bool valid = true) {
  if (valid && !utf8::valid(text)) {
    std::fprintf(stderr, "%s: ", what);
    fail("invalid UTF-8");
  }
  if (text.find('\r') != std::string_view::npos) fail("a carriage return in tidy text");
  if (text.starts_with('\n') || text.ends_with('\n')) fail("a blank line at an end of tidy text");
  if (text.find("\n\n\n") != std::string_view::npos) fail("two blank lines in a row in tidy text");
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    if (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t'))
      fail("trailing white space in tidy text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  text::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the converter; the rest is its input.
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      if (auto body = text::body_from_mime(bytes)) {
        check_tidy(*body, "a MIME body");
        if (body->empty()) fail("an empty MIME body instead of none");
      }
      break;
    }
    case 1: {
      const std::string plain = text::html_to_text(bytes);
      if (!utf8::valid(plain)) fail("HTML text is invalid UTF-8");
      check_tidy(text::tidy(plain), "tidied HTML text");
      break;
    }
    case 2: {
      // Tidying keeps the bytes of a line: invalid input stays invalid.
      const std::string once = text::tidy(bytes);
      check_tidy(once, "tidied text", utf8::valid(bytes));
      if (text::tidy(once) != once) fail("tidy is not idempotent");
      break;
    }
    default: {
      // A message data file: the body comes from its HTML or its preview.
      const auto message = olk15::Message::parse(bytes);
      if (!message.ok()) break;
      const text::Body body = text::body(*message.value);
      check_tidy(body.text, "a data file's body");
      if ((body.origin == text::Origin::None) != body.text.empty())
        fail("origin and text disagree");
      break;
    }
  }
  return 0;
}
