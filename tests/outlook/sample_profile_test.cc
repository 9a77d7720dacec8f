/*
 * Exercises the editing operations of a generated sample profile against both its SQLite catalogue
 * and its files on disk. Each fixture test starts from a fresh 50-mail profile, makes one edit
 * through SampleProfile, and checks the result three ways. It checks the raw Mail rows read by the
 * test helpers, the files under the profile directory, and the in-memory catalogue the profile
 * keeps in step with both. Free tests cover a profile whose last changes sit in a write-ahead log,
 * the checks made before a sample directory is reused, and the maildir export.
 */
#include "tm/outlook/sample_profile.h"

#include <gtest/gtest.h>

#include "test_util.h"
#include "tm/outlook/data_files.h"

namespace tamsel::outlook {
namespace {

using testing::one;
using testing::query;
using testing::temp_dir;
using testing::tree;

class SampleProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Zero missing and corrupt rates give every mail a present, well-formed data file, which the
    // touch, update and corrupt tests rely on; the fixed seed makes the catalogue the same on each
    // run.
    auto p = SampleProfile::generate(
        dir_.path(), {.count = 50, .seed = 4, .missing_rate = 0, .corrupt_rate = 0});
    ASSERT_TRUE(p) << p.error().chain();
    profile_.emplace(std::move(*p));
  }
  std::filesystem::path db() const { return database_path(dir_.path()); }
  // Returns one column of a Mail row in the helpers' text form, so integer columns come back
  // prefixed "i:" and text columns bare.
  std::string row(int64_t id, const std::string& column) const {
    return one(db(),
               "SELECT " + column + " FROM Mail WHERE Record_RecordID = " + std::to_string(id));
  }
  // Id of the i-th mail in catalogue order, not the mail whose id is i.
  int64_t id(size_t i) const { return profile_->catalogue().mails[i].id; }

  TempDir dir_ = temp_dir();
  std::optional<SampleProfile> profile_;
};

TEST_F(SampleProfileTest, TouchKeepsBytesAndMovesTheModificationTime) {
  auto path = profile_->data_file(id(3));
  auto before = tree(dir_.path());
  auto time = std::filesystem::last_write_time(path);
  ASSERT_TRUE(profile_->touch_data_file(id(3)));
  // Comparing whole trees shows that no file's bytes changed and that no file appeared or
  // vanished; only the timestamp moves, by exactly two seconds.
  EXPECT_EQ(tree(dir_.path()), before);
  EXPECT_EQ(std::filesystem::last_write_time(path), time + std::chrono::seconds(2));
}

TEST_F(SampleProfileTest, SetModDateChangesTheRowAndTheCatalogue) {
  ASSERT_TRUE(profile_->set_mod_date(id(5), 1234567890));
  EXPECT_EQ(row(id(5), "Record_ModDate"), "i:1234567890");
  EXPECT_EQ(profile_->catalogue().mail(id(5))->mod_date, 1234567890);
  // An unknown id fails with a plain error instead of silently doing nothing.
  auto missing = profile_->set_mod_date(999999, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "no mail 999999");
}

TEST_F(SampleProfileTest, AddedMailsGetNewIdsRowsAndFiles) {
  Mail m = profile_->catalogue().mails[0];
  m.subject = "Neue Nachricht";
  m.with_source = true;
  auto ids = profile_->add_mails({m, m});
  ASSERT_TRUE(ids) << ids.error().chain();
  // New ids continue from the last catalogue entry's id: with max 50, the two copies get 51 and
  // 52.
  int64_t max = profile_->catalogue().mails[49].id;
  EXPECT_EQ(*ids, (std::vector<int64_t>{max + 1, max + 2}));
  // Fifty generated rows plus the two added give 52.
  EXPECT_EQ(one(db(), "SELECT COUNT(*) FROM Mail"), "i:52");
  EXPECT_EQ(row(max + 2, "Message_NormalizedSubject"), "Neue Nachricht");
  EXPECT_TRUE(std::filesystem::exists(profile_->data_file(max + 2)));
  EXPECT_TRUE(std::filesystem::exists(profile_->source_file(max + 2)));
  // Both mails are copies of one, data_file included, yet each is given its own data file.
  EXPECT_NE(profile_->data_file(max + 1), profile_->data_file(max + 2));
  // Setting with_source gives the new mail exactly one owned block that joins to a Blocks row.
  EXPECT_EQ(
      one(db(),
          "SELECT COUNT(*) FROM Mail_OwnedBlocks o JOIN Blocks b ON b.BlockID = o.BlockID WHERE "
          "o.Record_RecordID = " +
              std::to_string(max + 2)),
      "i:1");
}

TEST_F(SampleProfileTest, DeletedMailsLoseRowsBlocksAndFiles) {
  int64_t gone = -1;
  // Picks the last mail that has a source file, so its deletion must also remove a source file and
  // block.
  for (const auto& m : profile_->catalogue().mails)
    if (m.with_source) gone = m.id;
  ASSERT_GT(gone, 0);
  auto data = profile_->data_file(gone), source = profile_->source_file(gone);
  auto blocks = one(db(), "SELECT COUNT(*) FROM Blocks");
  // The unknown id 424242 does not fail the call; only the two real mails go, leaving 48.
  ASSERT_TRUE(profile_->delete_mails({gone, id(0), 424242}));
  EXPECT_EQ(one(db(), "SELECT COUNT(*) FROM Mail"), "i:48");
  EXPECT_EQ(one(db(), "SELECT COUNT(*) FROM Mail_OwnedBlocks WHERE Record_RecordID = " +
                          std::to_string(gone)),
            "i:0");
  // Removing a mail with a source also removes its Blocks row, not only the owning link.
  EXPECT_NE(one(db(), "SELECT COUNT(*) FROM Blocks"), blocks);
  EXPECT_FALSE(std::filesystem::exists(data));
  EXPECT_FALSE(std::filesystem::exists(source));
  EXPECT_EQ(profile_->catalogue().mails.size(), 48u);
  EXPECT_EQ(profile_->catalogue().mail(gone), nullptr);
}

TEST_F(SampleProfileTest, UpdateRewritesRowAndDataFileInPlace) {
  Mail m = profile_->catalogue().mails[7];
  std::string path = m.data_file;
  // The stored subject drops the "RE: " prefix, as the first check shows.
  m.subject = "RE: geändert";
  m.read = false;
  m.mod_date += 10;
  ASSERT_TRUE(profile_->update_mail(m));
  EXPECT_EQ(row(m.id, "Message_NormalizedSubject"), "geändert");
  EXPECT_EQ(row(m.id, "Message_ReadFlag"), "i:0");
  // An update keeps the existing data file path and rewrites its bytes to what the mail's new
  // fields produce.
  EXPECT_EQ(row(m.id, "PathToDataFile"), path);
  auto bytes = read_file(profile_->data_file(m.id));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, message_file_bytes(m));
}

TEST_F(SampleProfileTest, CorruptAndRemoveChangeOnlyTheFile) {
  ASSERT_TRUE(profile_->corrupt_data_file(id(1)));
  auto bytes = read_file(profile_->data_file(id(1)));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, corrupt_file_bytes(*profile_->catalogue().mail(id(1))));
  EXPECT_EQ(profile_->catalogue().mail(id(1))->file_state, FileState::kCorrupt);
  ASSERT_TRUE(profile_->remove_data_file(id(2)));
  EXPECT_FALSE(std::filesystem::exists(profile_->data_file(id(2))));
  // Corrupting or removing a data file leaves all 50 rows in the catalogue.
  EXPECT_EQ(one(db(), "SELECT COUNT(*) FROM Mail"), "i:50");
}

TEST(SampleProfile, ChangesToAWalProfileStayInTheLog) {
  TempDir dir = temp_dir();
  // A wal_tail of 5 leaves the last writes in a "-wal" log; later edits go there too, so the main
  // file keeps the bytes read before them.
  auto p = SampleProfile::generate(dir.path(), {.count = 30, .seed = 2}, {.wal_tail = 5});
  ASSERT_TRUE(p) << p.error().chain();
  auto db = database_path(dir.path());
  auto main_file = read_file(db);
  ASSERT_TRUE(p->set_mod_date(p->catalogue().mails[0].id, 77));
  ASSERT_TRUE(p->delete_mails({p->catalogue().mails[1].id}));
  EXPECT_EQ(*read_file(db), *main_file);
  EXPECT_TRUE(std::filesystem::exists(db.string() + "-wal"));
  // No "-shm" remains beside the profile; the helpers query a private copy, so the checks cannot
  // create one either.
  EXPECT_FALSE(std::filesystem::exists(db.string() + "-shm"));
  // Thirty generated mails minus the one deleted.
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM Mail"), "i:29");
  EXPECT_EQ(one(db, "SELECT Record_ModDate FROM Mail WHERE Record_RecordID = " +
                        std::to_string(p->catalogue().mails[0].id)),
            "i:77");
}

TEST(PrepareSampleDir, AcceptsOnlyEmptyOrEarlierSamples) {
  TempDir dir = temp_dir();
  auto d = dir.path() / "out";
  ASSERT_TRUE(prepare_sample_dir(d, false));  // missing: created
  EXPECT_TRUE(std::filesystem::exists(d / kSampleMarker));
  ASSERT_TRUE(SampleProfile::generate(d, {.count = 5}));
  ASSERT_TRUE(prepare_sample_dir(d, false));  // an earlier sample: emptied
  EXPECT_FALSE(std::filesystem::exists(d / "Data"));
  ASSERT_TRUE(write_file_atomic(d / "notes.txt", "mine"));
  // A file not from a sample makes the directory foreign: the call refuses and leaves the file in
  // place.
  auto refused = prepare_sample_dir(d, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), d.string() + " holds files that are not a sample profile");
  EXPECT_TRUE(std::filesystem::exists(d / "notes.txt"));

  auto other = dir.path() / "other";
  // A Data folder without the marker file is refused just the same, so the marker, not the layout,
  // decides.
  std::filesystem::create_directories(other / "Data");
  auto unmarked = prepare_sample_dir(other, false);
  ASSERT_FALSE(unmarked);
  EXPECT_EQ(unmarked.error().chain(),
            other.string() + " holds files that are not a sample profile");
  EXPECT_TRUE(std::filesystem::exists(other / "Data"));
}

TEST(Maildir, HoldsEveryMailOnceWithItsReadFlag) {
  TempDir dir = temp_dir();
  // The writer and the catalogue below are built from the same options and seed, and the test
  // relies on both yielding the same mails.
  Generator g({.count = 40, .seed = 3});
  ASSERT_TRUE(write_maildir(dir.path(), g));
  auto files = tree(dir.path());
  ASSERT_EQ(files.size(), 40u);
  Catalogue c = generate({.count = 40, .seed = 3});
  for (const auto& m : c.mails) {
    // Each mail is expected once under cur/ as "<id>.tamsel:2,", with "S" appended only when read;
    // a read mail 12 gives "/cur/12.tamsel:2,S".
    std::string suffix = "/cur/" + std::to_string(m.id) + ".tamsel:2," + (m.read ? "S" : "");
    auto it = std::find_if(files.begin(), files.end(),
                           [&](const auto& f) { return f.first.ends_with(suffix); });
    ASSERT_NE(it, files.end()) << suffix;
    // The file holds the mail's MIME text unchanged.
    EXPECT_EQ(it->second, m.mime);
  }
}

}  // namespace
}  // namespace tamsel::outlook
