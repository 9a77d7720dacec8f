#include "tm/index/mail_index.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "index_fixture.h"
#include "tm/base/paths.h"

namespace tamsel::testing {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class Lifecycle : public IndexTest {};

TEST_F(Lifecycle, OpenCreatesIndexAndFormatOnce) {
  {
    auto index = MailIndex::open(index_dir());
    ASSERT_TRUE(index.ok()) << index.error().chain();
    EXPECT_TRUE(index->is_empty());
    EXPECT_EQ(index->last_synced(), std::nullopt);
  }
  EXPECT_TRUE(fs::exists(index_dir() / "meta.json"));
  const std::string current(kIndexFormat);
  EXPECT_EQ(*read_file(index_dir() / "format"), current);
  write(index_dir() / "format", current + "\n");
  auto again = MailIndex::open(index_dir());
  ASSERT_TRUE(again.ok()) << again.error().chain();
  EXPECT_EQ(*read_file(index_dir() / "format"), current + "\n");
}

TEST_F(Lifecycle, OlderFormatIsRefused) {
  { ASSERT_TRUE(MailIndex::open(index_dir()).ok()); }
  const std::string expected = "the index at " + index_dir().string() +
                               " was built by an older tm, rebuild it with `tm index --rebuild`";
  write(index_dir() / "format", "1");
  EXPECT_EQ(MailIndex::open(index_dir()).error().chain(), expected);
  // Format 2 indexed each body whole, quotes as new text: only a rebuild reads them apart.
  write(index_dir() / "format", "2");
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
  write(index_dir() / "format", std::string(kIndexFormat));
  auto index = MailIndex::open(index_dir());
  ASSERT_FALSE(index.ok());
  EXPECT_EQ(index.error().what(), "cannot open the index at " + index_dir().string() +
                                      ", rebuild it with `tm index --rebuild`");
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
            other.string() +
                " is not an index directory (it holds no meta.json; found a, b, c); refusing to "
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
  } cases[] = {{"1700000000\n", 1700000000},
               {"-5", -5},
               {"+7", 7},
               {"12x", std::nullopt},
               {"", std::nullopt},
               {"-", std::nullopt},
               {"99999999999999999999", std::nullopt},
               {"+-5", std::nullopt},
               {"+", std::nullopt}};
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

// A rebuild and an update of one index at once, the first held at its commit while the second
// starts: the lock keeps them apart, whichever comes first, and the index stays whole.
class Concurrent : public Lifecycle {
 protected:
  void TearDown() override {
    if (held_.joinable()) {
      gate_.release();
      held_.join();
    }
  }
  // Builds the index of 40 mails and changes 3 of them in Outlook.
  void build_and_change() {
    generate_profile(40);
    ASSERT_EQ(sync().indexed, 40u);
    const auto& mails = sample_->catalogue().mails;
    for (size_t i : {1, 2, 3}) ASSERT_TRUE(sample_->touch_data_file(mails[i].id).ok());
    guard_.outlook_changed();
  }
  // Runs `work` on a thread of its own until it reports committing, where it waits.
  void hold(std::function<Result<SyncStats>(const ProgressSink&)> work) {
    held_ = std::thread([this, work = std::move(work)] {
      held_stats_ = work(gate_.sink());
      gate_.ended();
    });
    gate_.wait_reached();
  }
  Result<SyncStats> finish_held() {
    gate_.release();
    held_.join();
    return std::move(held_stats_);
  }
  // The index in index_dir() opens and holds `mails` documents, each with its state.
  void expect_whole(uint64_t mails) {
    auto index = MailIndex::open(index_dir());
    ASSERT_TRUE(index.ok()) << index.error().chain();
    EXPECT_EQ(index->len(), mails);
    auto known = current_state(index->searcher());
    ASSERT_TRUE(known.ok()) << known.error().chain();
    EXPECT_EQ(known->size(), mails);
  }

  PhaseGate gate_{kCommitting};
  std::thread held_;
  Result<SyncStats> held_stats_ = Error("not run");
};

TEST_F(Concurrent, ARebuildWaitsForNoUpdateItIsRefused) {
  build_and_change();
  hold([&](const ProgressSink& sink) { return index_->sync_without_reload(profile(), sink); });
  auto rebuilt = MailIndex::rebuild(index_dir());
  ASSERT_FALSE(rebuilt.ok()) << "a rebuild went ahead while an update held the lock";
  EXPECT_EQ(rebuilt.error().what(), "the index is being updated by another process");
  auto updated = finish_held();
  ASSERT_TRUE(updated.ok()) << updated.error().chain();
  EXPECT_EQ(updated->indexed, 3u);
  expect_whole(40);
}

TEST_F(Concurrent, AnUpdateDuringARebuildIsRefused) {
  build_and_change();
  hold([&](const ProgressSink& sink) -> Result<SyncStats> {
    auto rebuilt = MailIndex::rebuild(index_dir());
    if (!rebuilt) return std::move(rebuilt).error();
    return rebuilt->sync(profile(), sink);
  });
  auto other = MailIndex::open(index_dir());
  ASSERT_TRUE(other.ok()) << other.error().chain();
  auto updated = other->sync_without_reload(profile(), {});
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.error().what(), "the index is being updated by another process");
  auto rebuilt = finish_held();
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().chain();
  EXPECT_EQ(rebuilt->indexed, 40u);
  expect_whole(40);
}

// A program that takes no lock (an older tm, or a hand) removes the index while an update runs
// and builds a new one at the same path, with a database folder of the same name as the one the
// update writes to: the update must fail rather than commit into the new index.
TEST_F(Concurrent, AWriterLeavesAnIndexMadeBehindItsBackAlone) {
  build_and_change();
  hold([&](const ProgressSink& sink) { return index_->sync_without_reload(profile(), sink); });
  ASSERT_TRUE(ensure_index_dir(index_dir()).ok());
  {
    auto other = MailIndex::open(index_dir());
    ASSERT_TRUE(other.ok()) << other.error().chain();
    auto built = other->sync(profile(), {});
    ASSERT_TRUE(built.ok()) << built.error().chain();
    ASSERT_EQ(built->indexed, 40u);
  }
  auto updated = finish_held();
  ASSERT_FALSE(updated.ok())
      << "the update reported success for a commit into an index that was gone";
  EXPECT_EQ(
      updated.error().chain(),
      "cannot commit the index: the index was removed or replaced while it was being updated");
  expect_whole(40);
}

// The same while the first build of an index runs: its build databases lie in the index
// directory under the same names as those of the new index's build.
TEST_F(Concurrent, ABuildLeavesAnIndexMadeBehindItsBackAlone) {
  generate_profile(40);
  auto first = MailIndex::open(index_dir());
  ASSERT_TRUE(first.ok()) << first.error().chain();
  hold([&](const ProgressSink& sink) { return first->sync_without_reload(profile(), sink); });
  ASSERT_TRUE(ensure_index_dir(index_dir()).ok());
  {
    auto other = MailIndex::open(index_dir());
    ASSERT_TRUE(other.ok()) << other.error().chain();
    auto built = other->sync(profile(), {});
    ASSERT_TRUE(built.ok()) << built.error().chain();
    ASSERT_EQ(built->indexed, 40u);
  }
  auto updated = finish_held();
  ASSERT_FALSE(updated.ok()) << "the build reported success for an index that was gone";
  EXPECT_EQ(
      updated.error().chain(),
      "cannot commit the index: the index was removed or replaced while it was being updated");
  expect_whole(40);
}

}  // namespace
}  // namespace tamsel::testing
