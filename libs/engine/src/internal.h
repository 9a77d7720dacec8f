#pragma once
// Shared internals of the engine: the Xapian term and value encodings, the stored-data format
// and the state behind the public handles. Only the engine's sources include this file.

#include <xapian.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "column_cache.h"
#include "matches.h"
#include "tm/engine/analysis.h"
#include "tm/engine/document.h"
#include "tm/engine/index.h"
#include "tm/engine/schema.h"

namespace tamsel::engine {

// Xapian refuses longer terms (prefix included); we stay a little below its limit.
inline constexpr size_t kMaxTermBytes = 240;

// The term prefix of a field: "X" and two upper-case letters, so no prefix is a prefix of
// another and every term of a field sorts together.
std::string field_prefix(FieldHandle field);
// Neighbouring words: for a word of at most kPairFirstBytes bytes followed by another in a field
// with positions, the index holds a term without frequencies of the first word and the second
// word's first character. Such short words are in most documents, so a phrase that starts with
// one has many candidates for Xapian to check positions in; the pair narrows them down (a phrase
// whose pair no document holds matches nothing). Only a database whose metadata kPairsKey is "1"
// holds them: one built since they exist.
inline constexpr size_t kPairFirstBytes = 2;
inline constexpr std::string_view kPairsKey = "tm.pairs";
// The pair term of `first` followed by a word that starts with `next` (its first character is
// used), in `field`; empty when `first` is too long or `next` empty.
std::string pair_term(FieldHandle field, std::string_view first, std::string_view next);
// Whether `db` says it holds pair terms.
inline bool holds_pairs(const Xapian::Database& db) {
  return db.get_metadata(std::string(kPairsKey)) == "1";
}

// The Xapian term of `bytes` in `field`. Terms longer than kMaxTermBytes are cut at a character
// boundary and end in "\x01" and a hash of the whole value, the same at index and query time.
std::string xapian_term(FieldHandle field, std::string_view bytes);
// The Xapian term of `term`.
inline std::string xapian_term(const Term& term) { return xapian_term(term.field(), term.bytes()); }

// Sortable 8-byte encodings used for number and date terms and value slots.
std::string encode_u64(uint64_t v);
uint64_t decode_u64(std::string_view bytes);
// A date cut to whole seconds (rounded down), sign bit flipped so that byte order is time order.
std::string encode_date(Date d);
Date decode_date(std::string_view bytes);
// The date cut to whole seconds.
Date cut_to_seconds(Date d);

// The stored values of a document in the Xapian document data, and back.
std::string encode_stored(const std::vector<FieldValue>& values);
Result<StoredDocument> decode_stored(std::string_view data);

// Turns Xapian and std exceptions of the current catch block into an error under `context`.
Error current_exception_error(const std::string& context);

// Checks what Xapian trusts in the version file of the glass database in `folder` before it
// opens it (see index.cc). Error: "the version file … is damaged" with what is wrong.
Status check_version_file(const std::filesystem::path& folder);

// What every handle of one open index shares.
struct IndexState {
  std::filesystem::path dir;
  Schema schema;
  AnalyzerRegistry analyzers;
};

// The postings of one term: document ids in ascending order and, in step, the within-document
// frequencies.
struct PostingList {
  std::vector<uint32_t> docs;
  std::vector<uint32_t> wdfs;
  size_t bytes() const { return (docs.capacity() + wdfs.capacity()) * sizeof(uint32_t); }
};

// One loaded commit: a Xapian database handle and what has been read from it. Xapian handles are
// not thread-safe, so every use locks `mutex`. A commit never changes, so everything read from it
// may be kept for the generation's life: searching while the user types asks for the same
// frequent terms keystroke after keystroke.
struct Generation {
  std::shared_ptr<const IndexState> state;
  std::mutex mutex;
  // Guarded by mutex.
  Xapian::Database db;
  std::map<FieldHandle, std::shared_ptr<const FastColumn>> columns;
  struct CachedPostings {
    std::shared_ptr<const PostingList> list;
    uint64_t last_use = 0;
  };
  std::unordered_map<std::string, CachedPostings> postings;
  size_t posting_bytes = 0;
  uint64_t posting_clock = 0;
  // Document lengths indexed by document id, from a column file or decoded; null until first
  // needed.
  const uint64_t* lengths = nullptr;
  std::shared_ptr<const void> lengths_storage;
  // The number of documents holding any term of an expansion (a prefix, a pattern, a near word)
  // by the field and what expanded; see the evaluator.
  std::unordered_map<std::string, size_t> union_sizes;
  // Whether the commit holds pair terms (kPairsKey); read on first need.
  std::optional<bool> pairs;
  bool has_pairs() {
    if (!pairs) pairs = holds_pairs(db);
    return *pairs;
  }
  // The live documents in ascending order; empty until first needed.
  std::vector<uint32_t> live;
  bool live_loaded = false;
  // The arrays by document that evaluation adds into.
  Scratch scratch;

  // Further handles on this commit's database (opened from `folder`), for checking one phrase on
  // several threads (a Xapian handle serves one thread at a time); opened on first use. Guarded
  // by mutex.
  std::filesystem::path folder;
  std::vector<Xapian::Database> helpers;

  // Up to `n` further handles on the commit that `db` reads; fewer (maybe none) when the database
  // has moved on and they would see another commit (requires mutex held).
  std::vector<Xapian::Database*> helper_handles(size_t n);
  // Where the per-document arrays `what` of this commit are kept (requires mutex held).
  ColumnKey column_key(const std::string& what, uint64_t kind);
  // Loads the column of `field` (requires mutex held).
  std::shared_ptr<const FastColumn> load_column(FieldHandle field);
  // The postings of the Xapian term `term` (requires mutex held). Long lists are kept.
  std::shared_ptr<const PostingList> load_postings(const std::string& term);
  // Every document's length, indexed by document id (requires mutex held).
  const uint64_t* load_lengths();
  // The live documents in ascending order (requires mutex held).
  const std::vector<uint32_t>& load_live();
  // The terms whose postings are kept, least recently used first (requires mutex held).
  std::vector<std::string> cached_terms() const;
  // Reads what any search of this commit needs (the fast columns, the lengths and the live
  // documents) and the postings of `terms`, in that order of use (requires mutex held).
  void warm(const std::vector<std::string>& terms);
  // Forgets everything read from the database (requires mutex held); after a reopen.
  void forget();
};

// Every match of `query` against the commit of `gen`, with its score (mutex held). Errors are
// those of the query against the schema. Xapian's exceptions are thrown on, to the caller's
// with_db, which reopens and retries on DatabaseModifiedError and turns the others into errors.
Result<Matches> evaluate(const Query& query, Generation& gen);

// One query evaluated range by range of document ids against the commit of `gen` (mutex held
// while it is used): the matches of each range as evaluate() would find them there, with the
// scores of the whole index.
class RangedEvaluation {
 public:
  // Errors are those of the query against the schema, as evaluate().
  static Result<std::unique_ptr<RangedEvaluation>> start(const Query& query, Generation& gen);
  ~RangedEvaluation();
  // A score that no match of the query reaches; worked out on the first call (a search that
  // finds too little to be cut short never needs it).
  double bound();
  // The matches among the document ids [lo, hi). Xapian's exceptions are thrown on, as by
  // evaluate().
  Matches run(uint32_t lo, uint32_t hi);

 private:
  struct Impl;
  explicit RangedEvaluation(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel::engine
