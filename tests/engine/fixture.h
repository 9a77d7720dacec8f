/*
 * Gives the engine tests a fresh on-disk index with a fixed mail-shaped schema. SetUp creates a
 * temporary directory and builds the schema, keeping its field handles in f_. It then opens or
 * creates the index in the directory's "index" folder and registers the analyzers the schema
 * names. Tests build documents from Mail values with doc(), commit batches with add_all(), take a
 * searcher, and turn result addresses back into mail ids with ids().
 */
#pragma once
// A small mail-like index for the engine's tests.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tm/base/temp_dir.h"
#include "tm/engine/index.h"

namespace tamsel::engine::testing {

// The handles returned by the schema builder, so tests and doc() can address fields without
// looking them up by name.
struct Fields {
  FieldHandle id, subject, from, folder, tags, date, size, body;
};

// Pass `f` to receive the handles, or leave it null to discard them. Tags and body are not stored,
// and size is fast but not stored. Folder and tags keep only documents and body keeps frequencies,
// so none of those three can answer phrase queries.
inline Schema test_schema(Fields* f = nullptr) {
  SchemaBuilder b;
  Fields h;
  h.id = b.add_u64("id", {.indexed = true, .stored = true, .fast = true});
  h.subject = b.add_text("subject", {.stored = true, .analyzer = "text_de"});
  h.from = b.add_text("from", {.stored = true, .analyzer = "name"});
  h.folder =
      b.add_text("folder", {.stored = true, .analyzer = "exact", .postings = Postings::kDocuments});
  h.tags = b.add_text("tags", {.analyzer = "exact", .postings = Postings::kDocuments});
  h.date = b.add_date("date", {.indexed = true, .stored = true, .fast = true});
  h.size = b.add_u64("size", {.indexed = true, .stored = false, .fast = true});
  h.body = b.add_text("body", {.analyzer = "text_de", .postings = Postings::kFrequencies});
  // Copied only after every field is added, so `*f` is never partly filled.
  if (f) *f = h;
  return b.build();
}

// Called on each Index handle right after it is opened, because the schema refers to these
// analyzers only by name.
inline void register_analyzers(const Index& index) {
  index.analyzers().add("exact", exact_analyzer());
  index.analyzers().add("name", name_analyzer());
  index.analyzers().add("text_de", text_de_analyzer());
}

struct Mail {
  uint64_t id;
  std::string subject, from, folder;
  std::vector<std::string> tags;
  int64_t date_seconds;
  // Defaults to empty so mails given with six values still compile; doc() still adds an empty body
  // text.
  std::string body = "";
};

// "w000 w001 … " for the numbers in [from, to): many distinct terms that sort in number order.
inline std::string numbered_words(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) {
    char word[16];
    // The zero padding keeps byte order equal to number order below 1000; i = 7 gives "w007 ".
    std::snprintf(word, sizeof word, "w%03d ", i);
    out += word;
  }
  return out;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = TempDir::create(".engine-test");
    ASSERT_TRUE(dir.ok());
    dir_.emplace(std::move(*dir));
    schema_ = test_schema(&f_);
    auto index = Index::open_or_create(path(), schema_);
    ASSERT_TRUE(index.ok()) << index.error().chain();
    index_.emplace(*index);
    register_analyzers(*index_);
  }

  std::filesystem::path path() const { return dir_->path() / "index"; }

  Document doc(const Mail& m) const {
    Document d;
    d.add_u64(f_.id, m.id).add_text(f_.subject, m.subject).add_text(f_.from, m.from);
    d.add_text(f_.folder, m.folder);
    for (const auto& t : m.tags) d.add_text(f_.tags, t);
    d.add_date(f_.date, Date{m.date_seconds * kNanosPerSecond});
    // Size is derived from the id, so mail 7 gets 700, which the fast-column test checks.
    d.add_u64(f_.size, m.id * 100);
    d.add_text(f_.body, m.body);
    return d;
  }

  // Adds `mails` with one writer and commits.
  void add_all(const std::vector<Mail>& mails) {
    auto w = index_->writer();
    ASSERT_TRUE(w.ok()) << w.error().chain();
    for (const auto& m : mails) ASSERT_TRUE(w->add(doc(m)).ok());
    ASSERT_TRUE(w->commit().ok());
  }

  Searcher searcher() const {
    auto r = index_->reader();
    EXPECT_TRUE(r.ok());
    return r->searcher();
  }

  // The ids of the documents at `addresses`, in order.
  std::vector<uint64_t> ids(const Searcher& s, const std::vector<DocAddress>& addresses) const {
    std::vector<uint64_t> out;
    for (auto a : addresses) {
      auto d = s.doc(a);
      EXPECT_TRUE(d.ok());
      // 0 stands for an unreadable document or one without an id.
      out.push_back(d.ok() ? d->first_u64(f_.id).value_or(0) : 0);
    }
    return out;
  }

  std::optional<TempDir> dir_;
  Schema schema_;
  Fields f_;
  std::optional<Index> index_;
};

}  // namespace tamsel::engine::testing
