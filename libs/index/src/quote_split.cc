#include "tm/index/quote_split.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tamsel::text {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  // A no-break space is what HTML bodies indent with.
  while (s.starts_with("\u00A0")) s = trim(s.substr(2));
  return s;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(s[i]) != lower(prefix[i])) return false;
  }
  return true;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && starts_with_ci(s.substr(s.size() - suffix.size()), suffix);
}

bool contains_ci(std::string_view s, std::string_view needle) {
  for (size_t i = 0; i + needle.size() <= s.size(); ++i) {
    if (starts_with_ci(s.substr(i), needle)) return true;
  }
  return false;
}

template <size_t N>
bool starts_with_any(std::string_view s, const std::array<std::string_view, N>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return starts_with_ci(s, p); });
}

// A header line of a quoted mail, bold markers of a rendered HTML body ("*From:*") aside.
std::string_view header_line(std::string_view line) {
  line = trim(line);
  if (line.starts_with('*')) line.remove_prefix(1);
  return line;
}

constexpr std::array<std::string_view, 6> kFrom = {"From:", "Von:", "De:", "De :", "Van:", "Da:"};
constexpr std::array<std::string_view, 8> kSent = {
    "Sent:",        "Date:",         "Gesendet:",  "Datum:",
    "Envoy\u00e9:", "Envoy\u00e9 :", "Verzonden:", "Inviato:"};
constexpr std::array<std::string_view, 8> kToOrSubject = {
    "To:", "Subject:", "An:", "Betreff:", "\u00c0:", "Objet:", "Aan:", "Onderwerp:"};

// "-----Original Message-----" and its translations: everything after it is the quoted mail.
bool is_original_marker(std::string_view t) {
  if (!t.starts_with("--")) return false;
  return contains_ci(t, "original message") || contains_ci(t, "original-nachricht") ||
         contains_ci(t, "urspr\u00fcngliche nachricht") || contains_ci(t, "message d'origine");
}

// The lines that open a forwarded mail: "---------- Forwarded message ---------", Lotus Notes'
// "----- Forwarded by … -----", Apple Mail's "Begin forwarded message:" and their translations.
bool is_forward_marker(std::string_view t) {
  if (t.starts_with("--")) return contains_ci(t, "forward") || contains_ci(t, "weitergeleitet");
  return starts_with_ci(t, "Begin forwarded message") ||
         starts_with_ci(t, "Anfang der weitergeleiteten");
}

bool is_rule(std::string_view t) {
  return t.size() >= 8 &&
         std::all_of(t.begin(), t.end(), [](char c) { return c == '_' || c == '-'; });
}

// The next non-blank line after `i` within `span` lines, or lines.size().
size_t next_filled(const std::vector<std::string_view>& lines, size_t i) {
  for (size_t j = i + 1; j < lines.size(); ++j) {
    if (!trim(lines[j]).empty()) return j;
  }
  return lines.size();
}

// Whether line `i` opens the header block that Outlook (and others) write above the mail they
// quote: a "From:" line followed, within the next five filled lines, by a "Sent:" or "Date:"
// line and a "To:" or "Subject:" line.
bool opens_header_block(const std::vector<std::string_view>& lines, size_t i) {
  if (!starts_with_any(header_line(lines[i]), kFrom)) return false;
  bool sent = false, to = false;
  size_t j = i;
  for (int n = 0; n < 5 && !(sent && to); ++n) {
    j = next_filled(lines, j);
    if (j == lines.size()) break;
    const std::string_view h = header_line(lines[j]);
    sent = sent || starts_with_any(h, kSent);
    to = to || starts_with_any(h, kToOrSubject);
  }
  return sent && to;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `t` holds a time stamp as Lotus Notes writes it: "10/16/2000 02:08 PM".
bool has_notes_date(std::string_view t) {
  for (size_t i = 0; i + 10 <= t.size(); ++i) {
    size_t p = i;
    auto digits = [&](size_t lo, size_t hi) {
      size_t n = 0;
      while (p < t.size() && is_digit(t[p]) && n < hi) ++p, ++n;
      return n >= lo;
    };
    if (i > 0 && is_digit(t[i - 1])) continue;
    if (!digits(1, 2) || p >= t.size() || t[p++] != '/') continue;
    if (!digits(1, 2) || p >= t.size() || t[p++] != '/') continue;
    if (!digits(2, 4) || p >= t.size() || t[p++] != ' ') continue;
    while (p < t.size() && t[p] == ' ') ++p;
    if (!digits(1, 2) || p >= t.size() || t[p++] != ':') continue;
    if (digits(2, 2)) return true;
  }
  return false;
}

// Where the Lotus Notes header of a quoted mail that line `i` belongs to begins: a "To:" line
// followed within three lines by "Subject:", below a sender line with a Notes time stamp (at most
// four lines up, on a line of its own or after "From:"). None when `i` opens no such header.
std::optional<size_t> notes_header_start(const std::vector<std::string_view>& lines, size_t i) {
  if (!starts_with_ci(trim(lines[i]), "To:")) return std::nullopt;
  bool subject = false;
  for (size_t j = i + 1; j < lines.size() && j <= i + 3 && !subject; ++j) {
    subject = starts_with_ci(trim(lines[j]), "Subject:");
  }
  if (!subject) return std::nullopt;
  for (size_t back = 1; back <= 4 && back <= i; ++back) {
    const size_t j = i - back;
    if (!has_notes_date(lines[j])) continue;
    // The sender's name may stand on the line above the time stamp.
    size_t start = j;
    if (start > 0 && !trim(lines[start - 1]).empty() && !starts_with_ci(trim(lines[j]), "From:"))
      --start;
    return start;
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 6> kWrote = {
    "wrote:", "writes:", "schrieb:", "a \u00e9crit :", "a \u00e9crit:", "escribi\u00f3:"};
constexpr std::array<std::string_view, 5> kOn = {"On ", "Am ", "Le ", "El ", "Op "};

// Where the attribution that ends on line `i` ("On Mon, 1 Feb 2021, Ann <a@b.c> wrote:", also
// wrapped over up to three lines) begins, and whether it has the full "On … wrote:" form.
struct Attribution {
  size_t start = 0;
  bool full = false;
};
std::optional<Attribution> attribution_ending(const std::vector<std::string_view>& lines,
                                              size_t i) {
  const std::string_view t = trim(lines[i]);
  if (!std::any_of(kWrote.begin(), kWrote.end(),
                   [&](std::string_view w) { return ends_with_ci(t, w); })) {
    return std::nullopt;
  }
  for (size_t back = 0; back <= 2 && back <= i; ++back) {
    const std::string_view l = trim(lines[i - back]);
    if (l.empty()) break;
    if (std::any_of(kOn.begin(), kOn.end(),
                    [&](std::string_view on) { return l.starts_with(on); })) {
      return Attribution{i - back, true};
    }
  }
  return Attribution{i, false};
}

bool is_quote_line(std::string_view line) { return trim(line).starts_with('>'); }

// An mbox file escapes a body line that begins with "From " as ">From ": that is no quote unless
// quoted lines stand around it.
bool is_escaped_from(const std::vector<std::string_view>& lines, size_t i) {
  if (!lines[i].starts_with(">From ")) return false;
  const bool before = i > 0 && is_quote_line(lines[i - 1]);
  const bool after = i + 1 < lines.size() && is_quote_line(lines[i + 1]);
  return !before && !after;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (true) {
    const size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      return lines;
    }
    lines.push_back(text.substr(pos, lf - pos));
    pos = lf + 1;
  }
}

// For each line of a body whether it is quoted.
std::vector<bool> quoted_lines(const std::vector<std::string_view>& lines,
                               const std::vector<bool>& cited) {
  const size_t n = lines.size();
  std::vector<bool> quoted(n, false);
  auto is_cited = [&](size_t i) { return i < cited.size() && cited[i]; };
  auto quote_from = [&](size_t start) {
    std::fill(quoted.begin() + static_cast<ptrdiff_t>(start), quoted.end(), true);
  };
  for (size_t i = 0; i < n; ++i) {
    const std::string_view t = trim(lines[i]);
    if (t.empty()) continue;
    if (is_forward_marker(t)) return quoted;
    if (is_original_marker(t) || opens_header_block(lines, i)) {
      // The rule Outlook draws above its header block goes with it.
      quote_from(i > 0 && is_rule(trim(lines[i - 1])) ? i - 1 : i);
      return quoted;
    }
    if (auto start = notes_header_start(lines, i)) {
      quote_from(*start);
      return quoted;
    }
    if (auto a = attribution_ending(lines, i)) {
      const size_t next = next_filled(lines, i);
      const bool quote_follows = next < n && (is_cited(next) || is_quote_line(lines[next]));
      if (quote_follows || is_cited(i) || (a->full && next == n)) {
        std::fill(quoted.begin() + static_cast<ptrdiff_t>(a->start),
                  quoted.begin() + static_cast<ptrdiff_t>(i + 1), true);
        continue;
      }
      if (a->full) {
        // A quote without ">" below an "On … wrote:" line: the rest of the mail.
        quote_from(a->start);
        return quoted;
      }
    }
    quoted[i] = is_cited(i) || (t.starts_with('>') && !is_escaped_from(lines, i));
  }
  return quoted;
}

}  // namespace

Unmarked unmark(std::string_view marked) {
  Unmarked out;
  size_t mark = marked.find(kQuoteMark);
  if (mark == std::string_view::npos) {
    out.text = std::string(marked);
    return out;
  }
  out.text.reserve(marked.size());
  bool line_marked = false;
  size_t pos = 0;
  while (pos < marked.size()) {
    const size_t lf = marked.find('\n', pos);
    const size_t end = lf == std::string_view::npos ? marked.size() : lf + 1;
    // The marks of this line, each found once.
    size_t from = pos;
    while (mark < end) {
      out.text.append(marked.substr(from, mark - from));
      line_marked = true;
      from = mark + kQuoteMark.size();
      mark = marked.find(kQuoteMark, from);
    }
    out.text.append(marked.substr(from, end - from));
    if (lf == std::string_view::npos) break;
    out.cited.push_back(line_marked);
    line_marked = false;
    pos = end;
  }
  out.cited.push_back(line_marked);
  return out;
}

bool is_forward(std::string_view subject) {
  std::string_view s = trim(subject);
  while (true) {
    if (s.starts_with('[')) {
      const size_t close = s.find(']');
      if (close == std::string_view::npos) return false;
      s = trim(s.substr(close + 1));
      continue;
    }
    for (std::string_view fw : {"FW:", "Fwd:", "WG:", "TR:", "FW :", "Fwd :"}) {
      if (starts_with_ci(s, fw)) return true;
    }
    return false;
  }
}

std::vector<Piece> split_quotes(std::string_view body, const std::vector<bool>& cited,
                                bool forward) {
  std::vector<Piece> pieces;
  if (body.empty()) return pieces;
  const std::vector<std::string_view> lines = lines_of(body);
  std::vector<bool> quoted =
      forward ? std::vector<bool>(lines.size(), false) : quoted_lines(lines, cited);
  // A blank line goes with the run before it.
  for (size_t i = 1; i < lines.size(); ++i) {
    if (trim(lines[i]).empty()) quoted[i] = quoted[i - 1];
  }
  size_t start = 0;
  for (size_t i = 1; i <= lines.size(); ++i) {
    if (i < lines.size() && quoted[i] == quoted[start]) continue;
    const size_t from = static_cast<size_t>(lines[start].data() - body.data());
    const size_t to = static_cast<size_t>(lines[i - 1].data() - body.data()) + lines[i - 1].size();
    pieces.push_back({body.substr(from, to - from), quoted[start]});
    start = i;
  }
  return pieces;
}

}  // namespace tamsel::text
