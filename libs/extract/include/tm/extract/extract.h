#pragma once
// The text inside an attachment: its kind told from its bytes, name and MIME type, and its text
// read by our own readers (PDF through poppler, Office Open XML and OpenDocument through libzip
// and libxml2's streaming reader, RTF, plain text, CSV, HTML, calendars and contacts). Nothing a
// file contains is ever run or followed: no macros, scripts, external references, DTDs or
// entities from outside, no embedded programs. Every function here is pure and thread-safe, but
// a parser fault in a hostile file would take the calling process with it: untrusted bytes go
// through `extract_isolated` (isolated.h), which runs `extract` in a helper process of its own.

#include <cstdint>
#include <string>
#include <string_view>

#include "tm/base/error.h"

namespace tamsel::extract {

// What a file is, as far as extraction cares.
enum class Kind {
  Pdf,
  Docx,  // Word (Office Open XML), also macro-enabled and templates
  Xlsx,  // Excel
  Pptx,  // PowerPoint
  Odt,   // OpenDocument text
  Ods,   // OpenDocument spreadsheet
  Odp,   // OpenDocument presentation
  Rtf,
  Text,  // plain text in any common character set
  Csv,
  Html,
  Calendar,  // iCalendar (.ics)
  Contact,   // vCard (.vcf)
  Mail,      // an attached mail (.eml, .msg): left to the mail reader
  Image,
  Unknown,
};

// The kind's lower-case name ("pdf", "docx", ..., "unknown"), for messages and counts.
std::string_view kind_name(Kind kind);

// How the reading went.
enum class Status {
  Ok,           // `text` holds the file's text (possibly empty: a PDF of scanned pages)
  Encrypted,    // the file needs a password: only its name can be indexed
  Unreadable,   // broken, malformed or beyond a bound; `reason` says which
  Unsupported,  // a kind whose text we do not read (images, unknown types, attached mails)
};

// The status's lower-case name ("ok", "encrypted", "unreadable", "unsupported").
std::string_view status_name(Status status);

// The bounds of one extraction. The defaults are the program's settings.
struct Limits {
  uint64_t max_input_bytes = uint64_t{64} << 20;      // larger files are unreadable, unread
  uint64_t max_text_bytes = uint64_t{1} << 20;        // longer text is cut here
  uint64_t max_inflated_bytes = uint64_t{256} << 20;  // all zip entries read, uncompressed
  uint32_t max_zip_entries = 20000;                   // archives with more are unreadable
  uint32_t max_pages = 2000;                          // later PDF pages are not read
  uint32_t max_depth = 256;                           // RTF group nesting
  // Enforced by the helper process only (isolated.h): CPU time, address space and wall time.
  double cpu_seconds = 5;
  uint64_t max_memory_bytes = uint64_t{256} << 20;
  double wall_seconds = 15;
};

// The result of reading one file.
struct Extracted {
  Kind kind = Kind::Unknown;
  Status status = Status::Unsupported;
  // UTF-8 text; lines end in LF. At most Limits::max_text_bytes, cut between characters.
  // With status Unreadable, whatever was read before the fault (often nothing).
  std::string text;
  bool cut = false;    // true when `text` was cut at the text limit
  std::string reason;  // why a file is unreadable or unsupported, lower case; else empty
  friend bool operator==(const Extracted&, const Extracted&) = default;
};

// The kind of a file: from its bytes first (%PDF, a zip holding [Content_Types].xml or an
// OpenDocument mimetype entry, an OLE compound file, {\rtf, image signatures, markup), then from
// its MIME type and its name's extension, then text when the bytes look like text. `name` and
// `mime` may be empty. Never fails.
Kind sniff(std::string_view bytes, std::string_view name, std::string_view mime);

// Reads the text of one file in this process. A file that cannot be read is not an error: it
// comes back with status Unreadable (or Encrypted, Unsupported) and a reason. The only error is
// "not enough memory to extract text" when an allocation fails (inside the helper, the address
// space bound). Thread-safe; each call uses its own parser objects.
Result<Extracted> extract(std::string_view bytes, std::string_view name, std::string_view mime,
                          const Limits& limits);

}  // namespace tamsel::extract
