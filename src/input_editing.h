#pragma once
// What the search field knows of its text without drawing it: its editing actions and their key
// bindings, and the grapheme and word boundaries it moves by. Pure and thread-safe; Qt only for
// the key type.

#include <QKeyCombination>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tamsel {

// A half-open range [start, end) of offsets; start ≤ end.
struct Range {
  size_t start = 0;
  size_t end = 0;

  bool empty() const { return start == end; }
  bool operator==(const Range&) const = default;
};

namespace input {

// The field's seventeen editing actions, named "text_input::" + the enumerator's name.
enum class Action {
  Backspace,
  Delete,
  DeleteWordLeft,
  DeleteToStart,
  DeleteToEnd,
  Left,
  Right,
  WordLeft,
  WordRight,
  SelectLeft,
  SelectRight,
  SelectAll,
  Home,
  End,
  Copy,
  Cut,
  Paste,
};

inline constexpr size_t kActionCount = 17;

// "text_input::Backspace" and so on.
std::string_view action_name(Action action);

// The action registered under `name`, or nullopt.
std::optional<Action> action_named(std::string_view name);

// One key binding of the field (context "TextInput").
struct Binding {
  std::string_view key;  // e.g. "alt-backspace"
  Action action;
};

// The field's 23 key bindings in their fixed order.
const std::array<Binding, 23>& bindings();

// The Qt key of a key string: modifiers "cmd-" (Qt's Control, which is Command on macOS),
// "ctrl-" (Qt's Meta, which is Control on macOS), "alt-" and "shift-" in front of a key name
// ("backspace", "left", "pagedown", "enter", "escape", "tab", "up", a letter, a punctuation
// character). nullopt for a key name it does not know.
std::optional<QKeyCombination> parse_key(std::string_view key);

// Grapheme clusters and words of Unicode Standard Annex #29 over UTF-8 `text`; offsets are bytes
// on character boundaries. A colon between two letters does not end a word.

// The largest grapheme cluster start below `offset`; 0 when there is none.
size_t previous_boundary(std::string_view text, size_t offset);
// The smallest grapheme cluster boundary above `offset`; the text's end when there is none.
size_t next_boundary(std::string_view text, size_t offset);
// The start of the last word segment that starts below `offset` and is not white space only.
size_t previous_word(std::string_view text, size_t offset);
// The end of the first word segment that ends above `offset` and is not white space only.
size_t next_word_end(std::string_view text, size_t offset);
// The word segment that holds `offset` (the one before it at the text's end); empty text: 0..0.
Range word_at(std::string_view text, size_t offset);

// A range of bytes as UTF-16 units and back (utf8::utf16_units, utf8::byte_of_utf16).
Range range_to_utf16(std::string_view text, Range bytes);
Range range_from_utf16(std::string_view text, Range units);

}  // namespace input

}  // namespace tamsel
