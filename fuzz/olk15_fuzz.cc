// Outlook's per-mail files: the message data file parser and the message-source block reader on
// any bytes. Every property is a slice of the file, every value read from it is valid UTF-8,
// and the block's message has line feeds after all its carriage returns.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tm/base/utf8.h"
#include "tm/olk15/message.h"

namespace {

using namespace tamsel;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

void check_text(const std::optional<std::string>& text, const char* what) {
  if (text && !utf8::valid(*text)) fail(what);
}

void message(std::string_view bytes, uint32_t magic) {
  const auto parsed = olk15::Message::parse_with(bytes, magic);
  if (!parsed.ok()) {
    if (parsed.error > olk15::ParseError::ValueOutOfRange) fail("an unknown parse error");
    return;
  }
  const char* begin = bytes.data();
  const char* end = bytes.data() + bytes.size();
  for (const olk15::Property& p : parsed.value->properties()) {
    if (!p.data.empty() && (p.data.data() < begin || p.data.data() + p.data.size() > end)) {
      fail("a property outside the file");
    }
    check_text(parsed.value->utf8(p.id), "a UTF-8 property read as invalid text");
    check_text(parsed.value->utf16(p.id), "a UTF-16 property read as invalid text");
  }
  check_text(parsed.value->message_class(), "the message class is invalid text");
  check_text(parsed.value->preview(), "the preview is invalid text");
  check_text(parsed.value->html_body(), "the HTML body is invalid text");
}

void source(std::string_view bytes) {
  const auto parsed = olk15::source_message(bytes);
  if (!parsed.ok()) {
    if (bytes.size() >= 40 && parsed.error == olk15::ParseError::Truncated)
      fail("a whole header called truncated");
    return;
  }
  if (bytes.size() < 40) fail("a block shorter than its header read");
  const std::string& mime = *parsed.value;
  if (mime.size() > 2 * (bytes.size() - 40))
    fail("the message grew more than a line feed per byte");
  for (size_t i = 0; i < mime.size(); ++i) {
    if (mime[i] == '\r' && (i + 1 == mime.size() || mime[i + 1] != '\n'))
      fail("a carriage return without a line feed");
  }
  const std::string lines = olk15::normalize_newlines(mime);
  if (lines.find('\r') != std::string::npos) fail("a carriage return left by normalize_newlines");
  if (olk15::normalize_newlines(lines) != lines) fail("normalize_newlines not idempotent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reader; the rest is the file.
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      message(bytes, olk15::kMessageMagic);
      break;
    case 1:
      message(bytes, 0x01020304);
      break;  // a magic the mutator must find on its own
    default:
      source(bytes);
      break;
  }
  return 0;
}
