#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query_text.h"
#include "tm/index/query.h"
#include "tm/index/when.h"

namespace tamsel::query {
namespace {

// Deeper groups are dropped: this bounds the recursion whatever the line holds.
constexpr int kMaxDepth = 64;

// The junction of `operands`, or the operand itself when there is one. Junctions are built
// unflattened and flattened once at the end (and below each Not, which flattening does not
// enter): flattening at every level would move the same children once per level.
Node join(Node::Kind kind, std::vector<Node> operands) {
  if (operands.size() == 1) return std::move(operands.front());
  return kind == Node::Kind::And ? Node::make_and(std::move(operands))
                                 : Node::make_or(std::move(operands));
}

std::optional<Filter::Kind> plain_filter_kind(std::string_view field) {
  if (field == "from") return Filter::Kind::From;
  if (field == "to") return Filter::Kind::To;
  if (field == "cc") return Filter::Kind::Cc;
  if (field == "folder" || field == "in") return Filter::Kind::Folder;
  if (field == "account") return Filter::Kind::Account;
  return std::nullopt;
}

// An amount of bytes: digits, an optional fraction, an optional unit k, M or G (powers of 1024,
// any case) and an optional "B". None when it is anything else or exceeds int64_t.
std::optional<int64_t> amount(std::string_view text) {
  size_t i = 0;
  int64_t whole = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (__builtin_mul_overflow(whole, int64_t{10}, &whole) ||
        __builtin_add_overflow(whole, int64_t{text[i] - '0'}, &whole)) {
      return std::nullopt;
    }
    ++i;
  }
  if (i == 0) return std::nullopt;
  // Up to nine fraction digits count; more would not change a byte of anything below a gigabyte.
  int64_t fraction = 0, scale = 1;
  if (i < text.size() && text[i] == '.') {
    const size_t digits = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (scale < 1'000'000'000) {
        fraction = fraction * 10 + (text[i] - '0');
        scale *= 10;
      }
      ++i;
    }
    if (i == digits) return std::nullopt;
  }
  int64_t unit = 1;
  if (i < text.size()) {
    switch (text[i]) {
      case 'k':
      case 'K':
        unit = int64_t{1} << 10;
        break;
      case 'm':
      case 'M':
        unit = int64_t{1} << 20;
        break;
      case 'g':
      case 'G':
        unit = int64_t{1} << 30;
        break;
      default:
        break;
    }
    if (unit > 1) ++i;
  }
  if (i < text.size() && (text[i] == 'b' || text[i] == 'B')) ++i;
  if (i != text.size()) return std::nullopt;
  int64_t bytes = 0;
  if (__builtin_mul_overflow(whole, unit, &bytes) ||
      __builtin_add_overflow(bytes, fraction * unit / scale, &bytes)) {
    return std::nullopt;
  }
  return bytes;
}

// Recursive descent over the token list with one token of look-ahead. Every rule either
// consumes tokens or yields nothing without consuming, and the caller drops a token whenever a
// top-level pass consumed none, so the whole parse is linear in the number of tokens.
class Parser {
 public:
  Parser(std::vector<Tok> toks, int64_t now, Zone zone)
      : toks_(std::move(toks)), now_(now), zone_(zone) {}

  Query run() {
    std::vector<Node> nodes;
    while (pos_ < toks_.size()) {
      size_t before = pos_;
      if (auto node = or_expr()) nodes.push_back(std::move(*node));
      if (pos_ == before) ++pos_;
    }
    if (nodes.empty()) return Query{};
    return Query{flatten(join(Node::Kind::And, std::move(nodes)))};
  }

 private:
  bool next_is(Tok::Kind kind) const { return pos_ < toks_.size() && toks_[pos_].kind == kind; }

  std::optional<Node> or_expr() {
    std::vector<Node> operands;
    if (auto node = and_expr()) operands.push_back(std::move(*node));
    while (next_is(Tok::Kind::Or)) {
      ++pos_;
      if (auto node = and_expr()) operands.push_back(std::move(*node));
    }
    if (operands.empty()) return std::nullopt;
    return join(Node::Kind::Or, std::move(operands));
  }

  std::optional<Node> and_expr() {
    std::vector<Node> operands;
    auto node = unary();
    while (node) {
      operands.push_back(std::move(*node));
      while (next_is(Tok::Kind::And)) ++pos_;
      node = unary();
    }
    if (operands.empty()) return std::nullopt;
    return join(Node::Kind::And, std::move(operands));
  }

  std::optional<Node> unary() {
    if (!next_is(Tok::Kind::Not)) return atom();
    while (next_is(Tok::Kind::Not)) ++pos_;
    auto operand = unary();
    if (!operand) return std::nullopt;
    return Node::make_not(flatten(std::move(*operand)));
  }

  std::optional<Node> atom() {
    if (pos_ >= toks_.size()) return std::nullopt;
    switch (toks_[pos_].kind) {
      case Tok::Kind::Word: {
        const Token& token = toks_[pos_++].word;
        Node node = word(token);
        if (token.negated) return Node::make_not(std::move(node));
        return node;
      }
      case Tok::Kind::LParen: {
        ++pos_;
        if (depth_ >= kMaxDepth) return std::nullopt;
        ++depth_;
        auto inner = or_expr();
        --depth_;
        if (next_is(Tok::Kind::RParen)) ++pos_;
        return inner;
      }
      case Tok::Kind::RParen:
        // Inside a group the ")" closes it and is left for the group to take; otherwise
        // "x (a) OR b" would read as x AND (a OR b). At the top level it is stray.
        if (depth_ == 0) ++pos_;
        return std::nullopt;
      case Tok::Kind::Or:
      case Tok::Kind::And:
      case Tok::Kind::Not:
        return std::nullopt;
    }
    return std::nullopt;
  }

  Node as_text(const Token& token) const {
    auto [quoted, text] = token.into_text();
    return Node::make_text(quoted, std::move(text));
  }

  Node word(const Token& token) const {
    if (!token.field) return Node::make_text(token.quoted, token.text);
    const std::string& field = *token.field;
    std::string_view value = detail::trim_white_space(token.text);
    if (value.empty()) return as_text(token);
    if (auto kind = plain_filter_kind(field)) {
      return Node::make_filter(Filter{*kind, std::string(value)});
    }
    if (field == "subject" || field == "subj") {
      return Node::make_filter(Filter{Filter::Kind::Subject, std::string(value), token.quoted});
    }
    if (field == "is" || field == "has") {
      if (auto canonical = tag(value)) {
        return Node::make_filter(Filter{Filter::Kind::Tag, std::move(*canonical)});
      }
      return as_text(token);
    }
    if (field == "when") {
      if (auto when = parse_when(value, now_, zone_)) return when_node(*when, token);
    }
    if (field == "size") {
      if (auto size = parse_size(value)) {
        return Node::make_filter(
            Filter{Filter::Kind::Size, {}, false, size->smallest, size->largest});
      }
    }
    return as_text(token);
  }

  Node when_node(const When& when, const Token& token) const {
    if (when.start && when.end) {
      return Node::make_filter(Filter{Filter::Kind::Between, {}, false, *when.start, *when.end});
    }
    if (when.start) return Node::make_filter(Filter{Filter::Kind::Since, {}, false, *when.start});
    // The inclusive last second becomes an exclusive bound.
    if (when.end)
      return Node::make_filter(Filter{Filter::Kind::Before, {}, false, 0, *when.end + 1});
    return as_text(token);
  }

  std::vector<Tok> toks_;
  int64_t now_;
  Zone zone_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

Query parse_at(std::string_view line, int64_t now, Zone zone) {
  std::vector<Tok> toks;
  size_t words = 0;
  each_token(line, [&](const Tok& t) {
    if (t.kind == Tok::Kind::Word) {
      // A bare "-" means nothing on its own.
      if (!t.word.field && t.word.negated && t.word.text.empty()) return true;
      if (words == kMaxWords) return false;
      ++words;
    }
    toks.push_back(t);
    if (t.kind == Tok::Kind::Word)
      toks.back().word.text = detail::cut_at_character(t.word.text, kMaxValueBytes);
    return toks.size() < kMaxTokens;
  });
  return Parser(std::move(toks), now, zone).run();
}

std::optional<SizeRange> parse_size(std::string_view value) {
  value = detail::trim_white_space(value);
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  if (auto dots = value.find(".."); dots != std::string_view::npos) {
    auto from = amount(value.substr(0, dots));
    auto to = amount(value.substr(dots + 2));
    if (!from || !to) return std::nullopt;
    return SizeRange{*from, *to};
  }
  auto after = [&](std::string_view op) {
    return value.starts_with(op) ? amount(value.substr(op.size())) : std::nullopt;
  };
  if (auto n = after(">=")) return SizeRange{*n, kLargest};
  if (auto n = after("<=")) return SizeRange{0, *n};
  // "<0" admits nothing: the empty range [0, -1].
  if (auto n = after(">")) return *n == kLargest ? SizeRange{1, 0} : SizeRange{*n + 1, kLargest};
  if (auto n = after("<")) return SizeRange{0, *n - 1};
  if (auto n = amount(value)) return SizeRange{*n, kLargest};
  return std::nullopt;
}

Query parse(std::string_view line) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return parse_at(line, now.count(), system_zone());
}

}  // namespace tamsel::query
