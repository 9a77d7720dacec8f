#pragma once
// Mail records read from Outlook's catalogue.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tm/base/error.h"
#include "tm/store/sqlite.h"

namespace tamsel {

// Flag bits of a mail.
namespace mail_flags {
inline constexpr uint8_t kUnread = 1;
inline constexpr uint8_t kAttachment = 2;
inline constexpr uint8_t kOutgoing = 4;
inline constexpr uint8_t kDeleted = 8;
}  // namespace mail_flags

// One mail as Outlook's catalogue holds it. Address lists stay as stored: ";"-separated.
struct Mail {
  int64_t id = 0;
  std::string data_file;  // relative to the profile's "Data" folder
  std::string account;    // the account's address, "" when unknown
  std::string folder;
  std::string subject;
  std::string from_name;
  std::string from_addr;
  std::string to_addr;
  std::string cc_addr;
  std::string preview;
  int64_t date = 0;  // Unix seconds: received time, else sent time
  uint8_t flags = 0;
  int64_t mod_date = 0;
  int64_t conversation = 0;
  std::optional<std::string> source;  // message-source block path, percent-decoded
  friend bool operator==(const Mail&, const Mail&) = default;
};

// The light record that detects changes.
struct MailState {
  int64_t id = 0;
  std::string data_file;
  int64_t mod_date = 0;
  friend bool operator==(const MailState&, const MailState&) = default;
};

using AccountMap = std::map<int64_t, std::string>;

// Account record id → e-mail address from AccountsMail, then AccountsExchange (a later row
// replaces an earlier one). A missing table is skipped; rows without an address are skipped.
Result<AccountMap> accounts(sqlite::Connection& conn);

// Receives mails one at a time; an error stops the read and is returned as it is.
using MailSink = std::function<Status(Mail&&)>;

// Hands every mail to `sink`, in ascending id order, holding none of them. The source blocks are
// read in one ordered pass beside the mails, so the cost is linear in the table sizes whatever
// indexes the catalogue has. Fails on a NULL id, data file or account id, or on a column of the
// wrong storage class (the mails before it have been handed over).
Status read_mails(sqlite::Connection& conn, const MailSink& sink);

// Hands the mails with the given ids to `sink`, in ascending id order, each once; ids without a
// mail give nothing. Reads them in chunks of at most 500 ids through the statement cache.
Status read_mails_by_id(sqlite::Connection& conn, std::span<const int64_t> ids,
                        const MailSink& sink);

// The same, collected: all mails, or the mails with the given ids. No partial list on failure.
Result<std::vector<Mail>> mails(sqlite::Connection& conn);
Result<std::vector<Mail>> mails_by_id(sqlite::Connection& conn, std::span<const int64_t> ids);

// Change states in a compact form: a million of them are read on every update, and one string
// allocation each cost more than reading them.
class MailStateChunk {
 public:
  size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  int64_t id(size_t i) const { return ids_[i]; }
  int64_t mod_date(size_t i) const { return mod_dates_[i]; }
  // The data file's path; a NUL follows it.
  std::string_view data_file(size_t i) const {
    const size_t start = i == 0 ? 0 : ends_[i - 1] + 1;
    return std::string_view(paths_).substr(start, ends_[i] - start);
  }
  MailState state(size_t i) const {
    return MailState{id(i), std::string(data_file(i)), mod_date(i)};
  }
  void reserve(size_t records, size_t path_bytes);
  void push_back(int64_t id, std::string_view data_file, int64_t mod_date);

 private:
  std::vector<int64_t> ids_, mod_dates_;
  std::vector<size_t> ends_;  // where each path ends in paths_
  std::string paths_;         // the paths, each followed by a NUL
};

// Receives change states in chunks; an error stops the read and is returned as it is.
using MailStateSink = std::function<Status(MailStateChunk&&)>;

// Hands every mail's change state to `sink` in chunks of `chunk` records (the last one may be
// shorter, and none is empty), in SQLite's order. Fails on a NULL id or data file, or on a column
// of the wrong storage class (the chunks before it have been handed over).
Status read_mail_states(sqlite::Connection& conn, size_t chunk, const MailStateSink& sink);

// Every mail's change state, in SQLite's order.
Result<std::vector<MailState>> mail_states(sqlite::Connection& conn);

// "%" + two hex digits becomes that byte; anything else is copied. The bytes are read as UTF-8
// with invalid sequences replaced by U+FFFD.
std::string percent_decode(std::string_view text);

// The statement that reads mails, and the one that reads their message-source blocks (tag
// 1297314403, "MSrc"); exposed for tests of their text.
extern const std::string_view kMailsSql;
extern const std::string_view kSourceBlocksSql;

}  // namespace tamsel
