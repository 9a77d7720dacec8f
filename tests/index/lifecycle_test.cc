#include "tm/index/mail_index.h"

#include <gtest/gtest.h>

#include <fstream>

#include "index_fixture.h"
#include "tm/base/paths.h"

namespace tamsel::testing {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class Lifecycle : public IndexTest {};

TEST_F(Lifecycle, OpenCreatesIndexAndFormatOnce) {
  {
    auto index = MailIndex::open(index_dir());
    ASSERT_TRUE(index.ok()) << index.error().chain();
    EXPECT_TRUE(index->is_empty());
    EXPECT_EQ(index->last_synced(), std::nullopt);
  }
  EXPECT_TRUE(fs::exists(index_dir() / "meta.json"));
  EXPECT_EQ(*read_file(index_dir() / "format"), "2");
  write(index_dir() / "format", "2\n");
  auto again = MailIndex::open(index_dir());
  ASSERT_TRUE(again.ok()) << again.error().chain();
  EXPECT_EQ(*read_file(index_dir() / "format"), "2\n");
}

TEST_F(Lifecycle, OlderFormatIsRefused) {
  { ASSERT_TRUE(MailIndex::open(index_dir()).ok()); }
  const std::string expected = "the index at " + index_dir().string() +
                               " was built by an older tm, rebuild it with `tm index --rebuild`";
  write(index_dir() / "format", "1");
  EXPECT_EQ(MailIndex::open(index_dir()).error().chain(), expected);
  fs::remove(index_dir() / "format");
  EXPECT_EQ(MailIndex::open(index_dir()).error().chain(), expected);
}

TEST_F(Lifecycle, AnotherSchemaAsksForARebuild) {
  {
    engine::SchemaBuilder b;
    b.add_u64("id", {.indexed = true, .stored = true, .fast = true});
    auto other = engine::Index::open_or_create(index_dir(), b.build());
    ASSERT_TRUE(other.ok()) << other.error().chain();
  }
  write(index_dir() / "format", "2");
  auto index = MailIndex::open(index_dir());
  ASSERT_FALSE(index.ok());
  EXPECT_EQ(index.error().what(),
            "cannot open the index at " + index_dir().string() + ", rebuild it with `tm index --rebuild`");
  EXPECT_TRUE(index.error().has_cause());
}

TEST_F(Lifecycle, RebuildOnlyRemovesIndexDirectories) {
  // A missing directory is created.
  {
    auto fresh = MailIndex::rebuild(index_dir());
    ASSERT_TRUE(fresh.ok()) << fresh.error().chain();
  }
  // An index directory is removed and recreated.
  write(index_dir() / "stray", "x");
  {
    auto again = MailIndex::rebuild(index_dir());
    ASSERT_TRUE(again.ok()) << again.error().chain();
  }
  EXPECT_FALSE(fs::exists(index_dir() / "stray"));
  EXPECT_TRUE(fs::exists(index_dir() / "meta.json"));

  // A creation killed before it wrote meta.json left only the format and the database, only
  // the format, or only a half-written format: still an index, and the one made from it opens.
  for (int left : {0, 1, 2}) {
    fs::remove(index_dir() / "meta.json");
    if (left > 0) {
      for (const auto& e : fs::directory_iterator(index_dir())) {
        if (e.path().filename() != "format") fs::remove_all(e.path());
      }
    }
    if (left == 2) fs::rename(index_dir() / "format", index_dir() / "format.tmpa1B2c3");
    auto resumed = MailIndex::rebuild(index_dir());
    ASSERT_TRUE(resumed.ok()) << resumed.error().chain();
    EXPECT_TRUE(MailIndex::open(index_dir()).ok());
  }
  EXPECT_TRUE(fs::exists(index_dir() / "meta.json"));
  // ... but not when something else sits beside it.
  fs::remove(index_dir() / "meta.json");
  write(index_dir() / "notes.txt", "mine");
  {
    auto refused = MailIndex::rebuild(index_dir());
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(fs::exists(index_dir() / "notes.txt"));
  }
  fs::remove_all(index_dir());

  // Anything else is refused and left alone.
  const fs::path other = root_->path() / "documents";
  fs::create_directory(other);
  for (const char* n : {"c", "b", "a", "d"}) write(other / n, n);
  auto refused = MailIndex::rebuild(other);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().chain(),
            other.string() + " is not an index directory (it holds no meta.json; found a, b, c); refusing to "
                             "rebuild it. Remove it by hand if you meant to, or point --index at an empty or "
                             "index directory");
  EXPECT_EQ(tree_contents(other).size(), 4u);
}

TEST_F(Lifecycle, LastSynced) {
  auto index = MailIndex::open(index_dir());
  ASSERT_TRUE(index.ok());
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  } cases[] = {{"1700000000\n", 1700000000}, {"-5", -5}, {"+7", 7},           {"12x", std::nullopt},
               {"", std::nullopt},           {"-", std::nullopt}, {"99999999999999999999", std::nullopt},
               {"+-5", std::nullopt},        {"+", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(index_dir() / "synced", c.text);
    EXPECT_EQ(index->last_synced(), c.value);
  }
}

TEST_F(Lifecycle, SyncErrorsNameTheDatabase) {
  auto index = MailIndex::open(index_dir());
  ASSERT_TRUE(index.ok());
  Profile missing{root_->path() / "nowhere"};
  auto stats = index->sync(missing, {});
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error().chain(), "cannot read " + missing.database().string() + ": cannot copy " +
                                       missing.database().string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(index_dir() / "synced"));
}

}  // namespace
}  // namespace tamsel::testing
