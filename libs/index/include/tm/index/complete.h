#pragma once
// The pure parts of completion: the word under the caret, the ranking of facet values, and the
// fixed candidate tables. All functions are pure and thread-safe; none fails.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamsel::complete {

// Full Unicode lower-casing, as the index applies to the values it stores.
std::string lower(std::string_view text);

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

// Whether a filter of that name (lower case, no colon) takes a value: the facets' and "subject",
// "subj", "is", "has", "when", "size".
bool takes_value(std::string_view field);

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

// The line as it is searched with the caret (a byte offset) at `caret`: when the caret stands
// right after a filter name whose value is not typed yet ("folder:", "-from:", "is:\""), that
// word is left out, since it would otherwise be searched as the plain word it reads as.
// Otherwise the line unchanged.
std::string without_open_filter(std::string_view line, size_t caret);

// The values matching `typed` (lower-cased; a substring anywhere), those beginning with it
// first, then by count descending, then by text in byte order. An empty `typed` keeps all.
std::vector<Value> rank(std::string_view typed, std::vector<Value> values);

// Address lists are offered only from the second typed character on: true when the cursor's
// field is "from", "to" or "cc" and its value has fewer than 2 characters, unless the value is
// "@", after which the domains are offered.
bool below_address_gate(const Cursor& cursor);

// Lower-case term → the text as Outlook shows it (a folder or account name as written).
using DisplayMap = std::unordered_map<std::string, std::string>;

// One dropdown entry: `label` is shown and, when accepted, replaces the value under the caret;
// `detail` describes a fixed entry (empty for facet values); `count` is a facet value's number
// of mails (0 for fixed entries).
struct Item {
  std::string label;
  std::string detail;
  uint64_t count = 0;

  bool operator==(const Item&) const = default;
};

// A byte range [start, end) of the query line.
struct Span {
  size_t start = 0;
  size_t end = 0;

  bool operator==(const Span&) const = default;
};

// The dropdown's data: the items in display order (never empty), the highlighted one, and the
// range of the query that accepting replaces (the cursor's value).
struct Dropdown {
  std::vector<Item> items;
  size_t selected = 0;
  Span span;

  bool operator==(const Dropdown&) const = default;
};

// The items of the fixed table that serves the cursor's field (filter names, flags, dates or
// sizes) whose value begins with the typed text, compared in lower case; every entry for an
// empty text (the month and weekday names of kDateNames only once something is typed). Empty
// for the facet fields ("from", "to", "cc", "in", "folder", "account").
std::vector<Item> table_items(const Cursor& cursor);

// The items for a facet's values: `values` ranked for the typed text (see `rank`), each shown
// by its `display` entry or else by itself, quoted as the lexer needs it (a closing quote after
// an opened one; whole quotes around text with white space or parentheses). A value whose
// display text holds a double quote, or is empty, is left out. No limit.
std::vector<Item> facet_items(const Cursor& cursor, const std::vector<Value>& values,
                              const DisplayMap& display);

// Whether the cursor's value names a domain: a "from:", "to:" or "cc:" value beginning with "@".
bool is_domain_cursor(const Cursor& cursor);

// The domain of an address and its parents of two labels or more, without "@":
// "ann@eu.acme.com" gives "eu.acme.com" and "acme.com"; "ann@localhost" gives "localhost". A
// country's second level ("co.uk", "com.au") is no parent. None for a text without "@" or with
// nothing after its last one.
std::vector<std::string_view> domains_of_address(std::string_view address);

// The items for domains (facet values without "@", see `domain_values`) matching the typed text
// after its "@" (a substring, those beginning with it first, see `rank`), each labelled "@" and the
// domain.
std::vector<Item> domain_items(const Cursor& cursor, const std::vector<Value>& domains);

// A dropdown of `items` over the cursor's value, the first selected; none without items.
std::optional<Dropdown> dropdown_of(const Cursor& cursor, std::vector<Item> items);

// `next` with the selection of `previous` kept (clamped to the last item) when both cover the
// same span, as a dropdown does across an edit; otherwise `next` unchanged.
Dropdown keep_selection(const Dropdown* previous, Dropdown next);

// `selected` + `delta` clamped to the items; unchanged for a dropdown without items.
size_t moved_selection(const Dropdown& dropdown, int64_t delta);

// The number of `values` whose text contains the lower-cased typed text (all for an empty
// text); 0 below the address gate.
uint64_t facet_hint(const Cursor& cursor, const std::vector<Value>& values);

// The count and noun for the status line's "⇥ {count} {noun}".
struct Hint {
  uint64_t count = 0;
  std::string_view noun;  // static text

  bool operator==(const Hint&) const = default;
};

// The noun for the cursor's field: "flags", "when", "sizes", "folders", "senders",
// "recipients", "domains" (for a "from:", "to:" or "cc:" value beginning with "@"), "accounts",
// or "keys" for no field and any other field.
std::string_view hint_noun(const Cursor& cursor);

// The hint for a cursor whose field is served by a fixed table: the number of its entries
// beginning with the typed text (0 for an empty text); none for a count of 0. Facet fields
// give none here; see `facet_hint`.
std::optional<Hint> table_hint(const Cursor& cursor);

// A query line after a value was put in place, and the caret (a byte offset) after it.
struct Edit {
  std::string line;
  size_t caret = 0;

  bool operator==(const Edit&) const = default;
};

// Replaces the bytes [start, max(start, end)) of `line` (both clamped to it) with `text`. The
// caret goes right after a text ending in ":" (a filter name, whose value follows directly);
// otherwise after a space: the one already following, or one inserted. A text ending in a
// double quote takes the place of a closing quote that follows the range.
Edit insert_value(std::string_view line, size_t start, size_t end, std::string_view text);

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
    {"size:", "mail size"},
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
    {"when:today", "since midnight"},
    {"when:yesterday", "the day before"},
    {"when:this-week", "since Monday"},
    {"when:last-week", "Monday to Sunday before"},
    {"when:this-month", "since the 1st"},
    {"when:last-month", "the month before"},
    {"when:march", "the latest March; also march-2024"},
    {"when:friday", "the latest Friday"},
};

// Offered after "when:" once a letter is typed: the other month and weekday names it reads, in
// English and German.
inline constexpr Candidate kDateNames[] = {
    {"january", "the latest January"},   {"february", "the latest February"}, {"april", "the latest April"},
    {"may", "the latest May"},           {"june", "the latest June"},         {"july", "the latest July"},
    {"august", "the latest August"},     {"september", "the latest September"},
    {"october", "the latest October"},   {"november", "the latest November"}, {"december", "the latest December"},
    {"januar", "the latest January"},    {"februar", "the latest February"},  {"märz", "the latest March"},
    {"mai", "the latest May"},           {"juni", "the latest June"},         {"juli", "the latest July"},
    {"oktober", "the latest October"},   {"dezember", "the latest December"},
    {"monday", "the latest Monday"},     {"tuesday", "the latest Tuesday"},   {"wednesday", "the latest Wednesday"},
    {"thursday", "the latest Thursday"}, {"saturday", "the latest Saturday"}, {"sunday", "the latest Sunday"},
    {"montag", "the latest Monday"},     {"dienstag", "the latest Tuesday"},  {"mittwoch", "the latest Wednesday"},
    {"donnerstag", "the latest Thursday"}, {"freitag", "the latest Friday"},  {"samstag", "the latest Saturday"},
    {"sonntag", "the latest Sunday"},
};

// Offered after "size:"; the leading "size:" is set aside for matching and inserting.
inline constexpr Candidate kSizes[] = {
    {"size:>5M", "larger than 5 MB"},
    {"size:<100k", "smaller than 100 KB"},
    {"size:1M..10M", "1 MB to 10 MB"},
};
// clang-format on

}  // namespace tamsel::complete
