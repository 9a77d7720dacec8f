/*
 * Serialises one Extracted into the helper's byte frame and parses it back. encode_frame appends
 * the magic and the fields in a fixed order, and decode_frame reads them in that same order,
 * failing at the first mismatch. Both go through put and get, which write and read unsigned
 * integers least significant byte first.
 */
#include "frame.h"

#include <cstdint>

namespace tamsel::extract {
namespace {

constexpr std::string_view kMagic = "TMX1";

// Appends the low `bytes` bytes of value, least significant first: 0x0102 with bytes 2 gives 0x02,
// then 0x01.
void put(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// With too few bytes left, returns false and leaves `in` and `value` unchanged; otherwise it
// consumes those bytes.
bool get(std::string_view& in, int bytes, uint64_t& value) {
  if (in.size() < static_cast<size_t>(bytes)) return false;
  value = 0;
  for (int i = 0; i < bytes; ++i) value |= uint64_t{static_cast<unsigned char>(in[i])} << (8 * i);
  in.remove_prefix(static_cast<size_t>(bytes));
  return true;
}

}  // namespace

std::string encode_frame(const Extracted& e) {
  std::string out(kMagic);
  put(out, static_cast<uint64_t>(e.kind), 1);
  put(out, static_cast<uint64_t>(e.status), 1);
  put(out, e.cut ? 1 : 0, 1);
  put(out, e.reason.size(), 4);
  out += e.reason;
  put(out, e.text.size(), 8);
  out += e.text;
  return out;
}

Result<Extracted> decode_frame(std::string_view in, uint64_t max_text_bytes) {
  const Error malformed("malformed answer");
  if (!in.starts_with(kMagic)) return malformed;
  in.remove_prefix(kMagic.size());
  uint64_t kind, status, cut, reason_len, text_len;
  if (!get(in, 1, kind) || !get(in, 1, status) || !get(in, 1, cut)) return malformed;
  // An out-of-range kind or status, or a cut byte other than 0 or 1, fails here before any cast.
  if (kind > static_cast<uint64_t>(Kind::Unknown) ||
      status > static_cast<uint64_t>(Status::Unsupported) || cut > 1)
    return malformed;
  Extracted e;
  e.kind = static_cast<Kind>(kind);
  e.status = static_cast<Status>(status);
  e.cut = cut == 1;
  if (!get(in, 4, reason_len) || reason_len > in.size()) return malformed;
  e.reason = std::string(in.substr(0, reason_len));
  in.remove_prefix(reason_len);
  // The text length must equal exactly what remains, so a truncated frame and trailing bytes both
  // fail.
  if (!get(in, 8, text_len) || text_len != in.size()) return malformed;
  if (text_len > max_text_bytes)
    return Error("text larger than " + std::to_string(max_text_bytes) + " bytes");
  e.text = std::string(in);
  return e;
}

}  // namespace tamsel::extract
