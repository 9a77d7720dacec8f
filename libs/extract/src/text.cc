// Plain text, CSV, iCalendar and vCard: decoded from their character set, lines unfolded.

#include <string>

#include "charset.h"
#include "readers.h"

namespace tamsel::extract {
namespace {

// iCalendar and vCard lines: folded lines joined, escaped characters in values restored.
std::string unfold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' && i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) {
      ++i;
      continue;
    }
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[i + 1];
      if (n == 'n' || n == 'N') {
        out += '\n';
        ++i;
        continue;
      }
      if (n == ',' || n == ';' || n == '\\') {
        out += n;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string without_cr(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 >= text.size() || text[i + 1] != '\n') out += '\n';
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace

Outcome read_text(std::string_view bytes, Kind kind, Sink& out) {
  std::string text = without_cr(decode_text(bytes, {}, false));
  if (kind == Kind::Calendar || kind == Kind::Contact) text = unfold(text);
  out.add(text);
  return {};
}

}  // namespace tamsel::extract
