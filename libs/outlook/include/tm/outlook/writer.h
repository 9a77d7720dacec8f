#pragma once
// Writes an Outlook-style profile: "Data/Outlook.sqlite" with Outlook's tables and columns, a
// message data file per mail and message-source blocks, spread over nested folders below "Data"
// the way Outlook spreads them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "tm/base/error.h"
#include "tm/outlook/catalogue.h"

namespace tamsel::outlook {

// Called after each written mail with the count done and the total. Runs on the writing thread.
using ProgressFn = std::function<void(size_t done, size_t total)>;

struct WriteOptions {
  // Mixed into the generated file names, so that profiles of different seeds differ.
  uint64_t salt = 0;
  // The last `wal_tail` mails are committed in WAL mode and left in "Outlook.sqlite-wal" beside
  // the database, with no "-shm" file (the shape of a profile whose Outlook has not
  // checkpointed). 0 leaves a plain database.
  size_t wal_tail = 0;
  ProgressFn progress = nullptr;
  // Whether Mail_OwnedBlocks gets an index on Record_RecordID. Whether Outlook's own catalogues
  // carry one is not known; readers must not rely on it.
  bool owned_blocks_index = true;
};

// Streams a profile to disk: accounts and folders first, then mails one by one, then `finish`.
// The rows go into one transaction (two with `begin_wal`), in the order added, so the same input
// and salt give byte-identical files. Not thread-safe; movable. Dropping it without `finish`
// leaves an unusable, half-written profile. While a writer is in WAL mode, SQLite's process-wide
// random source is seeded (the log's salts must repeat); `finish` hands it back.
class ProfileWriter {
 public:
  // Creates `profile_dir`/"Data" and a new "Outlook.sqlite" with the tables (the index of
  // Mail_OwnedBlocks as `owned_blocks_index` says). Errors: "cannot create " + the database
  // path with the cause (also when the database already exists).
  static Result<ProfileWriter> create(const std::filesystem::path& profile_dir, uint64_t salt = 0,
                                      bool owned_blocks_index = true);

  ProfileWriter(ProfileWriter&&) noexcept;
  ProfileWriter& operator=(ProfileWriter&&) noexcept;
  ~ProfileWriter();

  Status add_account(const Account& account);
  Status add_folder(const Folder& folder);
  // Writes `mail`'s data file (or not, or a broken one, as `file_state` says), its source block
  // when `with_source` is set, and its catalogue rows. Fills in `id` (next after the largest so
  // far when 0), `data_file` and `source_file` when empty. Errors name the file or table.
  Status add_mail(Mail& mail);
  // Commits what was added and switches the database to WAL mode: mails added afterwards stay in
  // the "-wal" file that `finish` leaves behind.
  Status begin_wal();
  // Commits and closes. In WAL mode the log is not checkpointed and no "-shm" file remains.
  Status finish();

 private:
  struct Impl;
  explicit ProfileWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Writes `catalogue` as a new profile in `profile_dir` and returns it with ids and paths filled
// in. The mails are written in the order given. Errors: as `ProfileWriter`.
Result<Catalogue> write_profile(const std::filesystem::path& profile_dir, Catalogue catalogue,
                                const WriteOptions& options = {});

// The database path of a profile: `profile_dir`/"Data"/"Outlook.sqlite".
std::filesystem::path database_path(const std::filesystem::path& profile_dir);

}  // namespace tamsel::outlook
