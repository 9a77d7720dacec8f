#pragma once
// Real mail as the stand-in's input: .eml files, maildirs and mbox files, parsed with GMime.

#include <filesystem>
#include <string_view>
#include <vector>

#include "tm/base/error.h"
#include "tm/outlook/catalogue.h"

namespace tamsel::outlook {

// Which mails keep their raw MIME as a message-source block. A mail without an HTML part always
// gets one, or readers would have no body for it.
enum class Sources {
  kAll,          // every mail
  kWithoutHtml,  // only mails without an HTML part
  kSome,         // mails without an HTML part and every third one with
  // The mix seen in real profiles: 60 in 100 mails with an HTML body in the data file (plain mails
  // as their text in a pre element, one in five under the second HTML id), the others without it;
  // a source block for every mail without that body and for one in six with it.
  kOutlookMix,
};

struct ReadOptions {
  Sources sources = Sources::kAll;
};

// Reads every mail below the given paths into a catalogue, ids from 1 in the order met (paths in
// the order given, files sorted by name). A path may be a single message file, an mbox file (its
// first line starts with "From ", it does not end in ".eml" and lies in no maildir "cur", "new" or
// "tmp" folder), a maildir, or a directory tree of such files; names starting with "." (except
// maildir++ folders) and files ending in ".md", ".tsv" or ".txt" are skipped. A single message's
// leading mbox envelope line is dropped.
//
// Accounts: one per given path, or, for a directory without mail files of its own, one per
// subdirectory; alternately in AccountsMail and AccountsExchange, each with the most frequent
// recipient address of its mails. Folders: the directory path below the account's directory,
// without maildir "cur"/"new"/"tmp" parts and with maildir++ dots as "/"; "Inbox" at the top.
// Folders named like deleted items ("deleted_items", "Trash", …) get special type 9, sent ones
// mark their mails outgoing. Read flags come from maildir "S" flags, otherwise from a hash of the
// message; conversations from References, In-Reply-To and, failing those, the subject.
//
// Calls g_mime_init once; call first from the main thread when other threads use GMime.
// Errors: "cannot read " + path with the cause.
Result<Catalogue> read_mail_files(const std::vector<std::filesystem::path>& paths,
                                  const ReadOptions& options = {});

// One message's fields as a mail of no folder and no account: addresses, names, dates, preview,
// HTML body, message class, attachment flag and ids. Never fails: malformed input gives empty
// fields. `mime` is kept as the source.
Mail parse_mail(std::string_view mime);

// Plain text of an HTML document: tags dropped, style and script skipped, entities decoded,
// block ends as line breaks. Crude but enough for previews. Pure.
std::string html_to_text(std::string_view html);

}  // namespace tamsel::outlook
