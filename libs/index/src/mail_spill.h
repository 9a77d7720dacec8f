#pragma once
// A temporary file of the update's own that holds the mails an update is going to write, so that
// the read transaction on Outlook's catalogue ends before data files are read and the index is
// written, while memory stays independent of the number of mails.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tm/base/error.h"
#include "tm/index/sync.h"
#include "tm/store/mail.h"

namespace tamsel {

// One mail to write and the state found for it (none on a full update).
struct SpilledMail {
  Mail mail;
  std::optional<State> state;
};

// Written once from start to end, then read once from start to end, by one thread. The file lies
// in the system's directory for temporary files without a name (it is unlinked once opened), so
// that its space comes back when it is dropped or when the process ends in any way, a kill
// included.
class MailSpill {
 public:
  // Errors: the temporary directory's, "cannot write …" with the system's message.
  static Result<MailSpill> create();

  MailSpill(MailSpill&& other) noexcept;
  MailSpill& operator=(MailSpill&&) = delete;
  MailSpill(const MailSpill&) = delete;
  ~MailSpill();

  // Appends one mail. Error: "cannot write …" with the system's message.
  Status append(const Mail& mail, const std::optional<State>& state);
  // Ends writing; reading starts at the first mail. Error: "cannot write …".
  Status finish();
  // The next `n` mails (fewer at the end, none when all were read). Error: "cannot read …".
  Result<std::vector<SpilledMail>> next(size_t n);
  // The number of mails appended.
  size_t size() const { return count_; }

 private:
  MailSpill(std::filesystem::path path, std::FILE* file) : path_(std::move(path)), file_(file) {}
  Error write_error() const;
  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path path_;  // the name it had, for messages
  std::FILE* file_;
  std::string buffer_;  // one record being written or read
  size_t count_ = 0;
  size_t read_ = 0;
};

}  // namespace tamsel
