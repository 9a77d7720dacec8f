#pragma once
// The catalogue's tables and the code that puts one mail into them and onto disk; shared by the
// writer and the mutations.

#include <filesystem>
#include <string>
#include <unordered_set>

#include "sqlite.h"
#include "tm/outlook/catalogue.h"

namespace tamsel::outlook::detail {

// Creates Outlook's tables in an empty database, with or without the index of Mail_OwnedBlocks
// on Record_RecordID.
Status create_tables(Db& db, bool owned_blocks_index);

// Writes a mail's files below a profile's "Data" folder, creating folders as needed (it remembers
// the ones it made). Not thread-safe.
class FileWriter {
 public:
  FileWriter(std::filesystem::path data_dir, uint64_t salt)
      : data_dir_(std::move(data_dir)), salt_(salt) {}
  // Assigns empty paths, then writes the data file as `mail.file_state` says and the source block.
  Status write(Mail& mail);
  // Writes `bytes` to `relative` (below "Data"), replacing any file there.
  Status put(const std::string& relative, std::string_view bytes);

 private:
  std::filesystem::path data_dir_;
  uint64_t salt_;
  std::unordered_set<std::string> made_;
};

// Prepared inserts for the Mail, Mail_OwnedBlocks, Blocks, Folders and account tables on one
// connection. Not thread-safe; must not outlive the connection.
class RowWriter {
 public:
  static Result<RowWriter> prepare(Db& db);
  Status mail(const Mail& mail, const Catalogue* catalogue);
  Status folder(const Folder& folder);
  Status account(const Account& account);

 private:
  Db* db_ = nullptr;
  Stmt mail_, owned_, block_, folder_, account_mail_, account_exchange_;
  int64_t next_block_ = 1;
};

}  // namespace tamsel::outlook::detail
