// The writer under concurrent use: workers hand documents over while another thread is at the
// database, so some documents wait in the writer's queue when the next call arrives. A writer on
// an empty index writes one database per thread and merges them at commit; on an index that holds
// documents it writes in place: every concurrency test runs both ways.

#include <filesystem>
#include <set>
#include <thread>

#include "fixture.h"
#include "tm/base/paths.h"

namespace tamsel::engine::testing {
namespace {

constexpr int kThreads = 4;
constexpr uint64_t kPerThread = 150;

// Each thread's ids: t * 1000 + i.
uint64_t id_of(int t, uint64_t i) { return static_cast<uint64_t>(t) * 1000 + i; }

// The document that a seeded index holds before each test.
constexpr uint64_t kSeedId = 999'999;

class WriterTest : public EngineTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (seeded()) add_all({{kSeedId, "seed", "Ann", "Inbox", {}, 1}});
  }

  bool seeded() const { return GetParam(); }

  // The ids of every live document, without the seed.
  std::multiset<uint64_t> all_ids() {
    Searcher s = searcher();
    auto all = s.matching(Query::all());
    EXPECT_TRUE(all.ok());
    auto v = ids(s, all.ok() ? *all : std::vector<DocAddress>{});
    std::multiset<uint64_t> out(v.begin(), v.end());
    EXPECT_EQ(out.erase(kSeedId), seeded() ? 1u : 0u);
    return out;
  }

  // Calls `step(id, i)` for i below kPerThread on each of kThreads threads at once; thread t
  // takes the ids id_of(t, i).
  template <typename Step>
  static void on_threads(const Step& step) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (uint64_t i = 0; i < kPerThread; ++i) step(id_of(t, i), i);
      });
    }
    for (auto& th : threads) th.join();
  }

  // Adds kPerThread documents with `subject` from each of kThreads threads at once.
  void add_from_threads(Writer& w, const std::string& subject) {
    on_threads([&](uint64_t id, uint64_t) {
      EXPECT_TRUE(w.add(doc({id, subject, "Ann", "Inbox", {}, 1})).ok());
    });
  }

  // The ids of every thread whose number within the thread is a multiple of `step`.
  static std::multiset<uint64_t> thread_ids(uint64_t step = 1) {
    std::multiset<uint64_t> ids;
    for (int t = 0; t < kThreads; ++t)
      for (uint64_t i = 0; i < kPerThread; i += step) ids.insert(id_of(t, i));
    return ids;
  }

  // The names in the index directory, without the column files.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path())) {
      if (e.path().filename() != "columns") names.insert(e.path().filename().string());
    }
    return names;
  }
};

INSTANTIATE_TEST_SUITE_P(EmptyOrSeeded, WriterTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Seeded" : "Empty"; });

TEST_P(WriterTest, EveryDocumentAddedFromManyThreadsArrives) {
  auto w = index_->writer();
  ASSERT_TRUE(w.ok());
  on_threads([&](uint64_t id, uint64_t i) {
    Mail m{id,  "Betreff " + std::to_string(id),      "Ann", "Inbox", {},
           100, "text von mail " + std::to_string(id)};
    // Half of them through replace, as an update writes a known mail.
    Status s = i % 2 ? w->add(doc(m)) : w->replace(Term::u64(f_.id, id), doc(m));
    EXPECT_TRUE(s.ok()) << s.error().chain();
  });
  ASSERT_TRUE(w->commit().ok());
  EXPECT_EQ(all_ids(), thread_ids());
}

// A thread's delete must see its own earlier adds even when they still wait in the queue behind
// another thread's work; otherwise the old version would land after the delete and survive.
TEST_P(WriterTest, DeleteSeesDocumentsStillQueued) {
  auto w = index_->writer();
  ASSERT_TRUE(w.ok());
  on_threads([&](uint64_t id, uint64_t i) {
    EXPECT_TRUE(w->add(doc({id, "alt", "Ann", "Inbox", {}, 100})).ok());
    EXPECT_TRUE(w->delete_term(Term::u64(f_.id, id)).ok());
    if (i % 3 == 0) {
      EXPECT_TRUE(w->add(doc({id, "neu", "Ann", "Inbox", {}, 200})).ok());
    }
  });
  ASSERT_TRUE(w->commit().ok());
  EXPECT_EQ(all_ids(), thread_ids(3));
  EXPECT_EQ(*searcher().count(Query::term(Term::text(f_.subject, "alt"), false)), 0u);
}

// Documents queued but not yet written go with a writer dropped without commit.
TEST_P(WriterTest, DroppedWriterTakesQueuedDocumentsWithIt) {
  {
    auto w = index_->writer();
    ASSERT_TRUE(w.ok());
    add_from_threads(*w, "x");
  }
  EXPECT_EQ(searcher().num_docs(), seeded() ? 1u : 0u);
  // A first commit of documents replaced the database of the new index, "db.1".
  EXPECT_EQ(listing(),
            (std::set<std::string>{"XAPIANDB", seeded() ? "db.2" : "db.1", "meta.json"}));
  auto again = index_->writer();
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(again->add(doc({1, "eins", "Ann", "Inbox", {}, 1})).ok());
  ASSERT_TRUE(again->commit().ok());
  EXPECT_EQ(all_ids(), (std::multiset<uint64_t>{1}));
}

// After a build the index has one database, in a new folder, and no build databases; the writer
// goes on writing to it in place.
TEST_P(WriterTest, CommitLeavesOneDatabaseAndTheWriterGoesOn) {
  auto w = index_->writer();
  ASSERT_TRUE(w.ok());
  add_from_threads(*w, "x");
  ASSERT_TRUE(w->commit().ok());
  const std::set<std::string> after_commit{"XAPIANDB", "db.2", "meta.json"};
  EXPECT_EQ(listing(), after_commit);
  ASSERT_TRUE(w->delete_term(Term::u64(f_.id, id_of(0, 0))).ok());
  ASSERT_TRUE(
      w->replace(Term::u64(f_.id, id_of(1, 0)), doc({id_of(1, 0), "y", "Ann", "Inbox", {}, 2}))
          .ok());
  ASSERT_TRUE(w->add(doc({7, "z", "Ann", "Inbox", {}, 3})).ok());
  ASSERT_TRUE(w->commit().ok());
  EXPECT_EQ(listing(), after_commit);
  std::multiset<uint64_t> expected = thread_ids();
  expected.insert(7);
  expected.erase(id_of(0, 0));
  EXPECT_EQ(all_ids(), expected);
  EXPECT_EQ(*searcher().count(Query::term(Term::text(f_.subject, "y"), false)), 1u);
  EXPECT_EQ(*searcher().count(Query::term(Term::text(f_.subject, "x"), false)),
            kThreads * kPerThread - 2);
}

// A searcher keeps its view when a build replaces the database it reads; a reload sees the new
// one.
TEST_P(WriterTest, SearcherOutlivesTheDatabaseItReads) {
  auto reader = index_->reader();
  ASSERT_TRUE(reader.ok());
  Searcher before = reader->searcher();
  add_all({{1, "eins", "Ann", "Inbox", {}, 1}, {2, "zwei", "Bob", "Inbox", {}, 2}});
  EXPECT_EQ(*before.count(Query::all()), seeded() ? 1u : 0u);
  EXPECT_EQ(*before.count(Query::term(Term::text(f_.subject, "seed"), false)), seeded() ? 1u : 0u);
  ASSERT_TRUE(reader->reload().ok());
  EXPECT_EQ(reader->searcher().num_docs(), seeded() ? 3u : 2u);
  EXPECT_EQ(*reader->searcher().count(Query::term(Term::text(f_.subject, "zwei"), false)), 1u);
}

// The slow half of a reload runs ahead: the loaded commit has its per-document arrays on disk
// before any search, and searchers see it only once it is installed.
TEST_P(WriterTest, LoadedCommitIsReadAheadAndSeenOnlyOnceInstalled) {
  auto reader = index_->reader();
  ASSERT_TRUE(reader.ok());
  const uint64_t before = reader->num_docs();
  add_all({{1, "eins", "Ann", "Inbox", {}, 1}, {2, "zwei", "Bob", "Inbox", {}, 2}});
  auto loaded = reader->load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
  EXPECT_EQ(reader->num_docs(), before);
  size_t fast = 0;
  for (const FieldEntry& e : index_->schema().fields())
    fast += e.fast && e.kind != FieldKind::kText;
  size_t files = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(path() / "columns", ec))
    files += e.is_regular_file();
  EXPECT_EQ(files, fast + 1) << "a column file per fast field and one of document lengths";
  reader->install(std::move(*loaded));
  EXPECT_EQ(reader->num_docs(), before + 2);
  EXPECT_EQ(*reader->searcher().count(Query::term(Term::text(f_.subject, "zwei"), false)), 1u);
}

using LayoutTest = EngineTest;

// Moves the index's database into the index directory itself, as indexes kept it before the
// database had a folder of its own.
void flatten_layout(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const std::string stub = *read_file(dir / "XAPIANDB");  // "auto db.N\n"
  const fs::path folder = dir / stub.substr(5, stub.size() - 6);
  for (const auto& e : fs::directory_iterator(folder))
    fs::rename(e.path(), dir / e.path().filename());
  fs::remove(folder);
  fs::remove(dir / "XAPIANDB");
}

TEST_F(LayoutTest, DatabaseKeptInTheIndexDirectoryIsUpdatedInPlace) {
  add_all({{1, "eins", "Ann", "Inbox", {}, 1}});
  flatten_layout(path());
  auto index = Index::open(path());
  ASSERT_TRUE(index.ok()) << index.error().chain();
  register_analyzers(*index);
  auto w = index->writer();
  ASSERT_TRUE(w.ok()) << w.error().chain();
  ASSERT_TRUE(w->add(doc({2, "zwei", "Ann", "Inbox", {}, 2})).ok());
  ASSERT_TRUE(w->commit().ok());
  EXPECT_TRUE(std::filesystem::exists(path() / "iamglass"));
  EXPECT_FALSE(std::filesystem::exists(path() / "XAPIANDB"));
  EXPECT_EQ(index->reader()->num_docs(), 2u);
}

TEST_F(LayoutTest, BuildReplacesADatabaseKeptInTheIndexDirectory) {
  flatten_layout(path());
  auto index = Index::open(path());
  ASSERT_TRUE(index.ok()) << index.error().chain();
  register_analyzers(*index);
  auto w = index->writer();
  ASSERT_TRUE(w.ok()) << w.error().chain();
  ASSERT_TRUE(w->add(doc({1, "eins", "Ann", "Inbox", {}, 1})).ok());
  ASSERT_TRUE(w->commit().ok());
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path()))
    names.insert(e.path().filename().string());
  names.erase("columns");
  EXPECT_EQ(names, (std::set<std::string>{"XAPIANDB", "db.1", "meta.json"}));
  EXPECT_EQ(index->reader()->num_docs(), 1u);
}

// Leftovers of a crash (build databases, a merged database never switched to, a half-written
// stub) go when the next writer opens; the index keeps its content.
TEST_F(LayoutTest, WriterRemovesLeftoversOfACrash) {
  add_all({{1, "eins", "Ann", "Inbox", {}, 1}});
  namespace fs = std::filesystem;
  const std::string current = *read_file(path() / "XAPIANDB");
  for (const char* folder : {"build.1", "build.3", "db.7"}) {
    fs::create_directories(path() / folder);
    ASSERT_TRUE(write_file_atomic(path() / folder / "iamglass", "x").ok());
  }
  ASSERT_TRUE(write_file_atomic(path() / "XAPIANDB.tmpabc123", "auto db.7\n").ok());
  ASSERT_TRUE(write_file_atomic(path() / "notes.txt", "the user's").ok());
  {
    auto w = index_->writer();
    ASSERT_TRUE(w.ok()) << w.error().chain();
  }
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(path())) names.insert(e.path().filename().string());
  names.erase("columns");
  EXPECT_EQ(names, (std::set<std::string>{"XAPIANDB", "db.2", "meta.json", "notes.txt"}));
  EXPECT_EQ(*read_file(path() / "XAPIANDB"), current);
  EXPECT_EQ(searcher().num_docs(), 1u);
}

// Updates written in place are compacted away once they reach a quarter of the index (and at
// least 1,000 documents), counted across writers; uncommitted changes never count.
TEST_F(LayoutTest, UpdatesAreCompactedOnceEnoughWereWritten) {
  std::vector<Mail> mails;
  for (uint64_t id = 1; id <= 1200; ++id) mails.push_back({id, "alt", "Ann", "Inbox", {}, 1});
  add_all(mails);
  auto stub = [&] { return *read_file(path() / "XAPIANDB"); };
  ASSERT_EQ(stub(), "auto db.2\n");
  // Writes `ids` as new versions (or deletes them), commits, then waits for merges.
  auto update = [&](uint64_t from, uint64_t to, bool remove, bool commit = true) {
    auto w = index_->writer();
    ASSERT_TRUE(w.ok()) << w.error().chain();
    for (uint64_t id = from; id < to; ++id) {
      Status s = remove ? w->delete_term(Term::u64(f_.id, id))
                        : w->replace(Term::u64(f_.id, id), doc({id, "neu", "Ann", "Inbox", {}, 2}));
      ASSERT_TRUE(s.ok()) << s.error().chain();
    }
    if (commit) {
      ASSERT_TRUE(w->commit().ok());
    }
    Status merged = Writer::wait_for_merges(std::move(*w));
    ASSERT_TRUE(merged.ok()) << merged.error().chain();
  };
  update(1, 600, false);
  update(600, 1200, false, /*commit=*/false);  // dropped: neither written nor counted
  update(600, 1000, true);
  EXPECT_EQ(stub(), "auto db.2\n");  // 999 changes
  update(1000, 1001, true);
  EXPECT_EQ(stub(), "auto db.3\n");  // 1,000: compacted into a new database
  EXPECT_FALSE(std::filesystem::exists(path() / "db.2"));
  Searcher s = searcher();
  EXPECT_EQ(s.num_docs(), 799u);
  EXPECT_EQ(*s.count(Query::term(Term::text(f_.subject, "neu"), false)), 599u);
  EXPECT_EQ(*s.count(Query::term(Term::text(f_.subject, "alt"), false)), 200u);
  update(1001, 1101, false);
  EXPECT_EQ(stub(), "auto db.3\n");  // counting starts again after a compaction
}

TEST_F(LayoutTest, BadStubIsADamagedIndex) {
  for (const char* stub : {"auto ../elsewhere\n", "auto\n", "chert db.1\n", "auto db.9\n", ""}) {
    ASSERT_TRUE(write_file_atomic(path() / "XAPIANDB", stub).ok());
    auto index = Index::open(path());
    ASSERT_FALSE(index.ok()) << stub;
    EXPECT_EQ(index.error().messages().at(1), "the index is damaged") << stub;
  }
}

}  // namespace
}  // namespace tamsel::engine::testing
