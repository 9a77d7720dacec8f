#include "tm/index/highlight.h"

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "tm/base/utf8.h"
#include "tm/engine/analysis.h"

namespace tamsel {
namespace highlight {
namespace {

using query::Filter;
using query::Node;

Status add_pattern(const engine::Index& index, engine::FieldHandle field, std::string_view text,
                   Part part, bool prefix, bool near, std::vector<std::pair<Part, Pattern>>& out) {
  auto terms = query::analyze(index, field, text);
  if (!terms) return std::move(terms).error();
  // A near search looks for a word in a field only when the field's analyzer makes one term of
  // it: terms it never searched approximately are not marked (a one-letter term is within one
  // edit of every word).
  if (near && terms->size() != 1) return Ok{};
  // As compilation searches them: a longer phrase is marked by its first terms.
  if (terms->size() > query::kMaxPhraseTerms) terms->resize(query::kMaxPhraseTerms);
  if (terms->empty()) return Ok{};
  // As compilation matches a lone character of a script written without spaces.
  if (engine::is_unspaced_character(terms->back())) prefix = true;
  out.emplace_back(part, Pattern{std::move(*terms), prefix, near});
  return Ok{};
}

}  // namespace

Status collect(const engine::Index& index, const Fields& f, const Node& node, const Node* last_leaf,
               bool near, const std::vector<const Node*>& expanding,
               std::vector<std::pair<Part, Pattern>>& out) {
  const bool expands = std::find(expanding.begin(), expanding.end(), &node) != expanding.end();
  switch (node.kind) {
    case Node::Kind::And:
    case Node::Kind::Or:
      for (const Node& child : node.children)
        TM_TRY(collect(index, f, child, last_leaf, near, expanding, out));
      return Ok{};
    case Node::Kind::Not:
      return Ok{};
    case Node::Kind::Text: {
      const bool prefix = &node == last_leaf;
      // Phrases are matched exactly, near search or not, and so are the words beyond those that
      // the search let expand.
      near = near && !node.phrase && expands;
      TM_TRY(add_pattern(index, f.subject, node.text, Part::Subject, prefix, near, out));
      TM_TRY(add_pattern(index, f.from_name, node.text, Part::From, prefix, near, out));
      return add_pattern(index, f.body_new, node.text, Part::Body, prefix, near, out);
    }
    case Node::Kind::Filter: {
      const Filter& filter = node.filter;
      const bool address = filter.text.find('@') != std::string::npos;
      // A value is a prefix as far as the search let it expand.
      switch (filter.kind) {
        case Filter::Kind::From:
          return address ? Status(Ok{})
                         : add_pattern(index, f.from_name, filter.text, Part::From, expands, false,
                                       out);
        case Filter::Kind::To:
          return address
                     ? Status(Ok{})
                     : add_pattern(index, f.to_addr, filter.text, Part::To, expands, false, out);
        case Filter::Kind::Cc:
          return address
                     ? Status(Ok{})
                     : add_pattern(index, f.cc_addr, filter.text, Part::Cc, expands, false, out);
        case Filter::Kind::Subject:
          return add_pattern(index, f.subject, filter.text, Part::Subject, expands, false, out);
        default:
          return Ok{};
      }
    }
  }
  return Ok{};
}

// A token of a long text: its analysed text, which the word cache keeps, and where it stands.
struct BodyToken {
  const std::string* text;
  size_t begin;
  size_t end;
};

// The analysis of the words of one analyzer's texts, kept between texts: mail repeats its words,
// and a word (a run of bytes without ASCII white space) analyses the same wherever it stands, as
// the pieces of LazyTokens below do. Thread-safe.
class WordCache {
 public:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // The words analysed since the cache was last full. A full cache starts a new generation; the
  // old one lives on, unchanged, while a text's tokens still point into it.
  struct Generation {
    std::unordered_map<std::string, std::vector<engine::Token>, Hash, std::equal_to<>> words;
  };
  using Keep = std::vector<std::shared_ptr<const Generation>>;

  // Appends the tokens of `text`[from, to) to `out`, analysing each word not seen before. The
  // tokens point into the generations that `keep` then holds.
  void analyze(const engine::Analyzer& analyzer, std::string_view text, size_t from, size_t to,
               std::vector<BodyToken>& out, Keep& keep) {
    std::lock_guard lock(mutex_);
    if (keep.empty() || keep.back() != current_) keep.push_back(current_);
    // About one token per six bytes of mail text; growing the vector moves every token.
    const size_t need = out.size() + (to - from) / 6 + 8;
    if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
    size_t pos = from;
    while (pos < to) {
      while (pos < to && is_ascii_space(text[pos])) ++pos;
      size_t end = pos;
      while (end < to && !is_ascii_space(text[end])) ++end;
      if (end == pos) break;
      const std::string_view word = text.substr(pos, end - pos);
      auto& words = current_->words;
      auto it = words.find(word);
      if (it == words.end()) {
        // Bounded: a long session of searches meets many words.
        if (words.size() >= kMaxWords) {
          current_ = std::make_shared<Generation>();
          keep.push_back(current_);
        }
        it = current_->words.emplace(std::string(word), analyzer.analyze(word)).first;
      }
      for (const engine::Token& t : it->second)
        out.push_back(BodyToken{&t.text, t.begin + pos, t.end + pos});
      pos = end;
    }
  }

  static bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  }

 private:
  static constexpr size_t kMaxWords = 50'000;
  std::mutex mutex_;
  std::shared_ptr<Generation> current_ = std::make_shared<Generation>();  // guarded
};

bool splits_at_white_space(const engine::Analyzer& analyzer) {
  const std::string_view probe = "x1 y2\tz3\nw4\r\fv5";
  const std::vector<engine::Token> tokens = analyzer.analyze(probe);
  const size_t starts[] = {0, 3, 6, 9, 13};
  if (tokens.size() != std::size(starts)) return false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].begin != starts[i] || tokens[i].end != starts[i] + 2) return false;
  }
  return true;
}

}  // namespace highlight

Result<Highlighter> Highlighter::make(const engine::Index& index, const Fields& fields,
                                      const query::Query& q, const query::QueryFlags& flags) {
  Highlighter h(index, fields);
  if (auto body = index.analyzer_for(fields.body_new);
      body && highlight::splits_at_white_space(**body)) {
    h.body_words_ = std::make_shared<highlight::WordCache>();
  }
  if (q.empty()) return h;
  const query::Node* last_leaf = nullptr;
  if (flags.typing) {
    if (auto leaf = query::last_text_leaf_with_negation(*q.root); leaf && !leaf->second)
      last_leaf = leaf->first;
  }
  TM_TRY(highlight::collect(index, fields, *q.root, last_leaf, flags.near,
                            query::expanding_words(*q.root, last_leaf, flags), h.patterns_));
  return h;
}

engine::FieldHandle Highlighter::field_of(Part part) const {
  switch (part) {
    case Part::Subject:
      return fields_.subject;
    case Part::Body:
      return fields_.body_new;
    case Part::From:
      return fields_.from_name;
    case Part::To:
      return fields_.to_addr;
    case Part::Cc:
      return fields_.cc_addr;
  }
  return fields_.body_new;
}

namespace {

// The token at `i` of a text, analysed on demand.
template <typename Tokens>
concept TokenSource = requires(Tokens& t, size_t i) {
  {*t.at(i)};
};

const std::string& text_of(const engine::Token& t) { return t.text; }
const std::string& text_of(const highlight::BodyToken& t) { return *t.text; }

// The tokens of a whole text, analysed at once.
class AllTokens {
 public:
  explicit AllTokens(std::vector<engine::Token> tokens) : tokens_(std::move(tokens)) {}
  const engine::Token* at(size_t i) { return i < tokens_.size() ? &tokens_[i] : nullptr; }

 private:
  std::vector<engine::Token> tokens_;
};

// The tokens of a long text, analysed piece by piece as far as they are asked for. Each piece
// ends just before an ASCII white-space byte: the tokenizers of the shown texts split there (see
// splits_at_white_space) and their filters look at one token at a time, so the pieces' tokens
// are the whole text's tokens. Tokens the caller is done with are dropped: a body without any
// mark is read through once, in little memory.
class LazyTokens {
 public:
  // The tokens of `text` from byte `from` on, which starts a word or white space.
  LazyTokens(const engine::Analyzer& analyzer, std::string_view text, highlight::WordCache& words,
             size_t from)
      : analyzer_(analyzer), text_(text), words_(words), done_(from) {}

  const highlight::BodyToken* at(size_t i) {
    while (i >= first_ + tokens_.size() && analyze_next()) {
    }
    return i >= first_ && i < first_ + tokens_.size() ? &tokens_[i - first_] : nullptr;
  }

  // The caller asks for no token before `i` again.
  void forget_before(size_t i) {
    const size_t done = i - first_;
    if (done < kForgetAt || done * 2 < tokens_.size()) return;
    tokens_.erase(tokens_.begin(), tokens_.begin() + static_cast<ptrdiff_t>(done));
    first_ = i;
  }

  // Makes the next piece end about where the caller will stop reading, at byte `end`.
  void aim(size_t end) {
    if (end > done_) piece_ = std::max<size_t>(end - done_, kMinPiece);
  }

 private:
  // Analyses the next piece; false when the text is used up.
  bool analyze_next() {
    if (done_ >= text_.size()) return false;
    size_t cut = std::min(text_.size(), done_ + piece_);
    while (cut < text_.size() && !highlight::WordCache::is_ascii_space(text_[cut])) ++cut;
    words_.analyze(analyzer_, text_, done_, cut, tokens_, keep_);
    done_ = cut;
    // Most first marks lie near the top, so the pieces start small; a body without any mark is
    // read in a few large ones.
    piece_ = std::min<size_t>(piece_ * 2, 1 << 16);
    return true;
  }

  const engine::Analyzer& analyzer_;
  std::string_view text_;
  highlight::WordCache& words_;
  highlight::WordCache::Keep keep_;
  std::vector<highlight::BodyToken> tokens_;
  size_t done_;
  size_t first_ = 0;  // the index of tokens_[0] among the tokens from `from`
  static constexpr size_t kMinPiece = 64;
  static constexpr size_t kForgetAt = 4096;
  size_t piece_ = 256;
};

// Whether `p` matches the tokens from `i` on; the range it covers goes to `range`.
template <TokenSource Tokens>
bool matches_at(const Pattern& p, Tokens& tokens, size_t i, text::Range& range) {
  const size_t n = p.terms.size();
  if (n == 0) return false;
  // Asking for the last token first makes sure the window fits before any comparison.
  const auto* last = tokens.at(i + n - 1);
  if (!last) return false;
  for (size_t k = 0; k < n; ++k) {
    const std::string& term = p.terms[k];
    const std::string& word = text_of(*tokens.at(i + k));
    bool match;
    if (p.near) {
      match = text::within_one_edit(term, word);
    } else if (p.prefix && k + 1 == n) {
      match = word.starts_with(term);
    } else {
      match = word == term;
    }
    if (!match) return false;
  }
  range = {tokens.at(i)->begin, last->end};
  return true;
}

// Sorts the ranges by start and merges those that overlap or touch.
std::vector<text::Range> merged(std::vector<text::Range> found) {
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.start < b.start; });
  std::vector<text::Range> out;
  for (const auto& r : found) {
    if (!out.empty() && r.start <= out.back().end) {
      out.back().end = std::max(out.back().end, r.end);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

}  // namespace

std::vector<const Pattern*> Highlighter::patterns_of(Part part) const {
  std::vector<const Pattern*> mine;
  for (const auto& [p, pattern] : patterns_) {
    if (p == part) mine.push_back(&pattern);
  }
  return mine;
}

std::vector<text::Range> Highlighter::ranges(Part part, std::string_view text) const {
  const std::vector<const Pattern*> mine = patterns_of(part);
  if (mine.empty() || !index_) return {};
  auto analyzer = index_->analyzer_for(field_of(part));
  if (!analyzer) return {};
  AllTokens tokens((*analyzer)->analyze(text));

  std::vector<text::Range> found;
  text::Range r;
  for (const Pattern* p : mine) {
    for (size_t i = 0; tokens.at(i); ++i) {
      if (matches_at(*p, tokens, i, r)) found.push_back(r);
    }
  }
  return merged(std::move(found));
}

namespace {

// Adds to `found` the marks of the snippet of `body` for `width` columns that start at tokens
// before byte `stop`. Ranges start at token starts, so the first window that matches in token
// order holds the snippet's anchor: it sets `extent`, the snippet's end, and after it only windows
// that start before `extent` can add marks. Called on the pieces of a text in text order, with
// `extent` and `found` carried from one piece to the next.
template <TokenSource Tokens>
void add_marks(const std::vector<const Pattern*>& patterns, Tokens& tokens, std::string_view body,
               size_t width, size_t stop, size_t& extent, std::vector<text::Range>& found) {
  text::Range r;
  for (size_t i = 0;; ++i) {
    const auto* t = tokens.at(i);
    if (!t || t->begin >= stop || t->begin >= extent) return;
    for (const Pattern* p : patterns) {
      if (!matches_at(*p, tokens, i, r)) continue;
      if (found.empty()) {
        extent = text::snippet_at_extent(body, width, r.start);
        if constexpr (requires { tokens.aim(extent); }) tokens.aim(extent);
      }
      found.push_back(r);
    }
    if constexpr (requires { tokens.forget_before(i); }) tokens.forget_before(i);
  }
}

// The marks of the snippet of `body` for `width` columns, from all of its tokens.
template <TokenSource Tokens>
std::vector<text::Range> snippet_marks(const std::vector<const Pattern*>& patterns, Tokens& tokens,
                                       std::string_view body, size_t width) {
  std::vector<text::Range> found;
  size_t extent = std::string_view::npos;
  add_marks(patterns, tokens, body, width, std::string_view::npos, extent, found);
  return merged(std::move(found));
}

// Finds the words of a text in which a pattern may start, by their bytes alone: a word (a run
// without ASCII white space) of ASCII bytes can only give tokens that are prefixes of its
// lower-cased letter-and-digit runs (engine::Analyzer::gives_ascii_prefixes), and a pattern
// matched exactly or as a prefix starts with a token that starts with its first term. So such a
// word is passed over unless one of its runs starts with a first term; words with other bytes
// are always looked at.
class Skimmer {
 public:
  // Null when the patterns cannot be skimmed for: one matches approximately, or its first term
  // is empty.
  static std::optional<Skimmer> make(const std::vector<const Pattern*>& patterns,
                                     const engine::Analyzer& analyzer) {
    if (!analyzer.gives_ascii_prefixes()) return std::nullopt;
    Skimmer s;
    for (const Pattern* p : patterns) {
      if (p->near || p->terms.empty() || p->terms[0].empty()) return std::nullopt;
      const std::string& first = p->terms[0];
      s.firsts_.push_back(first);
      s.starts_[static_cast<unsigned char>(first[0])] = true;
    }
    // The bytes a word must hold to be looked at, as they may stand in the text.
    for (int c = 0; c < 128; ++c) {
      if (s.starts_[kLower[c]] && kAlphanumeric[c])
        s.bytes_.push_back(static_cast<unsigned char>(c));
    }
    return s;
  }

  // The [begin, end) of the first word at or after byte `from` of `text` in which a pattern may
  // start; begin is npos when there is none. `from` starts a word or white space.
  std::pair<size_t, size_t> next(std::string_view text, size_t from) const {
    size_t pos = from;
    for (;;) {
      // Only a word with a byte beyond ASCII or a first term's first letter can be one.
      const size_t at = next_telling_byte(text, pos);
      if (at == std::string_view::npos) return {std::string_view::npos, std::string_view::npos};
      size_t begin = at;
      while (begin > pos && !highlight::WordCache::is_ascii_space(text[begin - 1])) --begin;
      size_t end = at;
      while (end < text.size() && !highlight::WordCache::is_ascii_space(text[end])) ++end;
      if (may_start(text, begin, end)) return {begin, end};
      pos = end;
    }
  }

 private:
  // Whether a pattern may start in the word text[begin, end).
  bool may_start(std::string_view text, size_t begin, size_t end) const {
    bool in_run = false;
    for (size_t pos = begin; pos < end; ++pos) {
      const auto byte = static_cast<unsigned char>(text[pos]);
      if (byte >= 0x80) return true;
      const bool alnum = kAlphanumeric[byte];
      if (alnum && !in_run && starts_[kLower[byte]] && run_starts_with_first(text, pos))
        return true;
      in_run = alnum;
    }
    return false;
  }

  // The first byte at or after `pos` that is beyond ASCII or one of bytes_, or npos. Eight bytes
  // at a time where there are few such bytes to look for.
  size_t next_telling_byte(std::string_view text, size_t pos) const {
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    if (std::endian::native == std::endian::little && bytes_.size() <= kWordBytesAtMost) {
      for (; pos + 8 <= text.size(); pos += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + pos, 8);
        uint64_t found = word & kHighs;
        for (const unsigned char b : bytes_) {
          // The high bit of each byte of `word` equal to b (exact for the lowest such byte).
          const uint64_t x = word ^ (kOnes * b);
          found |= (x - kOnes) & ~x & kHighs;
        }
        if (found != 0) return pos + static_cast<size_t>(std::countr_zero(found)) / 8;
      }
    }
    for (; pos < text.size(); ++pos) {
      const auto byte = static_cast<unsigned char>(text[pos]);
      if (byte >= 0x80 || (kAlphanumeric[byte] && starts_[kLower[byte]])) return pos;
    }
    return std::string_view::npos;
  }

  static constexpr size_t kWordBytesAtMost = 8;

  bool run_starts_with_first(std::string_view text, size_t at) const {
    for (const std::string& first : firsts_) {
      if (first.size() > text.size() - at) continue;
      size_t k = 0;
      while (k < first.size() &&
             kLower[static_cast<unsigned char>(text[at + k])] ==
                 static_cast<unsigned char>(first[k]) &&
             kAlphanumeric[static_cast<unsigned char>(text[at + k])]) {
        ++k;
      }
      if (k == first.size()) return true;
    }
    return false;
  }

  static constexpr std::array<bool, 256> kAlphanumeric = [] {
    std::array<bool, 256> a{};
    for (int c = 0; c < 128; ++c) {
      a[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    return a;
  }();
  static constexpr std::array<unsigned char, 256> kLower = [] {
    std::array<unsigned char, 256> a{};
    for (int c = 0; c < 256; ++c)
      a[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return a;
  }();

  std::vector<std::string> firsts_;
  std::array<bool, 256> starts_{};
  std::vector<unsigned char> bytes_;  // the ASCII bytes whose lower case starts a first term
};

}  // namespace

void cut_body_around_first_mark(Hit& hit, const Highlighter* h, size_t limit) {
  std::string& body = hit.body;
  hit.body_bytes = std::max<uint64_t>(hit.body_bytes, body.size());
  hit.body_skipped = 0;
  if (body.size() <= limit) return;
  // The first mark, looked for in pieces that end at line breaks (a mark never spans one).
  std::optional<size_t> first;
  constexpr size_t kPiece = size_t{64} << 10;
  for (size_t from = 0; h != nullptr && from < body.size() && !first;) {
    size_t end = std::min(body.size(), from + kPiece);
    if (end < body.size()) {
      const size_t line = body.rfind('\n', end);
      end = line != std::string::npos && line > from ? line + 1 : utf8::prefix(body, end).size();
    }
    if (end <= from) end = body.size();
    const std::string_view piece = std::string_view(body).substr(from, end - from);
    const std::vector<text::Range> marks = h->ranges(Part::Body, piece);
    if (!marks.empty()) first = from + marks.front().start;
    from = end;
  }
  size_t start = 0;
  if (first && *first + limit / 8 > limit) {
    start = *first - std::min(*first, limit / 4);
    // From the start of its line, unless that lies too far back.
    const size_t line = body.rfind('\n', start);
    if (line != std::string::npos && start - line < limit / 8) start = line + 1;
    // On a character boundary.
    while (start < body.size() && (static_cast<unsigned char>(body[start]) & 0xC0) == 0x80) ++start;
  }
  const std::string_view kept = utf8::prefix(std::string_view(body).substr(start), limit);
  hit.body = std::string(kept);
  hit.body_skipped = start;
}

text::Snippet Highlighter::body_snippet(std::string_view body, size_t width) const {
  const std::vector<const Pattern*> mine = patterns_of(Part::Body);
  std::optional<std::shared_ptr<const engine::Analyzer>> analyzer;
  if (!mine.empty() && index_) {
    if (auto a = index_->analyzer_for(field_of(Part::Body))) analyzer = *a;
  }
  if (!analyzer) return text::snippet_at(body, width, {});
  if (!body_words_) {
    AllTokens tokens((*analyzer)->analyze(body));
    return text::snippet_at(body, width, snippet_marks(mine, tokens, body, width));
  }
  const auto skimmer = Skimmer::make(mine, **analyzer);
  if (!skimmer) {
    LazyTokens tokens(**analyzer, body, *body_words_, 0);
    return text::snippet_at(body, width, snippet_marks(mine, tokens, body, width));
  }
  // Word by word, analysing only the words a pattern may start in (and what follows them), up
  // to the first mark and then on to the end of the snippet it anchors.
  std::vector<text::Range> found;
  size_t extent = std::string_view::npos;
  for (size_t from = 0;;) {
    const auto [begin, end] = skimmer->next(body, from);
    if (begin == std::string_view::npos || begin >= extent) break;
    LazyTokens tokens(**analyzer, body, *body_words_, begin);
    tokens.aim(end);
    add_marks(mine, tokens, body, width, end, extent, found);
    from = end;
  }
  return text::snippet_at(body, width, merged(std::move(found)));
}

}  // namespace tamsel
