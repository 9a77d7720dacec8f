#pragma once
// A mail body told apart into what its writer wrote and what it quotes of earlier mail: lines
// under ">", everything after "-----Original Message-----" or after a "From: … Sent: …" header
// block, "On … wrote:" lines, and what an HTML body holds inside a <blockquote> or after
// Outlook's reply divs. Forwarded mail is content its receiver got: it is never quoted text.
// Everything here is pure and thread-safe, and never fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::text {

// Put into rendered text before the first visible character of every line that an HTML body
// holds inside a quoting element. A Unicode noncharacter, meant for a program's internal use:
// mail text never carries it (the renderer drops any it meets).
inline constexpr std::string_view kQuoteMark = "\uFDD0";

// html_to_text, with kQuoteMark on the lines inside <blockquote>, Gmail's and Thunderbird's
// quote and attribution divs, and on every line after Outlook's reply header div (id
// "divRplyFwdMsg") or its "appendonsend" div. Without the marks the text is html_to_text's.
std::string html_to_marked_text(std::string_view html);

// body_from_mime with its HTML parts rendered by html_to_marked_text.
std::optional<std::string> marked_text_from_mime(std::string_view bytes);

// Marked text apart: the text without the marks, and for each of its lines (split at LF)
// whether the line carried a mark. `cited` is empty when no line did.
struct Unmarked {
  std::string text;
  std::vector<bool> cited;
};
Unmarked unmark(std::string_view marked);

// Whether a subject names a forward: its first reply or forward prefix, after any list tags in
// square brackets, is "FW:", "Fwd:", "WG:" or "TR:" (any case).
bool is_forward(std::string_view subject);

// A run of whole lines of a body, new or quoted. Points into the body.
struct Piece {
  std::string_view text;
  bool quoted = false;
  friend bool operator==(const Piece&, const Piece&) = default;
};

// `body` (tidied text) cut into runs of new and quoted lines, in order; joining the pieces'
// texts with "\n" gives `body` back. No piece is empty; an empty body gives none. A blank line
// belongs to the run before it. `cited` marks lines an HTML body quoted (see unmark); with
// `forward`, nothing is quoted.
std::vector<Piece> split_quotes(std::string_view body, const std::vector<bool>& cited,
                                bool forward);

}  // namespace tamsel::text
