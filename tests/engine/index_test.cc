/*
 * Tests the index lifecycle on the EngineTest fixture. It checks reopening and schema checks, the
 * message chains for missing or damaged files, and when commits become visible. It also covers
 * writer rules (dropping, delete ordering, replace, and exclusion across threads and processes),
 * stored values and fast columns, how dates are rounded, and overlong exact values. The last tests
 * cover term dictionary walks and the per-commit column files. Each test starts from an empty
 * index, writes through index_->writer(), and observes changes only through a searcher taken after
 * a commit.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "fixture.h"
#include "tm/base/paths.h"

namespace tamsel::engine::testing {
namespace {

using Strings = std::vector<std::string>;

class IndexTest : public EngineTest {
 protected:
  // Counts documents whose id equals `id` with a non-scoring term query. It returns 999 on error,
  // so a failed count can never pass as the expected 0 or 1.
  uint64_t count_id(const Searcher& s, uint64_t id) {
    auto n = s.count(Query::term(Term::u64(f_.id, id), false));
    EXPECT_TRUE(n.ok());
    return n.ok() ? *n : 999;
  }
  // The first message of every open failure for the fixture's index path.
  std::string dir_text() const { return "cannot open index " + display(path()); }
};

TEST_F(IndexTest, ReopensWithItsSchemaAndRefusesAnother) {
  auto again = Index::open_or_create(path(), schema_);
  ASSERT_TRUE(again.ok()) << again.error().chain();
  // open_or_create wrote meta.json when the fixture created the index.
  EXPECT_TRUE(std::filesystem::exists(path() / "meta.json"));

  SchemaBuilder other;
  other.add_u64("id", {.indexed = true});
  // Same path, different schema, so the open is refused with a two-level chain.
  auto refused = Index::open_or_create(path(), other.build());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().messages(), (Strings{dir_text(), "the index has another schema"}));

  // Opening without a schema takes the one recorded in the index, which equals schema_.
  auto alone = Index::open(path());
  ASSERT_TRUE(alone.ok()) << alone.error().chain();
  EXPECT_EQ(alone->schema(), schema_);
}

TEST_F(IndexTest, OpenWithoutMetaIsNoIndex) {
  auto none = Index::open(dir_->path() / "elsewhere");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().chain(),
            "cannot open index " + display(dir_->path() / "elsewhere") + ": no index");
}

TEST_F(IndexTest, DamagedMetaOrDatabaseIsReported) {
  // Only the first three of the four messages are compared, leaving the last, detailed cause free.
  ASSERT_TRUE(write_file_atomic(path() / "meta.json", "{not json").ok());
  auto bad_meta = Index::open_or_create(path(), schema_);
  ASSERT_FALSE(bad_meta.ok());
  const auto& m = bad_meta.error().messages();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ((Strings{m[0], m[1], m[2]}),
            (Strings{dir_text(), "the index is damaged", "invalid meta.json"}));

  ASSERT_TRUE(write_file_atomic(path() / "meta.json", "").ok());
  // The damaged database is made in a second index under "two", apart from the index whose
  // meta.json was just rewritten.
  auto fresh = Index::open_or_create(dir_->path() / "two", schema_);
  ASSERT_TRUE(fresh.ok());
  // Whatever folder the database lives in, its version file is "iamglass".
  std::vector<std::filesystem::path> version_files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_->path() / "two")) {
    if (e.path().filename() == "iamglass") version_files.push_back(e.path());
  }
  ASSERT_EQ(version_files.size(), 1u);
  // Overwriting the version file is enough for open to report the database as unreadable.
  ASSERT_TRUE(write_file_atomic(version_files[0], "garbage").ok());
  auto bad_db = Index::open(dir_->path() / "two");
  ASSERT_FALSE(bad_db.ok());
  const auto& d = bad_db.error().messages();
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ((Strings{d[0], d[1], d[2]}),
            (Strings{"cannot open index " + display(dir_->path() / "two"), "the index is damaged",
                     "cannot read the search database"}));
}

TEST_F(IndexTest, CommitIsVisibleOnlyAfterReload) {
  // The reader is taken before the commit. Its count stays 0 until reload(), and a searcher taken
  // before the reload stays 0 even afterwards.
  auto reader = index_->reader();
  ASSERT_TRUE(reader.ok());
  add_all({{1, "Hallo", "A", "Inbox", {}, 100}});
  Searcher before = reader->searcher();
  EXPECT_EQ(reader->num_docs(), 0u);
  ASSERT_TRUE(reader->reload().ok());
  EXPECT_EQ(reader->num_docs(), 1u);
  EXPECT_EQ(before.num_docs(), 0u);  // a searcher keeps its point in time
  EXPECT_EQ(reader->searcher().num_docs(), 1u);
}

TEST_F(IndexTest, WriterDroppedWithoutCommitLeavesTheIndexAsItWas) {
  add_all({{1, "eins", "A", "Inbox", {}, 100}});
  {
    auto w = index_->writer();
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->add(doc({2, "zwei", "B", "Inbox", {}, 200})).ok());
    ASSERT_TRUE(w->delete_term(Term::u64(f_.id, 1)).ok());
  }
  Searcher s = searcher();
  EXPECT_EQ(s.num_docs(), 1u);
  EXPECT_EQ(count_id(s, 1), 1u);
  EXPECT_EQ(count_id(s, 2), 0u);
}

TEST_F(IndexTest, DeleteAffectsOnlyDocumentsAddedBeforeIt) {
  auto w = index_->writer();
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(w->add(doc({1, "alt", "A", "Inbox", {}, 100})).ok());
  // A delete removes only documents added before it. Mail 1 is gone, but mail 2, added after its
  // delete, survives the commit.
  ASSERT_TRUE(w->delete_term(Term::u64(f_.id, 1)).ok());
  ASSERT_TRUE(w->delete_term(Term::u64(f_.id, 2)).ok());
  ASSERT_TRUE(w->add(doc({2, "neu", "A", "Inbox", {}, 100})).ok());
  ASSERT_TRUE(w->commit().ok());
  Searcher s = searcher();
  EXPECT_EQ(count_id(s, 1), 0u);
  EXPECT_EQ(count_id(s, 2), 1u);
  // The writer stays usable after a commit.
  ASSERT_TRUE(w->delete_term(Term::u64(f_.id, 2)).ok());
  ASSERT_TRUE(w->commit().ok());
  EXPECT_EQ(count_id(searcher(), 2), 0u);
}

TEST_F(IndexTest, ReplaceSwapsEveryEarlierDocumentHoldingTheTerm) {
  // Two documents share id 1, and a single replace must remove both while adding one.
  add_all({{1, "alt", "A", "Inbox", {}, 100},
           {1, "doppelt", "A", "Inbox", {}, 100},
           {2, "bleibt", "A", "Inbox", {}, 100}});
  auto w = index_->writer();
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(w->replace(Term::u64(f_.id, 1), doc({1, "neu", "A", "Inbox", {}, 100})).ok());
  // No document has id 3, so this replace acts as a plain add; the total is 3: ids 1, 2 and 3.
  ASSERT_TRUE(w->replace(Term::u64(f_.id, 3), doc({3, "drei", "A", "Inbox", {}, 100})).ok());
  ASSERT_TRUE(w->commit().ok());
  Searcher s = searcher();
  EXPECT_EQ(s.num_docs(), 3u);
  EXPECT_EQ(count_id(s, 1), 1u);
  EXPECT_EQ(count_id(s, 3), 1u);
  auto one = s.matching(Query::term(Term::u64(f_.id, 1), false));
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(s.doc(one->front())->first_text(f_.subject), "neu");
  EXPECT_EQ(*s.count(Query::term(Term::text(f_.subject, "alt"), true)), 0u);
}

TEST_F(IndexTest, OldSearcherKeepsWorkingWhileTheWriterCommitsAndOthersSearch) {
  add_all({{1, "Rechnung eins", "A", "Inbox", {}, 100}});
  Searcher old = searcher();
  auto w = index_->writer();
  ASSERT_TRUE(w.ok());
  // Atomic because both reader threads increment it.
  std::atomic<int> failures = 0;
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    // Two threads search the old searcher 200 times each. Each search must still find mail 1 while
    // the writer commits six rounds.
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto top = old.top_by_score(Query::term(Term::text(f_.subject, "rechnung"), true), 10);
        if (!top.ok() || top->docs.empty()) ++failures;
      }
    });
  }
  for (uint64_t round = 2; round < 8; ++round) {
    for (uint64_t i = 0; i < 50; ++i) {
      ASSERT_TRUE(
          w->add(doc({round * 100 + i, "Rechnung " + std::to_string(i), "B", "Inbox", {}, 100}))
              .ok());
    }
    // Deletes the first id of the previous round: round 3 deletes 200, and round 2 deletes 100,
    // which never existed.
    ASSERT_TRUE(w->delete_term(Term::u64(f_.id, (round - 1) * 100)).ok());
    ASSERT_TRUE(w->commit().ok());
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(old.count(Query::all()).ok());
}

TEST_F(IndexTest, SecondWriterFailsInThisAndAnotherProcess) {
  auto first = index_->writer();
  ASSERT_TRUE(first.ok());
  auto second = index_->writer();
  ASSERT_FALSE(second.ok());
  // A second writer in the same process gets the same message as one in another process, and keeps
  // the underlying error as its cause.
  EXPECT_EQ(second.error().what(), "the index is being updated by another process");
  EXPECT_TRUE(second.error().has_cause());

  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child opens its own handle and exits through _exit with a code: 0 if its writer is refused
  // with the expected message, 1 otherwise, and 2 if open fails.
  if (child == 0) {
    auto again = Index::open(path());
    if (!again.ok()) _exit(2);
    auto w = again->writer();
    _exit(!w.ok() && w.error().what() == "the index is being updated by another process" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Waiting for merges releases the writer.
  ASSERT_TRUE(Writer::wait_for_merges(std::move(*first)).ok());
  EXPECT_TRUE(index_->writer().ok());
}

TEST_F(IndexTest, ConcurrentAddsAndDeletes) {
  auto w = index_->writer();
  ASSERT_TRUE(w.ok());
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 4; ++t) {
    // Four threads share one writer. Thread t adds ids t*1000+i for i in 0..99 and deletes each
    // odd id right after adding it, leaving 4 × 50 = 200 documents.
    threads.emplace_back([&, t] {
      for (uint64_t i = 0; i < 100; ++i) {
        uint64_t id = t * 1000 + i;
        if (!w->add(doc({id, "Betreff " + std::to_string(i), "X", "Inbox", {"unread"}, 1000})).ok())
          ++failures;
        if (i % 2 == 1 && !w->delete_term(Term::u64(f_.id, id)).ok()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  ASSERT_TRUE(w->commit().ok());
  EXPECT_EQ(searcher().num_docs(), 200u);
}

TEST_F(IndexTest, StoredDocumentsAndFastColumns) {
  auto w = index_->writer();
  ASSERT_TRUE(w.ok());
  Document d = doc({7, "Betreff", "Jürgen", "Inbox", {"unread", "attach"}, 1700000000});
  // A second subject value added after doc() lands after the date in the stored values, which keep
  // insertion order.
  d.add_text(f_.subject, "zweiter Betreff");
  ASSERT_TRUE(w->add(d).ok());
  Document bare;
  // A document holding only an id, used to check that columns report missing values.
  bare.add_u64(f_.id, 8);
  ASSERT_TRUE(w->add(bare).ok());
  ASSERT_TRUE(w->commit().ok());
  Searcher s = searcher();
  auto live = s.live_documents();
  ASSERT_TRUE(live.ok());
  ASSERT_EQ(live->size(), 2u);

  // live_documents lists mail 7 first and the bare document 8 second, in the order they were
  // added.
  auto stored = s.doc((*live)[0]);
  ASSERT_TRUE(stored.ok()) << stored.error().chain();
  std::vector<FieldValue> expected = {
      {f_.id, uint64_t{7}},
      {f_.subject, std::string("Betreff")},
      {f_.from, std::string("Jürgen")},
      {f_.folder, std::string("Inbox")},
      {f_.date, Date{1700000000 * kNanosPerSecond}},
      {f_.subject, std::string("zweiter Betreff")},
  };
  EXPECT_EQ(stored->values, expected);  // tags, size and body are not stored
  EXPECT_EQ(stored->texts(f_.subject),
            (std::vector<std::string_view>{"Betreff", "zweiter Betreff"}));

  auto dates = s.fast_column("date");
  ASSERT_TRUE(dates.ok());
  EXPECT_EQ((*dates)->first_date((*live)[0].doc), Date{1700000000 * kNanosPerSecond});
  EXPECT_EQ((*dates)->first_date((*live)[1].doc), std::nullopt);
  // Fast columns can be fetched by name or by handle; 700 is 7 × 100 from doc().
  auto sizes = s.fast_column(f_.size);
  ASSERT_TRUE(sizes.ok());
  EXPECT_EQ((*sizes)->first((*live)[0].doc), 700u);

  auto not_fast = s.fast_column("subject");
  ASSERT_FALSE(not_fast.ok());
  EXPECT_EQ(not_fast.error().chain(), "field subject is not a fast field");
  auto absent = s.fast_column("nope");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().chain(), "no field named nope");
  // There is no document 999 in the single written segment.
  auto gone = s.doc(DocAddress{0, 999});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().chain(), "no document 999");
}

TEST_F(IndexTest, DatesKeepWholeSeconds) {
  auto w = index_->writer();
  ASSERT_TRUE(w.ok());
  Document d;
  // The test expects -1.5 s to be stored as -2 s, rounding down rather than toward zero. A query
  // at -1.999999999 s rounds down to the same second and matches.
  d.add_u64(f_.id, 1).add_date(f_.date, Date{-1'500'000'000});  // 1.5 s before 1970
  ASSERT_TRUE(w->add(d).ok());
  ASSERT_TRUE(w->commit().ok());
  Searcher s = searcher();
  auto stored = s.doc(DocAddress{0, 1});
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->first_date(f_.date), Date{-2 * kNanosPerSecond});
  EXPECT_EQ(*s.count(Query::term(Term::date(f_.date, Date{-1'999'999'999}), false)), 1u);
}

TEST_F(IndexTest, ValueOfTheWrongKindIsRefused) {
  auto w = index_->writer();
  ASSERT_TRUE(w.ok());
  Document d;
  // A text value on the u64 id field is accepted by Document and refused only by the writer.
  d.add_text(f_.id, "seven");
  auto added = w->add(d);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().chain(), "cannot add a document: field id takes unsigned 64-bit values");
}

TEST_F(IndexTest, OverlongExactValuesMatchTheSameWayAtQueryTime) {
  // Two folder values of 306 and 307 bytes. Each must find only its own mail, and the stored value
  // must come back whole.
  std::string long_a = "inbox/" + std::string(300, 'a');
  std::string long_b = long_a + "b";  // shares the cut and differs in the hashed rest
  add_all({{1, "x", "A", long_a, {}, 100}, {2, "y", "B", long_b, {}, 100}});
  Searcher s = searcher();
  auto a = s.matching(Query::term(Term::text(f_.folder, long_a), false));
  ASSERT_TRUE(a.ok()) << a.error().chain();
  EXPECT_EQ(ids(s, *a), (std::vector<uint64_t>{1}));
  auto b = s.matching(Query::term(Term::text(f_.folder, long_b), false));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(ids(s, *b), (std::vector<uint64_t>{2}));
  auto stored = s.doc((*a)[0]);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->first_text(f_.folder), long_a);
}

TEST_F(IndexTest, TermDictionaryInByteOrderWithDocumentFrequencies) {
  add_all({{1, "", "Anna Anton", "Inbox", {}, 1},
           {2, "", "Anna Berta", "Inbox", {}, 1},
           {3, "", "Antje Zoe", "Sent", {}, 1}});
  Searcher s = searcher();
  // The name analyzer lowercases. Terms come back in byte order with their document frequency, and
  // a limit of 1 keeps only the first term.
  auto an = s.terms_with_prefix(f_.from, "an", 10);
  ASSERT_TRUE(an.ok());
  EXPECT_EQ(*an, (std::vector<TermInfo>{{"anna", 2}, {"antje", 1}, {"anton", 1}}));
  EXPECT_EQ(s.terms_with_prefix(f_.from, "an", 1)->size(), 1u);

  std::vector<std::string> from_b;
  // visit_terms starts at "b" and runs to the end of the field's terms, so "zoe" is visited too.
  ASSERT_TRUE(s.visit_terms(f_.from, "b", [&](const TermInfo& t) {
                 from_b.push_back(t.text);
                 return true;
               }).ok());
  EXPECT_EQ(from_b, (Strings{"berta", "zoe"}));
  std::vector<std::string> folders;
  // An empty start visits every term of the field.
  ASSERT_TRUE(s.visit_terms(f_.folder, "", [&](const TermInfo& t) {
                 folders.push_back(t.text);
                 return true;
               }).ok());
  EXPECT_EQ(folders, (Strings{"inbox", "sent"}));
  EXPECT_EQ(*s.doc_freq(Term::text(f_.folder, "inbox")), 2u);
}

// Per-document arrays are kept in files beside the index, one set per commit, so that another
// process reads them instead of decoding Xapian's value streams again.
TEST_F(IndexTest, ColumnFilesServeLaterReadersAndFollowCommits) {
  // Bodies repeat "rechnung" so that scoring reads the document lengths, which adds a second
  // column file.
  add_all({{1, "Rechnung März", "Anna", "Inbox", {}, 1000, "rechnung bitte zahlen"},
           {2, "Rechnung April", "Bert", "Inbox", {}, 2000, "noch eine rechnung rechnung"},
           {3, "Urlaub", "Cara", "Inbox", {}, 3000, "rechnung"}});
  const Query q = Query::term(Term::text(f_.body, "rechnung"), true);
  // Reads documents 0 to 4: three mails hold 1 to 3, so 0 and 4 have no date.
  auto dates_of = [&](const Searcher& s) {
    auto column = s.fast_column(f_.date);
    EXPECT_TRUE(column.ok());
    std::vector<std::optional<Date>> out;
    for (uint32_t d = 0; d <= 4; ++d) out.push_back((*column)->first_date(d));
    return out;
  };
  // The error_code makes a missing columns folder yield an empty list; sorting gives a stable
  // order for indexing.
  auto files = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path() / "columns", ec)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::optional<Date>> expected = {std::nullopt, Date{1000 * kNanosPerSecond},
                                                     Date{2000 * kNanosPerSecond},
                                                     Date{3000 * kNanosPerSecond}, std::nullopt};
  auto first = searcher();
  EXPECT_EQ(dates_of(first), expected);
  auto scores = first.top_by_score(q, 10);
  ASSERT_TRUE(scores.ok());
  ASSERT_EQ(files().size(), 2u);  // the date column and the document lengths

  // A reader of another Index handle (as in another process) reads the files: same values, same
  // scores to the last bit.
  auto again = Index::open(path());
  ASSERT_TRUE(again.ok());
  register_analyzers(*again);
  auto second = again->reader()->searcher();
  EXPECT_EQ(dates_of(second), expected);
  auto scores_again = second.top_by_score(q, 10);
  ASSERT_TRUE(scores_again.ok());
  // Equal docs, including scores, show the reloaded lengths match the ones computed first.
  EXPECT_EQ(scores_again->docs, scores->docs);

  // A damaged file is not used, and is written anew.
  const auto date_file = path() / "columns" / files()[0];
  const auto size = std::filesystem::file_size(date_file);
  std::filesystem::resize_file(date_file, size - 3);
  auto third = Index::open(path());
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(dates_of(third->reader()->searcher()), expected);
  EXPECT_EQ(std::filesystem::file_size(date_file), size);

  // A commit gets files of its own; those of the older commit go.
  add_all({{4, "Neu", "Dora", "Inbox", {}, 4000, "rechnung"}});
  const auto old_files = files();
  auto fourth = searcher();
  // Only dates are read from this searcher, so the new commit has a single file, named unlike
  // either older one.
  auto dates = dates_of(fourth);
  EXPECT_EQ(dates[4], Date{4000 * kNanosPerSecond});
  auto now = files();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], old_files[0]);
  EXPECT_NE(now[0], old_files[1]);
}

}  // namespace
}  // namespace tamsel::engine::testing
