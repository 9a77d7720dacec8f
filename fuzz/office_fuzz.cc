// The zip and XML walk of Office Open XML and OpenDocument files on any bytes: either the bytes
// are the archive, or they are the XML of one part inside a well-formed archive made here, so
// that the fuzzer reaches the XML walk without first having to find a valid zip. Nothing may
// crash or hang; the text is valid UTF-8 within its bound.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tm/base/utf8.h"
#include "tm/extract/extract.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A zip archive of stored (uncompressed) entries.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, directory;
  for (const auto& [name, data] : entries) {
    uint32_t offset = static_cast<uint32_t>(out.size());
    uint32_t crc = crc32(data);
    auto size = static_cast<uint32_t>(data.size());
    put(out, 0x04034b50, 4);
    put(out, 10, 2);
    put(out, 0, 2);
    put(out, 0, 2);
    put(out, 0, 4);
    put(out, crc, 4);
    put(out, size, 4);
    put(out, size, 4);
    put(out, static_cast<uint32_t>(name.size()), 2);
    put(out, 0, 2);
    out += name;
    out += data;
    put(directory, 0x02014b50, 4);
    put(directory, 20, 2);
    put(directory, 10, 2);
    put(directory, 0, 2);
    put(directory, 0, 2);
    put(directory, 0, 4);
    put(directory, crc, 4);
    put(directory, size, 4);
    put(directory, size, 4);
    put(directory, static_cast<uint32_t>(name.size()), 2);
    put(directory, 0, 2);
    put(directory, 0, 2);
    put(directory, 0, 2);
    put(directory, 0, 2);
    put(directory, 0, 4);
    put(directory, offset, 4);
    directory += name;
  }
  uint32_t at = static_cast<uint32_t>(out.size());
  out += directory;
  put(out, 0x06054b50, 4);
  put(out, 0, 4);
  put(out, static_cast<uint32_t>(entries.size()), 2);
  put(out, static_cast<uint32_t>(entries.size()), 2);
  put(out, static_cast<uint32_t>(directory.size()), 4);
  put(out, at, 4);
  put(out, 0, 2);
  return out;
}

constexpr std::string_view kContentTypes =
    "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
    "content-types\"><Override PartName=\"/word/document.xml\" ContentType=\"application/"
    "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/><Override "
    "PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
    "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tamsel::extract;
  if (size == 0) return 0;
  // The first byte picks what the rest is.
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string file, name;
  switch (data[0] % 4) {
    case 0:
      file = rest;
      name = "fuzz.docx";
      break;
    case 1:
      file = rest;
      name = "fuzz.odt";
      break;
    case 2:
      file = stored_zip(
          {{"[Content_Types].xml", std::string(kContentTypes)}, {"word/document.xml", rest}});
      name = "fuzz.docx";
      break;
    default:
      file = stored_zip(
          {{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", rest}});
      name = "fuzz.odt";
      break;
  }
  // Bytes that read as another kind (a PDF, say) belong to other readers and their targets.
  Kind kind = sniff(file, name, "");
  if (kind != Kind::Docx && kind != Kind::Xlsx && kind != Kind::Pptx && kind != Kind::Odt &&
      kind != Kind::Ods && kind != Kind::Odp)
    return 0;
  Limits limits;
  limits.max_text_bytes = 512;
  limits.max_inflated_bytes = 1 << 20;
  auto got = extract(file, name, "", limits);
  if (!got.ok()) fail("an error instead of a status");
  if (!tamsel::utf8::valid(got->text)) fail("invalid UTF-8");
  if (got->text.size() > limits.max_text_bytes) fail("text past the bound");
  if (got->status == Status::Unreadable && got->reason.empty()) fail("unreadable without a reason");
  return 0;
}
