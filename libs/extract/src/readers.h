#pragma once
// The readers per format, each writing into a Sink. All thread-safe, each call with its own
// parser objects; none throws.

#include <string>
#include <string_view>

#include "sink.h"
#include "tm/extract/extract.h"

namespace tamsel::extract {

// How one reader ended. Text already in the sink stays there whatever the status.
struct Outcome {
  Status status = Status::Ok;
  std::string reason;
};

inline Outcome unreadable(std::string reason) { return {Status::Unreadable, std::move(reason)}; }

// Page text of a PDF, at most `limits.max_pages` pages. A document that needs a password to
// open is Encrypted; one that needs only an owner password is read.
Outcome read_pdf(std::string_view bytes, const Limits& limits, Sink& out);

// The text of a Word, Excel or PowerPoint file (the parts named by [Content_Types].xml that
// carry text) or of an OpenDocument file (content.xml).
Outcome read_ooxml(std::string_view bytes, const Limits& limits, Sink& out);
Outcome read_odf(std::string_view bytes, const Limits& limits, Sink& out);

// The document text of RTF: destinations that hold no text are skipped, code pages decoded.
Outcome read_rtf(std::string_view bytes, const Limits& limits, Sink& out);

// Plain text, CSV, iCalendar and vCard (lines unfolded) in any common character set.
Outcome read_text(std::string_view bytes, Kind kind, Sink& out);
// The text of an HTML page: no markup, no scripts or styles, entities decoded.
Outcome read_html(std::string_view bytes, Sink& out);

}  // namespace tamsel::extract
