#pragma once
// Text analysis: tokenizers, token filters, analyzers made of them and the per-index registry
// that hands them out by name.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tm/base/error.h"

namespace tamsel::engine {

// One token: its (possibly filtered) text, the byte range [begin, end) of its source in the
// analysed text, and its position counted in tokens of the tokenizer.
struct Token {
  std::string text;
  size_t begin = 0;
  size_t end = 0;
  uint32_t position = 0;

  friend bool operator==(const Token&, const Token&) = default;
};

// Splits a text into tokens. Implementations are immutable and thread-safe.
class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  virtual std::vector<Token> tokenize(std::string_view text) const = 0;
  // True when the tokens of a text of ASCII bytes are its maximal runs of ASCII letters and
  // digits.
  virtual bool splits_ascii_at_alphanumeric_runs() const { return false; }
};

// Rewrites a token stream in place (changes texts, drops tokens). Implementations are immutable
// and thread-safe; per-thread state (ICU, stemmers) is kept in thread-local storage.
class TokenFilter {
 public:
  virtual ~TokenFilter() = default;
  virtual void apply(std::vector<Token>& tokens) const = 0;
  // True when every token the filter keeps of ASCII texts has a text that is a prefix of its
  // input text lower-cased.
  virtual bool keeps_ascii_prefixes() const { return false; }
};

// The whole value as one token; an empty value gives one empty token.
std::shared_ptr<const Tokenizer> whole_value_tokenizer();
// Maximal runs of Unicode letters and digits (the Alphabetic property or a numeric type); every
// other character separates. Invalid UTF-8 separates too. Text beyond ASCII is read in NFKC
// (symbols excepted), so full-width forms, ligatures and presentation forms give the words
// people type; token offsets still point into the given text. Within a run, the characters of
// scripts written without spaces (Han, kana, Hangul, Thai, ...; a character keeps the marks that
// follow it) give overlapping pairs at consecutive positions: 東京都 gives 東京 and 京都, a lone
// such character gives itself. Other runs are one token each.
std::shared_ptr<const Tokenizer> alphanumeric_tokenizer();

// True when `term` is one character (with its marks) of a script written without spaces, as
// the alphanumeric tokenizer gives for a lone one: in the index such a character also stands
// inside the pairs that begin with it, so a query matches it as a prefix.
bool is_unspaced_character(std::string_view term);

// Drops tokens whose text is `limit` bytes or longer.
std::shared_ptr<const TokenFilter> drop_long_filter(size_t limit);
// Full Unicode lower-casing (root locale).
std::shared_ptr<const TokenFilter> lower_case_filter();
// Replaces characters that have a plain-ASCII equivalent by it (see fold_to_ascii).
std::shared_ptr<const TokenFilter> ascii_folding_filter();
// The Snowball stemmer for German.
std::shared_ptr<const TokenFilter> german_stem_filter();

// `text` with full Unicode lower-casing (root locale). Invalid UTF-8 is replaced by U+FFFD.
std::string to_lower(std::string_view text);
// `text` with each character that has a plain-ASCII equivalent replaced by it (é → e, ß → ss,
// æ → ae, ø → o, ﬁ → fi, full-width forms, quotes and dashes, ...); other characters stay.
std::string fold_to_ascii(std::string_view text);
// The German Snowball stem of `word`.
std::string german_stem(std::string_view word);

// A tokenizer followed by filters applied in order. Copyable; the parts are shared and
// immutable, so an analyzer may be used from many threads at once.
class Analyzer {
 public:
  Analyzer(std::shared_ptr<const Tokenizer> tokenizer,
           std::vector<std::shared_ptr<const TokenFilter>> filters)
      : tokenizer_(std::move(tokenizer)), filters_(std::move(filters)) {}

  // The tokens of `text`, in order.
  std::vector<Token> analyze(std::string_view text) const;

  // True when every token of a text of ASCII bytes is a prefix of the lower-cased run of ASCII
  // letters and digits it comes from: a word whose runs start with no term cannot give the term.
  bool gives_ascii_prefixes() const;

 private:
  std::shared_ptr<const Tokenizer> tokenizer_;
  std::vector<std::shared_ptr<const TokenFilter>> filters_;
};

// The analyzers of the mail index: "exact" (whole value, lower-cased), "name" (alphanumeric
// runs, drop 60 bytes or more, lower-case, ASCII folding) and "text_de" ("name" then the German
// stemmer).
Analyzer exact_analyzer();
Analyzer name_analyzer();
Analyzer text_de_analyzer();

// Named analyzers of one index. Starts with "default" (alphanumeric runs, drop 40 bytes or more,
// lower-case). Thread-safe: registering and lookups may run concurrently.
class AnalyzerRegistry {
 public:
  AnalyzerRegistry();

  // Registers `analyzer` as `name`, replacing an earlier one of that name.
  void add(std::string name, Analyzer analyzer);
  // The analyzer named `name`. Error: "no analyzer named " + name.
  Result<std::shared_ptr<const Analyzer>> get(std::string_view name) const;
  // The names, in byte order.
  std::vector<std::string> names() const;

 private:
  mutable std::shared_mutex mutex_;
  // Guarded by mutex_.
  std::map<std::string, std::shared_ptr<const Analyzer>, std::less<>> analyzers_;
};

}  // namespace tamsel::engine
