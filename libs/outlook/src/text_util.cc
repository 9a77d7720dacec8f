/*
 * Turns raw values into mail text: base64, quoted-printable and encoded header words; three
 * formatters of Unix seconds; and plain text turned into HTML or a preview. Every date formatter
 * goes through clock_of, which splits seconds with floor_div and then maps the day count through
 * civil. header_word reuses base64 with wrapping turned off.
 */
#include "text_util.h"

#include <cstdio>

#include "tm/base/utf8.h"

namespace tamsel::outlook::detail {
namespace {

// Howard Hinnant's civil_from_days.
void civil(int64_t days, int& y, unsigned& m, unsigned& d) {
  // The day count is shifted so that years start in March and a leap day falls at the end of its
  // year. Example: days 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, so month 1, day 1
  // of year 1969 + 1, which is 1970.
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(days - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

// Rounds toward negative infinity: floor_div(-1, 86400) is -1, not 0, so a second before the epoch
// lands on the previous day.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::string base64(std::string_view in, bool wrap) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(in.size() * 4 / 3 + in.size() / 57 + 4);
  size_t line = 0;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    // A missing second or third input byte becomes '=' padding, so each group of three input bytes
    // always yields four characters.
    out.push_back(i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < in.size() ? kAlphabet[v & 63] : '=');
    line += 4;
    // 76 characters is 19 groups, or 57 input bytes per line. Empty input returns an empty string
    // with no newline.
    if (wrap && line >= 76) {
      out.push_back('\n');
      line = 0;
    }
  }
  if (wrap && line > 0) out.push_back('\n');
  return out;
}

std::string quoted_printable(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t col = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out.push_back('\n');
      col = 0;
      continue;
    }
    // A space or tab right before a line end is escaped (=20 or =09), so trailing white space is
    // not lost in transport.
    bool at_line_end = i + 1 == text.size() || text[i + 1] == '\n';
    bool plain = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !at_line_end);
    size_t width = plain ? 1 : 3;
    // The limit of 75 leaves room for the "=" soft break, so no output line exceeds 76. At column
    // 74, a three-character escape breaks the line first.
    if (col + width > 75) {
      out += "=\n";
      col = 0;
    }
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('=');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
    col += width;
  }
  return out;
}

std::string header_word(std::string_view text) {
  bool plain = true;
  for (unsigned char c : text) plain = plain && c >= 32 && c < 127;
  if (plain) return std::string(text);
  // Cut between characters so that each word stays a whole UTF-8 sequence and short enough.
  std::string out;
  size_t pos = 0;
  // Each word takes whole characters until it holds at least 45 bytes, which encode to 60 base64
  // characters. The "=?UTF-8?B?" and "?=" wrapper adds 12 more. Every word after the first goes on
  // a continuation line, joined by "\n ".
  while (pos < text.size()) {
    size_t start = pos;
    while (pos < text.size() && pos - start < 45) utf8::next(text, pos);
    if (!out.empty()) out += "\n ";
    out += "=?UTF-8?B?" + base64(text.substr(start, pos - start), false) + "?=";
  }
  return out;
}

namespace {

// Unix seconds split into the civil date and the time of day (UTC).
struct Clock {
  int64_t days;  // since 1970-01-01
  int y;
  unsigned m, d;
  int hour, minute, second;
};

// Example: t = -1 gives days -1 and secs 86399, which is 23:59:59 on the day before the epoch.
Clock clock_of(int64_t t) {
  Clock c{};
  c.days = floor_div(t, 86400);
  const int64_t secs = t - c.days * 86400;
  civil(c.days, c.y, c.m, c.d);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

}  // namespace

std::string rfc2822_date(int64_t t, int offset_minutes) {
  // The list starts at Thursday because day 0 of the epoch was a Thursday. The double modulo keeps
  // negative days in the range 0 to 6, so days -1 maps to index 6, "Wed".
  static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The clock is UTC shifted by the offset. Example: t 0 with offset -330 gives 18:30:00 on the
  // previous day, with zone "-0530".
  const Clock c = clock_of(t + offset_minutes * 60);
  int off = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %d %02d:%02d:%02d %c%02d%02d",
                kDays[((c.days % 7) + 7) % 7], c.d, kMonths[c.m - 1], c.y, c.hour, c.minute,
                c.second, offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
  return buf;
}

std::string short_date(int64_t t) {
  const Clock c = clock_of(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d-%02u-%02u %02d:%02d", c.y, c.m, c.d, c.hour, c.minute);
  return buf;
}

std::string ical_time(int64_t t) {
  const Clock c = clock_of(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", c.y, c.m, c.d, c.hour, c.minute,
                c.second);
  return buf;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string text_to_html(std::string_view text) {
  std::string out;
  bool in_quote = false;
  size_t pos = 0;
  // Looping while pos <= size also emits the final line. Empty text yields a single "<br>", and
  // text ending in "\n" adds a last "<br>". After the final line, pos is size + 1, which ends the
  // loop.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    bool quoted = !line.empty() && line[0] == '>';
    if (quoted && !in_quote) out += "<blockquote type=\"cite\">\n";
    if (!quoted && in_quote) out += "</blockquote>\n";
    in_quote = quoted;
    // Only one '>' and an optional space after it are removed. So ">> x" becomes "&gt; x" inside a
    // single blockquote.
    if (quoted) line.remove_prefix(line.size() > 1 && line[1] == ' ' ? 2 : 1);
    out += line.empty() ? "<br>" : "<div>" + html_escape(line) + "</div>";
    out.push_back('\n');
    pos = end + 1;
  }
  if (in_quote) out += "</blockquote>\n";
  return out;
}

std::string make_preview(std::string_view text) {
  std::string out;
  out.reserve(std::min<size_t>(text.size(), 1024));
  bool space = false;
  size_t chars = 0;
  size_t pos = 0;
  while (pos < text.size() && chars < 255) {
    char32_t c = utf8::next(text, pos);
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == 0xA0) {
      // White space only sets a flag, and only once there is output. Leading runs therefore
      // vanish, a run between words becomes one space, and a trailing run is never written. The
      // 255 cap counts code points, including the inserted spaces.
      space = !out.empty();
      continue;
    }
    if (space) {
      out.push_back(' ');
      ++chars;
      space = false;
      if (chars == 255) break;
    }
    utf8::append(out, c);
    ++chars;
  }
  return out;
}

}  // namespace tamsel::outlook::detail
