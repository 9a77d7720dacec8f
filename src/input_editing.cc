/*
 * Maps the field's actions to names and key strings to Qt keys through fixed tables searched
 * linearly, and answers grapheme and word queries on UTF-8 text. Grapheme moves ask a per-thread
 * ICU character iterator directly. Word moves first take the segment list from word_bounds, which
 * runs the per-thread word iterator through with_text and then joins letter-colon-letter runs, and
 * then pick a segment by offset.
 */
#include "input_editing.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

#include "tm/base/utf8.h"

namespace tamsel {
namespace input {
namespace {

// action_name indexes this table by the enumerator's value and action_named turns an index back
// into an enumerator, so its order must match the enum's.
constexpr std::array<std::string_view, kActionCount> kActionNames = {
    "text_input::Backspace",     "text_input::Delete",      "text_input::DeleteWordLeft",
    "text_input::DeleteToStart", "text_input::DeleteToEnd", "text_input::Left",
    "text_input::Right",         "text_input::WordLeft",    "text_input::WordRight",
    "text_input::SelectLeft",    "text_input::SelectRight", "text_input::SelectAll",
    "text_input::Home",          "text_input::End",         "text_input::Copy",
    "text_input::Cut",           "text_input::Paste",
};

// Each platform branch adds one entry, so both builds list 23. In parse_key, cmd- means Qt's
// Control and ctrl- means Qt's Meta.
constexpr std::array<Binding, 23> kBindings = {{
    {"backspace", Action::Backspace},
    {"delete", Action::Delete},
    {"alt-backspace", Action::DeleteWordLeft},
    {"ctrl-w", Action::DeleteWordLeft},
#ifdef __APPLE__
    {"cmd-backspace", Action::DeleteToStart},
#else
    // Ctrl (Qt's "cmd-") with Backspace and the arrows acts on words, as Linux users expect;
    // the whole line stays on Home, End, ctrl-u, ctrl-a and ctrl-e.
    {"cmd-backspace", Action::DeleteWordLeft},
#endif
    {"ctrl-u", Action::DeleteToStart},
    {"ctrl-k", Action::DeleteToEnd},
    {"left", Action::Left},
    {"right", Action::Right},
    {"alt-left", Action::WordLeft},
    {"alt-right", Action::WordRight},
    {"shift-left", Action::SelectLeft},
    {"shift-right", Action::SelectRight},
    {"cmd-a", Action::SelectAll},
    {"cmd-v", Action::Paste},
    {"cmd-c", Action::Copy},
    {"cmd-x", Action::Cut},
    {"home", Action::Home},
#ifdef __APPLE__
    {"cmd-left", Action::Home},
#else
    {"cmd-left", Action::WordLeft},
#endif
    {"ctrl-a", Action::Home},
    {"end", Action::End},
#ifdef __APPLE__
    {"cmd-right", Action::End},
#else
    {"cmd-right", Action::WordRight},
#endif
    {"ctrl-e", Action::End},
}};

struct NamedKey {
  std::string_view name;
  Qt::Key key;
};

// These are the only multi-letter names parse_key knows. Up, down, the page keys, escape and tab
// serve the window's menu shortcuts, and enter is Return alone.
constexpr NamedKey kNamedKeys[] = {
    {"backspace", Qt::Key_Backspace},
    {"delete", Qt::Key_Delete},
    {"left", Qt::Key_Left},
    {"right", Qt::Key_Right},
    {"up", Qt::Key_Up},
    {"down", Qt::Key_Down},
    {"home", Qt::Key_Home},
    {"end", Qt::Key_End},
    {"pageup", Qt::Key_PageUp},
    {"pagedown", Qt::Key_PageDown},
    {"enter", Qt::Key_Return},
    {"escape", Qt::Key_Escape},
    {"tab", Qt::Key_Tab},
    {"space", Qt::Key_Space},
};

// An ICU break iterator of one kind for this thread; ICU iterators are not to be shared.
icu::BreakIterator* iterator(bool words) {
  struct Pair {
    std::unique_ptr<icu::BreakIterator> graphemes, words;
  };
  // Built on a thread's first call and kept for the thread's life; the status is reset so that the
  // outcome of the first creation cannot stop the second.
  thread_local Pair pair = [] {
    UErrorCode status = U_ZERO_ERROR;
    Pair p;
    p.graphemes.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    status = U_ZERO_ERROR;
    p.words.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    return p;
  }();
  return words ? pair.words.get() : pair.graphemes.get();
}

// Runs `fn` with the iterator set on `text` (byte offsets are the iterator's positions).
template <typename Fn>
auto with_text(bool words, std::string_view text, Fn fn) {
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status);
  icu::BreakIterator* it = iterator(words);
  it->setText(ut, status);
  auto result = fn(*it);
  // Leaves the iterator on a static empty text, so it never refers to a freed buffer.
  UText* empty = utext_openUTF8(nullptr, "", 0, &status);
  it->setText(empty, status);
  utext_close(empty);
  utext_close(ut);
  return result;
}

// Gives U_SENTINEL, a negative value, at or past the end. U8_NEXT also gives a negative value for
// an ill-formed sequence, which is_letter rejects.
UChar32 char_at(std::string_view text, size_t offset) {
  if (offset >= text.size()) return U_SENTINEL;
  int32_t i = int32_t(offset);
  UChar32 c;
  U8_NEXT(text.data(), i, int32_t(text.size()), c);
  return c;
}

bool is_letter(UChar32 c) {
  if (c < 0) return false;
  auto wb = u_getIntPropertyValue(c, UCHAR_WORD_BREAK);
  return wb == U_WB_ALETTER || wb == U_WB_HEBREW_LETTER;
}

// The last character before `offset` that is not an extending or format mark.
UChar32 letter_before(std::string_view text, size_t offset) {
  int32_t i = int32_t(offset);
  // Steps back one code point at a time, so an e followed by a combining accent still counts as
  // the letter before a colon; gives U_SENTINEL when only marks or nothing precede.
  while (i > 0) {
    UChar32 c;
    U8_PREV(text.data(), 0, i, c);
    auto wb = u_getIntPropertyValue(c, UCHAR_WORD_BREAK);
    if (wb != U_WB_EXTEND && wb != U_WB_FORMAT && wb != U_WB_ZWJ) return c;
  }
  return U_SENTINEL;
}

bool is_colon(UChar32 c) { return c == ':' || c == 0xFE55 || c == 0xFF1A; }

// The word segment boundaries, 0 and the text's end included. ICU's default rules break at a
// colon between letters (a tailoring for Swedish); the annex itself joins them, and so do we,
// so that "from:anna" is one word.
std::vector<size_t> word_bounds(std::string_view text) {
  std::vector<size_t> bounds = with_text(true, text, [](icu::BreakIterator& it) {
    std::vector<size_t> b;
    for (int32_t p = it.first(); p != icu::BreakIterator::DONE; p = it.next()) b.push_back(p);
    return b;
  });
  if (bounds.empty() || bounds.front() != 0) bounds.insert(bounds.begin(), 0);
  if (bounds.back() != text.size()) bounds.push_back(text.size());
  std::vector<bool> keep(bounds.size(), true);
  // Checks each inner segment that is exactly one colon character. If ICU gives 0,4,5,9 for
  // "from:anna", k = 1 finds the colon with m before and a after, drops 4 and 5, and leaves 0,9.
  // Index 0 is never dropped, and the last index only if a letter followed the text's end, which
  // char_at rules out.
  for (size_t k = 1; k + 1 < bounds.size(); ++k) {
    size_t start = bounds[k];
    size_t end = bounds[k + 1];
    UChar32 c = char_at(text, start);
    if (size_t(U8_LENGTH(c)) != end - start || !is_colon(c)) continue;
    if (is_letter(letter_before(text, start)) && is_letter(char_at(text, end))) {
      keep[k] = false;
      keep[k + 1] = false;
    }
  }
  std::vector<size_t> merged;
  for (size_t k = 0; k < bounds.size(); ++k) {
    if (keep[k]) merged.push_back(bounds[k]);
  }
  return merged;
}

// An empty span counts as white space.
bool whitespace_only(std::string_view text, size_t start, size_t end) {
  size_t p = start;
  while (p < end) {
    if (!u_isUWhiteSpace(UChar32(utf8::next(text, p)))) return false;
  }
  return true;
}

}  // namespace

std::string_view action_name(Action action) { return kActionNames[size_t(action)]; }

std::optional<Action> action_named(std::string_view name) {
  for (size_t i = 0; i < kActionNames.size(); ++i) {
    if (kActionNames[i] == name) return Action(i);
  }
  return std::nullopt;
}

const std::array<Binding, 23>& bindings() { return kBindings; }

std::optional<QKeyCombination> parse_key(std::string_view key) {
  Qt::KeyboardModifiers modifiers;
  constexpr std::pair<std::string_view, Qt::KeyboardModifier> kPrefixes[] = {
      {"cmd-", Qt::ControlModifier},
      {"ctrl-", Qt::MetaModifier},
      {"alt-", Qt::AltModifier},
      {"shift-", Qt::ShiftModifier},
  };
  // Strips prefixes in any order until a pass strips none: "shift-cmd-g" loses shift- and then
  // cmd-, leaving "g" with Shift and Control. A prefix needs something after it, so a bare
  // "shift-" yields nullopt.
  for (bool found = true; found && key.size() > 1;) {
    found = false;
    for (const auto& [prefix, modifier] : kPrefixes) {
      if (key.size() > prefix.size() && key.starts_with(prefix)) {
        modifiers |= modifier;
        key.remove_prefix(prefix.size());
        found = true;
      }
    }
  }
  for (const NamedKey& named : kNamedKeys) {
    if (named.name == key) return QKeyCombination(modifiers, named.key);
  }
  // Qt's codes for letters equal upper-case ASCII, so "a" becomes Key_A; punctuation keeps its own
  // code, so "?" gives Key_Question.
  if (key.size() == 1 && key[0] > ' ' && key[0] < 0x7f) {
    char c = key[0];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return QKeyCombination(modifiers, Qt::Key(c));
  }
  return std::nullopt;
}

// For "e", U+0301 and "x" (code points starting at bytes 0, 1 and 3), clusters break at 0, 3 and
// 4. So previous_boundary at 4 is 3 and at 3 is 0, and next_boundary at 0 is 3.
size_t previous_boundary(std::string_view text, size_t offset) {
  if (offset == 0 || text.empty()) return 0;
  offset = std::min(offset, text.size());
  int32_t p =
      with_text(false, text, [&](icu::BreakIterator& it) { return it.preceding(int32_t(offset)); });
  return p == icu::BreakIterator::DONE ? 0 : size_t(p);
}

size_t next_boundary(std::string_view text, size_t offset) {
  if (offset >= text.size()) return text.size();
  int32_t p =
      with_text(false, text, [&](icu::BreakIterator& it) { return it.following(int32_t(offset)); });
  return p == icu::BreakIterator::DONE ? text.size() : size_t(p);
}

// In "from:anna  bob" the segments are 0..9, 9..11 (two spaces) and 11..14. From 14 this returns
// 11, and from 11 it skips the spaces and returns 0. Punctuation segments count as words.
size_t previous_word(std::string_view text, size_t offset) {
  auto bounds = word_bounds(text);
  size_t found = 0;
  for (size_t k = 0; k + 1 < bounds.size() && bounds[k] < offset; ++k) {
    if (!whitespace_only(text, bounds[k], bounds[k + 1])) found = bounds[k];
  }
  return found;
}

// In the same text, from 0 this returns 9, and from 9 it passes the spaces and returns 14.
size_t next_word_end(std::string_view text, size_t offset) {
  auto bounds = word_bounds(text);
  for (size_t k = 0; k + 1 < bounds.size(); ++k) {
    if (bounds[k + 1] > offset && !whitespace_only(text, bounds[k], bounds[k + 1])) {
      return bounds[k + 1];
    }
  }
  return text.size();
}

// The k + 2 test gives an offset at or past the end the last segment. The fallback serves only the
// empty text, whose bounds are just {0}.
Range word_at(std::string_view text, size_t offset) {
  auto bounds = word_bounds(text);
  for (size_t k = 0; k + 1 < bounds.size(); ++k) {
    if (offset < bounds[k + 1] || k + 2 == bounds.size()) return {bounds[k], bounds[k + 1]};
  }
  return {text.size(), text.size()};
}

Range range_to_utf16(std::string_view text, Range bytes) {
  return {utf8::utf16_units(text, bytes.start), utf8::utf16_units(text, bytes.end)};
}

// The end is raised to the start, so a reversed range becomes empty at its start and keeps start ≤
// end.
Range range_from_utf16(std::string_view text, Range units) {
  size_t start = utf8::byte_of_utf16(text, units.start);
  return {start, std::max(start, utf8::byte_of_utf16(text, units.end))};
}

}  // namespace input

}  // namespace tamsel
