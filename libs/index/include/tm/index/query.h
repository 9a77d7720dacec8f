#pragma once
// The query language: the lexer, the parser and the helpers that read the query tree.
// Everything here is pure and thread-safe, and nothing fails: text that does not form valid
// syntax degrades to words or is dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tm/index/when.h"

namespace tamsel::query {

// A word, phrase or filter as written. Offsets are byte offsets into the UTF-8 line.
struct Token {
  std::string text;                  // the value: between the quotes, or after "-" and prefix
  std::optional<std::string> field;  // the prefix in lower case, without the colon
  size_t start = 0;                  // where the token begins, a leading "-" included
  size_t end = 0;                    // exclusive; after the closing quote if there is one
  size_t value_start = 0;            // where `text` begins (after the prefix and opening quote)
  size_t value_end = 0;              // where `text` ends (before the closing quote, if any)
  bool negated = false;              // written with a leading "-"
  bool quoted = false;               // the value was written in double quotes

  // The quoted flag and the text; with a field prefix the text is "{field}:{text}".
  std::pair<bool, std::string> into_text() const;

  bool operator==(const Token&) const = default;
};

// One lexical token. `word` is meaningful for `Kind::Word` only.
struct Tok {
  enum class Kind { LParen, RParen, Or, And, Not, Word };
  Kind kind = Kind::Word;
  Token word;

  bool operator==(const Tok&) const = default;
};

// One recognised field filter. Which payload fields are meaningful depends on `kind`:
// `text` for From, To, Cc, Subject, Folder, Account and Tag (the canonical tag); `phrase` for
// Subject; `start` for Since and Between, `end` for Before (exclusive) and Between (inclusive).
// Instants are Unix seconds. Size uses `start` and `end` as the smallest and the largest size in
// bytes that it admits, both included. A From, To or Cc value that begins with "@" and holds no
// other "@" is a domain (see `domain_of`).
struct Filter {
  enum class Kind { From, To, Cc, Subject, Folder, Account, Tag, Since, Before, Between, Size };
  Kind kind = Kind::From;
  std::string text;
  bool phrase = false;
  int64_t start = 0;
  int64_t end = 0;

  bool operator==(const Filter&) const = default;
};

// A node of the query tree; a node owns its children. `Text` uses `phrase` and `text`,
// `Filter` uses `filter`, `And` and `Or` use `children`, and `Not` has exactly one child.
struct Node {
  enum class Kind { Text, Filter, And, Or, Not };
  Kind kind = Kind::Text;
  bool phrase = false;
  std::string text;
  Filter filter;
  std::vector<Node> children;

  static Node make_text(bool phrase, std::string text);
  static Node make_filter(Filter filter);
  static Node make_and(std::vector<Node> children);
  static Node make_or(std::vector<Node> children);
  static Node make_not(Node child);

  // The child of a `Not`. Requires kind == Kind::Not.
  const Node& child() const { return children.front(); }

  bool operator==(const Node&) const = default;
};

// The parse of one line: no root for an empty or all-dropped line. A plain value.
struct Query {
  std::optional<Node> root;

  bool empty() const { return !root.has_value(); }
  // True if some Tag filter carries exactly `tag`, under any number of negations.
  bool mentions_tag(std::string_view tag) const;
  // True if some Text node occurs in the tree.
  bool has_text() const;

  bool operator==(const Query&) const = default;
};

// What one line may contribute to a query, whatever its length. A pasted page must not cost a
// keystroke seconds: the parser reads the line's tokens up to the kMaxWords-th word or the
// kMaxTokens-th token, whichever comes first, and ignores the rest; a value is cut to its first
// kMaxValueBytes bytes (at a character boundary) and a phrase to its first kMaxPhraseTerms
// terms. Real queries stay far below all four.
inline constexpr size_t kMaxWords = 32;         // words, phrases and filters
inline constexpr size_t kMaxTokens = 256;       // tokens of any kind, parentheses and operators too
inline constexpr size_t kMaxValueBytes = 1024;  // of one word's or phrase's text
inline constexpr size_t kMaxPhraseTerms = 32;   // analysed terms searched or marked as one phrase

// Cuts `line` into tokens. Bytes that are not valid UTF-8 are kept in the token texts as they
// are. Linear in the line's length.
std::vector<Tok> tokens(std::string_view line);

// The tokens of `line` in order, as `tokens` gives them, passed one at a time to `visit` until
// it returns false: a caller that needs only the start of a long line reads only that.
void each_token(std::string_view line, const std::function<bool(const Tok&)>& visit);

// Parses `line` against the current time and the system time zone (see `system_zone`).
Query parse(std::string_view line);

// Parses `line` with an explicit clock (Unix seconds) and zone, which only "when:" reads.
// Reads at most the bounded start of the line (see kMaxWords); the recursion depth is bounded by
// 64 groups.
Query parse_at(std::string_view line, int64_t now, Zone zone);

// Replaces an And or Or of one child by that child, and splices the children of an And child
// of an And (an Or child of an Or) into their parent, recursively. Does not descend into Not.
Node flatten(Node node);

// Calls `visit` on every node in pre-order: a node before its children, children left to right.
void walk_node(const Node& node, const std::function<void(const Node&)>& visit);

// True if some Folder filter is reached through an even number of Not nodes.
bool has_positive_folder(const Node& node);

// The right-most Text node and whether a Not lies above it; none when the tree has no Text node.
// The pointer refers into `node` and lives as long as it does.
std::optional<std::pair<const Node*, bool>> last_text_leaf_with_negation(const Node& node);

// The sizes in bytes a "size:" value admits, both included.
struct SizeRange {
  int64_t smallest = 0;
  int64_t largest = 0;

  bool operator==(const SizeRange&) const = default;
};

// Reads a "size:" value: ">5M" (larger than), "<100k" (smaller than), ">=1G", "<=10k",
// "1M..10M" (both included) and a bare amount, which means at least that much. An amount is a
// decimal number, optionally with a fraction ("1.5M"), and a unit k, M or G (powers of 1024, any
// case, an optional trailing "B"); without a unit it counts bytes. Sizes beyond 2^63 - 1 are
// unreadable. None when the value is unreadable.
std::optional<SizeRange> parse_size(std::string_view value);

// The domain of a "from:", "to:" or "cc:" value that names one: the lower-cased text after a
// leading "@" ("@ACME.com" gives "acme.com"), when it holds no other "@". None for any other
// value, and for a lone "@".
std::optional<std::string> domain_of(std::string_view value);

// The canonical tag of a flag name written after "is:" or "has:" (any case), or none.
std::optional<std::string> tag(std::string_view value);

// `text` with a backslash before each of \ . + * ? ( ) | [ ] { } ^ $, so that it matches
// itself in a regular expression.
std::string escape(std::string_view text);

// A compact, stable rendering of a tree for diagnostics and tests, e.g.
// And[Text(a), Not[From(ann)], Phrase(two words), Between(1,2)].
std::string describe(const Node& node);
std::string describe(const Query& query);

}  // namespace tamsel::query
