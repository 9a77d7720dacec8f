#pragma once
// The bytes of Outlook's per-mail files: message data files (a property table after the magic
// "CRLM" at offset 32) and message-source blocks (tag "crSM" at 32, raw MIME from 40).

#include <cstdint>
#include <string>
#include <string_view>

#include "tm/outlook/catalogue.h"

namespace tamsel::outlook {

inline constexpr uint32_t kMessageMagic = 0x4D4C5243;  // bytes C, R, L, M
inline constexpr uint32_t kSourceTag = 0x4D537263;     // 1297314403; "crSM" on disk
inline constexpr int64_t kSourceBlockTag = 1297314403;

// Property ids and value kinds the stand-in writes.
namespace prop {
inline constexpr uint16_t kSubject = 0x01;       // kind 31; id 1 kind 0x4D is the sent time
inline constexpr uint16_t kMessageId = 0x02;     // kind 30; id 2 kind 0x4D is the received time
inline constexpr uint16_t kFrom = 0x03;          // kind 0x0D
inline constexpr uint16_t kHtmlBody = 0x1E;      // kind 31
inline constexpr uint16_t kInReplyTo = 0x22;     // kind 30
inline constexpr uint16_t kReferences = 0x24;    // kind 30
inline constexpr uint16_t kPreview = 0x27;       // kind 31
inline constexpr uint16_t kConversation = 0x29;  // kind 3, 64-bit
inline constexpr uint16_t kThreadTopic = 0x2A;   // kind 31
inline constexpr uint16_t kMessageClass = 0x40;  // kind 30
inline constexpr uint16_t kHtmlBody2 = 0x62;     // kind 31
inline constexpr uint8_t kKindInt64 = 0x03;
inline constexpr uint8_t kKindBlob = 0x0D;
inline constexpr uint8_t kKindUtf8 = 0x1E;
inline constexpr uint8_t kKindUtf16 = 0x1F;
inline constexpr uint8_t kKindTime = 0x4D;
}  // namespace prop

// The message data file of `mail`: Outlook's 32-byte record header, the magic at 32, an item id
// at 36, the property count at 40, the value-area offset (relative to 40) at 44, the value-area
// size at 48, 8-byte table entries from 52 and the values in table order. Pure; thread-safe.
std::string message_file_bytes(const Mail& mail);

// The message-source block file holding `mail.mime`. Pure; thread-safe.
std::string source_block_bytes(const Mail& mail);

// A deterministic broken data file for `mail`: one of a truncated property table, a value that
// runs past the end, a file without the magic, or a file too short for its header, chosen by the
// mail's id. Pure; thread-safe.
std::string corrupt_file_bytes(const Mail& mail);

// `path` with every byte outside letters, digits, "/", "-", "_", "." and "~" written as "%XX"
// (upper-case hex), as Outlook stores block paths (a space becomes "%20").
std::string percent_encode(std::string_view path);

// Outlook-style relative paths for a mail's files, made from the id and a deterministic name:
// "Messages/0T/0B/<m>M/<k>K/<NAME>.olk15Message" and "Message Sources/<n>/<NAME>.olk15MsgSource".
std::string message_file_path(int64_t id, uint64_t salt);
std::string source_file_path(int64_t id, uint64_t salt);

}  // namespace tamsel::outlook
