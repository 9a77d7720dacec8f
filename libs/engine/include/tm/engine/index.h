#pragma once
// An index directory on disk with its schema and analyzers, the reader and searchers over it and
// its one writer.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tm/base/error.h"
#include "tm/engine/analysis.h"
#include "tm/engine/document.h"
#include "tm/engine/query.h"
#include "tm/engine/schema.h"

namespace tamsel::engine {

// The engine's metadata file; its presence marks a directory as an index.
inline constexpr std::string_view kMetaFile = "meta.json";
// The writer's default memory budget in bytes.
inline constexpr size_t kWriterMemoryBudget = 200'000'000;

class Reader;
class Writer;
class WriteLock;

// Phrases that documents of at least `documents` could match (by the frequencies of their
// words) are checked on up to `threads` threads at once, each over a range of document ids;
// `threads` 1 turns that off. Defaults: 8,000 documents, as many threads as cores (at most 4).
// Thread-safe; applies to the searches that start afterwards.
void set_phrase_parallelism(uint32_t documents, unsigned threads);
// Unions and prefix expansions that add up at least `postings` postings through arrays by
// document are split into ranges of documents, one per thread, on up to `threads` threads.
// Defaults: 1,000,000 postings, as many threads as cores (at most 4). Thread-safe; applies to
// the searches that start afterwards.
void set_dense_parallelism(size_t postings, unsigned threads);
// A search for the best documents with a hook ceiling evaluates an index of at least `documents`
// document ids by blocks of `block` ids, those with the highest ceiling first (0: a 256th of the
// ids, at least 1,024). Defaults: 50,000 and 0. Thread-safe; applies to the searches that start
// afterwards.
void set_ranged_search(uint32_t documents, uint32_t block);
struct IndexState;

// An open index directory. A cheap copyable handle; copies share the schema and the analyzer
// registry. Thread-safe.
class Index {
 public:
  // Opens the index in `dir`, or creates one with `schema` when `dir` (created if missing) holds
  // no "meta.json". Errors: "cannot open index " + dir over "the index has another schema", or
  // over "the index is damaged" with the cause below it.
  static Result<Index> open_or_create(const std::filesystem::path& dir, const Schema& schema);
  // Opens an existing index with the schema its "meta.json" records. Errors as above, and
  // "no index" when "meta.json" is missing.
  static Result<Index> open(const std::filesystem::path& dir);
  // True when `dir` holds what a creation cut short leaves behind: no "meta.json", and nothing
  // but the index's own database folders and stub files, and the files named in `also_ours`
  // (with the temporary copies that writing them atomically leaves).
  // open_or_create takes such a folder over when its database is empty.
  static bool is_unfinished(const std::filesystem::path& dir,
                            std::initializer_list<std::string_view> also_ours = {});

  const std::filesystem::path& dir() const;
  const Schema& schema() const;
  // The index's analyzers; text fields name theirs. Register before adding or searching.
  AnalyzerRegistry& analyzers() const;
  // The analyzer of text field `field`. Errors: "field " + name + " is not a text field", or
  // the registry's "no analyzer named " + name.
  Result<std::shared_ptr<const Analyzer>> analyzer_for(FieldHandle field) const;

  // A reader on the last commit.
  Result<Reader> reader() const;
  // The one writer of the index (also across processes), with a memory budget in bytes for
  // pending changes (the first writer of the process fixes it). Error: "the index is being
  // updated by another process" with the lock failure as cause.
  Result<Writer> writer(size_t memory_budget = kWriterMemoryBudget) const;
  // Takes the write lock of the database of the index in `dir` without writing, for as long as
  // the returned lock lives: what a rebuild holds while it removes the index, so that no writer
  // is in it meanwhile. Nothing is created: a directory without a database, or one whose
  // database does not open (no writer can be in it either), gives a lock that holds nothing.
  // Error: "the index is being updated by another process" with the lock failure as cause.
  static Result<WriteLock> lock(const std::filesystem::path& dir);

 private:
  explicit Index(std::shared_ptr<IndexState> state) : state_(std::move(state)) {}
  std::shared_ptr<IndexState> state_;
};

struct Generation;

// The values of one fast number or date field for every document of a searcher's generation,
// loaded into memory once. Immutable and thread-safe; lives as long as any copy of it.
class FastColumn {
 public:
  // The document's first value, or nullopt when it has none. For a date field the value is the
  // date in nanoseconds, reinterpreted as unsigned; use first_date().
  std::optional<uint64_t> first(uint32_t doc) const {
    if (doc >= size_ || !present_[doc]) return std::nullopt;
    return values_[doc];
  }
  std::optional<Date> first_date(uint32_t doc) const {
    auto v = first(doc);
    if (!v) return std::nullopt;
    return Date{static_cast<int64_t>(*v)};
  }
  FieldKind kind() const { return kind_; }
  // For a date field: a date no earlier than that of any live document with an id in [lo, hi);
  // nullopt when one of them has no date, or for other fields. Kept per block of documents, so
  // it may be the date of a neighbour.
  std::optional<Date> latest_in(uint32_t lo, uint32_t hi) const {
    if (latest_.empty() || lo >= hi) return std::nullopt;
    const size_t first = std::min<size_t>(lo / kLatestBlock, latest_.size() - 1);
    const size_t last = std::min<size_t>((hi - 1) / kLatestBlock, latest_.size() - 1);
    int64_t v = std::numeric_limits<int64_t>::min();
    for (size_t b = first; b <= last; ++b) v = std::max(v, latest_[b]);
    if (v == kNoDate) return std::nullopt;
    return Date{v};
  }

 private:
  friend struct Generation;
  static constexpr uint32_t kLatestBlock = 256;
  static constexpr int64_t kNoDate = std::numeric_limits<int64_t>::max();
  FieldKind kind_ = FieldKind::kU64;
  size_t size_ = 0;
  // For a date field, per block of kLatestBlock documents: the latest date of a live document in
  // it, kNoDate when one has no date.
  std::vector<int64_t> latest_;
  // Both point into storage_: size_ values, and size_ flags (1 when the document has a value).
  const uint64_t* values_ = nullptr;
  const uint8_t* present_ = nullptr;
  std::shared_ptr<const void> storage_;
};

// A document and its score.
struct ScoredDoc {
  double score = 0;
  DocAddress address;
  friend bool operator==(const ScoredDoc&, const ScoredDoc&) = default;
};

// The best documents of a search and the number of all matches.
struct TopDocs {
  std::vector<ScoredDoc> docs;
  uint64_t total = 0;
};

// A document and its date (nullopt when it has none).
struct DatedDoc {
  std::optional<Date> date;
  DocAddress address;
};

struct DatedDocs {
  std::vector<DatedDoc> docs;
  uint64_t total = 0;
};

// Rewrites the score of one matching document of segment 0; called once per match, in the
// calling thread, while the searcher is busy: it must not call the searcher (read columns
// fetched before the search instead).
using ScoreHook = std::function<double(uint32_t doc, double score)>;

// What a ScoreHook may do to a score. A hook that never raises one lets the search skip the
// documents that could not enter the best k anyway: they are then not passed to the hook.
enum class HookBound { kAny, kNeverRaises };

// For a hook that never raises a score: a factor that no document with an id in [lo, hi) gets
// more than, hook(doc, s) ≤ s × ceiling(lo, hi) for every s ≥ 0. With it the search looks at the
// documents with the highest ceilings first and stops once the rest could not enter the best k
// (the age decay makes old mail count for less).
using HookCeiling = std::function<double(uint32_t lo, uint32_t hi)>;

// A term of the term dictionary (the text after the field; number terms are encoded) and the
// number of documents holding it.
struct TermInfo {
  std::string text;
  uint32_t doc_freq = 0;
  friend bool operator==(const TermInfo&, const TermInfo&) = default;
};

// A point-in-time view of the index: it sees the commit that its reader had loaded when the
// searcher was made, until it is dropped. There is one segment, ordinal 0. A cheap copyable
// handle; thread-safe (calls on searchers of one generation are serialised).
class Searcher {
 public:
  const Schema& schema() const;
  // The number of live documents.
  uint64_t num_docs() const;
  // The segment ordinals (always {0}).
  std::vector<uint32_t> segments() const { return {0}; }

  // The best `k` documents by score, highest first (ties by document id), after `hook` rewrote
  // each score; and the number of all matches (with `ceiling`, of those looked at: see
  // HookCeiling).
  Result<TopDocs> top_by_score(const Query& query, size_t k, const ScoreHook& hook = {},
                               HookBound bound = HookBound::kAny,
                               const HookCeiling& ceiling = {}) const;
  // The `k` newest documents by the fast date field `date_field` (ties by document id, documents
  // without a date last), and the number of all matches.
  Result<DatedDocs> top_by_date(const Query& query, size_t k, FieldHandle date_field) const;
  // The number of matching documents.
  Result<uint64_t> count(const Query& query) const;
  // The addresses of all matching documents in document order.
  Result<std::vector<DocAddress>> matching(const Query& query) const;
  // The addresses of all live documents in document order.
  Result<std::vector<DocAddress>> live_documents() const;

  // The stored values of the document at `address`. Error: "no document " + id.
  Result<StoredDocument> doc(DocAddress address) const;
  // The same, read on a database handle of its own, so that a long read (a document of tens of
  // megabytes) holds up no search of this generation meanwhile. When the database has moved on
  // since this commit, reads as doc() does. Errors as doc().
  Result<StoredDocument> doc_apart(DocAddress address) const;
  // The number of words indexed for the document at `address` (its length in BM25's sense), a
  // cheap measure of how much it stores. Error: "no document " + id.
  Result<uint64_t> doc_length(DocAddress address) const;
  // The column of fast number or date field `field`. Errors: "no field named " + name;
  // "field " + name + " is not a fast field".
  Result<std::shared_ptr<const FastColumn>> fast_column(std::string_view field) const;
  Result<std::shared_ptr<const FastColumn>> fast_column(FieldHandle field) const;

  // Calls `visit` with the terms of `field` in byte order, starting with the first term at or
  // after `from`, until `visit` returns false or the terms end. `visit` must not call the
  // searcher. Values cut for length (over 220 bytes) appear in their cut form.
  Status visit_terms(FieldHandle field, std::string_view from,
                     const std::function<bool(const TermInfo&)>& visit) const;
  // At most `limit` terms of `field` that start with `prefix`, in byte order.
  Result<std::vector<TermInfo>> terms_with_prefix(FieldHandle field, std::string_view prefix,
                                                  size_t limit) const;
  // The number of documents holding `term`.
  Result<uint32_t> doc_freq(const Term& term) const;

 private:
  friend class Reader;
  explicit Searcher(std::shared_ptr<Generation> gen) : gen_(std::move(gen)) {}
  std::shared_ptr<Generation> gen_;
};

// A commit loaded and read ahead by Reader::load, waiting to be installed. Movable.
class LoadedCommit {
 private:
  friend class Reader;
  explicit LoadedCommit(std::shared_ptr<Generation> gen) : gen_(std::move(gen)) {}
  std::shared_ptr<Generation> gen_;
};

// Hands out searchers on the commit it has loaded; sees later commits only after reload().
// Thread-safe.
class Reader {
 public:
  // Loads the last commit. Searchers made before keep their view. Error: "cannot reload the
  // index" with the cause.
  Status reload();
  // Loads the last commit and reads what every search of it needs (fast columns, document
  // lengths, live documents) and the long posting lists that searches of the loaded commit
  // keep, without making it visible: the slow half of reload(), for a background thread.
  // Error: "cannot reload the index" with the cause.
  Result<LoadedCommit> load() const;
  // Makes a loaded commit the one new searchers see: the cheap half of reload(). Returns the
  // commit it replaces, whose last release frees its caches (tens of megabytes on a large
  // index): drop it where that may take a while.
  LoadedCommit install(LoadedCommit commit);
  // A searcher on the loaded commit.
  Searcher searcher() const;
  // The number of live documents of the loaded commit.
  uint64_t num_docs() const;

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

 private:
  friend class Index;
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The write lock of an index's database, held without writing (see Index::lock). Movable;
// released when dropped.
class WriteLock {
 public:
  WriteLock(WriteLock&&) noexcept;
  WriteLock& operator=(WriteLock&&) noexcept;
  ~WriteLock();

 private:
  friend class Index;
  struct Impl;
  explicit WriteLock(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The index's one writer. add() and delete_term() may be called from many threads; changes
// become durable and visible to the next reload only through commit(). Dropping a writer
// without commit leaves the index as it was at the last commit. A writer only ever writes to
// the database whose lock it holds and to folders it created itself: when the index has been
// removed or replaced meanwhile (by hand, or by a program that does not take the lock), its
// commit and its merges fail with "the index was removed or replaced while it was being
// updated" and leave the new index alone. Movable.
class Writer {
 public:
  // Adds `doc`. Errors: a value whose kind is not its field's, an unknown field or analyzer, or
  // an engine failure ("cannot add a document" over the cause). A document may be handed to the
  // thread that holds the database and written later: an engine failure then comes back from a
  // later add, replace, delete_term or commit of any thread.
  Status add(const Document& doc);
  // Deletes every document holding `term` that was added before this call.
  Status delete_term(const Term& term);
  // Deletes every document holding `term` that was added before this call and adds `doc`: the
  // same as delete_term then add, but cheaper when the new document resembles the old one,
  // since only the differences of their terms are written. Errors as add().
  Status replace(const Term& term, const Document& doc);
  // Makes every change so far durable and visible to the next reload; the writer stays usable.
  Status commit();
  // Compacts the index's database when enough was written to it in place since it was last
  // compacted, then drops uncommitted changes and releases the writer.
  static Status wait_for_merges(Writer writer);

  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();

 private:
  friend class Index;
  struct Impl;
  explicit Writer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel::engine
