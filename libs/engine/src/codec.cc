/*
 * Encodes field data into the byte forms the index uses. Terms get a two-letter field prefix;
 * over-long values are cut and tagged with a hash. Integers are fixed big-endian and dates are
 * sign-flipped seconds, so byte order follows numeric order. Stored fields become a sequence of
 * varint records, which decode_stored reads back and the StoredDocument accessors search by field.
 * Term and Document builders use these same encodings, so query terms match indexed bytes.
 */
#include <xapian.h>

#include <cstring>

#include "internal.h"
#include "tm/base/utf8.h"

namespace tamsel::engine {
namespace {

// 64-bit FNV-1a, using its standard offset basis and prime.
uint64_t fnv1a(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Writes 7 bits per byte, low bits first, with the high bit set while more bytes follow. For
// example, 300 becomes 0xAC 0x02.
void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Reads at most ten bytes. It returns false on truncated input or when the tenth byte still has
// its continuation bit set.
bool get_varint(std::string_view data, size_t& pos, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= data.size()) return false;
    auto b = static_cast<unsigned char>(data[pos++]);
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

}  // namespace

// Two base-26 letters give distinct prefixes only for handles below 676. For example, field 0
// gives "XAA" and field 27 gives "XBB".
std::string field_prefix(FieldHandle field) {
  std::string p = "X";
  p.push_back(static_cast<char>('A' + (field / 26) % 26));
  p.push_back(static_cast<char>('A' + field % 26));
  return p;
}

// Builds 'P', the two field letters, `first`, byte 0x1F, then only the first character of `next`.
// For example, field 0 with "la" and "mer" gives "PAAla\x1fm". An empty result means no pair term,
// and callers skip it.
std::string pair_term(FieldHandle field, std::string_view first, std::string_view next) {
  if (first.empty() || first.size() > kPairFirstBytes || next.empty()) return {};
  size_t end = 0;
  utf8::next(next, end);
  std::string term = field_prefix(field);
  term[0] = 'P';
  term.append(first);
  term.push_back('\x1f');
  term.append(next.substr(0, end));
  return term;
}

std::string xapian_term(FieldHandle field, std::string_view bytes) {
  std::string term = field_prefix(field);
  if (term.size() + bytes.size() <= kMaxTermBytes) {
    term.append(bytes);
    return term;
  }
  constexpr size_t kHashBytes = 17;  // "\x01" and 16 hex digits
  // Chosen so that prefix, kept bytes and the 17-byte tail total exactly kMaxTermBytes. The hash
  // covers the whole value, so two long values sharing the kept part still get different terms.
  size_t cut = kMaxTermBytes - term.size() - kHashBytes;
  // Back up to a character boundary so that the cut term is still UTF-8 where the value was.
  while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
  term.append(bytes.substr(0, cut));
  char hex[17];
  // Writes 16 digits plus a NUL into `hex`; only the 16 digits are appended.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(bytes)));
  term.push_back('\x01');
  term.append(hex, 16);
  return term;
}

// Big-endian, so comparing the 8 bytes lexicographically orders values numerically.
std::string encode_u64(uint64_t v) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  return out;
}

// Input shorter than 8 bytes is read without padding, so 2 bytes yield a 16-bit value.
uint64_t decode_u64(std::string_view bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8 && i < bytes.size(); ++i)
    v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

// Rounds toward negative infinity, whereas C++ division truncates toward zero. For example,
// -1,500,000,000 ns gives s = -1 with a negative remainder, so it becomes -2 s.
Date cut_to_seconds(Date d) {
  int64_t s = d.nanos / kNanosPerSecond;
  if (d.nanos % kNanosPerSecond < 0) --s;
  return Date{s * kNanosPerSecond};
}

std::string encode_date(Date d) {
  int64_t s = cut_to_seconds(d).nanos / kNanosPerSecond;
  // Flipping the sign bit maps signed order onto unsigned order: -1 s encodes as 0x7FFF…FF and 0 s
  // as 0x8000…00.
  return encode_u64(static_cast<uint64_t>(s) ^ (uint64_t{1} << 63));
}

Date decode_date(std::string_view bytes) {
  auto s = static_cast<int64_t>(decode_u64(bytes) ^ (uint64_t{1} << 63));
  // Sub-second parts were dropped when encoding, so they come back as zero.
  return Date{s * kNanosPerSecond};
}

Term Term::text(FieldHandle field, std::string_view text) { return Term(field, std::string(text)); }
Term Term::u64(FieldHandle field, uint64_t v) { return Term(field, encode_u64(v)); }
Term Term::date(FieldHandle field, Date d) { return Term(field, encode_date(d)); }

Document& Document::add_text(FieldHandle field, std::string text) {
  // Variant index 0 (text), 1 (u64) and 2 (date) is the kind byte that encode_stored writes and
  // decode_stored reads. Repeated fields keep their order.
  values_.push_back(FieldValue{field, Value(std::in_place_index<0>, std::move(text))});
  return *this;
}

Document& Document::add_u64(FieldHandle field, uint64_t v) {
  values_.push_back(FieldValue{field, Value(std::in_place_index<1>, v)});
  return *this;
}

Document& Document::add_date(FieldHandle field, Date d) {
  values_.push_back(FieldValue{field, Value(std::in_place_index<2>, d)});
  return *this;
}

std::string encode_stored(const std::vector<FieldValue>& values) {
  std::string out;
  for (const auto& fv : values) {
    put_varint(out, fv.field);
    out.push_back(static_cast<char>(fv.value.index()));
    if (const auto* s = std::get_if<std::string>(&fv.value)) {
      put_varint(out, s->size());
      out.append(*s);
    } else if (const auto* u = std::get_if<uint64_t>(&fv.value)) {
      put_varint(out, *u);
    } else {
      // Zigzag encoding keeps small negative values short: -1 becomes 1 and 1 becomes 2.
      int64_t n = cut_to_seconds(std::get<Date>(fv.value)).nanos;
      put_varint(out, (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63));
    }
  }
  return out;
}

Result<StoredDocument> decode_stored(std::string_view data) {
  StoredDocument doc;
  size_t pos = 0;
  // Stops at the first malformed record, and any unread bytes then produce the error. Empty data
  // gives an empty document.
  while (pos < data.size()) {
    uint64_t field = 0, v = 0;
    if (!get_varint(data, pos, field) || pos >= data.size()) break;
    char kind = data[pos++];
    if (!get_varint(data, pos, v)) break;
    auto handle = static_cast<FieldHandle>(field);
    if (kind == 0) {
      // Compared against the remaining bytes rather than `pos + v`, so a huge length cannot
      // overflow.
      if (v > data.size() - pos) break;
      doc.values.push_back({handle, std::string(data.substr(pos, v))});
      pos += v;
    } else if (kind == 1) {
      doc.values.push_back({handle, v});
    } else if (kind == 2) {
      // `~(v & 1) + 1` is all ones when the low bit is set, which undoes zigzag. For example, 3
      // decodes to 1 XOR ~0 = -2.
      auto n = static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1));
      doc.values.push_back({handle, Date{n}});
    } else {
      break;
    }
  }
  if (pos != data.size()) return Error("the stored document is damaged");
  return doc;
}

// Returns the first value of `field` that has the matching kind, skipping values of other kinds.
std::optional<std::string_view> StoredDocument::first_text(FieldHandle field) const {
  for (const auto& fv : values) {
    if (fv.field == field) {
      if (const auto* s = std::get_if<std::string>(&fv.value)) return std::string_view(*s);
    }
  }
  return std::nullopt;
}

std::optional<uint64_t> StoredDocument::first_u64(FieldHandle field) const {
  for (const auto& fv : values) {
    if (fv.field == field) {
      if (const auto* u = std::get_if<uint64_t>(&fv.value)) return *u;
    }
  }
  return std::nullopt;
}

std::optional<Date> StoredDocument::first_date(FieldHandle field) const {
  for (const auto& fv : values) {
    if (fv.field == field) {
      if (const auto* d = std::get_if<Date>(&fv.value)) return *d;
    }
  }
  return std::nullopt;
}

// The views point into `values` and stay valid only while this document is alive and unchanged.
std::vector<std::string_view> StoredDocument::texts(FieldHandle field) const {
  std::vector<std::string_view> out;
  for (const auto& fv : values) {
    if (fv.field == field) {
      if (const auto* s = std::get_if<std::string>(&fv.value)) out.emplace_back(*s);
    }
  }
  return out;
}

Error current_exception_error(const std::string& context) {
  // Must run inside a catch handler. A bare `throw;` with no active exception calls
  // std::terminate.
  try {
    throw;
  } catch (const Xapian::Error& e) {
    return make_error(context, Error(e.get_msg()));
  } catch (const std::exception& e) {
    return make_error(context, Error(e.what()));
  } catch (...) {
    return make_error(context, Error("unknown failure"));
  }
}

}  // namespace tamsel::engine
