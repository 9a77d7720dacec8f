#pragma once
// The body text of a mail as the index stores it: clean plain text from the HTML body or the
// preview of the message data file, from the raw MIME message of the message-source block, or
// from the catalogue's preview, tried in that order. Nothing here fails towards its caller:
// an unreadable, unparsable or empty source only moves the choice on to the next one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tm/olk15/message.h"

namespace tamsel::text {

// Initialises the MIME parser and the HTML parser for the whole process. Call it once on the
// main thread before worker threads convert mail; later calls do nothing. The functions below
// call it as well, so single-threaded users may skip it. Thread-safe.
void init();

// Where a body text came from. Steers the choice of sources only; never stored.
enum class Origin { Html, Mime, Preview, None };

struct Body {
  std::string text;
  Origin origin = Origin::None;
  // For each line of `text` (split at LF), whether the HTML it came from held it inside a
  // quoting element (see quote_split.h); empty when no line was.
  std::vector<bool> cited;
  friend bool operator==(const Body&, const Body&) = default;
};

// `text` with line breaks normalised to LF, trailing white space removed from every line, no
// blank lines at the start or the end and never two blank lines in a row. Pure, thread-safe.
std::string tidy(std::string_view text);

// The plain text of an HTML document or fragment (UTF-8; invalid bytes count as U+FFFD):
// block elements and <br> break lines, list items and table cells stay apart, <head>, <style>,
// <script> and comments give no text, entities are decoded, links keep their text. Not tidied.
// Never fails: malformed HTML is read leniently. Thread-safe.
std::string html_to_text(std::string_view html);

// The body of a parsed message data file: its HTML body converted and tidied (`Html`), with the
// lines it quotes in `cited`, else its tidied preview (`Preview`), else the empty text (`None`).
// Thread-safe.
Body body(const olk15::Message& message);

// The text of a raw MIME message: the tidied texts of its parts meant for display (HTML parts,
// and plain-text parts without an HTML alternative; attachments give nothing), decoded from
// their transfer encodings and character sets and joined with a blank line. nullopt when the
// bytes are no message or no part gives text. Thread-safe.
std::optional<std::string> body_from_mime(std::string_view bytes);

// The largest data file or source block read (256 MiB): beyond it a file counts as unreadable.
// Mail servers refuse messages of a fraction of this, and a file several gigabytes large must
// not take the memory of every worker reading one.
inline constexpr uint64_t kMaxFileBytes = uint64_t{256} << 20;

// The bytes of a regular file of at most kMaxFileBytes, or none. Anything else (a FIFO, a
// device, a directory, a larger file, an error) is none; opening never waits for a writer.
// Thread-safe.
std::optional<std::string> read_mail_file(const std::filesystem::path& path);

// The body of one mail with what its data file told on the way.
struct MailText {
  std::string body;
  Origin origin = Origin::None;
  bool unreadable = false;                   // the data file could not be read or parsed
  std::optional<std::string> message_class;  // from a parsed data file
  std::vector<bool> cited;                   // as Body::cited, for `body`
  // The data file's subject, which keeps the "FW:" that the catalogue's normalised subject
  // drops, names a forward (is_forward): nothing of the body is quoted text then.
  bool forward = false;
};

// Selects the body of one mail: the data file's `body`; unless that came from HTML, the text
// of the message-source block at `source` (when given, readable and holding text) replaces it;
// a body still empty becomes the tidied catalogue `preview`. Reads the two files with
// `read_mail_file`; no failure is reported beyond `unreadable`. Thread-safe.
MailText select_body(const std::filesystem::path& data_file,
                     const std::optional<std::filesystem::path>& source, std::string_view preview);

}  // namespace tamsel::text
