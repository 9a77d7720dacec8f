#include "tm/index/sync.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <set>

#include "index_fixture.h"
#include "tm/store/mail.h"

namespace tamsel::testing {
namespace {

using outlook::Mail;

Mail mail(int64_t id, std::string subject) {
  Mail m = mail_from_anna(std::move(subject), paragraph("Hello from mail " + std::to_string(id)),
                          1700000000 + id);
  m.id = id;
  return m;
}

TEST(SplitAddresses, TrimsAndDropsEmptyPieces) {
  struct Case {
    const char* list;
    std::vector<std::string> pieces;
  } cases[] = {
      {" a@x.org ;; b@y.org ;", {"a@x.org", "b@y.org"}},
      {"", {}},
      {";;", {}},
      {"solo@x.org", {"solo@x.org"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(split_addresses(c.list), c.pieces);
  }
}

TEST(Tags, FromFlagsAndMessageClass) {
  EXPECT_EQ(tags(0), (std::vector<std::string>{"read", "received"}));
  EXPECT_EQ(tags(15), (std::vector<std::string>{"unread", "attach", "sent", "deleted"}));
  EXPECT_TRUE(is_meeting_class("IPM.Schedule.Meeting.Request"));
  EXPECT_FALSE(is_meeting_class("IPM.Schedule.Meeting"));
  EXPECT_FALSE(is_meeting_class("ipm.schedule.meeting.request"));
}

TEST(StateOf, MissingFileAndNegativeStamp) {
  EXPECT_EQ(state_of(-4, "/no/such/file"), (State{0, 0, 0}));
  EXPECT_EQ(state_of(9, "/no/such/file"), (State{0, 0, 9}));
}

class Sync : public IndexTest {};

TEST_F(Sync, FirstBuildThenNothingChanged) {
  generate_profile(60);
  ProgressLog first;
  SyncStats s = sync(&first);
  EXPECT_EQ(s.indexed, 60u);
  EXPECT_EQ(s.unchanged + s.deleted + s.unreadable, 0u);
  EXPECT_EQ(index_->len(), 60u);
  EXPECT_EQ(first.max_done(), 60u);
  EXPECT_EQ(first.phases(), (std::vector<std::string>{"committing the index", "merging segments",
                                                      "reloading the reader"}));
  ASSERT_TRUE(index_->last_synced().has_value());

  // Nothing changed: no commit (the engine's files stay as they are), but "synced" is rewritten.
  // Reading the state may leave column files of the same commit beside the index (a cache that
  // later readers map); they are not the index's content.
  auto without_column_files = [](auto tree) {
    std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with("columns/"); });
    return tree;
  };
  auto before = without_column_files(tree_contents(index_dir()));
  before.erase("synced");
  std::filesystem::remove(index_dir() / "synced");
  ProgressLog second;
  EXPECT_EQ(sync(&second), (SyncStats{0, 60, 0, 0, 0}));
  EXPECT_TRUE(second.phases().empty());
  EXPECT_EQ(second.max_done(), 60u);
  auto after = without_column_files(tree_contents(index_dir()));
  EXPECT_TRUE(after.contains("synced"));
  after.erase("synced");
  EXPECT_EQ(after, before);
}

// Rows are read a chunk at a time (1,000 mails) while the previous chunk is written: every mail
// must still be written exactly once, with the state found for it and not a neighbour's.
TEST_F(Sync, ManyMailsAcrossRowChunks) {
  generate_profile(1100);
  ProgressLog first;
  EXPECT_EQ(sync(&first), (SyncStats{1100, 0, 0, 0, 0}));
  EXPECT_EQ(index_->len(), 1100u);
  std::set<uint64_t> done;
  for (const auto& p : first.mails()) {
    EXPECT_EQ(p.total, 1100u);
    done.insert(p.done);
  }
  EXPECT_EQ(done.size(), 1100u);

  // Changing every mail sends all of them through the incremental path in two chunks.
  const auto& mails = sample_->catalogue().mails;
  std::vector<int64_t> ids;
  for (const auto& m : mails) ids.push_back(m.id);
  {
    // One statement rather than 1,100 single-row updates, each its own durable transaction.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((profile_dir() / "Data" / "Outlook.sqlite").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE Mail SET Record_ModDate = 3 * Record_RecordID", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  guard_.outlook_changed();
  EXPECT_EQ(sync(), (SyncStats{1100, 0, 0, 0, 0}));
  EXPECT_EQ(index_->len(), 1100u);
  for (size_t i : {size_t{0}, size_t{999}, size_t{1000}, size_t{1099}}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stored(ids[i]).first_u64(index_->fields().mod_date),
              static_cast<uint64_t>(3 * ids[i]));
  }

  // The states are checked a few hundred at a time on several threads: a change and a removal
  // far apart are found, and nothing else.
  ASSERT_TRUE(sample_->touch_data_file(ids[1050]).ok());
  ASSERT_TRUE(sample_->delete_mails({ids[10]}).ok());
  guard_.outlook_changed();
  ProgressLog again;
  EXPECT_EQ(sync(&again), (SyncStats{1, 1098, 1, 0, 0}));
  EXPECT_EQ(again.max_done(), 1099u);
  EXPECT_EQ(index_->len(), 1099u);
  EXPECT_EQ(sync(), (SyncStats{0, 1099, 0, 0, 0}));
}

TEST_F(Sync, ChangesAreFoundAndOnlyThoseRewritten) {
  generate_profile(30);
  ASSERT_EQ(sync().indexed, 30u);
  const auto& mails = sample_->catalogue().mails;
  const int64_t touched = mails[3].id, stamped = mails[4].id, removed = mails[5].id,
                corrupted = mails[6].id;

  ASSERT_TRUE(sample_->touch_data_file(touched).ok());
  ASSERT_TRUE(sample_->set_mod_date(stamped, 99).ok());
  ASSERT_TRUE(sample_->delete_mails({removed}).ok());
  ASSERT_TRUE(sample_->corrupt_data_file(corrupted).ok());
  auto added = sample_->add_mails({mail(0, "Brand new"), mail(0, "Another")});
  ASSERT_TRUE(added.ok());
  guard_.outlook_changed();

  SyncStats s = sync();
  EXPECT_EQ(s.indexed, 5u);     // touched, stamped, corrupted, two added
  EXPECT_EQ(s.unchanged, 26u);  // 29 old mails left, 3 of them changed
  EXPECT_EQ(s.deleted, 1u);
  EXPECT_EQ(s.unreadable, 1u);
  EXPECT_EQ(index_->len(), 31u);
  EXPECT_EQ(stored((*added)[0]).first_text(index_->fields().subject), "Brand new");
  EXPECT_EQ(stored(stamped).first_u64(index_->fields().mod_date), 99u);
  auto gone = index_->searcher().count(engine::Query::term(
      engine::Term::u64(index_->fields().id, static_cast<uint64_t>(removed)), false));
  EXPECT_EQ(*gone, 0u);
}

TEST_F(Sync, VanishedDataFileIsUnreadableOnceThenUnchanged) {
  auto c = base_catalogue();
  c.mails = {mail(1, "one"), mail(2, "two")};
  c.mails[1].preview = "fallback";
  write_profile(c);
  ASSERT_EQ(sync().indexed, 2u);
  ASSERT_TRUE(sample_->remove_data_file(2).ok());
  guard_.outlook_changed();
  EXPECT_EQ(sync(), (SyncStats{1, 1, 0, 1, 0}));
  EXPECT_EQ(stored(2).first_u64(index_->fields().mtime), 0u);
  EXPECT_EQ(stored(2).first_u64(index_->fields().size), 0u);
  EXPECT_EQ(sync(), (SyncStats{0, 2, 0, 0, 0}));
}

// Data files that go after their states were checked and before they are read (a profile moved
// away during an update), and come back: their mails are not recorded as current with the text
// that could not be read, so the next update reads them again. A known mail keeps its document
// meanwhile; a new one is written from the catalogue.
TEST_F(Sync, DataFilesGoneWhileBeingReadAreReadAgainLater) {
  auto c = base_catalogue();
  c.mails = {mail(1, "one"), mail(2, "two"), mail(3, "three")};
  for (auto& m : c.mails) m.preview = "the catalogue's preview";
  write_profile(c);
  ASSERT_EQ(sync().indexed, 3u);
  ASSERT_TRUE(sample_->touch_data_file(2).ok());
  Mail fresh = mail(0, "four");
  fresh.preview = "the catalogue's preview";
  fresh.html_body = "<p>Hello from the new mail</p>";
  auto added = sample_->add_mails({fresh});
  ASSERT_TRUE(added.ok()) << added.error().chain();
  guard_.outlook_changed();
  const std::filesystem::path files[] = {sample_->data_file(2), sample_->data_file(added->front())};
  auto move_all = [&](std::string_view from, std::string_view to) {
    for (const auto& f : files)
      std::filesystem::rename(f.string() + std::string(from), f.string() + std::string(to));
  };

  // The first count is reported once every state is checked, before any mail is read.
  std::atomic<bool> moved{false};
  auto stats = index_->sync(profile(), [&](Progress p) {
    if (p.kind == Progress::Kind::Mails && !moved.exchange(true)) move_all("", ".away");
  });
  ASSERT_TRUE(moved.load());
  ASSERT_TRUE(stats.ok()) << stats.error().chain();
  EXPECT_EQ(*stats, (SyncStats{1, 2, 0, 2, 0}));
  const auto body = index_->fields().body_new;
  EXPECT_EQ(stored(2).first_text(body), "Hello from mail 2") << "the known mail keeps its document";
  EXPECT_EQ(stored(added->front()).first_text(body), "the catalogue's preview");

  move_all(".away", "");
  EXPECT_EQ(sync(), (SyncStats{2, 2, 0, 0, 0}));
  EXPECT_EQ(stored(2).first_text(body), "Hello from mail 2");
  EXPECT_EQ(stored(added->front()).first_text(body), "Hello from the new mail");
  EXPECT_EQ(sync(), (SyncStats{0, 4, 0, 0, 0}));
}

// Another process (`tm index`) updated the index after this one's reader was loaded: the next
// update compares with the last commit, not with the older view the reader still shows, and
// writes nothing again.
TEST_F(Sync, AnUpdateComparesWithTheLastCommitNotTheReader) {
  generate_profile(30);
  ASSERT_EQ(sync().indexed, 30u);
  const auto& mails = sample_->catalogue().mails;
  for (size_t i : {2, 5, 8}) ASSERT_TRUE(sample_->touch_data_file(mails[i].id).ok());
  ASSERT_TRUE(sample_->delete_mails({mails[11].id}).ok());
  guard_.outlook_changed();
  {
    auto outside = MailIndex::open(index_dir());
    ASSERT_TRUE(outside.ok()) << outside.error().chain();
    auto stats = outside->sync(profile(), {});
    ASSERT_TRUE(stats.ok()) << stats.error().chain();
    ASSERT_EQ(*stats, (SyncStats{3, 26, 1, 0, 0}));
  }
  auto stats = index_->sync_without_reload(profile(), {});
  ASSERT_TRUE(stats.ok()) << stats.error().chain();
  EXPECT_EQ(*stats, (SyncStats{0, 29, 0, 0, 0}));
}

TEST_F(Sync, DocumentFieldsAddressesAndTags) {
  auto c = base_catalogue();
  Mail plain = mail(1, "Quarterly report");
  plain.from_addr = " a@x.org ;; B@Y.org ;";
  plain.cc_addr = "c@z.org";
  plain.conversation = 77;
  Mail flagged = mail(2, "Meeting");
  flagged.folder = 11;
  flagged.read = false;
  flagged.has_attachment = true;
  flagged.outgoing = true;
  flagged.message_class = "IPM.Schedule.Meeting.Request";
  Mail almost = mail(3, "Not quite");
  almost.message_class = "IPM.Schedule.Meeting";
  c.mails = {plain, flagged, almost};
  write_profile(c);
  ASSERT_EQ(sync().indexed, 3u);
  const Fields& f = index_->fields();

  EXPECT_EQ(count(f.from_exact, "a@x.org"), 1u);
  EXPECT_EQ(count(f.from_exact, "b@y.org"), 1u);
  EXPECT_EQ(count(f.cc_exact, "c@z.org"), 1u);
  EXPECT_EQ(count(f.tags, "read"), 2u);
  EXPECT_EQ(count(f.tags, "received"), 2u);
  for (const char* t : {"unread", "attach", "sent", "deleted", "meeting"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(count(f.tags, t), 1u);
  }

  auto doc = stored(1);
  EXPECT_EQ(doc.first_text(f.from_addr), " a@x.org ;; B@Y.org ;");
  EXPECT_EQ(doc.first_text(f.folder), "Inbox");
  EXPECT_EQ(doc.first_text(f.account), "me@corp.example");
  EXPECT_EQ(doc.first_date(f.date), engine::Date{1700000001LL * engine::kNanosPerSecond});
  EXPECT_EQ(doc.first_u64(f.conversation), 77u);
  EXPECT_EQ(doc.first_u64(f.flags), 0u);
  EXPECT_EQ(stored(2).first_u64(f.flags), 15u);
}

TEST_F(Sync, BodySelectionOrder) {
  auto c = base_catalogue();
  Mail html = mail(1, "html");  // the data file's HTML wins
  html.mime = "Subject: x\r\nContent-Type: text/plain\r\n\r\nfrom the source block\r\n";
  html.with_source = true;
  Mail mime = mail(2, "mime");  // no HTML: the source block's text
  mime.html_body.reset();
  mime.preview = "preview of two";
  mime.mime =
      "Subject: y\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nGr\xC3\xBC\xC3\x9F"
      "e aus der Quelle\r\n";
  mime.with_source = true;
  Mail preview_only = mail(3, "preview");  // no data file, no source: the catalogue's preview
  preview_only.html_body.reset();
  preview_only.file_state = outlook::FileState::kMissing;
  preview_only.preview = "word";
  Mail nothing = mail(4, "nothing");
  nothing.html_body.reset();
  nothing.preview = "";
  c.mails = {html, mime, preview_only, nothing};
  write_profile(c);

  SyncStats s = sync();
  EXPECT_EQ(s.indexed, 4u);
  EXPECT_EQ(s.unreadable, 1u);
  EXPECT_EQ(s.empty, 1u);
  const Fields& f = index_->fields();
  EXPECT_EQ(stored(1).first_text(f.body_new), "Hello from mail 1");
  EXPECT_EQ(stored(2).first_text(f.body_new), "Grüße aus der Quelle");
  EXPECT_EQ(stored(3).first_text(f.body_new), "word");
  EXPECT_EQ(stored(4).first_text(f.body_new), "");
}

TEST_F(Sync, OutlooksFilesAreNeverWritten) {
  // A profile whose last mails sit in a "-wal" log without "-shm", as a live Outlook leaves it.
  auto c = base_catalogue();
  c.mails = {mail(1, "a"), mail(2, "b"), mail(3, "c")};
  outlook::WriteOptions o;
  o.wal_tail = 2;
  write_profile(c, o);
  ASSERT_TRUE(std::filesystem::exists(profile_dir() / "Data" / "Outlook.sqlite-wal"));
  auto before = tree_contents(profile_dir());
  EXPECT_EQ(sync().indexed, 3u);
  EXPECT_EQ(sync().unchanged, 3u);
  EXPECT_EQ(tree_contents(profile_dir()), before);
}

// Outlook commits while the workers read data files and write the index: the read transaction on
// its rollback-journal catalogue has ended by then (SQLite refuses a commit while any reader
// holds its shared lock, and Outlook's busy wait is not ours to rely on).
TEST_F(Sync, OutlookCanWriteWhileTheWorkersRun) {
  generate_profile(120);
  sqlite3* outlook = nullptr;
  ASSERT_EQ(sqlite3_open((profile_dir() / "Data" / "Outlook.sqlite").c_str(), &outlook), SQLITE_OK);
  std::mutex mutex;
  int tried = 0, refused = 0;
  auto write = [&](Progress p) {
    if (p.kind != Progress::Kind::Mails || p.done % 10 != 0) return;
    std::lock_guard lock(mutex);
    ++tried;
    if (sqlite3_exec(outlook, "BEGIN IMMEDIATE; INSERT INTO Mail_Categories VALUES (1, 2); COMMIT",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      ++refused;
      sqlite3_exec(outlook, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  };
  auto index = MailIndex::open(index_dir());
  ASSERT_TRUE(index.ok());
  auto stats = index->sync(profile(), write);
  ASSERT_TRUE(stats.ok()) << stats.error().chain();
  EXPECT_EQ(stats->indexed, 120u);
  sqlite3_stmt* mode = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(outlook, "PRAGMA journal_mode", -1, &mode, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "delete");
  sqlite3_finalize(mode);
  sqlite3_close(outlook);
  guard_.outlook_changed();
  EXPECT_EQ(tried, 12);
  EXPECT_EQ(refused, 0);
}

// The mails waiting to be written lie in a temporary file without a name, so that a killed
// update leaves nothing behind in the temporary directory.
TEST_F(Sync, TheWaitingMailsLeaveNothingBehind) {
  generate_profile(30);
  const auto tmp = root_->path() / "tmp";
  std::filesystem::create_directory(tmp);
  const char* old = getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  std::mutex mutex;
  int looked = 0, named = 0;
  auto look = [&](Progress p) {
    if (p.kind != Progress::Kind::Mails) return;
    std::lock_guard lock(mutex);
    ++looked;
    if (!std::filesystem::is_empty(tmp)) ++named;
  };
  auto index = MailIndex::open(index_dir());
  ASSERT_TRUE(index.ok());
  auto stats = index->sync(profile(), look);
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_TRUE(stats.ok()) << stats.error().chain();
  EXPECT_EQ(looked, 30);
  EXPECT_EQ(named, 0);
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// A data file that is no regular file (here a FIFO, which would block a plain read for ever)
// counts as unreadable; the update goes on.
TEST_F(Sync, SpecialDataFilesCountAsUnreadable) {
  auto c = base_catalogue();
  c.mails = {mail(1, "a"), mail(2, "b")};
  c.mails[0].preview = "the catalogue's preview";
  write_profile(c);
  const auto fifo = sample_->data_file(1);
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  guard_.outlook_changed();
  EXPECT_EQ(sync(), (SyncStats{2, 0, 0, 1, 0}));
  EXPECT_EQ(stored(1).first_text(index_->fields().body_new), "the catalogue's preview");
}

}  // namespace
}  // namespace tamsel::testing
