// The writer under concurrent use: workers hand documents over while another thread is at the
// database, so some documents wait in the writer's queue when the next call arrives.

#include <set>
#include <thread>

#include "fixture.h"

namespace tamsel::engine::testing {
namespace {

class WriterTest : public EngineTest {
 protected:
  // The ids of every live document.
  std::multiset<uint64_t> all_ids() {
    Searcher s = searcher();
    auto all = s.matching(Query::all());
    EXPECT_TRUE(all.ok());
    auto v = ids(s, all.ok() ? *all : std::vector<DocAddress>{});
    return {v.begin(), v.end()};
  }
};

constexpr int kThreads = 4;
constexpr uint64_t kPerThread = 150;

// Each thread's ids: t * 1000 + i.
uint64_t id_of(int t, uint64_t i) { return static_cast<uint64_t>(t) * 1000 + i; }

TEST_F(WriterTest, EveryDocumentAddedFromManyThreadsArrives) {
  auto w = index_->writer();
  ASSERT_TRUE(w.ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint64_t i = 0; i < kPerThread; ++i) {
        const uint64_t id = id_of(t, i);
        Mail m{id, "Betreff " + std::to_string(id), "Ann", "Inbox", {}, 100, "text von mail " + std::to_string(id)};
        // Half of them through replace, as an update writes a known mail.
        Status s = i % 2 ? w->add(doc(m)) : w->replace(Term::u64(f_.id, id), doc(m));
        EXPECT_TRUE(s.ok()) << s.error().chain();
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(w->commit().ok());
  std::multiset<uint64_t> expected;
  for (int t = 0; t < kThreads; ++t)
    for (uint64_t i = 0; i < kPerThread; ++i) expected.insert(id_of(t, i));
  EXPECT_EQ(all_ids(), expected);
}

// A thread's delete must see its own earlier adds even when they still wait in the queue behind
// another thread's work; otherwise the old version would land after the delete and survive.
TEST_F(WriterTest, DeleteSeesDocumentsStillQueued) {
  auto w = index_->writer();
  ASSERT_TRUE(w.ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint64_t i = 0; i < kPerThread; ++i) {
        const uint64_t id = id_of(t, i);
        EXPECT_TRUE(w->add(doc({id, "alt", "Ann", "Inbox", {}, 100})).ok());
        EXPECT_TRUE(w->delete_term(Term::u64(f_.id, id)).ok());
        if (i % 3 == 0) {
          EXPECT_TRUE(w->add(doc({id, "neu", "Ann", "Inbox", {}, 200})).ok());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(w->commit().ok());
  std::multiset<uint64_t> expected;
  for (int t = 0; t < kThreads; ++t)
    for (uint64_t i = 0; i < kPerThread; i += 3) expected.insert(id_of(t, i));
  EXPECT_EQ(all_ids(), expected);
  EXPECT_EQ(*searcher().count(Query::term(Term::text(f_.subject, "alt"), false)), 0u);
}

// Documents queued but not yet written go with a writer dropped without commit.
TEST_F(WriterTest, DroppedWriterTakesQueuedDocumentsWithIt) {
  {
    auto w = index_->writer();
    ASSERT_TRUE(w.ok());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (uint64_t i = 0; i < kPerThread; ++i) EXPECT_TRUE(w->add(doc({id_of(t, i), "x", "Ann", "Inbox", {}, 1})).ok());
      });
    }
    for (auto& th : threads) th.join();
  }
  EXPECT_EQ(searcher().num_docs(), 0u);
  auto again = index_->writer();
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(again->add(doc({1, "eins", "Ann", "Inbox", {}, 1})).ok());
  ASSERT_TRUE(again->commit().ok());
  EXPECT_EQ(all_ids(), (std::multiset<uint64_t>{1}));
}

}  // namespace
}  // namespace tamsel::engine::testing
