// Profiles written by the stand-in, read back with the program's own reader.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unordered_map>

#include "test_util.h"
#include "tm/olk15/message.h"
#include "tm/outlook/generator.h"
#include "tm/outlook/mail_files.h"
#include "tm/outlook/sample_profile.h"
#include "tm/store/database.h"
#include "tm/store/mail.h"
#include "tm/store/profile.h"

namespace tamsel::outlook {
namespace {

using testing::temp_dir;
using testing::tree;

// Lone carriage returns get a line feed when a source block is read.
std::string with_crlf(const std::string& mime) {
  // A CR not followed by LF, including one at the very end, gets an LF, so "a\rb\r" becomes
  // "a\r\nb\r\n" while "\r\n" stays as is.
  std::string out;
  for (size_t i = 0; i < mime.size(); ++i) {
    out.push_back(mime[i]);
    if (mime[i] == '\r' && (i + 1 == mime.size() || mime[i + 1] != '\n')) out.push_back('\n');
  }
  return out;
}

// Reads the profile with the program's reader and compares every mail, field by field, and its
// files with what was written. Returns the number of mails read.
size_t expect_reads_back(const std::filesystem::path& dir, const Catalogue& c) {
  tamsel::Profile profile{dir};
  auto db = open_database(profile.database());
  // Returns 0 after recording the failure, so a caller comparing the count fails as well.
  if (!db) {
    ADD_FAILURE() << db.error().chain();
    return 0;
  }
  auto read = mails(db->connection());
  if (!read) {
    ADD_FAILURE() << read.error().chain();
    return 0;
  }
  EXPECT_EQ(read->size(), c.mails.size());
  // The pointers point into *read, which is not changed afterwards, so they stay valid through the
  // loop; a duplicate id would keep only its last row.
  std::unordered_map<int64_t, const tamsel::Mail*> by_id;
  for (const auto& r : *read) by_id[r.id] = &r;
  for (const auto& m : c.mails) {
    SCOPED_TRACE("mail " + std::to_string(m.id) + " " + m.data_file);
    auto it = by_id.find(m.id);
    if (it == by_id.end()) {
      ADD_FAILURE() << "not read";
      continue;
    }
    const tamsel::Mail& r = *it->second;
    // Account, folder, date and flags come from derive on the catalogue, the subject is
    // normalized, and the source is the source file name only when the mail has one.
    Derived d = derive(c, m);
    tamsel::Mail expected{m.id,
                          m.data_file,
                          d.account,
                          d.folder,
                          normalized_subject(m.subject),
                          m.from_name,
                          m.from_addr,
                          m.to_addr,
                          m.cc_addr,
                          m.preview,
                          d.date,
                          static_cast<uint8_t>(d.flags),
                          m.mod_date,
                          m.conversation,
                          m.with_source ? std::optional<std::string>(m.source_file) : std::nullopt};
    EXPECT_EQ(r, expected);

    // A data file must be readable exactly when it is not kMissing, and must parse exactly when it
    // is kGood, so corrupt files are present but fail.
    auto bytes = read_file(profile.data_file(r.data_file));
    EXPECT_EQ(bytes.ok(), m.file_state != FileState::kMissing);
    if (bytes) {
      auto msg = olk15::Message::parse(*bytes);
      EXPECT_EQ(msg.ok(), m.file_state == FileState::kGood);
      if (msg.ok()) {
        EXPECT_EQ(msg.value->message_class(), m.message_class);
        EXPECT_EQ(msg.value->preview(), m.preview);
        EXPECT_EQ(msg.value->html_body(), m.html_body);
      }
    }
    // The source text is compared after with_crlf because reading a source block adds an LF to
    // each lone CR.
    if (r.source) {
      auto block = read_file(profile.data_file(*r.source));
      EXPECT_TRUE(block.ok());
      if (block) {
        auto mime = olk15::source_message(*block);
        EXPECT_TRUE(mime.ok());
        if (mime.ok()) {
          EXPECT_EQ(*mime.value, with_crlf(m.mime));
        }
      }
    }
  }
  // Returns what the reader found, which each caller compares with the number of mails it wrote.
  return read->size();
}

TEST(RoundTrip, GeneratedProfileReadsBack) {
  TempDir dir = temp_dir();
  // Rates of 0.02 each make about 30 missing and 30 corrupt data files among the 1500 mails.
  auto p = SampleProfile::generate(
      dir.path(), {.count = 1500, .seed = 11, .missing_rate = 0.02, .corrupt_rate = 0.02});
  ASSERT_TRUE(p) << p.error().chain();
  EXPECT_EQ(expect_reads_back(dir.path(), p->catalogue()), 1500u);
}

// A "-wal" without "-shm": the reader must take its copy and leave the profile as it was.
TEST(RoundTrip, WalProfileReadsBackAndStaysUntouched) {
  TempDir dir = temp_dir();
  auto p = SampleProfile::generate(dir.path(), {.count = 200, .seed = 12}, {.wal_tail = 40});
  ASSERT_TRUE(p) << p.error().chain();
  auto before = tree(dir.path());
  ASSERT_TRUE(before.count("Data/Outlook.sqlite-wal"));
  EXPECT_EQ(expect_reads_back(dir.path(), p->catalogue()), 200u);
  // An identical tree afterwards means the reader neither changed nor added anything in the
  // profile directory.
  EXPECT_EQ(tree(dir.path()), before);
}

// Whether Outlook's catalogues index Mail_OwnedBlocks by mail is not known: the reader must find
// every source block without that index, and the option must really leave it out.
TEST(RoundTrip, ProfileWithoutTheOwnedBlocksIndexReadsBack) {
  TempDir dir = temp_dir();
  auto p = SampleProfile::generate(dir.path(), {.count = 120, .seed = 14},
                                   {.owned_blocks_index = false});
  ASSERT_TRUE(p) << p.error().chain();
  EXPECT_EQ(expect_reads_back(dir.path(), p->catalogue()), 120u);
  // The database is opened read-only so the check does not alter the profile; sqlite_master lists
  // every index on Mail_OwnedBlocks, and there must be none.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database_path(dir.path()).c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db,
                         "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                         "'Mail_OwnedBlocks'",
                         -1, &s, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

TEST(RoundTrip, MutationsReadBack) {
  TempDir dir = temp_dir();
  auto p = SampleProfile::generate(dir.path(), {.count = 60, .seed = 13}, {.wal_tail = 10});
  ASSERT_TRUE(p) << p.error().chain();
  const auto& mails = p->catalogue().mails;
  ASSERT_TRUE(p->set_mod_date(mails[3].id, 1700000000));
  ASSERT_TRUE(p->delete_mails({mails[4].id, mails[50].id}));
  // mails[5] is copied before it is changed, so update_mail replaces the stored mail with the new
  // subject, the HTML body and no source.
  Mail changed = mails[5];
  changed.subject = "AW: Änderung";
  changed.html_body = "<p>neu</p>";
  changed.with_source = false;
  ASSERT_TRUE(p->update_mail(changed));
  ASSERT_TRUE(p->add_mails({mails[0], mails[1]}));
  ASSERT_TRUE(p->corrupt_data_file(mails[6].id));
  ASSERT_TRUE(p->remove_data_file(mails[7].id));
  // The expected values come from p->catalogue() as it stands after the changes, so the catalogue
  // must track every mutation, including the corrupted and removed files.
  EXPECT_EQ(expect_reads_back(dir.path(), p->catalogue()), 60u);
}

TEST(RoundTrip, SmallCorpusFoldersReadBack) {
  std::filesystem::path corpus = TM_CORPUS_DIR;
  // The corpus tests are skipped rather than failed when the corpus directory is absent.
  if (!std::filesystem::exists(corpus / "froide")) GTEST_SKIP() << "no corpus at " << corpus;
  auto c = read_mail_files({corpus / "froide", corpus / "notmuch"}, {.sources = Sources::kSome});
  ASSERT_TRUE(c) << c.error().chain();
  ASSERT_EQ(c->mails.size(), 342u);
  TempDir dir = temp_dir();
  // write_profile returns the catalogue it wrote, and that is what the read-back is checked
  // against.
  auto written = write_profile(dir.path(), std::move(*c), {.wal_tail = 30});
  ASSERT_TRUE(written) << written.error().chain();
  EXPECT_EQ(expect_reads_back(dir.path(), *written), 342u);
}

TEST(RoundTrip, WholeCorpusReadsBack) {
  std::filesystem::path corpus = TM_CORPUS_DIR;
  if (!std::filesystem::exists(corpus / "enron")) GTEST_SKIP() << "no corpus at " << corpus;
  auto c = read_mail_files({corpus});
  ASSERT_TRUE(c) << c.error().chain();
  EXPECT_EQ(c->mails.size(), 11596u);
  size_t html = 0, invites = 0, deleted = 0;
  for (const auto& m : c->mails) {
    html += m.html_body.has_value();
    invites += m.message_class.starts_with("IPM.Schedule.Meeting.");
    // derive supplies the same flags that the profile writer stores, so this count comes from what
    // the reader will see.
    deleted += derive(*c, m).flags & 8 ? 1 : 0;
  }
  EXPECT_GT(html, 1800u);
  EXPECT_GE(invites, 2u);
  EXPECT_GT(deleted, 0u);
  TempDir dir = temp_dir();
  auto written = write_profile(dir.path(), std::move(*c));
  ASSERT_TRUE(written) << written.error().chain();
  EXPECT_EQ(expect_reads_back(dir.path(), *written), 11596u);
}

}  // namespace
}  // namespace tamsel::outlook
