#pragma once
// Small Outlook-like catalogues written with raw SQL, for the reader's tests.

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>

#include "outlook_process.h"
#include "tree.h"

namespace tamsel::testing {

// A writable SQLite database for building fixtures; dies on SQL errors (a broken fixture).
class SqlFile {
 public:
  explicit SqlFile(const std::filesystem::path& path);
  ~SqlFile();
  void exec(const std::string& sql);
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// The tables the reader uses, with Outlook's column names.
inline constexpr const char* kOutlookSchema = R"(
CREATE TABLE Mail (Record_RecordID INTEGER PRIMARY KEY, Record_FolderID INTEGER,
  Record_AccountUID INTEGER, Record_ModDate INTEGER, Message_NormalizedSubject TEXT,
  Message_SenderList TEXT, Message_SenderAddressList TEXT, Message_ToRecipientAddressList TEXT,
  Message_CCRecipientAddressList TEXT, Message_Preview TEXT, Message_TimeReceived INTEGER,
  Message_TimeSent INTEGER, Message_ReadFlag INTEGER, Message_HasAttachment INTEGER,
  Message_IsOutgoingMessage INTEGER, Conversation_ConversationID INTEGER, PathToDataFile TEXT);
CREATE TABLE Folders (Record_RecordID INTEGER PRIMARY KEY, Folder_Name TEXT,
  Folder_SpecialFolderType INTEGER);
CREATE TABLE Mail_OwnedBlocks (Record_RecordID INTEGER, BlockID INTEGER, BlockTag INTEGER);
CREATE TABLE Blocks (BlockID INTEGER PRIMARY KEY, BlockTag INTEGER, PathToDataFile TEXT);
CREATE TABLE AccountsMail (Record_RecordID INTEGER PRIMARY KEY, Account_EmailAddress TEXT);
CREATE TABLE AccountsExchange (Record_RecordID INTEGER PRIMARY KEY, Account_EmailAddress TEXT);
)";

}  // namespace tamsel::testing
