/*
 * Builds an Outlook-shaped SQLite catalogue and writes one mail's rows and files into a profile.
 * create_tables runs the whole schema on an empty database. FileWriter assigns a mail's data and
 * source paths from its id and a salt, then writes the files below "Data". RowWriter prepares each
 * insert once and rebinds it per row. A mail's rows store the paths FileWriter::write assigned, so
 * callers write files first and rows after, and new block ids continue from the largest BlockID
 * already stored.
 */
#include "rows.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tm/base/os_error.h"
#include "tm/base/paths.h"
#include "tm/outlook/data_files.h"

namespace tamsel::outlook::detail {
namespace {

// Runs as one multi-statement exec. Plain CREATE statements fail if a table already exists, so
// this needs an empty database. Mail columns the insert below leaves out, such as Record_DueDate
// and Record_ExchangeChangeKey, stay NULL.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE Mail (
  Record_RecordID INTEGER PRIMARY KEY,
  Record_FolderID INTEGER,
  Record_AccountUID INTEGER,
  Record_ModDate INTEGER,
  Record_DueDate INTEGER,
  Record_ExchangeOrEasId TEXT,
  Record_ExchangeChangeKey TEXT,
  Record_FlagStatus INTEGER,
  Record_Priority INTEGER,
  Record_HasReminder INTEGER,
  Message_type INTEGER,
  Message_HasAttachment INTEGER,
  Message_Hidden INTEGER,
  Message_ImapUID INTEGER,
  Message_IsOutgoingMessage INTEGER,
  Message_MarkedForDelete INTEGER,
  Message_MentionedMe INTEGER,
  Message_MessageID TEXT,
  Message_NormalizedSubject TEXT,
  Message_PartiallyDownloaded INTEGER,
  Message_DownloadState INTEGER,
  Message_ReadFlag INTEGER,
  Message_RecipientList TEXT,
  Message_DisplayTo TEXT,
  Message_Preview TEXT,
  Message_SenderList TEXT,
  Message_SenderAddressList TEXT,
  Message_ToRecipientAddressList TEXT,
  Message_CCRecipientAddressList TEXT,
  Message_Sent INTEGER,
  Message_Size INTEGER,
  Message_Status INTEGER,
  Message_ThreadTopic TEXT,
  Message_TimeReceived INTEGER,
  Message_TimeSent INTEGER,
  Message_InferenceClassification INTEGER,
  Conversation_ConversationID INTEGER,
  PathToDataFile TEXT
);
CREATE INDEX Mail_FolderID ON Mail (Record_FolderID);
CREATE INDEX Mail_ConversationID ON Mail (Conversation_ConversationID);
CREATE TABLE Folders (
  Record_RecordID INTEGER PRIMARY KEY,
  Record_AccountUID INTEGER,
  Record_ModDate INTEGER,
  Folder_ParentID INTEGER,
  Folder_FolderClass INTEGER,
  Folder_FolderType INTEGER,
  Folder_SpecialFolderType INTEGER,
  Folder_Name TEXT,
  Folder_SyncState INTEGER,
  PathToDataFile TEXT
);
CREATE TABLE Blocks (
  BlockID INTEGER PRIMARY KEY,
  BlockTag INTEGER,
  PathToDataFile TEXT
);
CREATE TABLE Mail_OwnedBlocks (
  Record_RecordID INTEGER,
  BlockID INTEGER,
  BlockTag INTEGER
);
CREATE TABLE Mail_Categories (
  Record_RecordID INTEGER,
  Category_RecordID INTEGER
);
CREATE TABLE AccountsMail (
  Record_RecordID INTEGER PRIMARY KEY,
  Account_AssociatedAccountOfUID INTEGER,
  Account_Name TEXT,
  Account_EmailAddress TEXT,
  Account_DeviceGuid TEXT,
  Account_ServerType INTEGER
);
CREATE TABLE AccountsExchange (
  Record_RecordID INTEGER PRIMARY KEY,
  Account_AssociatedAccountOfUID INTEGER,
  Account_LdapAccountUID INTEGER,
  Account_MailAccountUID INTEGER,
  Account_Name TEXT,
  Account_EmailAddress TEXT
);
)sql";

// Takes 25 parameters. The literal values fill fixed columns in column order: for example
// Record_Priority always gets 3 and Message_DownloadState always gets 1.
constexpr std::string_view kInsertMail = R"sql(
INSERT INTO Mail (Record_RecordID, Record_FolderID, Record_AccountUID, Record_ModDate,
  Record_ExchangeOrEasId, Record_FlagStatus, Record_Priority, Record_HasReminder, Message_type,
  Message_HasAttachment, Message_Hidden, Message_ImapUID, Message_IsOutgoingMessage,
  Message_MarkedForDelete, Message_MentionedMe, Message_MessageID, Message_NormalizedSubject,
  Message_PartiallyDownloaded, Message_DownloadState, Message_ReadFlag, Message_RecipientList,
  Message_DisplayTo, Message_Preview, Message_SenderList, Message_SenderAddressList,
  Message_ToRecipientAddressList, Message_CCRecipientAddressList, Message_Sent, Message_Size,
  Message_Status, Message_ThreadTopic, Message_TimeReceived, Message_TimeSent,
  Message_InferenceClassification, Conversation_ConversationID, PathToDataFile)
VALUES (?1, ?2, ?3, ?4, ?5, 0, 3, 0, 0, ?6, 0, ?7, ?8, 0, 0, ?9, ?10, 0, 1, ?11, ?12, ?13, ?14,
  ?15, ?16, ?17, ?18, ?19, ?20, 0, ?21, ?22, ?23, 0, ?24, ?25)
)sql";

// Stores an empty string as NULL rather than as ''. It returns the statement so calls can be
// chained.
Stmt& text_or_null(Stmt& s, int i, const std::string& v) {
  return v.empty() ? s.bind_null(i) : s.bind(i, v);
}

// Drops an empty side instead of leaving a stray separator: ("Ann", "") gives "Ann", and ("Ann",
// "Bo") gives "Ann;Bo". Two empty strings give "", which text_or_null stores as NULL.
std::string joined(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + ";" + b;
}

// Truncates or creates the file with mode 0644, which the process umask can narrow. It loops
// because write may accept fewer bytes than asked.
Status write_whole(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno).wrap("cannot write " + display(path));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A write interrupted by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which may overwrite it.
      int err = errno;
      ::close(fd);
      return os_error(err).wrap("cannot write " + display(path));
    }
    // After a short write, skips the bytes already written and writes the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // A failing close is reported too, because buffered write errors can surface there.
  if (::close(fd) != 0) return os_error(errno).wrap("cannot write " + display(path));
  return Ok{};
}

}  // namespace

// The Mail_OwnedBlocks index is created only after the schema, because its table must exist first.
Status create_tables(Db& db, bool owned_blocks_index) {
  TM_TRY(db.exec(kSchema));
  if (!owned_blocks_index) return Ok{};
  return db.exec("CREATE INDEX Mail_OwnedBlocks_RecordID ON Mail_OwnedBlocks (Record_RecordID)");
}

// Creates each parent directory at most once per FileWriter, keyed by its path string in made_.
// Any existing file at the target is truncated and replaced.
Status FileWriter::put(const std::string& relative, std::string_view bytes) {
  std::filesystem::path path = data_dir_ / relative;
  std::string parent = path.parent_path().string();
  if (!made_.count(parent)) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Error(ec.message()).wrap("cannot create " + parent);
    made_.insert(parent);
  }
  return write_whole(path, bytes);
}

// Paths are assigned only when empty, so a caller can keep existing paths by filling them in
// first. With kMissing, a data path is still assigned but no file is written. The source block is
// written whenever with_source is set, whatever the file_state.
Status FileWriter::write(Mail& mail) {
  if (mail.data_file.empty()) mail.data_file = message_file_path(mail.id, salt_);
  if (mail.with_source && mail.source_file.empty())
    mail.source_file = source_file_path(mail.id, salt_);
  switch (mail.file_state) {
    case FileState::kGood:
      TM_TRY(put(mail.data_file, message_file_bytes(mail)));
      break;
    case FileState::kCorrupt:
      TM_TRY(put(mail.data_file, corrupt_file_bytes(mail)));
      break;
    case FileState::kMissing:
      break;
  }
  if (mail.with_source) TM_TRY(put(mail.source_file, source_block_bytes(mail)));
  return Ok{};
}

// Prepares every insert once so rows can rebind them. Fixed literals fill the columns no caller
// varies. The Exchange insert reuses ?1 as Account_MailAccountUID.
Result<RowWriter> RowWriter::prepare(Db& db) {
  RowWriter w;
  w.db_ = &db;
  // Moves the prepared statement into the member. A failed prepare returns its error and stops the
  // whole setup.
  auto get = [&](Stmt& into, std::string_view sql) -> Status {
    auto s = db.prepare(sql);
    if (!s) return std::move(s).error();
    into = std::move(*s);
    return Ok{};
  };
  TM_TRY(get(w.mail_, kInsertMail));
  TM_TRY(
      get(w.owned_,
          "INSERT INTO Mail_OwnedBlocks (Record_RecordID, BlockID, BlockTag) VALUES (?1, ?2, ?3)"));
  TM_TRY(
      get(w.block_, "INSERT INTO Blocks (BlockID, BlockTag, PathToDataFile) VALUES (?1, ?2, ?3)"));
  TM_TRY(get(
      w.folder_,
      "INSERT INTO Folders (Record_RecordID, Record_AccountUID, Record_ModDate, Folder_ParentID, "
      "Folder_FolderClass, Folder_FolderType, Folder_SpecialFolderType, Folder_Name, "
      "Folder_SyncState) "
      "VALUES (?1, ?2, ?3, ?4, 0, 1, ?5, ?6, 0)"));
  TM_TRY(get(
      w.account_mail_,
      "INSERT INTO AccountsMail (Record_RecordID, Account_AssociatedAccountOfUID, Account_Name, "
      "Account_EmailAddress, Account_DeviceGuid, Account_ServerType) VALUES (?1, 0, ?2, ?3, ?4, "
      "1)"));
  TM_TRY(get(w.account_exchange_,
             "INSERT INTO AccountsExchange (Record_RecordID, Account_AssociatedAccountOfUID, "
             "Account_LdapAccountUID, Account_MailAccountUID, Account_Name, Account_EmailAddress) "
             "VALUES (?1, 0, 0, ?1, ?2, ?3)"));
  // Blocks may already exist when mails are added to a written profile.
  auto max = db.prepare("SELECT COALESCE(MAX(BlockID), 0) FROM Blocks");
  if (!max) return std::move(max).error();
  // On an empty Blocks table COALESCE yields 0, so the first block gets id 1. If no row comes
  // back, next_block_ keeps its default of 1.
  if (sqlite3_step(max->get()) == SQLITE_ROW)
    w.next_block_ = sqlite3_column_int64(max->get(), 0) + 1;
  return w;
}

// A null catalogue or an unknown account counts as non-Exchange.
Status RowWriter::mail(const Mail& m, const Catalogue* catalogue) {
  bool exchange = false;
  if (catalogue)
    if (const Account* a = catalogue->account(m.account)) exchange = a->exchange;
  Stmt& s = mail_;
  s.bind(1, m.id).bind_or_null(2, m.folder).bind(3, m.account).bind_or_null(4, m.mod_date);
  // The id is widened to uint64_t before the multiply, so the product wraps instead of overflowing
  // a signed type. For id 1 this gives "AAMkAD2654435761".
  if (exchange)
    s.bind(5, "AAMkAD" + std::to_string(static_cast<uint64_t>(m.id) * 2654435761u));
  else
    s.bind_null(5);
  s.bind(6, int64_t{m.has_attachment});
  // Only non-Exchange mail gets an IMAP UID, and it is id + 1000: id 7 gives 1007.
  if (exchange)
    s.bind_null(7);
  else
    s.bind(7, m.id + 1000);
  s.bind(8, int64_t{m.outgoing});
  text_or_null(s, 9, m.message_id);
  text_or_null(s, 10, normalized_subject(m.subject));
  s.bind(11, int64_t{m.read});
  // Each side prefers the display name and falls back to the address. With to_name "Ann", an empty
  // cc_name and cc_addr "Bo", the result is "Ann;Bo".
  text_or_null(
      s, 12,
      joined(m.to_name.empty() ? m.to_addr : m.to_name, m.cc_name.empty() ? m.cc_addr : m.cc_name));
  text_or_null(s, 13, m.to_name.empty() ? m.to_addr : m.to_name);
  text_or_null(s, 14, m.preview);
  text_or_null(s, 15, m.from_name);
  text_or_null(s, 16, m.from_addr);
  text_or_null(s, 17, m.to_addr);
  text_or_null(s, 18, m.cc_addr);
  // Message_Sent gets the same flag as Message_IsOutgoingMessage.
  s.bind(19, int64_t{m.outgoing});
  s.bind(20, static_cast<int64_t>(m.mime.size()));
  // The normalized subject is also used as the thread topic.
  text_or_null(s, 21, normalized_subject(m.subject));
  s.bind_or_null(22, m.time_received).bind_or_null(23, m.time_sent);
  s.bind_or_null(24, m.conversation);
  s.bind(25, m.data_file);
  // The statement is reused across mails, but each call binds all 25 parameters, including the
  // NULL branches for ?5 and ?7. So no value is carried over from the previous mail.
  if (auto st = s.run(); !st)
    return std::move(st).error().wrap("cannot insert mail " + std::to_string(m.id));
  if (m.with_source) {
    // The counter advances before the insert, so a failed insert still uses up that id.
    int64_t block = next_block_++;
    TM_TRY(block_.bind(1, block)
               .bind(2, int64_t{1297314403})
               .bind(3, percent_encode(m.source_file))
               .run());
    TM_TRY(owned_.bind(1, m.id).bind(2, block).bind(3, int64_t{1297314403}).run());
  }
  return Ok{};
}

// Record_ModDate is always 0. The name is bound as text even when empty, so an empty name is
// stored as '' and not NULL.
Status RowWriter::folder(const Folder& f) {
  folder_.bind(1, f.id).bind_or_null(2, f.account).bind(3, int64_t{0}).bind_or_null(4, f.parent);
  folder_.bind_or_null(5, f.special_type).bind(6, f.name);
  return folder_.run();
}

Status RowWriter::account(const Account& a) {
  Stmt& s = a.exchange ? account_exchange_ : account_mail_;
  s.bind(1, a.id).bind(2, a.name);
  text_or_null(s, 3, a.address);
  // Only mail accounts have a device GUID column. It is built from id * 7919, so id 2 gives
  // "6F1C15838-0000-4000-8000-00000000B0A7".
  if (!a.exchange) s.bind(4, "6F1C" + std::to_string(a.id * 7919) + "-0000-4000-8000-00000000B0A7");
  return s.run();
}

}  // namespace tamsel::outlook::detail
