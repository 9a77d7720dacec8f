/*
 * Checks what write_profile puts on disk for a small hand-built catalogue: catalogue rows, owned
 * source blocks, binary message data files and the optional write-ahead log tail. The tests read
 * the output independently: the database through the shared test helpers, and the data files
 * through a local parser of their property table. This way a fault in the program's own reader
 * cannot hide one in the writer. Further tests pin byte-for-byte determinism for a fixed salt, the
 * refusal to overwrite, and the percent-encoding and subject-normalising helpers.
 */
#include "tm/outlook/writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_util.h"
#include "tm/base/utf8.h"
#include "tm/outlook/data_files.h"

namespace tamsel::outlook {
namespace {

using testing::one;
using testing::query;
using testing::temp_dir;
using testing::tree;

// Three mails that between them use every way of storing a body.
Catalogue small_catalogue() {
  Catalogue c;
  // The last field picks the account table: false lands in AccountsMail and true in
  // AccountsExchange, as the first writer test expects.
  c.accounts = {{1, "Home", "me@example.org", false}, {7, "Work", "me@contoso.com", true}};
  // The third field becomes Folder_SpecialFolderType; the first writer test reads kDeletedItems
  // back as 9.
  c.folders = {{3, "Inbox", 1, 0, 1}, {4, "Deleted Items", kDeletedItems, 0, 1}};
  Mail html;
  html.account = 1;
  html.folder = 3;
  html.subject = "AW: Grüße aus Köln";
  html.from_name = "Jörg Weiß";
  html.from_addr = "joerg@example.de";
  html.to_addr = "me@example.org;b@example.org";
  // Non-ASCII text in subject, sender, preview and body checks UTF-8 in the database and UTF-16LE
  // in the data files.
  html.preview = "Hallo – Straße";
  html.time_received = 1600000000;
  html.time_sent = 1599999990;
  html.read = false;
  html.mod_date = 1600000100;
  html.conversation = 42;
  // The emoji lies outside the basic plane, so its UTF-16LE form is a surrogate pair.
  html.html_body = "<p>Grüße 🎉</p>";
  html.mime = "Subject: x\n\nbody\n";
  html.with_source = true;
  // plain copies html, then drops the HTML body and sets the read and attachment flags, so both
  // flag columns and the body-less data file can be checked.
  Mail plain = html;
  plain.subject = "plain";
  plain.account = 7;
  plain.folder = 4;
  plain.html_body.reset();
  plain.read = true;
  plain.has_attachment = true;
  plain.message_class = "IPM.Schedule.Meeting.Request";
  // alt keeps the HTML body but asks for it under the alternative id; its empty subject and name
  // and its zero receive time exercise the NULL columns.
  Mail alt = html;
  alt.subject = "";
  alt.from_name = "";
  alt.html_as_98 = true;
  alt.with_source = false;
  alt.time_received = 0;
  // kMissing leaves no data file on disk, though the mail is still given a path.
  alt.file_state = FileState::kMissing;
  c.mails = {html, plain, alt};
  return c;
}

// The property table of a message data file as (id, kind) → value, read independently of the
// program's reader.
std::vector<std::tuple<uint16_t, uint8_t, std::string>> properties(const std::string& f) {
  // Copies four bytes at `at` into a uint32 in host byte order.
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
  };
  std::vector<std::tuple<uint16_t, uint8_t, std::string>> out;
  // The entry count sits at offset 40, and the word at 44 gives where the values start, counted
  // from 40; the 8-byte entries begin at 52.
  uint32_t n = u32(40);
  size_t value = 40 + u32(44);
  for (uint32_t i = 0; i < n; ++i) {
    size_t e = 52 + 8 * i;
    // Each entry's id is its first two bytes with the low byte first, its kind is the fourth byte,
    // and its value length is the word at entry offset 4.
    uint16_t id =
        static_cast<uint16_t>(static_cast<uint8_t>(f[e]) | (static_cast<uint8_t>(f[e + 1]) << 8));
    uint32_t len = u32(e + 4);
    out.emplace_back(id, static_cast<uint8_t>(f[e + 3]), f.substr(value, len));
    // Values lie back to back in entry order: with lengths 8 and 30, the second value starts 8
    // bytes after the first.
    value += len;
  }
  // The last value must end exactly at the end of the file, so any trailing or missing bytes fail
  // here.
  EXPECT_EQ(value, f.size());
  return out;
}

// Returns the first value with a matching id and kind, or nullopt if none matches; later
// duplicates are ignored.
std::optional<std::string> property(const std::string& file, uint16_t id, uint8_t kind) {
  for (auto& [i, k, v] : properties(file))
    if (i == id && k == kind) return v;
  return std::nullopt;
}

TEST(Writer, CatalogueHasOutlookTablesWithIntegerAndTextColumns) {
  TempDir dir = temp_dir();
  auto written = write_profile(dir.path(), small_catalogue());
  ASSERT_TRUE(written) << written.error().chain();
  auto db = database_path(dir.path());
  auto rows = query(
      db,
      "SELECT Record_RecordID, Record_AccountUID, Record_FolderID, Message_NormalizedSubject, "
      "Message_SenderList, Message_SenderAddressList, Message_ToRecipientAddressList, "
      "Message_CCRecipientAddressList, Message_Preview, Message_TimeReceived, Message_TimeSent, "
      "Message_ReadFlag, Message_HasAttachment, Message_IsOutgoingMessage, Record_ModDate, "
      "Conversation_ConversationID, PathToDataFile FROM Mail ORDER BY Record_RecordID");
  ASSERT_EQ(rows.size(), 3u);
  // written holds the catalogue as written, with ids and data file paths assigned; the expected
  // rows use it.
  const auto& m = written->mails;
  // Mail 1 is html: its subject loses "AW: ", the unset CC list reads NULL, and the unread and
  // no-attachment flags read 0.
  std::vector<std::string> first = {"i:1",
                                    "i:1",
                                    "i:3",
                                    "Grüße aus Köln",
                                    "Jörg Weiß",
                                    "joerg@example.de",
                                    "me@example.org;b@example.org",
                                    "NULL",
                                    "Hallo – Straße",
                                    "i:1600000000",
                                    "i:1599999990",
                                    "i:0",
                                    "i:0",
                                    "i:0",
                                    "i:1600000100",
                                    "i:42",
                                    m[0].data_file};
  EXPECT_EQ(rows[0], first);
  // plain has read and has_attachment set, so both flags read 1.
  EXPECT_EQ(rows[1][11], "i:1");
  EXPECT_EQ(rows[1][12], "i:1");
  EXPECT_EQ(rows[2][3], "NULL");  // no subject
  EXPECT_EQ(rows[2][4], "NULL");  // no display name
  EXPECT_EQ(rows[2][9], "NULL");  // never received: a draft
  EXPECT_EQ(
      query(
          db,
          "SELECT Record_RecordID, Folder_Name, Folder_SpecialFolderType FROM Folders ORDER BY 1"),
      (std::vector<std::vector<std::string>>{{"i:3", "Inbox", "i:1"},
                                             {"i:4", "Deleted Items", "i:9"}}));
  // The Home account goes to AccountsMail and the Work account to AccountsExchange, one row each.
  EXPECT_EQ(query(db, "SELECT Record_RecordID, Account_EmailAddress FROM AccountsMail"),
            (std::vector<std::vector<std::string>>{{"i:1", "me@example.org"}}));
  EXPECT_EQ(query(db, "SELECT Record_RecordID, Account_EmailAddress FROM AccountsExchange"),
            (std::vector<std::vector<std::string>>{{"i:7", "me@contoso.com"}}));
}

TEST(Writer, SourceBlocksAreOwnedWithTheirTagAndAPercentEncodedPath) {
  TempDir dir = temp_dir();
  auto written = write_profile(dir.path(), small_catalogue());
  ASSERT_TRUE(written) << written.error().chain();
  auto rows = query(
      database_path(dir.path()),
      "SELECT o.Record_RecordID, o.BlockTag, b.BlockTag, b.PathToDataFile FROM Mail_OwnedBlocks o "
      "JOIN Blocks b ON b.BlockID = o.BlockID ORDER BY 1");
  // Only html and plain set with_source, so alt owns no block and two rows come back.
  ASSERT_EQ(rows.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const Mail& m = written->mails[i];
    // The owning link and the block carry the same tag, and the block's path is the
    // percent-encoded source path.
    EXPECT_EQ(rows[i], (std::vector<std::string>{"i:" + std::to_string(m.id), "i:1297314403",
                                                 "i:1297314403", percent_encode(m.source_file)}));
    EXPECT_TRUE(m.source_file.starts_with("Message Sources/"));
    EXPECT_TRUE(rows[i][3].starts_with("Message%20Sources/"));
    auto bytes = read_file(dir.path() / "Data" / m.source_file);
    ASSERT_TRUE(bytes);
    // A source file has its marker at bytes 32 to 35 and the MIME text from byte 40 to its end.
    EXPECT_EQ(bytes->substr(32, 4), "crSM");
    EXPECT_EQ(bytes->substr(40), m.mime);
  }
}

TEST(Writer, DataFilesHoldThePropertyTableBehindTheMagic) {
  TempDir dir = temp_dir();
  auto written = write_profile(dir.path(), small_catalogue());
  ASSERT_TRUE(written) << written.error().chain();
  const auto& mails = written->mails;
  EXPECT_TRUE(mails[0].data_file.starts_with("Messages/"));
  EXPECT_TRUE(mails[0].data_file.ends_with(".olk15Message"));
  auto html = read_file(dir.path() / "Data" / mails[0].data_file);
  ASSERT_TRUE(html);
  // Message data files carry their own marker at offset 32, ahead of the property table the parser
  // reads.
  EXPECT_EQ(html->substr(32, 4), "CRLM");
  EXPECT_EQ(property(*html, 64, 30), "IPM.Note");
  EXPECT_EQ(property(*html, 39, 31), utf8::to_utf16le("Hallo – Straße"));
  EXPECT_EQ(property(*html, 30, 31), utf8::to_utf16le("<p>Grüße 🎉</p>"));
  // html stores its body under id 30 only, not also under 98.
  EXPECT_EQ(property(*html, 98, 31), std::nullopt);
  EXPECT_EQ(property(*html, 1, 31), utf8::to_utf16le("AW: Grüße aus Köln"));

  auto plain = read_file(dir.path() / "Data" / mails[1].data_file);
  ASSERT_TRUE(plain);
  EXPECT_EQ(property(*plain, 64, 30), "IPM.Schedule.Meeting.Request");
  // With no HTML body, plain has neither body property.
  EXPECT_EQ(property(*plain, 30, 31), std::nullopt);
  EXPECT_EQ(property(*plain, 98, 31), std::nullopt);

  // The third mail's data file is missing; its bytes would put the body under id 98.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Data" / mails[2].data_file));
  // message_file_bytes builds the bytes the missing file would hold, so the alternative layout can
  // still be checked.
  std::string alt = message_file_bytes(mails[2]);
  EXPECT_EQ(property(alt, 30, 31), std::nullopt);
  EXPECT_EQ(property(alt, 98, 31), utf8::to_utf16le("<p>Grüße 🎉</p>"));
}

TEST(Writer, WalTailLeavesALogWithoutShm) {
  TempDir dir = temp_dir();
  // A wal_tail of 2 leaves the last two of the three mails only in the log.
  auto written = write_profile(dir.path(), small_catalogue(), {.wal_tail = 2});
  ASSERT_TRUE(written) << written.error().chain();
  auto db = database_path(dir.path());
  EXPECT_TRUE(std::filesystem::exists(db.string() + "-wal"));
  EXPECT_GT(std::filesystem::file_size(db.string() + "-wal"), 0u);
  EXPECT_FALSE(std::filesystem::exists(db.string() + "-shm"));
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM Mail"), "i:3");
  // The main file alone holds only the mails before the tail.
  TempDir alone = temp_dir();
  // Copying the main file without its "-wal" shows what was checkpointed: only the first mail.
  std::filesystem::copy_file(db, alone.path() / "Outlook.sqlite");
  EXPECT_EQ(one(alone.path() / "Outlook.sqlite", "SELECT COUNT(*) FROM Mail"), "i:1");
}

TEST(Writer, SameInputGivesIdenticalBytes) {
  // Runs once without a log and once with a two-mail tail, with the same salt given to both
  // writes.
  for (size_t wal : {0, 2}) {
    SCOPED_TRACE(wal);
    TempDir a = temp_dir(), b = temp_dir();
    ASSERT_TRUE(write_profile(a.path(), small_catalogue(), {.salt = 5, .wal_tail = wal}));
    ASSERT_TRUE(write_profile(b.path(), small_catalogue(), {.salt = 5, .wal_tail = wal}));
    // tree compares every file by path and bytes, the database and log included.
    EXPECT_EQ(tree(a.path()), tree(b.path()));
  }
}

TEST(Writer, RefusesAnExistingDatabase) {
  TempDir dir = temp_dir();
  ASSERT_TRUE(write_profile(dir.path(), small_catalogue()));
  // A second write into the same directory fails on the existing database instead of adding to it.
  auto again = write_profile(dir.path(), small_catalogue());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().chain(),
            "cannot create " + database_path(dir.path()).string() + ": the file exists");
}

TEST(Writer, PercentEncodingKeepsPathCharactersAndEncodesTheRest) {
  // Letters, digits, "-", "_", ".", "~" and "/" stay as they are; the space becomes %20.
  EXPECT_EQ(percent_encode("Message Sources/0/A-B_c.~x"), "Message%20Sources/0/A-B_c.~x");
  // The "%" itself is encoded, and "ä" becomes its two UTF-8 bytes.
  EXPECT_EQ(percent_encode("100%ä"), "100%25%C3%A4");
}

TEST(Writer, NormalizedSubjectDropsReplyAndForwardPrefixes) {
  // Prefixes are stripped repeatedly, with or without a following space, and the surrounding
  // spaces are trimmed. "Report:" survives, so only listed reply and forward prefixes go.
  const std::pair<const char*, const char*> cases[] = {{"Re: Plan", "Plan"},
                                                       {"AW: WG: Angebot", "Angebot"},
                                                       {"RE:RE: x", "x"},
                                                       {"Fwd: Re:  Mittag ", "Mittag"},
                                                       {"Report: Q3", "Report: Q3"},
                                                       {"", ""},
                                                       {"Re:", ""}};
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(normalized_subject(in), out);
  }
}

}  // namespace
}  // namespace tamsel::outlook
