/*
 * Splits a query line into tokens: parentheses, a Not for "-" directly before "(", the bare
 * upper-case words OR, AND and NOT as operators, and words. Lexer::next skips white space and
 * leaves word reading to word, which moves pos_ itself and records byte offsets into the line.
 * each_token hands tokens to a visitor until it returns false; tokens collects all of them.
 */
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "query_text.h"
#include "tm/base/utf8.h"
#include "tm/index/query.h"

namespace tamsel::query {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads the line one character at a time, keeping byte offsets. Every step moves forward, so
// the whole lexer is a single pass.
class Lexer {
 public:
  explicit Lexer(std::string_view line) : line_(line) {}

  // The next token; false at the end of the line.
  bool next(Tok& out) {
    while (pos_ < line_.size()) {
      size_t after = pos_;
      char32_t c = utf8::next(line_, after);
      if (detail::is_white_space(c)) {
        pos_ = after;
      } else if (c == '(') {
        pos_ = after;
        return set(out, Tok::Kind::LParen);
      } else if (c == ')') {
        pos_ = after;
        return set(out, Tok::Kind::RParen);
      } else if (c == '-' && after < line_.size() && line_[after] == '(') {
        pos_ = after;
        return set(out, Tok::Kind::Not);
      } else if (word(out)) {
        return true;
      }
    }
    return false;
  }

 private:
  bool ends_word(char32_t c) const { return c == '(' || c == ')' || detail::is_white_space(c); }

  static bool set(Tok& out, Tok::Kind kind) {
    out.kind = kind;
    out.word = Token{};
    return true;
  }

  // Reads one word; false when it yields no token.
  bool word(Tok& out) {
    Token t;
    t.start = pos_;
    if (line_[pos_] == '-') {
      t.negated = true;
      ++pos_;
    }
    size_t letters = pos_;
    while (letters < line_.size() && is_ascii_letter(line_[letters])) ++letters;
    // A field needs at least one ASCII letter followed at once by ":": "From:x" gives field "from"
    // and value "x", while "a1:x" has no field and its value is all of "a1:x".
    if (letters > pos_ && letters < line_.size() && line_[letters] == ':') {
      t.field = detail::ascii_lower(line_.substr(pos_, letters - pos_));
      pos_ = letters + 1;
    }
    if (pos_ < line_.size() && line_[pos_] == '"') {
      t.quoted = true;
      t.value_start = pos_ + 1;
      size_t close = line_.find('"', t.value_start);
      // An unclosed quote runs to the end of the line.
      t.value_end = close == std::string_view::npos ? line_.size() : close;
      pos_ = close == std::string_view::npos ? line_.size() : close + 1;
    } else {
      t.value_start = pos_;
      while (pos_ < line_.size()) {
        size_t after = pos_;
        if (ends_word(utf8::next(line_, after))) break;
        pos_ = after;
      }
      t.value_end = pos_;
    }
    t.end = pos_;
    t.text = std::string(line_.substr(t.value_start, t.value_end - t.value_start));

    // Operators are case-sensitive and only bare: "or", "\"OR\"" and "-OR" stay words.
    if (!t.field && !t.negated && !t.quoted) {
      if (t.text == "OR") return set(out, Tok::Kind::Or);
      if (t.text == "AND") return set(out, Tok::Kind::And);
      if (t.text == "NOT") return set(out, Tok::Kind::Not);
    }
    // A lone "-" or "from:" still yields a word with empty text.
    if (!t.field && !t.negated && t.text.empty()) return false;
    out.kind = Tok::Kind::Word;
    out.word = std::move(t);
    return true;
  }

  std::string_view line_;
  size_t pos_ = 0;
};

}  // namespace

std::pair<bool, std::string> Token::into_text() const {
  if (!field) return {quoted, text};
  return {quoted, *field + ":" + text};
}

void each_token(std::string_view line, const std::function<bool(const Tok&)>& visit) {
  Lexer lexer(line);
  Tok tok;
  while (lexer.next(tok)) {
    if (!visit(tok)) return;
  }
}

std::vector<Tok> tokens(std::string_view line) {
  std::vector<Tok> out;
  Lexer lexer(line);
  Tok tok;
  while (lexer.next(tok)) out.push_back(std::move(tok));
  return out;
}

}  // namespace tamsel::query
