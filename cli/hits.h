#pragma once
// Prints search results for people (blocks with marks in bold on a terminal) or as JSON.

#include <string>
#include <vector>

#include "tm/base/error.h"
#include "tm/index/mail_index.h"

namespace tamsel::cli {

// `seconds` since the epoch as local time in strftime's `format`.
std::string local_time(int64_t seconds, const char* format);

struct HitOutput {
  bool json = false;
  bool terminal = false;  // bold marks
  size_t snippet_width = 160;
};

// Reads the hits of `found` and prints them with the marks of `highlighter`; `near` says the
// results are near matches, `quoted` that they matched only in quoted text. Errors: reading a
// hit.
Status print_hits(const MailIndex& index, const std::vector<Found>& found,
                  const Highlighter& highlighter, bool near, const HitOutput& out,
                  bool quoted = false);

}  // namespace tamsel::cli
