#pragma once
// The contents of an Outlook-style profile as plain values: accounts, folders and mails, the way
// the stand-in writer puts them into the catalogue and the per-mail files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::outlook {

// Outlook's special folder type of the deleted-items folder.
inline constexpr int kDeletedItems = 9;

// An account row. `exchange` puts it into AccountsExchange instead of AccountsMail.
struct Account {
  int64_t id = 0;
  std::string name;
  std::string address;
  bool exchange = false;
};

// A Folders row. `special_type` 0 writes NULL; 9 marks the deleted-items folder.
struct Folder {
  int64_t id = 0;
  std::string name;
  int special_type = 0;
  int64_t parent = 0;
  int64_t account = 0;
};

// How a mail's message data file ends up on disk.
enum class FileState {
  kGood,     // a well-formed data file
  kMissing,  // the catalogue names a file that does not exist
  kCorrupt,  // the file exists but does not parse
};

// One mail. The catalogue columns are written as they stand; address and name lists are joined
// with ";". A time or modification stamp of 0 is written as NULL.
struct Mail {
  int64_t id = 0;       // Record_RecordID; 0 lets the writer assign the next free id
  int64_t account = 0;  // an Account id
  int64_t folder = 0;   // a Folder id; 0 or an unknown id leaves the mail without a folder row

  std::string subject;  // as sent, e.g. "Re: Plan"; the catalogue holds it without the prefix
  std::string from_name;
  std::string from_addr;
  std::string to_name;
  std::string to_addr;
  std::string cc_name;
  std::string cc_addr;
  std::string preview;
  int64_t time_received = 0;
  int64_t time_sent = 0;
  bool read = true;
  bool has_attachment = false;
  bool outgoing = false;
  int64_t mod_date = 0;
  int64_t conversation = 0;
  std::string message_id;
  std::string in_reply_to;
  std::string references;
  std::string message_class = "IPM.Note";
  // The data file's UTF-16 values take the text fields as WTF-8: a three-byte sequence of a
  // surrogate (ED A0 80 … ED BF BF) is written as that lone UTF-16 unit, so tests can give
  // readers the unpaired surrogates real files hold. Off: such bytes become U+FFFD.
  bool wtf8 = false;

  // The HTML body property; absent for plain-text mails. `html_as_98` stores it under the
  // second HTML id only, which readers consult when the first one is missing.
  std::optional<std::string> html_body;
  bool html_as_98 = false;
  // The raw MIME message. It becomes a message-source block when `with_source` is set, and it is
  // what a maildir copy holds.
  std::string mime;
  bool with_source = false;

  FileState file_state = FileState::kGood;
  // Paths relative to the profile's "Data" folder, assigned by the writer when empty.
  // `source_file` is stored percent-encoded in Blocks; this field holds the plain path.
  std::string data_file;
  std::string source_file;
};

// Message_NormalizedSubject: the subject without its reply and forward prefixes ("Re:", "AW:",
// "Fwd:", "WG:", "FW:", any case, repeated) and surrounding white space.
std::string normalized_subject(const std::string& subject);

// A whole profile's contents. Mails are kept in id order by the writers of this library.
struct Catalogue {
  std::vector<Account> accounts;
  std::vector<Folder> folders;
  std::vector<Mail> mails;

  // The folder or account with this id, or nullptr.
  const Folder* folder(int64_t id) const;
  const Account* account(int64_t id) const;
  // The mail with this id, or nullptr.
  const Mail* mail(int64_t id) const;
  Mail* mail(int64_t id);
  // The largest mail id, or 0.
  int64_t max_mail_id() const;
};

// What an Outlook reader derives from a mail: its date (received, else sent), its flag bits
// (1 unread, 2 attachment, 4 outgoing, 8 in deleted items), its folder name and its account's
// address ("" when unknown). Convenience for tests that compare a read profile with a written one.
struct Derived {
  int64_t date = 0;
  unsigned flags = 0;
  std::string folder;
  std::string account;
};
Derived derive(const Catalogue& catalogue, const Mail& mail);

}  // namespace tamsel::outlook
