#include <xapian.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "internal.h"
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
// it once, and never over a value the user chose.
void set_flush_threshold(size_t memory_budget) {
  static std::once_flag once;
  std::call_once(once, [&] {
    size_t docs = std::max<size_t>(memory_budget / kPendingBytesPerDocument, 100);
    setenv("XAPIAN_FLUSH_THRESHOLD", std::to_string(docs).c_str(), 0);
  });
}

const char* kind_text(FieldKind k) {
  switch (k) {
    case FieldKind::kU64: return "unsigned 64-bit";
    case FieldKind::kDate: return "date";
    case FieldKind::kText: return "text";
  }
  return "text";
}

// Turns our document into a Xapian document: terms, values of fast fields, stored data.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(const IndexState& state) : state_(state) {}

  Result<Xapian::Document> build(const Document& doc) {
    Xapian::Document out;
    std::vector<FieldValue> stored;
    std::map<FieldHandle, uint32_t> next_position;
    std::vector<bool> has_value(state_.schema.size(), false);
    for (const auto& fv : doc.values()) {
      if (fv.field >= state_.schema.size()) {
        return Error("no field with handle " + std::to_string(fv.field));
      }
      const FieldEntry& e = state_.schema.entry(fv.field);
      if (kind_of(fv.value) != e.kind) {
        return Error("field " + e.name + " takes " + kind_text(e.kind) + " values");
      }
      if (e.stored) stored.push_back(fv);
      if (const auto* text = std::get_if<std::string>(&fv.value)) {
        if (!e.indexed) continue;
        auto analyzer = state_.analyzers.get(e.analyzer);
        if (!analyzer) return std::move(analyzer).error();
        add_tokens(out, fv.field, e.postings, (*analyzer)->analyze(*text), next_position[fv.field]);
        continue;
      }
      std::string bytes = std::holds_alternative<uint64_t>(fv.value)
                              ? encode_u64(std::get<uint64_t>(fv.value))
                              : encode_date(std::get<Date>(fv.value));
      if (e.indexed) out.add_boolean_term(xapian_term(fv.field, bytes));
      if (e.fast && !has_value[fv.field]) {
        out.add_value(fv.field, bytes);
        has_value[fv.field] = true;
      }
    }
    out.set_data(encode_stored(stored));
    return out;
  }

 private:
  // Positions continue over the values of one field with a gap of one, so that no phrase
  // matches across two values.
  static void add_tokens(Xapian::Document& out, FieldHandle field, Postings postings,
                         const std::vector<Token>& tokens, uint32_t& base) {
    uint32_t last = 0;
    for (const auto& t : tokens) {
      std::string term = xapian_term(field, t.text);
      switch (postings) {
        case Postings::kPositions: out.add_posting(term, base + t.position + 1); break;
        case Postings::kFrequencies: out.add_term(term); break;
        case Postings::kDocuments: out.add_boolean_term(term); break;
      }
      last = std::max(last, t.position + 1);
    }
    base += last + 1;
  }

  const IndexState& state_;
};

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

  std::shared_ptr<const IndexState> state;

  std::mutex mutex;
  // Guarded by mutex.
  Xapian::WritableDatabase db;
  bool open = false;
  std::optional<Error> failure;  // the first failure of a queued document; later ones are dropped

  std::mutex queue_mutex;
  std::vector<Pending> queue;  // guarded by queue_mutex

  // Queues a built document; returns the queue's length.
  size_t enqueue(Pending p) {
    std::lock_guard lock(queue_mutex);
    queue.push_back(std::move(p));
    return queue.size();
  }

  bool queue_empty() {
    std::lock_guard lock(queue_mutex);
    return queue.empty();
  }

  // Hands queued documents to Xapian. Only one thread can do that at a time, and Xapian's share
  // of an add is the larger one: a worker that finds the database busy does not wait (unless the
  // queue is full) but goes back to building, and the thread at the database takes its
  // document along. Whoever lets go of the database looks at the queue once more, so no document
  // is left behind. Returns the failure of any queued document so far.
  Status apply(bool wait) {
    for (;;) {
      std::unique_lock lock(mutex, std::try_to_lock);
      if (!lock.owns_lock()) {
        if (!wait) return Ok{};
        lock.lock();
      }
      wait = false;
      std::vector<Pending> applied = apply_locked();
      Status status = failure_locked();
      lock.unlock();
      // Freeing a large document takes a while: not while holding up the others.
      applied.clear();
      if (!status || queue_empty()) return status;
    }
  }

  // Requires mutex held. Returns the documents handed over (or dropped after a failure), for the
  // caller to free.
  std::vector<Pending> apply_locked() {
    std::vector<Pending> applied;
    for (;;) {
      std::vector<Pending> batch;
      {
        std::lock_guard lock(queue_mutex);
        batch.swap(queue);
      }
      if (batch.empty()) return applied;
      for (auto& p : batch) {
        if (failure) break;
        if (!open) {
          failure = make_error("cannot add a document", Error("the writer is closed"));
          break;
        }
        try {
          if (p.replace) {
            db.replace_document(*p.replace, p.doc);
          } else {
            db.add_document(p.doc);
          }
        } catch (...) {
          failure = current_exception_error("cannot add a document");
        }
      }
      std::move(batch.begin(), batch.end(), std::back_inserter(applied));
    }
  }

  // Requires mutex held.
  Status failure_locked() const {
    if (failure) return *failure;
    return Ok{};
  }

  // Cancels uncommitted changes, drops queued documents and closes the database; requires mutex
  // held.
  void discard() {
    {
      std::lock_guard lock(queue_mutex);
      queue.clear();
    }
    if (!open) return;
    open = false;
    try {
      db.cancel_transaction();
    } catch (...) {
      // Closing without committing drops the changes as well.
    }
    try {
      db.close();
    } catch (...) {
    }
  }
};

Result<Writer> Index::writer(size_t memory_budget) const {
  set_flush_threshold(memory_budget);
  auto impl = std::make_unique<Writer::Impl>();
  impl->state = state_;
  try {
    impl->db = Xapian::WritableDatabase(state_->dir.string(), Xapian::DB_OPEN | Xapian::DB_BACKEND_GLASS);
  } catch (const Xapian::DatabaseLockError& e) {
    return make_error("the index is being updated by another process", Error(e.get_msg()));
  } catch (...) {
    return current_exception_error("cannot open index " + display(state_->dir) + " for writing");
  }
  try {
    // A transaction keeps every change out of the index until commit, while Xapian still
    // flushes pending postings to disk at its threshold to bound memory.
    impl->db.begin_transaction(true);
  } catch (...) {
    return current_exception_error("cannot start an update of index " + display(state_->dir));
  }
  impl->open = true;
  return Writer(std::move(impl));
}

Writer::Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&& other) noexcept {
  if (this != &other) {
    if (impl_) {
      std::lock_guard lock(impl_->mutex);
      impl_->discard();
    }
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Writer::~Writer() {
  if (!impl_) return;
  std::lock_guard lock(impl_->mutex);
  impl_->discard();
}

Status Writer::add(const Document& doc) {
  // Analysis runs in the calling thread; only the hand-over to Xapian is serialised.
  auto built = DocumentBuilder(*impl_->state).build(doc);
  if (!built) return make_error("cannot add a document", std::move(built).error());
  const size_t queued = impl_->enqueue({std::nullopt, std::move(*built)});
  return impl_->apply(queued >= Impl::kMaxQueued);
}

Status Writer::delete_term(const Term& term) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->open) return make_error("cannot delete documents", Error("the writer is closed"));
  // Documents queued before this call count as added before it.
  impl_->apply_locked();
  TM_TRY(impl_->failure_locked());
  try {
    impl_->db.delete_document(xapian_term(term));
    return Ok{};
  } catch (...) {
    return current_exception_error("cannot delete documents");
  }
}

Status Writer::replace(const Term& term, const Document& doc) {
  auto built = DocumentBuilder(*impl_->state).build(doc);
  if (!built) return make_error("cannot add a document", std::move(built).error());
  const size_t queued = impl_->enqueue({xapian_term(term), std::move(*built)});
  return impl_->apply(queued >= Impl::kMaxQueued);
}

Status Writer::commit() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->open) return make_error("cannot commit the index", Error("the writer is closed"));
  impl_->apply_locked();
  if (auto s = impl_->failure_locked(); !s) return make_error("cannot commit the index", std::move(s).error());
  try {
    impl_->db.commit_transaction();
  } catch (...) {
    return current_exception_error("cannot commit the index");
  }
  try {
    impl_->db.begin_transaction(true);
  } catch (...) {
    impl_->discard();
    return current_exception_error("cannot continue updating the index");
  }
  return Ok{};
}

Status Writer::wait_for_merges(Writer writer) {
  // Xapian merges nothing in the background: releasing the writer is all there is to wait for.
  std::lock_guard lock(writer.impl_->mutex);
  writer.impl_->discard();
  return Ok{};
}

}  // namespace tamsel::engine
