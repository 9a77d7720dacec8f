// The index writer: documents built on worker threads, handed to Xapian in order, flushed,
// committed, and merged when updates have left slack; the lock that keeps a second writer out.
// The commit, merge and replaced-folder checks all work on Writer::Impl's state, so they stay
// in one file; how a document becomes a Xapian document is in build_document.cc.

#include <sys/stat.h>
#include <xapian.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "build_document.h"
#include "internal.h"
#include "location.h"
#include "tm/base/paths.h"
#include "tm/engine/index.h"

namespace tamsel::engine {
namespace {

// Turns the byte budget into Xapian's flush threshold. Xapian's buffers take about 25 KB per
// pending document of real mail (peak RSS of a build of 11,596 real mails: 150-158 MB flushing
// every 4,000 documents, 71-89 MB every 1,000, 64-70 MB every 500), and flushing sooner costs no
// build time: Xapian's maps of pending changes stay smaller and cheaper to update. Counting
// 200 KB flushes every 1,000 documents with the 200 MB budget, which leaves room for mails far
// larger than the usual.
constexpr size_t kPendingBytesPerDocument = 200'000;

// Xapian reads its flush threshold from the environment when a writable database opens; we set
// it once, and never over a value the user chose. Returns the threshold in effect.
size_t set_flush_threshold(size_t memory_budget) {
  static std::once_flag once;
  static size_t docs = 0;
  std::call_once(once, [&] {
    docs = std::max<size_t>(memory_budget / kPendingBytesPerDocument, 100);
    setenv("XAPIAN_FLUSH_THRESHOLD", std::to_string(docs).c_str(), 0);
    if (const char* set = std::getenv("XAPIAN_FLUSH_THRESHOLD")) {
      docs = std::max<size_t>(std::strtoull(set, nullptr, 10), 1);
    }
  });
  return docs;
}

// A build database flushes after this share of the threshold: together they keep no more pending
// than the index's database would, and small maps of pending changes are cheaper to update (a
// build of 11,596 real mails on two threads: 12% less time flushing every 250 documents than
// every 1,000, and half the memory; every 200 takes as long as every 250, with 3 MB less, every
// 100 more system time).
constexpr size_t kBuildFlushShare = 5;

// Updates written in place leave slack in Xapian's B-trees. The database records in its metadata
// how many documents were written or deleted since it was last compacted, and waiting for merges
// compacts it once that reaches a quarter of its documents (and at least kMinMergeChanges).
constexpr std::string_view kChangesKey = "tm.changes_since_compaction";
constexpr uint64_t kMinMergeChanges = 1000;
constexpr uint64_t kMergeShare = 4;

// What a writer says when the index it opened is no longer there: removed, or replaced by a
// rebuild that did not wait for the lock.
constexpr std::string_view kReplaced =
    "the index was removed or replaced while it was being updated";

// What tells a directory apart from one made later at the same path.
struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FolderId&, const FolderId&) = default;
};

std::optional<FolderId> folder_id(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

}  // namespace

struct Writer::Impl {
  // A document built by a worker, waiting to be handed to Xapian.
  struct Pending {
    std::optional<std::string> replace;  // the unique term of the document it replaces
    Xapian::Document doc;
  };

  // Workers beyond this many queued documents wait for the database instead of queueing more,
  // which bounds the memory of built documents.
  static constexpr size_t kMaxQueued = 64;

  // A Xapian database that documents go to, and the documents waiting for it.
  struct Sink {
    std::filesystem::path dir;
    std::mutex mutex;
    // Guarded by mutex.
    Xapian::WritableDatabase db;
    bool open = false;
    size_t unflushed = 0;  // documents added to a build database since it last flushed
    uint64_t changes = 0;  // documents written or deleted since the last commit (a build: ever)

    std::mutex queue_mutex;
    std::vector<Pending> queue;  // guarded by queue_mutex
  };

  std::shared_ptr<const IndexState> state;
  const uint64_t serial = next_serial();

  // Xapian writes one document at a time. A writer on an empty index (a first build, a rebuild,
  // a migration) therefore writes into one new database per thread, in folders "build.N", and
  // its first commit merges them into a new database that replaces the index's. Meanwhile
  // `held` keeps the index's database and its write lock. Otherwise there is one sink: the
  // index's database.
  std::vector<std::unique_ptr<Sink>> sinks;
  std::atomic<size_t> active{1};   // sinks in use: all of them while building, then 1
  bool building = false;           // guarded by the sinks' mutexes (all of them)
  Xapian::WritableDatabase held;   // guarded by the sinks' mutexes (all of them)
  size_t build_flush = 0;          // a build database flushes after this many documents
  bool pairs = false;              // whether documents get pair terms: the database holds them
  uint64_t committed_changes = 0;  // the database's changes since compaction, as last committed
  // The folder of the database whose lock the writer holds (`held`'s while building, else the
  // one sink's) and what it was when the lock was taken. Guarded by the sinks' mutexes (all).
  std::filesystem::path locked;
  std::optional<FolderId> locked_id;

  std::mutex failure_mutex;
  std::optional<Error> failure;  // the first failure of a queued document; later ones are dropped

  static uint64_t next_serial() {
    static std::atomic<uint64_t> serials{0};
    return ++serials;
  }

  // The sink of the calling thread: threads take turns in the order they first add.
  Sink& own_sink() {
    struct Slot {
      uint64_t writer = 0;
      size_t index = 0;
    };
    thread_local Slot slot;
    if (slot.writer != serial) slot = {serial, next_slot.fetch_add(1)};
    return *sinks[slot.index % active.load()];
  }
  std::atomic<size_t> next_slot{0};

  // Queues a built document on `sink`; returns the queue's length.
  static size_t enqueue(Sink& sink, Pending p) {
    std::lock_guard lock(sink.queue_mutex);
    sink.queue.push_back(std::move(p));
    return sink.queue.size();
  }

  static bool queue_empty(Sink& sink) {
    std::lock_guard lock(sink.queue_mutex);
    return sink.queue.empty();
  }

  // Hands queued documents to Xapian. Only one thread can do that at a time, and Xapian's share
  // of an add is the larger one: a worker that finds the database busy does not wait (unless the
  // queue is full) but goes back to building, and the thread at the database takes its
  // document along. Whoever lets go of the database looks at the queue once more, so no document
  // is left behind. Returns the failure of any queued document so far.
  Status apply(Sink& sink, bool wait) {
    for (;;) {
      std::unique_lock lock(sink.mutex, std::try_to_lock);
      if (!lock.owns_lock()) {
        if (!wait) return Ok{};
        lock.lock();
      }
      wait = false;
      std::vector<Pending> applied = apply_locked(sink);
      Status status = failure_status();
      lock.unlock();
      // Freeing a large document takes a while: not while holding up the others.
      applied.clear();
      if (!status || queue_empty(sink)) return status;
    }
  }

  // Requires the sink's mutex held. Returns the documents handed over (or dropped after a
  // failure), for the caller to free.
  std::vector<Pending> apply_locked(Sink& sink) {
    std::vector<Pending> applied;
    for (;;) {
      std::vector<Pending> batch;
      {
        std::lock_guard lock(sink.queue_mutex);
        batch.swap(sink.queue);
      }
      if (batch.empty()) return applied;
      for (auto& p : batch) {
        if (!failure_status()) break;
        if (!sink.open) {
          fail(make_error("cannot add a document", Error("the writer is closed")));
          break;
        }
        try {
          if (p.replace) {
            sink.db.replace_document(*p.replace, p.doc);
          } else {
            sink.db.add_document(p.doc);
          }
          ++sink.changes;
          // A build database has no transaction: committing it is its flush.
          if (building && ++sink.unflushed >= build_flush) {
            // A flush writes the build database's files by their path: only into our own.
            if (Status current = check_still_current(); !current) {
              fail(std::move(current).error());
              continue;
            }
            sink.db.commit();
            sink.unflushed = 0;
          }
        } catch (...) {
          fail(current_exception_error("cannot add a document"));
        }
      }
      std::move(batch.begin(), batch.end(), std::back_inserter(applied));
    }
  }

  void fail(Error e) {
    std::lock_guard lock(failure_mutex);
    if (!failure) failure = std::move(e);
  }

  Status failure_status() {
    std::lock_guard lock(failure_mutex);
    if (failure) return *failure;
    return Ok{};
  }

  // Fails unless the index's database is still the one whose lock this writer holds: whatever
  // the writer did next in an index that was removed or replaced meanwhile would land in one it
  // does not own (a new index at the same path, made by somebody else).
  Status check_still_current() const {
    auto now = current_database(state->dir);
    if (!now || *now != locked || !locked_id || folder_id(*now) != locked_id)
      return Error(std::string(kReplaced));
    return Ok{};
  }

  // The sinks that documents go to now.
  std::span<const std::unique_ptr<Sink>> in_use() const { return {sinks.data(), active.load()}; }

  // Locks every sink, in order.
  std::vector<std::unique_lock<std::mutex>> lock_all() {
    std::vector<std::unique_lock<std::mutex>> locks;
    for (auto& sink : sinks) locks.emplace_back(sink->mutex);
    return locks;
  }

  // Opens one build database per thread that may add, beside the index's database.
  Status start_build() {
    const size_t n = engine_threads();
    std::vector<std::unique_ptr<Sink>> shards;
    for (size_t i = 0; i < n; ++i) {
      auto shard = std::make_unique<Sink>();
      shard->dir = state->dir / ("build." + std::to_string(i + 1));
      if (auto removed = remove_tree(shard->dir); !removed) {
        return make_error("cannot remove " + display(shard->dir), std::move(removed).error());
      }
      try {
        // Nothing reads a build database before the merge, which syncs what it writes.
        shard->db = Xapian::WritableDatabase(
            shard->dir.string(), Xapian::DB_CREATE | Xapian::DB_BACKEND_GLASS | Xapian::DB_NO_SYNC);
      } catch (...) {
        for (auto& s : shards) close_build(*s);
        return current_exception_error("cannot start building the index");
      }
      shard->open = true;
      shards.push_back(std::move(shard));
    }
    held = std::move(sinks[0]->db);
    sinks = std::move(shards);
    active = sinks.size();
    building = true;
    return Ok{};
  }

  static void close_build(Sink& shard) {
    shard.open = false;
    try {
      shard.db.close();
    } catch (...) {
    }
    (void)remove_tree(shard.dir);
  }

  // Compacts `source` into a new database folder, takes the new database's lock and makes it the
  // index's database: from then on readers and the next writer see it. The folder is one this
  // writer created, and the switch happens only while the index is still the one it holds the
  // lock of. Returns the new database (no transaction open) and its folder.
  Result<std::pair<Xapian::WritableDatabase, std::filesystem::path>> replace_database(
      Xapian::Database& source) {
    const std::filesystem::path& dir = state->dir;
    TM_TRY(check_still_current());
    std::string name;
    for (int attempt = 0;; ++attempt) {
      name = next_database_name(dir);
      std::error_code ec;
      if (std::filesystem::create_directory(dir / name, ec)) break;
      if (ec) return make_error("cannot compact the index", Error(ec.message()));
      // Somebody else made that folder since we looked: never write into it.
      if (attempt == 8)
        return make_error("cannot compact the index", Error("no free folder for the database"));
    }
    const std::filesystem::path folder = dir / name;
    Xapian::WritableDatabase next;
    try {
      // Compacting also leaves the tables without the slack of flushes and updates.
      source.compact(folder.string());
      source.close();
      next = Xapian::WritableDatabase(folder.string(), Xapian::DB_OPEN | Xapian::DB_BACKEND_GLASS);
      next.set_metadata(std::string(kChangesKey), "");
      next.set_metadata(std::string(kPairsKey), pairs ? "1" : "");
      next.commit();
    } catch (...) {
      (void)remove_tree(folder);
      return current_exception_error("cannot compact the index");
    }
    // The switch, with the new database's lock already ours.
    if (auto current = check_still_current(); !current) {
      next.close();
      (void)remove_tree(folder);
      return std::move(current).error();
    }
    if (auto pointed = point_at(dir, name); !pointed) {
      next.close();
      (void)remove_tree(folder);
      return make_error("cannot compact the index", std::move(pointed).error());
    }
    return std::pair{std::move(next), folder};
  }

  // Merges the committed build databases into a new database and makes it the index's; the
  // writer goes on writing to it. Requires every sink locked.
  Status finish_build() {
    // The build databases lie in the index directory: committing them writes there by path.
    TM_TRY(check_still_current());
    Xapian::Database merged;
    for (auto& shard : sinks) {
      if (shard->changes == 0) continue;
      try {
        shard->db.commit();
        shard->db.close();
        merged.add_database(Xapian::Database(shard->dir.string(), Xapian::DB_BACKEND_GLASS));
      } catch (...) {
        return current_exception_error("cannot merge the built index");
      }
    }
    auto next = replace_database(merged);
    if (!next) return make_error("cannot merge the built index", std::move(next).error());
    try {
      held.close();
    } catch (...) {
    }
    for (auto& shard : sinks) close_build(*shard);
    remove_unused(state->dir, next->second);
    Sink& main = *sinks[0];
    main.dir = next->second;
    main.db = std::move(next->first);
    main.open = true;
    locked = main.dir;
    locked_id = folder_id(locked);
    main.changes = 0;
    committed_changes = 0;
    active = 1;
    building = false;
    try {
      main.db.begin_transaction(true);
    } catch (...) {
      return current_exception_error("cannot continue updating the index");
    }
    return Ok{};
  }

  // Compacts the index's database when enough was written to it in place since it was last
  // compacted; drops uncommitted changes. Requires every sink locked, and not building.
  Status merge_if_due() {
    Sink& main = *sinks[0];
    if (!main.open) return Ok{};
    try {
      main.db.cancel_transaction();
      const uint64_t docs = main.db.get_doccount();
      if (committed_changes < std::max(kMinMergeChanges, docs / kMergeShare)) return Ok{};
      if (auto checked = check_version_file(main.dir); !checked) {
        return make_error("cannot compact the index", std::move(checked).error());
      }
      Xapian::Database current(main.dir.string(), Xapian::DB_BACKEND_GLASS);
      auto next = replace_database(current);
      if (!next) return std::move(next).error();
      main.open = false;
      main.db.close();
      next->first.close();
      remove_unused(state->dir, next->second);
      return Ok{};
    } catch (...) {
      return current_exception_error("cannot compact the index");
    }
  }

  // Cancels uncommitted changes, drops queued documents and closes the databases; a build's
  // databases are removed. Requires every sink locked.
  void discard() {
    for (auto& sink : sinks) {
      {
        std::lock_guard lock(sink->queue_mutex);
        sink->queue.clear();
      }
      if (building) {
        if (sink->open) close_build(*sink);
        continue;
      }
      if (!sink->open) continue;
      sink->open = false;
      try {
        sink->db.cancel_transaction();
      } catch (...) {
        // Closing without committing drops the changes as well.
      }
      try {
        sink->db.close();
      } catch (...) {
      }
    }
    if (building) {
      building = false;
      try {
        held.close();
      } catch (...) {
      }
    }
  }

  void discard_all() {
    auto locks = lock_all();
    discard();
  }
};

Result<Writer> Index::writer(size_t memory_budget) const {
  const size_t flush = set_flush_threshold(memory_budget);
  auto impl = std::make_unique<Writer::Impl>();
  impl->state = state_;
  impl->build_flush = std::max<size_t>(flush / kBuildFlushShare, 1);
  auto main = std::make_unique<Writer::Impl::Sink>();
  // A writer that replaced the database may have removed the folder we read from the stub
  // before we opened it; the lock we then hold is of no use: look again.
  for (int attempt = 0;; ++attempt) {
    auto folder = current_database(state_->dir);
    if (!folder) {
      return make_error("cannot open index " + display(state_->dir) + " for writing",
                        std::move(folder).error());
    }
    if (auto checked = check_version_file(*folder); !checked) {
      return make_error("cannot open index " + display(state_->dir) + " for writing",
                        std::move(checked).error());
    }
    try {
      main->db =
          Xapian::WritableDatabase(folder->string(), Xapian::DB_OPEN | Xapian::DB_BACKEND_GLASS);
    } catch (const Xapian::DatabaseLockError& e) {
      return make_error("the index is being updated by another process", Error(e.get_msg()));
    } catch (...) {
      auto now = current_database(state_->dir);
      if (attempt < 3 && now && *now != *folder) continue;
      return current_exception_error("cannot open index " + display(state_->dir) + " for writing");
    }
    // The lock is of use only on the database the index uses now.
    auto now = current_database(state_->dir);
    if (!now || *now != *folder) {
      main->db.close();
      if (attempt < 3) continue;
      return make_error("cannot open index " + display(state_->dir) + " for writing",
                        Error(std::string(kReplaced)));
    }
    main->dir = *folder;
    impl->locked = *folder;
    impl->locked_id = folder_id(*folder);
    break;
  }
  remove_unused(state_->dir, main->dir);
  bool empty = false;
  try {
    empty = main->db.get_doccount() == 0;
    // A new index gets pair terms; one built before them goes on without, so that no document
    // has them while others do not.
    impl->pairs = empty || holds_pairs(main->db);
    const std::string recorded = main->db.get_metadata(std::string(kChangesKey));
    impl->committed_changes = std::strtoull(recorded.c_str(), nullptr, 10);
    // A transaction keeps every change out of the index until commit, while Xapian still
    // flushes pending postings to disk at its threshold to bound memory.
    main->db.begin_transaction(true);
  } catch (...) {
    return current_exception_error("cannot start an update of index " + display(state_->dir));
  }
  main->open = true;
  impl->sinks.push_back(std::move(main));
  if (empty) {
    if (auto started = impl->start_build(); !started) {
      impl->discard();
      return make_error("cannot start an update of index " + display(state_->dir),
                        std::move(started).error());
    }
  }
  return Writer(std::move(impl));
}

struct WriteLock::Impl {
  std::optional<Xapian::WritableDatabase> db;  // holds the lock while open
};

WriteLock::WriteLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WriteLock::WriteLock(WriteLock&&) noexcept = default;
WriteLock& WriteLock::operator=(WriteLock&&) noexcept = default;
WriteLock::~WriteLock() = default;

Result<WriteLock> Index::lock(const std::filesystem::path& dir) {
  auto impl = std::make_unique<WriteLock::Impl>();
  // Opening a database for writing makes its lock file first: only where a database is.
  if (!has_database(dir)) return WriteLock(std::move(impl));
  auto folder = current_database(dir);
  std::error_code ec;
  // A database that Xapian could not open safely is one that no writer can be in either.
  if (!folder || !std::filesystem::exists(*folder / "iamglass", ec) ||
      !check_version_file(*folder)) {
    return WriteLock(std::move(impl));
  }
  try {
    impl->db.emplace(folder->string(), Xapian::DB_OPEN | Xapian::DB_BACKEND_GLASS);
  } catch (const Xapian::DatabaseLockError& e) {
    return make_error("the index is being updated by another process", Error(e.get_msg()));
  } catch (...) {
    // Xapian takes the lock before it reads the tables: a database that does not open is one
    // that no writer can open either.
  }
  return WriteLock(std::move(impl));
}

Writer::Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->discard_all();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Writer::~Writer() {
  if (impl_) impl_->discard_all();
}

Status Writer::add(const Document& doc) {
  // Analysis runs in the calling thread; only the hand-over to Xapian is serialised.
  auto built = build_document(*impl_->state, impl_->pairs, doc);
  if (!built) return make_error("cannot add a document", std::move(built).error());
  Impl::Sink& sink = impl_->own_sink();
  const size_t queued = Impl::enqueue(sink, {std::nullopt, std::move(*built)});
  return impl_->apply(sink, queued >= Impl::kMaxQueued);
}

Status Writer::delete_term(const Term& term) {
  auto locks = impl_->lock_all();
  // Documents queued before this call count as added before it.
  for (const auto& sink : impl_->in_use()) {
    if (!sink->open) return make_error("cannot delete documents", Error("the writer is closed"));
    impl_->apply_locked(*sink);
  }
  TM_TRY(impl_->failure_status());
  try {
    for (const auto& sink : impl_->in_use()) sink->db.delete_document(xapian_term(term));
    ++impl_->sinks[0]->changes;
    return Ok{};
  } catch (...) {
    return current_exception_error("cannot delete documents");
  }
}

Status Writer::replace(const Term& term, const Document& doc) {
  auto built = build_document(*impl_->state, impl_->pairs, doc);
  if (!built) return make_error("cannot add a document", std::move(built).error());
  if (impl_->active.load() == 1) {
    Impl::Sink& sink = *impl_->sinks[0];
    const size_t queued = Impl::enqueue(sink, {xapian_term(term), std::move(*built)});
    return impl_->apply(sink, queued >= Impl::kMaxQueued);
  }
  // While building, the document it replaces may be in any build database.
  auto locks = impl_->lock_all();
  for (const auto& sink : impl_->in_use()) {
    if (!sink->open) return make_error("cannot add a document", Error("the writer is closed"));
    impl_->apply_locked(*sink);
  }
  TM_TRY(impl_->failure_status());
  try {
    const std::string unique = xapian_term(term);
    for (const auto& sink : impl_->in_use().subspan(1)) sink->db.delete_document(unique);
    impl_->sinks[0]->db.replace_document(unique, *built);
    ++impl_->sinks[0]->changes;
    return Ok{};
  } catch (...) {
    return current_exception_error("cannot add a document");
  }
}

Status Writer::commit() {
  auto locks = impl_->lock_all();
  for (const auto& sink : impl_->in_use()) {
    if (!sink->open) return make_error("cannot commit the index", Error("the writer is closed"));
    impl_->apply_locked(*sink);
  }
  if (auto s = impl_->failure_status(); !s)
    return make_error("cannot commit the index", std::move(s).error());
  if (impl_->building) {
    const bool any = std::any_of(impl_->sinks.begin(), impl_->sinks.end(),
                                 [](const auto& sink) { return sink->changes != 0; });
    if (!any) return Ok{};
    if (auto s = impl_->finish_build(); !s) {
      impl_->discard();
      return make_error("cannot commit the index", std::move(s).error());
    }
    return Ok{};
  }
  Impl::Sink& sink = *impl_->sinks[0];
  if (auto current = impl_->check_still_current(); !current) {
    impl_->discard();
    return make_error("cannot commit the index", std::move(current).error());
  }
  const uint64_t changes = impl_->committed_changes + sink.changes;
  try {
    if (sink.changes != 0) sink.db.set_metadata(std::string(kChangesKey), std::to_string(changes));
    sink.db.commit_transaction();
  } catch (...) {
    return current_exception_error("cannot commit the index");
  }
  impl_->committed_changes = changes;
  sink.changes = 0;
  try {
    sink.db.begin_transaction(true);
  } catch (...) {
    impl_->discard();
    return current_exception_error("cannot continue updating the index");
  }
  return Ok{};
}

Status Writer::wait_for_merges(Writer writer) {
  // Xapian merges nothing in the background: a build merged at its commit, and an index
  // updated in place is compacted here when it is due.
  auto locks = writer.impl_->lock_all();
  Status merged = writer.impl_->building ? Status(Ok{}) : writer.impl_->merge_if_due();
  writer.impl_->discard();
  return merged;
}

}  // namespace tamsel::engine
