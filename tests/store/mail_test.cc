/*
 * Tests the mail reader against an Outlook-shaped SQLite file that the MailRecords fixture builds
 * in a temporary directory. SetUp writes the schema, accounts, folders and source blocks, and each
 * test adds Mail rows through insert. Each test then opens the file with open_database and reads
 * it through mails, mails_by_id, accounts, mail_states or read_mail_states. It compares whole
 * records, error chains and the number of prepared statements.
 */
#include "tm/store/mail.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>

#include "fixture.h"
#include "tm/base/temp_dir.h"
#include "tm/store/database.h"

namespace tamsel {
namespace {

using testing::SqlFile;

// dir_ and sql_ are optionals because they can only be built in SetUp, after the temporary
// directory is known to exist. Members are destroyed in reverse order, so sql_ closes the file
// before dir_ goes.
class MailRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = TempDir::create("mail-test");
    ASSERT_TRUE(d.ok());
    dir_.emplace(std::move(*d));
    path_ = dir_->path() / "Outlook.sqlite";
    sql_.emplace(path_);
    sql_->exec(testing::kOutlookSchema);
    // Account 1 is in both account tables, and the tests expect its Exchange address. Accounts 2
    // and 3 have a NULL and an empty address, and folder 12 has a NULL name and type. Mail 1 owns
    // a block with tag 1 and a source-tagged block with a percent-encoded path, and only the
    // latter becomes its source.
    sql_->exec(R"(
      INSERT INTO AccountsMail VALUES (1, 'me@example.com'), (2, NULL), (3, '');
      INSERT INTO AccountsExchange VALUES (4, 'work@corp.example'), (1, 'replaced@example.com');
      INSERT INTO Folders VALUES (10, 'Inbox', 1), (11, 'Deleted Items', 9), (12, NULL, NULL);
      INSERT INTO Blocks VALUES (100, 1297314403, 'Message%20Sources/0/a%C3%A9.olk15MsgSource');
      INSERT INTO Blocks VALUES (101, 1, 'Other/x');
      INSERT INTO Mail_OwnedBlocks VALUES (1, 101, 1), (1, 100, 1297314403);
    )");
  }
  // `values` must give all 17 columns in the order listed, as SQL literals.
  void insert(const std::string& values) {
    sql_->exec(
        "INSERT INTO Mail (Record_RecordID, Record_FolderID, Record_AccountUID, Record_ModDate, "
        "Message_NormalizedSubject, Message_SenderList, Message_SenderAddressList, "
        "Message_ToRecipientAddressList, Message_CCRecipientAddressList, Message_Preview, "
        "Message_TimeReceived, Message_TimeSent, Message_ReadFlag, Message_HasAttachment, "
        "Message_IsOutgoingMessage, Conversation_ConversationID, PathToDataFile) VALUES (" +
        values + ")");
  }
  // Each call opens a new connection, so a test that rewrites the file afterwards must call open
  // again to see the change.
  Database open() {
    auto db = open_database(path_);
    EXPECT_TRUE(db.ok()) << db.error().chain();
    return std::move(*db);
  }
  std::optional<TempDir> dir_;
  std::filesystem::path path_;
  std::optional<SqlFile> sql_;
};

// Row 1 has received 0 and sent 1700000000, so its date falls back to the sent time. Row 2 is all
// NULLs, which read as empty strings and zeros. Row 3 points at the missing folder 99, and row 4
// at folder 12, whose name and type are NULL.
TEST_F(MailRecords, ColumnsFlagsAndFallbacks) {
  insert(
      "1, 10, 1, 77, 'Hello', 'Ann', 'ann@x.org', 'b@x.org;c@x.org', 'd@x.org', 'pre', 0, "
      "1700000000, 0, 1, 1, 42, 'Messages/1.olk15Message'");
  insert("2, 11, 4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, NULL, 'm2'");
  insert("3, 99, 2, 5, 's', '', '', '', '', '', 1600000000, 1700000000, 1, NULL, NULL, 7, 'm3'");
  insert("4, 12, 9, 5, 's', '', '', '', '', '', NULL, NULL, NULL, NULL, NULL, 7, 'm4'");
  auto db = open();
  auto all = mails(db.connection());
  ASSERT_TRUE(all.ok()) << all.error().chain();
  ASSERT_EQ(all->size(), 4u);

  // Read flag 0 gives kUnread, and HasAttachment 1 and IsOutgoing 1 give their bits. The source is
  // block 100's path with %20 turned into a space and %C3%A9 turned into its two bytes; block 101
  // is skipped because its tag is 1.
  Mail first{1,
             "Messages/1.olk15Message",
             "replaced@example.com",
             "Inbox",
             "Hello",
             "Ann",
             "ann@x.org",
             "b@x.org;c@x.org",
             "d@x.org",
             "pre",
             1700000000,
             mail_flags::kUnread | mail_flags::kAttachment | mail_flags::kOutgoing,
             77,
             42,
             "Message Sources/0/a\xC3\xA9.olk15MsgSource"};
  EXPECT_EQ((*all)[0], first);

  // Account 4 exists only in AccountsExchange. Folder 11 has special type 9, which alone sets
  // kDeleted. It owns no blocks, so the source is nullopt.
  Mail second{2,
              "m2",
              "work@corp.example",
              "Deleted Items",
              "",
              "",
              "",
              "",
              "",
              "",
              0,
              mail_flags::kDeleted,
              0,
              0,
              std::nullopt};
  EXPECT_EQ((*all)[1], second);

  EXPECT_EQ((*all)[2].folder, "") << "no folder row";
  EXPECT_EQ((*all)[2].flags, 0) << "read, no deleted bit";
  EXPECT_EQ((*all)[2].date, 1600000000) << "received time wins";
  EXPECT_EQ((*all)[2].account, "") << "account without address";
  EXPECT_EQ((*all)[3].flags, 0) << "NULL read flag counts as read";
  EXPECT_EQ((*all)[3].date, 0);
}

// Each case pairs a valid row with one bad row, and the whole call must fail with the bad column's
// error. The column numbers are positions in the reader's query, not in the Mail table:
// PathToDataFile is column 1 here although it is last in the table.
TEST_F(MailRecords, BadRowsFailTheWholeCall) {
  struct Case {
    const char* name;
    std::string row;
    std::string error;
  } cases[] = {
      {"null account", "1, 10, NULL, 0, 's', '', '', '', '', '', 0, 0, 0, 0, 0, 0, 'f'",
       "column 2 (Record_AccountUID) is NULL"},
      {"null data file", "1, 10, 1, 0, 's', '', '', '', '', '', 0, 0, 0, 0, 0, 0, NULL",
       "column 1 (PathToDataFile) is NULL"},
      {"text time", "1, 10, 1, 0, 's', '', '', '', '', '', 'soon', 0, 0, 0, 0, 0, 'f'",
       "column 10 (Message_TimeReceived) holds a value that is not an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying Mail each round is needed because every case reuses ids 9 and 1, which are primary
    // keys.
    sql_->exec("DELETE FROM Mail");
    insert("9, 10, 1, 0, 's', '', '', '', '', '', 0, 0, 0, 0, 0, 0, 'ok'");
    insert(c.row);
    auto db = open();
    auto all = mails(db.connection());
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.error().chain(), c.error);
  }
}

// AccountsMail alone remains, and the NULL and empty addresses of accounts 2 and 3 are left out of
// the map rather than mapped to "".
TEST_F(MailRecords, AccountsSkipMissingTable) {
  sql_->exec("DROP TABLE AccountsExchange");
  auto db = open();
  auto map = accounts(db.connection());
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(*map, (AccountMap{{1, "me@example.com"}}));
}

// One transaction keeps the 1200 inserts from committing one by one. The ids run 100..1100, with
// the last replaced by 99999, so 1000 of the 1001 match.
TEST_F(MailRecords, ByIdInChunksThroughTheCache) {
  sql_->exec("BEGIN");
  for (int i = 1; i <= 1200; ++i)
    insert(std::to_string(i) + ", 10, 1, 0, 's', '', '', '', '', '', 0, 0, 0, 0, 0, 0, 'f'");
  sql_->exec("COMMIT");
  auto db = open();
  std::vector<int64_t> ids(1001);
  std::iota(ids.begin(), ids.end(), 100);
  ids.back() = 99999;  // no such mail
  int prepared = db.connection().prepared_count();
  auto some = mails_by_id(db.connection(), ids);
  ASSERT_TRUE(some.ok()) << some.error().chain();
  EXPECT_EQ(some->size(), 1000u);
  // Three statements (500, 500, 1 placeholders); the second reuses the first's preparation.
  // accounts() prepares two statements of its own, and the blocks of more than one chunk are
  // read in one pass.
  EXPECT_EQ(db.connection().prepared_count() - prepared, 2 + 2 + 1);
  // An empty id list gives an empty result rather than an error.
  EXPECT_TRUE(mails_by_id(db.connection(), {})->empty());
}

TEST_F(MailRecords, States) {
  // A NULL ModDate reads as 0 in the state.
  insert("5, 10, 1, NULL, 's', '', '', '', '', '', 0, 0, 0, 0, 0, 0, 'five'");
  insert("6, 10, 1, 12, 's', '', '', '', '', '', 0, 0, 0, 0, 0, 0, 'six'");
  auto db = open();
  auto states = mail_states(db.connection());
  ASSERT_TRUE(states.ok());
  EXPECT_EQ(*states, (std::vector<MailState>{{5, "five", 0}, {6, "six", 12}}));
}

// Five rows with ModDate id*10 are read whole by mail_states, which is the expected concatenation
// of the chunks in every case. Chunk size 0 behaves like 1, and 2 over five rows gives 2, 2, 1.
TEST_F(MailRecords, StatesInChunks) {
  for (int id = 1; id <= 5; ++id) {
    insert(std::to_string(id) + ", 10, 1, " + std::to_string(id * 10) +
           ", 's', '', '', '', '', '', 0, 0, 0, 0, 0, 0, 'f" + std::to_string(id) + "'");
  }
  auto db = open();
  auto all = mail_states(db.connection());
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 5u);
  struct Case {
    size_t chunk;
    std::vector<size_t> sizes;
  } cases[] = {{0, {1, 1, 1, 1, 1}}, {1, {1, 1, 1, 1, 1}}, {2, {2, 2, 1}}, {5, {5}}, {100, {5}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    std::vector<size_t> sizes;
    std::vector<MailState> joined;
    Status s = read_mail_states(db.connection(), c.chunk, [&](MailStateChunk&& part) -> Status {
      sizes.push_back(part.size());
      for (size_t i = 0; i < part.size(); ++i) {
        joined.push_back(part.state(i));
        // The path is followed by a NUL, for calls that take C strings.
        EXPECT_EQ(part.data_file(i).data()[part.data_file(i).size()], '\0');
      }
      return Ok{};
    });
    ASSERT_TRUE(s.ok()) << s.error().chain();
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(joined, *all);
  }

  // The sink's error stops the read; a bad row fails it after the chunks before it.
  int calls = 0;
  // The first chunk's sink returns an error, so no second chunk is read and the sink's error is
  // returned unchanged.
  Status stopped = read_mail_states(db.connection(), 2, [&](MailStateChunk&&) -> Status {
    ++calls;
    return Error("full");
  });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().chain(), "full");
  EXPECT_EQ(calls, 1);

  // With chunk size 2, rows 1 and 2 reach the sink. Row 4's NULL path then fails the second chunk
  // before it is delivered, so the sink runs once.
  sql_->exec("UPDATE Mail SET PathToDataFile = NULL WHERE Record_RecordID = 4");
  auto reopened = open();
  calls = 0;
  Status bad = read_mail_states(reopened.connection(), 2, [&](MailStateChunk&&) -> Status {
    ++calls;
    return Ok{};
  });
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().chain(), "column 1 (PathToDataFile) is NULL");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(mail_states(reopened.connection()).ok());
}

// Escapes that are not followed by two hex digits stay literal. The hex digits may be upper or
// lower case. A decoded byte that is not valid UTF-8, such as %FF, becomes the UTF-8 replacement
// character.
TEST(PercentDecode, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a%20b", "a b"},        {"100%", "100%"}, {"%zz", "%zz"},   {"%C3%A9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"}, {"x%2", "x%2"},   {"%4a%4A", "JJ"}, {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(percent_decode(c.in), c.out);
  }
}

// A mail owning several source blocks gets the first; a block row with a NULL path, when first,
// gives none; the same whether the blocks are looked up for one chunk of ids or read in one pass
// for many, and whether or not Mail_OwnedBlocks has an index on Record_RecordID.
TEST_F(MailRecords, SourceBlocksWithAndWithoutTheOwnerIndex) {
  // Mail 7 owns two source blocks and gets the first. Mail 8's first block has a NULL path, so it
  // gets none even though its second block has one. Mail 9 owns block 999, which has no Blocks
  // row, and mail 10 owns nothing.
  sql_->exec("BEGIN");
  for (int i = 1; i <= 1200; ++i)
    insert(std::to_string(i) + ", 10, 1, 0, 's', '', '', '', '', '', 0, 0, 0, 0, 0, 0, 'f'");
  sql_->exec(R"(
    INSERT INTO Blocks VALUES (200, 1297314403, 'first/7'), (201, 1297314403, 'second/7'),
                              (202, 1297314403, NULL), (203, 1297314403, 'after-null/8'),
                              (204, 1297314403, 'last/1200');
    INSERT INTO Mail_OwnedBlocks VALUES (1200, 204, 1297314403), (7, 200, 1297314403),
                                        (7, 201, 1297314403), (8, 202, 1297314403),
                                        (8, 203, 1297314403), (9, 999, 1297314403);
    COMMIT;
  )");
  const std::map<int64_t, std::optional<std::string>> expected = {
      {1, "Message Sources/0/a\xC3\xA9.olk15MsgSource"},
      {7, "first/7"},
      {8, std::nullopt},
      {9, std::nullopt},
      {10, std::nullopt},
      {1200, "last/1200"}};
  std::vector<int64_t> all_ids(1200);
  std::iota(all_ids.begin(), all_ids.end(), 1);
  const std::vector<int64_t> few = {1200, 9, 8, 7, 1, 10};
  // The same reads run without and then with an index on Mail_OwnedBlocks. The index is created
  // before the second open, and the six ids of `few` fit one chunk while the 1200 of all_ids need
  // several.
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "with the index" : "without the index");
    if (indexed) sql_->exec("CREATE INDEX Owned ON Mail_OwnedBlocks (Record_RecordID)");
    auto db = open();
    auto every = mails(db.connection());
    auto some = mails_by_id(db.connection(), few);
    auto many = mails_by_id(db.connection(), all_ids);
    ASSERT_TRUE(every.ok() && some.ok() && many.ok());
    ASSERT_EQ(every->size(), 1200u);
    ASSERT_EQ(many->size(), 1200u);
    ASSERT_EQ(some->size(), few.size());
    EXPECT_EQ(*many, *every);
    for (const Mail& m : *some) {
      SCOPED_TRACE(m.id);
      EXPECT_EQ(m.source, expected.at(m.id));
      // `every` holds ids 1..1200 in order, so mail id n sits at index n-1.
      EXPECT_EQ((*every)[static_cast<size_t>(m.id - 1)], m);
    }
  }
}

// The mails query starts with the raw string's newline and indent and ends on the folder join. It
// never touches Mail_OwnedBlocks, so source blocks come from the separate blocks query filtered on
// the source tag.
TEST(MailsSql, Text) {
  EXPECT_EQ(kMailsSql.substr(0, 11), "\n    SELECT");
  EXPECT_TRUE(kMailsSql.ends_with("= m.Record_FolderID"));
  EXPECT_EQ(kMailsSql.find("Mail_OwnedBlocks"), std::string_view::npos) << "no lookup per mail";
  EXPECT_TRUE(kSourceBlocksSql.ends_with("WHERE o.BlockTag = 1297314403"));
}

}  // namespace
}  // namespace tamsel
