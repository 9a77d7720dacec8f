#pragma once
// Colouring of a query line: recognised filter names, their values, operators and phrases.
// A single forward pass over the bytes, independent of the query lexer; pure, thread-safe and
// never failing.

#include <cstddef>
#include <string_view>
#include <vector>

namespace tamsel::syntax {

// What a coloured piece of the line is.
enum class Part {
  Key,       // a recognised field name with its colon, e.g. "from:"
  Value,     // the value right after a recognised field name, quotes included
  Operator,  // "(", ")", a leading "-", and the words OR, AND, NOT
  Phrase,    // a double-quoted text that is not a field value, quotes included
};

// One coloured piece: bytes [start, end) of the line.
struct Span {
  size_t start = 0;
  size_t end = 0;
  Part part = Part::Key;

  bool operator==(const Span&) const = default;
};

// The coloured pieces of `text` in text order; they never overlap, and text outside every
// piece keeps the normal style. Only U+0020 separates words.
std::vector<Span> parts(std::string_view text);

}  // namespace tamsel::syntax
