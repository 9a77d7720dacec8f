#include "tm/index/syntax.h"

#include <string>
#include <string_view>

namespace tamsel::syntax {
namespace {

constexpr std::string_view kKeys[] = {"to",   "cc",   "in",     "is",      "has",    "from",
                                      "when", "size", "folder", "subject", "account"};

bool is_key(std::string_view name) {
  // The longest key has seven letters; anything longer cannot match.
  if (name.size() > 7) return false;
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view key : kKeys) {
    if (key == lower) return true;
  }
  return false;
}

// The end of a double-quoted run that opens at `open`: just past the closing quote, or the end.
size_t quoted_end(std::string_view text, size_t open) {
  size_t close = text.find('"', open + 1);
  return close == std::string_view::npos ? text.size() : close + 1;
}

// The first position at or after `from` holding one of `stops`, or the end.
size_t find_stop(std::string_view text, size_t from, std::string_view stops) {
  size_t at = text.find_first_of(stops, from);
  return at == std::string_view::npos ? text.size() : at;
}

}  // namespace

std::vector<Span> parts(std::string_view text) {
  std::vector<Span> out;
  size_t p = 0;
  while (p < text.size()) {
    char c = text[p];
    if (c == '(' || c == ')') {
      out.push_back({p, p + 1, Part::Operator});
      ++p;
      continue;
    }
    if (c == ' ') {
      ++p;
      continue;
    }
    size_t word = p;
    bool after_minus = false;
    if (c == '-' && p + 1 < text.size() && text[p + 1] != ' ') {
      out.push_back({p, p + 1, Part::Operator});
      word = p + 1;
      after_minus = true;
    }
    if (word < text.size() && text[word] == '"') {
      p = quoted_end(text, word);
      out.push_back({word, p, Part::Phrase});
      continue;
    }
    size_t stop = find_stop(text, word, " ():");
    if (stop < text.size() && text[stop] == ':' && is_key(text.substr(word, stop - word))) {
      out.push_back({word, stop + 1, Part::Key});
      size_t value = stop + 1;
      size_t value_end = value < text.size() && text[value] == '"' ? quoted_end(text, value)
                                                                   : find_stop(text, value, " ()");
      if (value_end > value) out.push_back({value, value_end, Part::Value});
      p = value_end;
      continue;
    }
    size_t end = find_stop(text, word, " ()");
    std::string_view w = text.substr(word, end - word);
    if (!after_minus && (w == "OR" || w == "AND" || w == "NOT")) {
      out.push_back({word, end, Part::Operator});
    }
    // A "-" directly before "(" leaves an empty word; p still moves past the "-".
    p = end > p ? end : p + 1;
  }
  return out;
}

}  // namespace tamsel::syntax
