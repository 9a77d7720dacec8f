#pragma once
// Showing a found mail in Microsoft Outlook: by record id through AppleScript, or, when that
// fails, as a plain-text copy in a private temporary directory handed to the system.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tm/base/error.h"
#include "tm/index/search.h"

namespace tamsel::app {

// Where and how long the fallback copy lives.
struct OpenOptions {
  // The parent of "tm-mail"; the system's temporary directory when empty.
  std::filesystem::path temp_dir;
  // How long the copy stays after it was handed over. Each open removes its own copy; an open
  // also removes copies older than this that an earlier run left behind.
  std::chrono::milliseconds cleanup_delay{30000};
};

// Asks Outlook to show `hit`; on failure writes and opens the copy. Returns the outcome for the
// status line ("opened {id} in Outlook", "opened a copy at {path}") or the error "{first},
// and the copy failed: {second}". Blocks while the programs run: call it off the interface
// thread. Thread-safe; several may run at once.
Result<std::string> open(const Hit& hit, const OpenOptions& options = {});

// Runs `command` (program, then arguments; the program is looked up in PATH) until it exits.
// Its standard error is kept up to about 64 KiB; once it has exited, only what it wrote before
// is read, so a program it started and left running (holding standard error open) does not
// hold the caller up. Errors: "cannot run \"{program}\"" with the system's error as cause;
// "\"{program}\" failed: {standard error, trimmed, or "no message"}".
Status run(const std::vector<std::string>& command);

// `text` on one line: every line feed and carriage return becomes a space.
std::string fold(std::string_view text);

// The copy's content: a plain-text message with the hit's date, addresses, subject and body.
// The header fields follow RFC 5322: display names are quoted or, beyond ASCII, written as
// RFC 2047 encoded words, Outlook's ";"-separated lists become comma-separated address lists,
// a subject beyond ASCII is encoded, and long fields are folded.
std::string eml(const Hit& hit);

// `text` in double quotes with quotes, backslashes and control characters escaped, as the
// program names in messages are shown.
std::string debug_quoted(std::string_view text);

// The private directory for copies: `parent`/"tm-mail", created with mode 0700 when missing.
// Refused when it is a symbolic link, not a directory, or owned by another user (on a shared
// temporary directory anybody could have made it first); its mode is narrowed to 0700 when it
// is wider. Errors: the system's, "{path} is a symbolic link", "{path} is not a directory",
// "{path} belongs to another user".
Result<std::filesystem::path> private_mail_dir(const std::filesystem::path& parent);

}  // namespace tamsel::app
