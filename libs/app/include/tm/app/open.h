#pragma once
// Showing a found mail in Microsoft Outlook: by record id through AppleScript, or, when that
// fails, as a plain-text copy in a private temporary directory handed to the system.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tm/app/background.h"
#include "tm/base/error.h"
#include "tm/index/mail_index.h"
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

// What opens a mail: `open` above unless a test puts a stand-in here. Runs off the interface
// thread.
using Opener = std::function<Result<std::string>(const Hit& hit, const OpenOptions& options)>;

// Opens `hit`, found as `found` in `index`, on a thread of its own with `opener` (`open` when
// empty), and ends with the line for the status bar: the outcome or the error. A body that was
// read cut is read again whole first (the cut one is opened when that fails), so that the copy
// has all of it. The thread owns everything it works on; dropping the task lets it run on.
Background<std::string> open_apart(std::shared_ptr<const MailIndex> index, const Found& found,
                                   Hit hit, Opener opener, OpenOptions options);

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
