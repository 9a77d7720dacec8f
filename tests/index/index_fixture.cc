/*
 * Implements the index test helpers. `ProgressLog` filters the reports it recorded, holding its
 * mutex while it does. `PhaseGate` uses one mutex and condition variable, shared by its sink,
 * `wait_reached`, `release` and `ended`, to pause an update's reporting thread at one phase.
 * `IndexTest` opens the index on the first `sync` and reuses it after that.
 */
#include "index_fixture.h"

#include "tm/index/mail_text.h"

namespace tamsel::testing {

// Returns copies made under the lock, so other threads can keep reporting after this returns.
std::vector<std::string> ProgressLog::phases() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& p : reports_) {
    if (p.kind == Progress::Kind::Phase) out.emplace_back(p.phase);
  }
  return out;
}

// Returns 0 when no Mails report was recorded.
uint64_t ProgressLog::max_done() const {
  std::lock_guard lock(mutex_);
  uint64_t m = 0;
  for (const auto& p : reports_) {
    if (p.kind == Progress::Kind::Mails) m = std::max(m, p.done);
  }
  return m;
}

std::vector<Progress> ProgressLog::mails() const {
  std::lock_guard lock(mutex_);
  std::vector<Progress> out;
  for (const auto& p : reports_) {
    if (p.kind == Progress::Kind::Mails) out.push_back(p);
  }
  return out;
}

ProgressSink PhaseGate::sink() {
  return [this](Progress p) {
    // Reports of other phases return before taking the lock and never block.
    if (p.kind != Progress::Kind::Phase || p.phase != phase_) return;
    std::unique_lock lock(mutex_);
    // Only the first report of the phase blocks. Later ones pass straight through.
    if (reached_) return;
    reached_ = true;
    changed_.notify_all();
    // Waiting releases the mutex, so `release` can set the flag. The thread then stays here until
    // it does.
    changed_.wait(lock, [&] { return released_; });
  };
}

void PhaseGate::wait_reached() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return reached_; });
}

void PhaseGate::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

void PhaseGate::ended() {
  std::lock_guard lock(mutex_);
  // Sets `reached_` and not `released_`, so a waiter wakes even when the update never reported the
  // phase.
  reached_ = true;
  changed_.notify_all();
}

void IndexTest::SetUp() {
  text::init();
  ProfileTest::SetUp();
}

SyncStats IndexTest::sync(ProgressLog* log) {
  // Opens the index only once. If opening fails, the failure is recorded and empty stats are
  // returned.
  if (!index_) {
    auto opened = MailIndex::open(index_dir());
    EXPECT_TRUE(opened.ok()) << opened.error().chain();
    if (!opened) return {};
    index_.emplace(std::move(*opened));
  }
  auto stats = index_->sync(profile(), log ? log->sink() : ProgressSink());
  EXPECT_TRUE(stats.ok()) << stats.error().chain();
  return stats ? *stats : SyncStats{};
}

engine::StoredDocument IndexTest::stored(int64_t id) {
  auto s = index_->searcher();
  auto hits = s.matching(engine::Query::term(
      engine::Term::u64(index_->fields().id, static_cast<uint64_t>(id)), false));
  EXPECT_TRUE(hits.ok());
  // Exactly one document must carry the id. Zero or duplicates fail the test.
  if (!hits || hits->size() != 1) {
    ADD_FAILURE() << "mail " << id << " has " << (hits ? hits->size() : 0) << " documents";
    return {};
  }
  auto doc = s.doc(hits->front());
  EXPECT_TRUE(doc.ok());
  return doc ? *doc : engine::StoredDocument{};
}

uint64_t IndexTest::count(engine::FieldHandle field, const std::string& value) {
  auto n = index_->searcher().count(engine::Query::term(engine::Term::text(field, value), false));
  EXPECT_TRUE(n.ok());
  return n ? *n : 0;
}

}  // namespace tamsel::testing
