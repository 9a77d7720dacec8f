#pragma once
// A written profile that tests can change the way Outlook would, to exercise incremental updates.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tm/base/error.h"
#include "tm/outlook/catalogue.h"
#include "tm/outlook/generator.h"
#include "tm/outlook/writer.h"

namespace tamsel::outlook {

// A profile directory and the catalogue written into it. Every change goes to disk and into
// `catalogue()` together. When the database has a "-wal" file, changes are appended to the log
// and it stays in place, still without a "-shm" file. Not thread-safe; movable.
class SampleProfile {
 public:
  // Writes `catalogue` (or the mails of `options`) as a new profile in `dir`; errors as
  // `ProfileWriter`. A generated profile keeps its mails' bodies in memory: meant for small
  // counts (a 50-mail profile takes milliseconds).
  static Result<SampleProfile> write(const std::filesystem::path& dir, Catalogue catalogue,
                                     const WriteOptions& options = {});
  static Result<SampleProfile> generate(const std::filesystem::path& dir,
                                        const GenerateOptions& options,
                                        const WriteOptions& write = {});

  const std::filesystem::path& dir() const { return dir_; }
  const Catalogue& catalogue() const { return catalogue_; }
  // The absolute path of mail `id`'s data file, or of its source block ("" when it has none).
  std::filesystem::path data_file(int64_t id) const;
  std::filesystem::path source_file(int64_t id) const;

  // Rewrites the data file with the same bytes and moves its modification time 2 seconds on.
  Status touch_data_file(int64_t id);
  // Sets Record_ModDate.
  Status set_mod_date(int64_t id, int64_t stamp);
  // Replaces the row and files of the mail with `mail.id` by `mail` (paths are kept when empty).
  Status update_mail(Mail mail);
  // Adds mails with fresh ids after the largest one; returns the ids.
  Result<std::vector<int64_t>> add_mails(std::vector<Mail> mails);
  // Removes the mails' rows, blocks and files. Unknown ids are ignored.
  Status delete_mails(const std::vector<int64_t>& ids);
  // Overwrites the data file with broken bytes, or removes it.
  Status corrupt_data_file(int64_t id);
  Status remove_data_file(int64_t id);

 private:
  SampleProfile(std::filesystem::path dir, Catalogue c, uint64_t salt)
      : dir_(std::move(dir)), catalogue_(std::move(c)), salt_(salt) {}
  Result<Mail*> find(int64_t id);
  std::filesystem::path dir_;
  Catalogue catalogue_;
  uint64_t salt_;
};

// The name of the file that marks a directory as written by `tm sample-profile`.
inline constexpr const char* kSampleMarker = "tm-sample-profile";

// Makes `dir` ready for a new sample: creates it when missing, accepts it when empty, and empties
// it when it holds only an earlier sample (the marker and "Data", or for `maildir` the marker
// ".tm-sample-maildir" and anything else). Writes the marker. Errors: `dir` + " holds files that
// are not a sample profile" (or "… not a sample maildir"), and "cannot prepare " + dir with the
// cause.
Status prepare_sample_dir(const std::filesystem::path& dir, bool maildir);

// Writes the mails as a maildir tree: `dir`/<account name>/<folder>/cur/<id>.tamsel:2,[S] holding
// each mail's MIME message ("S" when read). Errors: "cannot write " + path with the cause.
Status write_maildir(const std::filesystem::path& dir, const Catalogue& catalogue,
                     const ProgressFn& progress = {});
Status write_maildir(const std::filesystem::path& dir, const Generator& generator,
                     const ProgressFn& progress = {});

}  // namespace tamsel::outlook
