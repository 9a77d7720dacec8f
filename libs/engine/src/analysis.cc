#include "tm/engine/analysis.h"

#include <unicode/bytestream.h>
#include <unicode/edits.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/uniset.h>
#include <unicode/unorm2.h>
#include <xapian.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "tm/base/utf8.h"

namespace tamsel::engine {
namespace {

class WholeValueTokenizer final : public Tokenizer {
 public:
  std::vector<Token> tokenize(std::string_view text) const override {
    return {Token{std::string(text), 0, text.size(), 0}};
  }
};

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  if (c == utf8::kReplacement) return false;
  auto u = static_cast<UChar32>(c);
  return u_isUAlphabetic(u) || u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Characters of scripts written without spaces between words (Han, kana, Hangul, Thai, Lao,
// Khmer, Myanmar, ...): those between which a line may break without a space. Their runs are
// indexed as overlapping pairs of characters, so that any two or more characters of a run find
// it, dictionary word or not.
bool is_unspaced(UChar32 u) {
  switch (u_getIntPropertyValue(u, UCHAR_LINE_BREAK)) {
    case U_LB_IDEOGRAPHIC:
    case U_LB_CONDITIONAL_JAPANESE_STARTER:
    case U_LB_COMPLEX_CONTEXT:
    case U_LB_H2:
    case U_LB_H3:
    case U_LB_JL:
    case U_LB_JV:
    case U_LB_JT:
      return true;
    default:
      return false;
  }
}

bool is_mark(UChar32 u) { return (U_GET_GC_MASK(u) & U_GC_M_MASK) != 0; }

// What the tokenizer asks of a character beyond ASCII, as bits.
enum Class : uint8_t {
  kKnown = 1,
  kAlphanumeric = 2,
  kUnspaced = 4,  // an alphanumeric character of a script written without spaces
  kMark = 8,
  kNormal =
      16,  // NFKC leaves it and its neighbours alone: a starter that is NFKC itself, or a symbol
};

uint8_t compute_class(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  uint8_t bits = kKnown;
  if (is_alphanumeric(c)) bits |= kAlphanumeric;
  if ((bits & kAlphanumeric) && is_unspaced(u)) bits |= kUnspaced;
  if (is_mark(u)) bits |= kMark;
  if ((U_GET_GC_MASK(u) & U_GC_S_MASK) != 0 ||
      (u_getCombiningClass(u) == 0 &&
       u_getIntPropertyValue(u, UCHAR_NFKC_QUICK_CHECK) == UNORM_YES)) {
    bits |= kNormal;
  }
  return bits;
}

// The class of `c` (not ASCII), from a table of the Basic Multilingual Plane filled as
// characters are met: four property lookups per character cost a quarter of the analysis of
// German mail. Threads that fill the same entry write the same value.
uint8_t class_of(char32_t c) {
  if (c >= 0x10000) return compute_class(c);
  static std::atomic<uint8_t> table[0x10000];
  auto& slot = table[c];
  uint8_t bits = slot.load(std::memory_order_relaxed);
  if (bits == 0) {
    bits = compute_class(c);
    slot.store(bits, std::memory_order_relaxed);
  }
  return bits;
}

// NFKC of a text, with the way back from its byte offsets to those of the original text.
// Symbols stay as they are: "Acme™" must not become the word acmetm, nor "25℃" gain a c.
class Normalized {
 public:
  explicit Normalized(std::string_view text) {
    const icu::Normalizer2* nfkc = normalizer();
    if (!nfkc) return;
    std::string out;
    out.reserve(text.size() + 16);
    icu::StringByteSink<std::string> sink(&out);
    icu::Edits edits;
    UErrorCode err = U_ZERO_ERROR;
    nfkc->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                        &edits, err);
    if (U_FAILURE(err)) return;
    auto it = edits.getFineChangesIterator();
    while (it.next(err)) {
      changes_.push_back(Change{static_cast<size_t>(it.destinationIndex()),
                                static_cast<size_t>(it.destinationIndex() + it.newLength()),
                                static_cast<size_t>(it.sourceIndex()),
                                static_cast<size_t>(it.sourceIndex() + it.oldLength())});
    }
    if (U_FAILURE(err)) {
      changes_.clear();
      return;
    }
    text_ = std::move(out);
  }

  // The normalised text, or nothing when ICU failed.
  const std::optional<std::string>& text() const { return text_; }

  // The offset in the original text of the token bytes [begin, end) of the normalised text; a
  // token that starts or ends inside a rewritten piece takes the whole piece.
  std::pair<size_t, size_t> source(size_t begin, size_t end) const {
    return {source_of(begin, false), source_of(end, true)};
  }

 private:
  struct Change {
    size_t dst, dst_end, src, src_end;
  };

  size_t source_of(size_t offset, bool is_end) const {
    // The last change that starts before the offset (at or before it, for a begin).
    auto it = std::upper_bound(
        changes_.begin(), changes_.end(), offset,
        [&](size_t off, const Change& c) { return is_end ? off <= c.dst : off < c.dst; });
    if (it == changes_.begin()) return offset;
    const Change& c = *std::prev(it);
    if (is_end ? offset <= c.dst_end : offset < c.dst_end) return is_end ? c.src_end : c.src;
    return c.src_end + (offset - c.dst_end);
  }

  static const icu::Normalizer2* normalizer() {
    static const std::unique_ptr<icu::Normalizer2> filtered =
        []() -> std::unique_ptr<icu::Normalizer2> {
      UErrorCode err = U_ZERO_ERROR;
      const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(err);
      if (U_FAILURE(err)) return nullptr;
      static icu::UnicodeSet not_symbols(u"[^[:S:]]", err);
      if (U_FAILURE(err)) return nullptr;
      not_symbols.freeze();
      return std::make_unique<icu::FilteredNormalizer2>(*nfkc, not_symbols);
    }();
    return filtered.get();
  }

  std::optional<std::string> text_;
  std::vector<Change> changes_;
};

class AlphanumericTokenizer final : public Tokenizer {
 public:
  std::vector<Token> tokenize(std::string_view text) const override {
    std::vector<Token> tokens;
    // Mail text averages some six bytes per word and separator.
    tokens.reserve(text.size() / 6 + 1);
    if (is_ascii(text)) {
      split_ascii(text, tokens);
      return tokens;
    }
    // Nearly all text is NFKC already, which the split finds out on its way.
    if (split(text, tokens)) return tokens;
    const Normalized normalized(text);
    if (!normalized.text()) return tokens;
    tokens.clear();
    split(*normalized.text(), tokens);
    for (auto& t : tokens) std::tie(t.begin, t.end) = normalized.source(t.begin, t.end);
    return tokens;
  }

  bool splits_ascii_at_alphanumeric_runs() const override { return true; }

 private:
  static void split_ascii(std::string_view text, std::vector<Token>& tokens) {
    size_t start = std::string_view::npos;
    for (size_t pos = 0; pos < text.size(); ++pos) {
      const bool alnum = is_alphanumeric(static_cast<unsigned char>(text[pos]));
      if (alnum && start == std::string_view::npos) {
        start = pos;
      } else if (!alnum && start != std::string_view::npos) {
        push(tokens, text, start, pos);
        start = std::string_view::npos;
      }
    }
    if (start != std::string_view::npos) push(tokens, text, start, text.size());
  }

  // Maximal runs of letters and digits; within them, the stretches of unspaced scripts become
  // pairs (push_pairs). A mark after such a character belongs to it (Thai tone marks). Returns
  // false when the text may change under NFKC.
  static bool split(std::string_view text, std::vector<Token>& tokens) {
    size_t pos = 0;
    size_t start = std::string_view::npos;  // of a run of spaced letters and digits
    std::vector<size_t> units;              // starts of the characters of an unspaced stretch
    bool normal = true;
    auto end_unspaced = [&](size_t here) {
      if (units.empty()) return;
      push_pairs(tokens, text, units, here);
      units.clear();
    };
    while (pos < text.size()) {
      size_t here = pos;
      const auto byte = static_cast<unsigned char>(text[pos]);
      // Most mail is ASCII: its bytes need no decoding and no property lookup.
      bool alnum;
      bool unspaced = false;
      if (byte < 0x80) {
        alnum = is_alphanumeric(byte);
        ++pos;
      } else {
        const char32_t c = utf8::next(text, pos);
        if (c == utf8::kReplacement) {
          alnum = false;
        } else {
          const uint8_t bits = class_of(c);
          normal = normal && (bits & kNormal);
          if (!units.empty() && (bits & kMark)) continue;
          alnum = bits & kAlphanumeric;
          unspaced = bits & kUnspaced;
        }
      }
      if (unspaced) {
        if (start != std::string_view::npos) {
          push(tokens, text, start, here);
          start = std::string_view::npos;
        }
        units.push_back(here);
        continue;
      }
      end_unspaced(here);
      if (alnum && start == std::string_view::npos) {
        start = here;
      } else if (!alnum && start != std::string_view::npos) {
        push(tokens, text, start, here);
        start = std::string_view::npos;
      }
    }
    end_unspaced(text.size());
    if (start != std::string_view::npos) push(tokens, text, start, text.size());
    return normal;
  }

  static void push(std::vector<Token>& tokens, std::string_view text, size_t begin, size_t end) {
    auto position = static_cast<uint32_t>(tokens.size());
    tokens.push_back(Token{std::string(text.substr(begin, end - begin)), begin, end, position});
  }

  // The characters starting at `units` (the last ending at `end`) as overlapping pairs at
  // consecutive positions; a lone character as itself.
  static void push_pairs(std::vector<Token>& tokens, std::string_view text,
                         const std::vector<size_t>& units, size_t end) {
    if (units.size() == 1) {
      push(tokens, text, units[0], end);
      return;
    }
    for (size_t i = 0; i + 1 < units.size(); ++i) {
      push(tokens, text, units[i], i + 2 < units.size() ? units[i + 2] : end);
    }
  }
};

class DropLongFilter final : public TokenFilter {
 public:
  explicit DropLongFilter(size_t limit) : limit_(limit) {}
  void apply(std::vector<Token>& tokens) const override {
    std::erase_if(tokens, [&](const Token& t) { return t.text.size() >= limit_; });
  }
  bool keeps_ascii_prefixes() const override { return true; }

 private:
  size_t limit_;
};

// Hashes and compares std::string and std::string_view alike, so that lookups build no key.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Replaces `word` by its German Snowball stem.
void stem_in_place(std::string& word) {
  // The stemmer removes endings only after the first three letters (its region R1 starts no
  // sooner), and its other rewrites need bytes beyond ASCII or capitals (it lower-cases a U or Y):
  // a short word of other ASCII bytes is its own stem. That is half the words of mail (tokens
  // come lower-cased), which then skip the memo below as well.
  if (word.size() <= 3 && std::none_of(word.begin(), word.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z');
      })) {
    return;
  }
  // Mail text repeats its words (Zipf), so a per-thread memo saves most stemmer runs; it is
  // emptied when full to keep memory bounded.
  constexpr size_t kMemoEntries = 50'000;
  thread_local Xapian::Stem stemmer("german");
  thread_local std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> memo;
  if (auto it = memo.find(std::string_view(word)); it != memo.end()) {
    word.assign(it->second);
    return;
  }
  std::string stem;
  try {
    stem = stemmer(word);
  } catch (const Xapian::Error&) {
    stem = word;
  }
  if (memo.size() >= kMemoEntries) memo.clear();
  memo.emplace(word, stem);
  word = std::move(stem);
}

// The filters rewrite ASCII tokens in place: only other text goes through ICU and the tables.
class LowerCaseFilter final : public TokenFilter {
 public:
  void apply(std::vector<Token>& tokens) const override {
    for (auto& t : tokens) {
      if (is_ascii(t.text)) {
        for (auto& c : t.text) {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
      } else {
        t.text = to_lower(t.text);
      }
    }
  }
  bool keeps_ascii_prefixes() const override { return true; }
};

class AsciiFoldingFilter final : public TokenFilter {
 public:
  void apply(std::vector<Token>& tokens) const override {
    for (auto& t : tokens) {
      if (!is_ascii(t.text)) t.text = fold_to_ascii(t.text);
    }
  }
  bool keeps_ascii_prefixes() const override { return true; }
};

class GermanStemFilter final : public TokenFilter {
 public:
  void apply(std::vector<Token>& tokens) const override {
    for (auto& t : tokens) stem_in_place(t.text);
  }
  // The German Snowball stemmer only removes endings from ASCII words: the u and y it marks
  // between vowels are unmarked again, and its other rewrites (of ß and umlauts) need bytes
  // beyond ASCII. Checked on every word of the test corpus and by the analysis tests.
  bool keeps_ascii_prefixes() const override { return true; }
};

// One ICU case map per thread: ICU service objects are not to be shared between threads.
UCaseMap* case_map() {
  struct Holder {
    UCaseMap* map = nullptr;
    Holder() {
      UErrorCode err = U_ZERO_ERROR;
      map = ucasemap_open("", 0, &err);
      if (U_FAILURE(err)) map = nullptr;
    }
    ~Holder() {
      if (map) ucasemap_close(map);
    }
  };
  thread_local Holder holder;
  return holder.map;
}

}  // namespace

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (auto& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string src = utf8::valid(text) ? std::string(text) : utf8::lossy(text);
  UCaseMap* map = case_map();
  if (!map) return src;
  std::string out(src.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), src.data(),
                                     static_cast<int32_t>(src.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) return src;
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return src;
}

bool is_unspaced_character(std::string_view term) {
  if (term.empty() || static_cast<unsigned char>(term[0]) < 0x80) return false;
  size_t pos = 0;
  const auto first = static_cast<UChar32>(utf8::next(term, pos));
  if (!(class_of(static_cast<char32_t>(first)) & kUnspaced)) return false;
  while (pos < term.size()) {
    if (static_cast<unsigned char>(term[pos]) < 0x80) return false;
    if (!(class_of(utf8::next(term, pos)) & kMark)) return false;
  }
  return true;
}

std::string german_stem(std::string_view word) {
  std::string out(word);
  stem_in_place(out);
  return out;
}

std::shared_ptr<const Tokenizer> whole_value_tokenizer() {
  return std::make_shared<WholeValueTokenizer>();
}
std::shared_ptr<const Tokenizer> alphanumeric_tokenizer() {
  return std::make_shared<AlphanumericTokenizer>();
}
std::shared_ptr<const TokenFilter> drop_long_filter(size_t limit) {
  return std::make_shared<DropLongFilter>(limit);
}
std::shared_ptr<const TokenFilter> lower_case_filter() {
  return std::make_shared<LowerCaseFilter>();
}
std::shared_ptr<const TokenFilter> ascii_folding_filter() {
  return std::make_shared<AsciiFoldingFilter>();
}
std::shared_ptr<const TokenFilter> german_stem_filter() {
  return std::make_shared<GermanStemFilter>();
}

std::vector<Token> Analyzer::analyze(std::string_view text) const {
  std::vector<Token> tokens = tokenizer_->tokenize(text);
  for (const auto& f : filters_) f->apply(tokens);
  return tokens;
}

bool Analyzer::gives_ascii_prefixes() const {
  return tokenizer_->splits_ascii_at_alphanumeric_runs() &&
         std::all_of(filters_.begin(), filters_.end(),
                     [](const auto& f) { return f->keeps_ascii_prefixes(); });
}

Analyzer exact_analyzer() { return Analyzer(whole_value_tokenizer(), {lower_case_filter()}); }

Analyzer name_analyzer() {
  return Analyzer(alphanumeric_tokenizer(),
                  {drop_long_filter(60), lower_case_filter(), ascii_folding_filter()});
}

Analyzer text_de_analyzer() {
  return Analyzer(alphanumeric_tokenizer(), {drop_long_filter(60), lower_case_filter(),
                                             ascii_folding_filter(), german_stem_filter()});
}

AnalyzerRegistry::AnalyzerRegistry() {
  add("default", Analyzer(alphanumeric_tokenizer(), {drop_long_filter(40), lower_case_filter()}));
}

void AnalyzerRegistry::add(std::string name, Analyzer analyzer) {
  std::unique_lock lock(mutex_);
  analyzers_[std::move(name)] = std::make_shared<const Analyzer>(std::move(analyzer));
}

Result<std::shared_ptr<const Analyzer>> AnalyzerRegistry::get(std::string_view name) const {
  std::shared_lock lock(mutex_);
  auto it = analyzers_.find(name);
  if (it == analyzers_.end()) return Error("no analyzer named " + std::string(name));
  return it->second;
}

std::vector<std::string> AnalyzerRegistry::names() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, a] : analyzers_) out.push_back(name);
  return out;
}

}  // namespace tamsel::engine
