/*
 * Tests migrating an index from an old layout to the current one. migrate returns nullopt and
 * leaves the directory untouched when there is no index, an older format or the current layout;
 * otherwise it copies every document into the current schema, adds the conversation from the
 * Outlook profile, reports progress and leaves no sibling directories behind. The fixture builds
 * on IndexTest, writing an old index with testing::write_old_index and a profile whose mail 1 has
 * conversation 77. A missing or unstored field makes migrate refuse with a named error before
 * anything moves, and sibling builds the working directory names beside the index.
 */
#include "tm/index/migrate.h"

#include <gtest/gtest.h>

#include <fstream>

#include "index_fixture.h"
#include "old_index.h"
#include "tm/base/paths.h"

namespace tamsel::testing {
namespace {

namespace fs = std::filesystem;

class Migrate : public IndexTest {
 protected:
  // An old-layout index of `n` documents in index_dir(); see testing::write_old_index.
  void write_old_index(size_t n, bool store_folder = true) {
    testing::write_old_index(index_dir(), n, store_folder);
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
  // A format file of "1" marks an older format, which migrate leaves byte for byte as it was.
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
  // Progress is reported at 0 and after every 1000 mails, and once more at the final 2500.
  EXPECT_EQ(dones, (std::vector<uint64_t>{0, 1000, 2000, 2500}));
  EXPECT_EQ(log.phases(), std::vector<std::string>{"merging segments"});
  // A successful run leaves neither the working copy nor the old layout beside the index.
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
  // Mail 2 is not in the profile, so its conversation is 0.
  EXPECT_EQ(stored(2).first_u64(f.conversation), 0u) << "not in Outlook's database";
  EXPECT_EQ(count(f.from_exact, "bob@y.org"), 1u);
  EXPECT_EQ(count(f.from_exact, "ann@x.org"), 2500u);
  EXPECT_EQ(count(f.tags, "meeting"), 1u);
  // 2500 ids hold 156 full runs of 16, and 156 x 8 = 1248 deleted mails.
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
            "the index at " + index_dir().string() +
                " does not store `folder`, rebuild it with `tm index --rebuild`");
  // The refusal comes before any change, so the tree is unchanged.
  EXPECT_EQ(tree_contents(index_dir()), before);
}

TEST(Sibling, NamesBesideTheDirectory) {
  EXPECT_EQ(migration::sibling("/c/tm/index", "migrate"), "/c/tm/index.migrate");
  // A trailing slash is dropped before the suffix is added.
  EXPECT_EQ(migration::sibling("/c/tm/index/", "old"), "/c/tm/index.old");
  EXPECT_EQ(migration::sibling("rel", "old"), "rel.old");
}

TEST(Plan, MissingFieldNamed) {
  engine::SchemaBuilder b;
  b.add_u64("id", {.indexed = true, .stored = true, .fast = true});
  auto [current, fields] = schema::build();
  // The old schema has only id, so planning against the current schema fails and the error names a
  // missing field.
  auto plan = migration::Plan::make(b.build(), current, "/i");
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().chain(),
            "the index at /i has no field `subject`, rebuild it with `tm index --rebuild`");
}

}  // namespace
}  // namespace tamsel::testing
