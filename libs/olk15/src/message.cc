/*
 * Parses the two per-mail file formats from a byte buffer without copying values. parse_with finds
 * the magic, reads the property count and value-area offset from the header after it, and walks
 * the 8-byte table. Each value is cut from the value area in table order, and each Property holds
 * a view into the caller's bytes. The text accessors take the first property with a given id and
 * kind and decode it. source_message drops the 40-byte block header and adds LF after every lone
 * CR; normalize_newlines turns every CR or CR LF into LF.
 */
#include "tm/olk15/message.h"

#include <algorithm>

#include "tm/base/utf8.h"

namespace tamsel::olk15 {
namespace {

// File layout (little-endian): the magic at M (normally 32, else searched in the first 256
// bytes); at H = M + 8 the property count N, the value-area offset D relative to H and four
// unused bytes; then N entries of 8 bytes (u16 id, u8 unused, u8 kind, u32 length); then the
// values, one after another in table order.
constexpr uint8_t kKindUtf8 = 30;
constexpr uint8_t kKindUtf16 = 31;
constexpr size_t kMagicSearchLimit = 256;

uint32_t u32_at(std::string_view b, size_t at) {
  auto byte = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at + i]));
  };
  // Little-endian; the caller must ensure that at + 4 does not exceed the size.
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

uint16_t u16_at(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

std::optional<size_t> find_magic(std::string_view b, uint32_t magic) {
  const size_t len = b.size();
  // The usual position 32 is tried first. Otherwise every offset is scanned, so a magic found
  // earlier in the scan wins.
  if (len >= 36 && u32_at(b, 32) == magic) return 32;
  if (len < 4) return std::nullopt;
  // With len 100, last is 96, so offsets 0 to 96 are checked. The len < 4 check above keeps this
  // subtraction from wrapping.
  const size_t last = std::min(len, kMagicSearchLimit) - 4;
  for (size_t p = 0; p <= last; ++p) {
    if (u32_at(b, p) == magic) return p;
  }
  return std::nullopt;
}

template <typename T>
Parsed<T> failure(ParseError e) {
  Parsed<T> p;
  p.error = e;
  return p;
}

}  // namespace

Parsed<Message> Message::parse_with(std::string_view b, uint32_t magic) {
  const uint64_t len = b.size();
  auto m = find_magic(b, magic);
  if (!m) return failure<Message>(ParseError::NoMagic);
  const uint64_t h = *m + 8;
  // Twelve header bytes follow H: count, value-area offset and four unused bytes.
  if (len < h + 12) return failure<Message>(ParseError::Truncated);
  const uint64_t n = u32_at(b, h);
  const uint64_t table_end = h + 12 + 8 * n;  // cannot overflow: n < 2^32
  if (table_end > len) return failure<Message>(ParseError::TableTruncated);

  Message msg;
  // An empty table is a valid Message; the value-area offset is not read.
  if (n == 0) return Parsed<Message>{std::move(msg)};
  const uint64_t d = u32_at(b, h + 4);
  // Values start at H + D, but never inside the table. With h 40, d 4 and n 1, table_end is 60 and
  // pos becomes 60. A D past the end also falls back to table_end.
  uint64_t pos = h + d > len ? table_end : std::max(h + d, table_end);
  msg.properties_.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    const size_t entry = h + 12 + 8 * i;
    const uint64_t length = u32_at(b, entry + 4);
    const uint64_t end = pos + length;
    // One value running past the end fails the whole parse; no partial Message is returned.
    if (end > len) return failure<Message>(ParseError::ValueOutOfRange);
    msg.properties_.push_back(
        Property{b.substr(pos, length), u16_at(b, entry), static_cast<uint8_t>(b[entry + 3])});
    pos = end;
  }
  return Parsed<Message>{std::move(msg)};
}

const Property* Message::find(uint16_t id, uint8_t kind) const {
  for (const auto& p : properties_) {
    // With duplicate id and kind pairs, the first in table order wins.
    if (p.id == id && p.kind == kind) return &p;
  }
  return nullptr;
}

std::optional<std::string> Message::utf8(uint16_t id) const {
  const Property* p = find(id, kKindUtf8);
  if (!p) return std::nullopt;
  return tamsel::utf8::lossy(p->data);
}

std::optional<std::string> Message::utf16(uint16_t id) const {
  const Property* p = find(id, kKindUtf16);
  if (!p) return std::nullopt;
  return tamsel::utf8::from_utf16le(p->data);
}

std::optional<std::string> Message::html_body() const {
  if (auto html = utf16(kHtmlId)) return html;
  // Id 98 is used only when id 30 is absent or is not of the UTF-16 kind.
  return utf16(kHtmlAltId);
}

Parsed<std::string> source_message(std::string_view b) {
  if (b.size() < 40) return failure<std::string>(ParseError::Truncated);
  if (u32_at(b, 32) != kSourceTag) return failure<std::string>(ParseError::NoMagic);
  std::string_view mime = b.substr(40);
  std::string out;
  // The extra space allows for the LFs that may be inserted after lone CRs.
  out.reserve(mime.size() + mime.size() / 32);
  for (size_t i = 0; i < mime.size(); ++i) {
    out += mime[i];
    // A CR at the very end also gets an LF.
    if (mime[i] == '\r' && (i + 1 == mime.size() || mime[i + 1] != '\n')) out += '\n';
  }
  return Parsed<std::string>{std::move(out)};
}

std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // A CR followed by LF consumes both and writes a single LF.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace tamsel::olk15
