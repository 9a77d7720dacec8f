#pragma once
// What the index covers of Outlook's mail, so that a search that misses can be explained: the
// mails of Outlook's catalogue against those of the index, which indexed mails gave no full text,
// the span of their dates, when the last update ran, and signs that Outlook itself has stopped
// listing its mail.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tm/base/error.h"
#include "tm/index/mail_index.h"
#include "tm/store/profile.h"

namespace tamsel::coverage {

// The name of the file in the index directory that remembers how readable each indexed mail
// was, keyed by its change state, so that only new and changed mails are read again. A missing
// or damaged file only means reading them all once more.
inline constexpr const char* kCacheFile = "coverage";

struct Coverage {
  // From the index alone.
  uint64_t indexed = 0;                // mails in the index
  std::optional<int64_t> oldest;       // the oldest mail date in the index, Unix seconds
  std::optional<int64_t> newest;       // the newest
  std::optional<int64_t> last_update;  // when the last update finished, Unix seconds

  // From Outlook's profile; all absent when it could not be read (`outlook_error` says why).
  std::optional<uint64_t> catalogue;  // mails listed in Outlook's catalogue
  std::optional<uint64_t> waiting;    // listed mails new or changed since the last update,
                                      // and indexed mails no longer listed
  // Among indexed mails whose files are as the index read them (so `waiting` ones are left out):
  std::optional<uint64_t> unreadable;        // the data file could not be read or parsed
  std::optional<uint64_t> empty;             // no text at all
  std::optional<uint64_t> preview_only;      // only the short preview, no full body
  std::optional<int64_t> catalogue_written;  // last write of the catalogue or its log
  std::optional<uint64_t> data_files;        // message data files below "Data/Messages"
  std::optional<int64_t> newest_data_file;   // the newest one's modification time
  std::optional<std::string> outlook_error;
};

// The index's side of the coverage: counts, dates and the last update. Errors: the engine's.
Result<Coverage> of_index(const MailIndex& index);

// Adds Outlook's side: reads the catalogue's change states (in one short read transaction,
// like an update), looks at every data file's metadata, and reads the new or changed indexed
// mails' bodies as the update does, on the worker pool; writes the cache file (kCacheFile) into
// the index directory. Only reads under the profile. Errors: the database's and the catalogue's
// ("cannot read …", "cannot read the Mail table"); a cache file that cannot be written is no
// error. Call text::init() on the main thread first. Not thread-safe towards another call on
// the same index directory (the cache is replaced whole; the last writer wins).
Status add_outlook(Coverage& coverage, const MailIndex& index, const Profile& profile);

// How the update reads one mail's text, judged now from its files.
struct Readability {
  bool unreadable = false;    // the data file could not be read or parsed
  bool empty = false;         // no text at all
  bool preview_only = false;  // only the short preview, no full body
  friend bool operator==(const Readability&, const Readability&) = default;
};

// Reads mail `id`'s catalogue row and selects its body as the update does; nullopt when the
// catalogue does not list it. Errors: as add_outlook. Call text::init() on the main thread
// first.
Result<std::optional<Readability>> readability(const Profile& profile, int64_t id);

// Plain sentences about a catalogue that Outlook seems to have stopped writing: one that has
// not changed for days while newer mail files exist, and one that lists far fewer mails than
// the data folders hold. `now` in Unix seconds. Pure.
std::vector<std::string> warnings(const Coverage& coverage, int64_t now);

}  // namespace tamsel::coverage
