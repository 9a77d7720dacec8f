#pragma once
// The pure parts of completion: the word under the caret, the ranking of facet values, and the
// fixed candidate tables. All functions are pure and thread-safe; none fails.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::complete {

// A field whose indexed values are offered after its filter name.
enum class Facet {
  Folder,   // "folder" field, offered after "folder:" and "in:"
  Account,  // "account", after "account:"
  From,     // "from_exact", after "from:"
  To,       // "to_exact", after "to:"
  Cc,       // "cc_exact", after "cc:"
};

// The facet offered after a filter name (lower case, no colon), or none.
std::optional<Facet> facet_for_field(std::string_view field);

// The index field a facet's values come from.
std::string_view index_field(Facet facet);

// One distinct indexed value of a facet and the number of mails that carry it.
struct Value {
  std::string text;  // the indexed term, lower case
  uint64_t count = 0;

  bool operator==(const Value&) const = default;
};

// The query word under the caret. Offsets are byte offsets into the line.
struct Cursor {
  std::string text;                  // the value, without field prefix and quotes
  std::optional<std::string> field;  // lower case, without the colon
  size_t value_start = 0;
  size_t value_end = 0;
  bool quoted = false;  // the value was begun with a double quote

  bool operator==(const Cursor&) const = default;
};

// The first word whose token range contains the caret (a byte offset, clamped to the line);
// none when there is no such word, or when the caret lies after its closing quote.
// Operators and parentheses are never cursors.
std::optional<Cursor> cursor_at(std::string_view line, size_t caret);

// The values matching `typed` (lower-cased; a substring anywhere), those beginning with it
// first, then by count descending, then by text in byte order. An empty `typed` keeps all.
std::vector<Value> rank(std::string_view typed, std::vector<Value> values);

// One entry of a fixed candidate table.
struct Candidate {
  std::string_view value;
  std::string_view description;
};

// clang-format off
// Offered for a plain word: the filter names.
inline constexpr Candidate kFilterNames[] = {
    {"from:", "sender address or name"},
    {"to:", "recipient"},
    {"cc:", "copy recipient"},
    {"subject:", "subject only"},
    {"folder:", "folder, exact"},
    {"account:", "account, exact"},
    {"is:", "a flag"},
    {"has:", "a flag"},
    {"when:", "date range"},
};

// Offered after "is:" and "has:".
inline constexpr Candidate kFlags[] = {
    {"unread", "not read yet"},
    {"read", "already read"},
    {"attach", "has an attachment"},
    {"sent", "sent by me"},
    {"received", "received"},
    {"meeting", "a meeting invite"},
    {"deleted", "in the wastebasket"},
};

// Offered after "when:"; the leading "when:" is set aside for matching and inserting.
inline constexpr Candidate kDates[] = {
    {"when:<2w", "last 2 weeks"},
    {"when:>2y", "older than 2 years"},
    {"when:2024", "all of 2024"},
    {"when:2024-06", "all of June 2024"},
    {"when:2024-06-15", "on that day"},
    {"when:2024-01..2024-03", "Jan through end of March"},
};
// clang-format on

}  // namespace tamsel::complete
