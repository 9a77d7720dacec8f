#include "tm/index/migrate.h"

#include <gtest/gtest.h>

#include <fstream>

#include "index_fixture.h"
#include "tm/base/paths.h"

namespace tamsel::testing {
namespace {

namespace fs = std::filesystem;
using engine::FieldHandle;

// The layout of an earlier version: no exact-address fields, no "body_quoted", no
// "conversation"; "tags" present. `store_folder` false makes it unmigratable.
struct OldLayout {
  engine::Schema schema;
  FieldHandle id, subject, from_name, from_addr, to_addr, cc_addr, body_new, folder, account, tags, date, flags,
      mtime, size, mod_date;
};

OldLayout old_layout(bool store_folder = true) {
  engine::SchemaBuilder b;
  const engine::NumericOptions number{.indexed = true, .stored = true, .fast = true};
  auto text = [](const char* analyzer, bool stored) {
    return engine::TextOptions{.indexed = true, .stored = stored, .analyzer = analyzer,
                               .postings = engine::Postings::kPositions, .field_norms = true};
  };
  auto exact = [](bool stored) {
    return engine::TextOptions{.indexed = true, .stored = stored, .analyzer = "exact",
                               .postings = engine::Postings::kDocuments, .field_norms = true};
  };
  OldLayout o;
  o.id = b.add_u64("id", number);
  o.subject = b.add_text("subject", text("text_de", true));
  o.from_name = b.add_text("from_name", text("name", true));
  o.from_addr = b.add_text("from_addr", text("name", true));
  o.to_addr = b.add_text("to_addr", text("name", true));
  o.cc_addr = b.add_text("cc_addr", text("name", true));
  o.body_new = b.add_text("body_new", text("text_de", true));
  o.folder = b.add_text("folder", exact(store_folder));
  o.account = b.add_text("account", exact(true));
  o.tags = b.add_text("tags", exact(false));
  o.date = b.add_date("date", number);
  o.flags = b.add_u64("flags", number);
  o.mtime = b.add_u64("mtime", number);
  o.size = b.add_u64("size", number);
  o.mod_date = b.add_u64("mod_date", number);
  o.schema = b.build();
  return o;
}

class Migrate : public IndexTest {
 protected:
  // Writes an old-layout index of `n` documents for mails 1..n into index_dir(). Mail 1 is a
  // meeting with two senders; every mail's flags are its id modulo 16.
  void write_old_index(size_t n, bool store_folder = true) {
    OldLayout o = old_layout(store_folder);
    auto index = engine::Index::open_or_create(index_dir(), o.schema);
    ASSERT_TRUE(index.ok()) << index.error().chain();
    schema::register_tokenizers(index->analyzers());
    auto writer = index->writer();
    ASSERT_TRUE(writer.ok());
    for (size_t i = 1; i <= n; ++i) {
      engine::Document d;
      d.add_u64(o.id, i)
          .add_text(o.subject, "subject " + std::to_string(i))
          .add_text(o.from_name, "Ann")
          .add_text(o.from_addr, i == 1 ? "ann@x.org; bob@y.org" : "ann@x.org")
          .add_text(o.to_addr, "me@corp.example")
          .add_text(o.cc_addr, "")
          .add_text(o.body_new, "body text")
          .add_text(o.folder, "Inbox")
          .add_text(o.account, "me@corp.example")
          .add_date(o.date, engine::Date{static_cast<int64_t>(1700000000 + i) * engine::kNanosPerSecond})
          .add_u64(o.flags, i % 16)
          .add_u64(o.mtime, 5)
          .add_u64(o.size, 6)
          .add_u64(o.mod_date, 7);
      if (i == 1) d.add_text(o.tags, "meeting");
      ASSERT_TRUE(writer->add(d).ok());
    }
    ASSERT_TRUE(writer->commit().ok());
    ASSERT_TRUE(engine::Writer::wait_for_merges(std::move(*writer)).ok());
    std::ofstream(index_dir() / "format") << "2";
    std::ofstream(index_dir() / "synced") << "1700000123";
  }
  // A profile whose mail 1 has conversation 77.
  void profile_with_conversation() {
    auto c = base_catalogue();
    outlook::Mail m;
    m.id = 1;
    m.account = 1;
    m.folder = 10;
    m.subject = "x";
    m.conversation = 77;
    c.mails = {m};
    write_profile(c);
  }
};

TEST_F(Migrate, NothingToDo) {
  profile_with_conversation();
  // No index at all.
  EXPECT_EQ(*migration::migrate(index_dir(), profile(), {}), std::nullopt);
  // An older format: left for open to reject.
  write_old_index(3);
  std::ofstream(index_dir() / "format") << "1";
  auto before = tree_contents(index_dir());
  EXPECT_EQ(*migration::migrate(index_dir(), profile(), {}), std::nullopt);
  EXPECT_EQ(tree_contents(index_dir()), before);
  // The current layout.
  fs::remove_all(index_dir());
  { ASSERT_TRUE(MailIndex::open(index_dir()).ok()); }
  before = tree_contents(index_dir());
  EXPECT_EQ(*migration::migrate(index_dir(), profile(), {}), std::nullopt);
  EXPECT_EQ(tree_contents(index_dir()), before);
}

TEST_F(Migrate, OldLayoutIsCopiedWithDerivedFields) {
  profile_with_conversation();
  write_old_index(2500);
  ProgressLog log;
  auto copied = migration::migrate(index_dir(), profile(), log.sink());
  ASSERT_TRUE(copied.ok()) << copied.error().chain();
  EXPECT_EQ(*copied, std::optional<uint64_t>(2500));
  std::vector<uint64_t> dones;
  for (const auto& p : log.mails()) dones.push_back(p.done);
  EXPECT_EQ(dones, (std::vector<uint64_t>{0, 1000, 2000, 2500}));
  EXPECT_EQ(log.phases(), std::vector<std::string>{"merging segments"});
  EXPECT_FALSE(fs::exists(migration::sibling(index_dir(), "migrate")));
  EXPECT_FALSE(fs::exists(migration::sibling(index_dir(), "old")));
  EXPECT_EQ(*read_file(index_dir() / "synced"), "1700000123");

  auto index = MailIndex::open(index_dir());
  ASSERT_TRUE(index.ok()) << index.error().chain();
  index_.emplace(std::move(*index));
  EXPECT_EQ(index_->len(), 2500u);
  const Fields& f = index_->fields();
  auto first = stored(1);
  EXPECT_EQ(first.first_text(f.subject), "subject 1");
  EXPECT_EQ(first.first_u64(f.conversation), 77u);
  EXPECT_EQ(first.first_u64(f.mtime), 5u);
  EXPECT_EQ(stored(2).first_u64(f.conversation), 0u) << "not in Outlook's database";
  EXPECT_EQ(count(f.from_exact, "bob@y.org"), 1u);
  EXPECT_EQ(count(f.from_exact, "ann@x.org"), 2500u);
  EXPECT_EQ(count(f.tags, "meeting"), 1u);
  EXPECT_EQ(count(f.tags, "deleted"), 156u * 8) << "flags 8..15 in each full run of 16 ids";
  EXPECT_EQ(count(f.tags, "unread"), 1250u);
}

TEST_F(Migrate, UnstoredFieldIsRefusedAndNothingMoves) {
  profile_with_conversation();
  write_old_index(3, /*store_folder=*/false);
  auto before = tree_contents(index_dir());
  auto r = migration::migrate(index_dir(), profile(), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(),
            "the index at " + index_dir().string() + " does not store `folder`, rebuild it with `tm index --rebuild`");
  EXPECT_EQ(tree_contents(index_dir()), before);
}

TEST(Sibling, NamesBesideTheDirectory) {
  EXPECT_EQ(migration::sibling("/c/tm/index", "migrate"), "/c/tm/index.migrate");
  EXPECT_EQ(migration::sibling("/c/tm/index/", "old"), "/c/tm/index.old");
  EXPECT_EQ(migration::sibling("rel", "old"), "rel.old");
}

TEST(Plan, MissingFieldNamed) {
  engine::SchemaBuilder b;
  b.add_u64("id", {.indexed = true, .stored = true, .fast = true});
  auto [current, fields] = schema::build();
  auto plan = migration::Plan::make(b.build(), current, "/i");
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().chain(), "the index at /i has no field `subject`, rebuild it with `tm index --rebuild`");
}

}  // namespace
}  // namespace tamsel::testing
