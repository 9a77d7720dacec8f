#pragma once
// Reader of Outlook's per-mail files: the message data file (a property table) and the
// message-source block (the raw MIME message). Bytes in, values out; no file system access.
// All functions are pure and thread-safe, and never read outside the given bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::olk15 {

// Why a file could not be parsed. Never shown to users: a caller counts the mail as unreadable.
enum class ParseError : uint8_t {
  Truncated = 0,        // the header is incomplete (message file) or the file is < 40 bytes (block)
  NoMagic = 1,          // no magic in the message file, or the wrong tag in the block
  TableTruncated = 2,   // the file ends inside the property table
  ValueOutOfRange = 3,  // a property value runs past the end of the file
};

// The magic of a message data file: the bytes C, R, L, M.
inline constexpr uint32_t kMessageMagic = 0x4D4C5243;
// The tag of a message-source block, "MSrc" read big-endian.
inline constexpr uint32_t kSourceTag = 0x4D537263;

// One property of a message data file. `data` is a slice of the file's bytes.
struct Property {
  std::string_view data;
  uint16_t id = 0;
  uint8_t kind = 0;
};

// A value or a ParseError.
template <typename T>
struct Parsed {
  std::optional<T> value;
  ParseError error = ParseError::Truncated;
  bool ok() const { return value.has_value(); }
};

// A parsed message data file. It borrows the file's bytes: they must outlive the Message.
class Message {
 public:
  static constexpr uint16_t kClassId = 64;    // text in 8-bit units
  static constexpr uint16_t kPreviewId = 39;  // UTF-16
  static constexpr uint16_t kHtmlId = 30;     // UTF-16
  static constexpr uint16_t kHtmlAltId = 98;  // UTF-16, used when 30 is absent

  // Parses with the message magic 0x4D4C5243.
  static Parsed<Message> parse(std::string_view bytes) { return parse_with(bytes, kMessageMagic); }
  // Parses with the given magic; see the file layout in message.cc.
  static Parsed<Message> parse_with(std::string_view bytes, uint32_t magic);
  // A Message borrows its bytes: parsing a temporary string would leave it dangling.
  static Parsed<Message> parse(std::string&&) = delete;
  static Parsed<Message> parse_with(std::string&&, uint32_t) = delete;

  // The properties in table order.
  const std::vector<Property>& properties() const { return properties_; }

  // The first property with this id and kind 30, read as UTF-8 (invalid sequences → U+FFFD).
  std::optional<std::string> utf8(uint16_t id) const;
  // The first property with this id and kind 31, read as UTF-16LE, returned as UTF-8.
  std::optional<std::string> utf16(uint16_t id) const;

  std::optional<std::string> message_class() const { return utf8(kClassId); }
  std::optional<std::string> preview() const { return utf16(kPreviewId); }
  // The HTML body: id 30, else id 98.
  std::optional<std::string> html_body() const;

 private:
  const Property* find(uint16_t id, uint8_t kind) const;
  std::vector<Property> properties_;
};

// The raw MIME message of a message-source block (bytes 40 to the end), with every carriage
// return that is not followed by a line feed given one.
Parsed<std::string> source_message(std::string_view bytes);

// CR LF becomes LF; any other CR becomes LF.
std::string normalize_newlines(std::string_view text);

}  // namespace tamsel::olk15
