/*
 * Produces the bytes of a mail's message data file, of its message-source block and of broken data
 * files, along with the salted relative paths they are stored under. message_file_bytes collects
 * (id, kind, value) properties, and table_file lays them out after a 32-byte record header as a
 * count, a value offset, a total value size, one 8-byte entry per property and then all values
 * back to back. The file names come from splitmix of the id and the salt, so the same id and salt
 * always give the same path.
 */
#include "tm/outlook/data_files.h"

#include <cstring>
#include <vector>

#include "bytes.h"
#include "tm/base/utf8.h"

namespace tamsel::outlook {
namespace {

using detail::put_u16;
using detail::put_u32;
using detail::put_u64;

constexpr int64_t kUnixTo2001 = 978307200;

// `kind` tells how `value` is encoded (UTF-16, UTF-8, time, blob or int64). The entry stores only
// the value's length, so a value's position follows from the lengths before it.
struct Prop {
  uint16_t id;
  uint8_t kind;
  std::string value;
};

// Bytes 0 to 31 as Outlook writes them for a record (kind 1) or block (kind 2).
std::string record_header(uint32_t kind, uint32_t record_id, uint32_t klass) {
  std::string out;
  out.reserve(64);
  put_u32(out, 0x00000DD0);
  put_u32(out, 0);
  put_u32(out, kind);
  put_u32(out, record_id);
  put_u32(out, klass);
  out.append(12, '\0');
  return out;
}

// The time is shifted by kUnixTo2001 and stored as the 8 raw bytes of a double, least significant
// byte first. memcpy copies the bit pattern without any numeric conversion.
std::string time_value(int64_t unix_seconds) {
  double d = static_cast<double>(unix_seconds - kUnixTo2001);
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  std::string out;
  put_u64(out, bits);
  return out;
}

// The magic sits at 32, the id at 36, the count at 40, the value offset at 44, the value total at
// 48, and the entries start at 52. The offset counts from the count field, so with 10 properties
// the values start at 40 + 12 + 80 = 132. corrupt_file_bytes depends on this layout.
std::string table_file(const Mail& mail, const std::vector<Prop>& props) {
  std::string out = record_header(1, static_cast<uint32_t>(mail.id), 3);
  put_u32(out, kMessageMagic);
  put_u32(out, static_cast<uint32_t>(mail.id));
  size_t values = 0;
  for (const auto& p : props) values += p.value.size();
  put_u32(out, static_cast<uint32_t>(props.size()));
  put_u32(out, static_cast<uint32_t>(12 + 8 * props.size()));
  put_u32(out, static_cast<uint32_t>(values));
  for (const auto& p : props) {
    // Each entry is u16 id, a zero byte, the kind byte and a u32 length: 8 bytes, as the offset
    // formula assumes.
    put_u16(out, p.id);
    out.push_back('\0');
    out.push_back(static_cast<char>(p.kind));
    put_u32(out, static_cast<uint32_t>(p.value.size()));
  }
  out.reserve(out.size() + values);
  for (const auto& p : props) out += p.value;
  return out;
}

// Two splitmix rounds give 128 bits, printed as 8-4-4-4-12 uppercase hex in 36 characters plus the
// terminator. Because the id is XORed with the salt, a different salt renames every file.
std::string name_for(int64_t id, uint64_t salt) {
  uint64_t a = detail::splitmix(static_cast<uint64_t>(id) ^ salt);
  uint64_t b = detail::splitmix(a);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return buf;
}

// UTF-16LE of `text`, where an encoded surrogate (ED A0..BF xx) stands for itself.
std::string wtf8_to_utf16le(std::string_view text) {
  std::string out;
  size_t from = 0;
  // The bound `i + 2 < size` guarantees the third byte exists before a sequence is decoded.
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(text[i]),
               b1 = static_cast<unsigned char>(text[i + 1]);
    if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF) continue;
    out += utf8::to_utf16le(text.substr(from, i - from));
    // The 16-bit unit takes its bits from the last two bytes. ED A0 80 gives 0xD000 | 0x20 << 6 |
    // 0 = 0xD800, written as 00 D8. The text before the sequence goes through utf8::to_utf16le.
    const unsigned unit =
        0xD000u | ((b1 & 0x3Fu) << 6) | (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
    i += 2;
    from = i + 1;
  }
  out += utf8::to_utf16le(text.substr(from));
  return out;
}

}  // namespace

// Properties follow a fixed order. Subject, from, preview, conversation, thread topic and class
// are always present; the others are skipped when zero or empty, so the count varies per mail. The
// sent time shares the subject's id and the received time shares the message id's, and only their
// time kind tells them apart.
std::string message_file_bytes(const Mail& mail) {
  using namespace prop;
  auto u16 = [&mail](const std::string& s) {
    return mail.wtf8 ? wtf8_to_utf16le(s) : utf8::to_utf16le(s);
  };
  std::vector<Prop> props;
  props.reserve(14);
  props.push_back({kSubject, kKindUtf16, u16(mail.subject)});
  if (mail.time_sent != 0) props.push_back({kSubject, kKindTime, time_value(mail.time_sent)});
  if (!mail.message_id.empty()) props.push_back({kMessageId, kKindUtf8, mail.message_id});
  if (mail.time_received != 0)
    props.push_back({kMessageId, kKindTime, time_value(mail.time_received)});
  // With no display name the bare address is written; otherwise "Name <addr>".
  std::string from =
      mail.from_name.empty() ? mail.from_addr : mail.from_name + " <" + mail.from_addr + ">";
  props.push_back({kFrom, kKindBlob, u16(from)});
  // The HTML body goes either under kHtmlBody here or under kHtmlBody2 at the very end, never
  // under both.
  if (mail.html_body && !mail.html_as_98)
    props.push_back({kHtmlBody, kKindUtf16, u16(*mail.html_body)});
  if (!mail.in_reply_to.empty()) props.push_back({kInReplyTo, kKindUtf8, mail.in_reply_to});
  if (!mail.references.empty()) props.push_back({kReferences, kKindUtf8, mail.references});
  props.push_back({kPreview, kKindUtf16, u16(mail.preview)});
  {
    std::string v;
    put_u64(v, static_cast<uint64_t>(mail.conversation));
    props.push_back({kConversation, kKindInt64, std::move(v)});
  }
  props.push_back({kThreadTopic, kKindUtf16, u16(normalized_subject(mail.subject))});
  props.push_back({kMessageClass, kKindUtf8, mail.message_class});
  if (mail.html_body && mail.html_as_98)
    props.push_back({kHtmlBody2, kKindUtf16, u16(*mail.html_body)});
  return table_file(mail, props);
}

// The block id is splitmix of the mail id alone, without the salt. Writing it over bytes 16 to 23
// replaces the class 3 that record_header put at 16. The raw MIME follows the tag and the id
// unchanged.
std::string source_block_bytes(const Mail& mail) {
  std::string out = record_header(2, static_cast<uint32_t>(mail.id), 3);
  // The 20-byte block id overlaps the class and the spare bytes of a record header.
  uint64_t block = detail::splitmix(static_cast<uint64_t>(mail.id));
  for (int i = 0; i < 8; ++i) out[16 + i] = static_cast<char>((block >> (8 * i)) & 0xFF);
  put_u32(out, kSourceTag);
  put_u32(out, static_cast<uint32_t>(mail.id));
  out += mail.mime;
  return out;
}

// The id modulo 4 picks the kind of damage, so a mail always breaks the same way: id 8 loses its
// table, id 5 its tail, id 6 becomes text and id 7 is cut inside the header.
std::string corrupt_file_bytes(const Mail& mail) {
  switch (static_cast<uint64_t>(mail.id) % 4) {
    case 0: {  // the count promises more table entries than the file holds
      std::string out = message_file_bytes(mail);
      // Offset 40 is the property count. The 52 + 24 bytes kept hold the header fields and only
      // three entries.
      detail::set_u32(out, 40, 5000);
      out.resize(std::min<size_t>(out.size(), 52 + 8 * 3));
      return out;
    }
    case 1: {  // the last value runs past the end of the file
      std::string out = message_file_bytes(mail);
      // A message file has at least the six fixed properties, which is 52 + 48 + 8 bytes at the
      // least. So size − 60 stays positive, and at most 7 bytes are cut from the last value.
      out.resize(out.size() - std::min<size_t>(out.size() - 60, 7));
      return out;
    }
    case 2: {  // a file overwritten with something else
      std::string out = "not a message: ";
      while (out.size() < 300) out += std::to_string(mail.id) + " ";
      return out;
    }
    default: {  // cut off inside the header
      std::string out = message_file_bytes(mail);
      // 45 bytes keep the count at 40 to 43 but cut the value offset at 44 to 47.
      out.resize(45);
      return out;
    }
  }
}

// Every byte outside ASCII letters, digits and "/-_.~" becomes %XX in uppercase, including each
// byte of a multi-byte UTF-8 letter: "ä" (C3 A4) gives %C3%A4 and a space gives %20.
std::string percent_encode(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() + 8);
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Nested by millions and then thousands: id 1234567 goes under "1M/234K/".
std::string message_file_path(int64_t id, uint64_t salt) {
  return "Messages/0T/0B/" + std::to_string(id / 1000000) + "M/" +
         std::to_string(id / 1000 % 1000) + "K/" + name_for(id, salt) + ".olk15Message";
}

// Grouped by thousands, so id 1234567 goes into folder "1234". `~salt` makes the name differ from
// the same mail's message file name.
std::string source_file_path(int64_t id, uint64_t salt) {
  return "Message Sources/" + std::to_string(id / 1000) + "/" + name_for(id, ~salt) +
         ".olk15MsgSource";
}

}  // namespace tamsel::outlook
