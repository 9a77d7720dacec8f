#pragma once
// Brings the index in step with Outlook: writes new and changed mails, deletes vanished ones.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tm/base/error.h"
#include "tm/engine/index.h"
#include "tm/index/schema.h"
#include "tm/store/database.h"
#include "tm/store/profile.h"

namespace tamsel {

// A mail's change state: its data file's modification time and size and the catalogue's stamp.
struct State {
  uint64_t mtime = 0;
  uint64_t size = 0;
  uint64_t mod_date = 0;
  friend bool operator==(const State&, const State&) = default;
};

// Mail id → the state its document was written with.
using KnownStates = std::unordered_map<uint64_t, State>;

// What one update did.
struct SyncStats {
  uint64_t indexed = 0;     // documents written
  uint64_t unchanged = 0;   // mails found unchanged (incremental update only)
  uint64_t deleted = 0;     // documents deleted because their mail is gone
  uint64_t unreadable = 0;  // mails whose data file was unreadable or malformed: written, or,
                            // when the file went while it was read, kept as they were
  uint64_t empty = 0;       // written mails whose body text is empty
  friend bool operator==(const SyncStats&, const SyncStats&) = default;
};

// A progress report: mails handled so far out of a total, or the name of the current step.
struct Progress {
  enum class Kind { Mails, Phase };
  Kind kind = Kind::Mails;
  uint64_t done = 0;
  uint64_t total = 0;
  std::string_view phase;  // a fixed text with static storage

  static Progress mails(uint64_t done, uint64_t total) { return {Kind::Mails, done, total, {}}; }
  static Progress step(std::string_view text) { return {Kind::Phase, 0, 0, text}; }
  friend bool operator==(const Progress&, const Progress&) = default;
};

// Receives progress reports; called from several worker threads at once, so it must be
// thread-safe. May be empty.
using ProgressSink = std::function<void(Progress)>;

// The fixed phase texts.
inline constexpr std::string_view kCommitting = "committing the index";
inline constexpr std::string_view kMerging = "merging segments";
inline constexpr std::string_view kReloading = "reloading the reader";

// The state of every document that has one, read from the fast columns "id", "mtime", "size"
// and "mod_date". Errors: the engine's.
Result<KnownStates> current_state(const engine::Searcher& searcher);

// The state of a mail with catalogue stamp `mod_date` whose data file is `path` (0 for time and
// size when the file cannot be read; a negative stamp counts as 0).
State state_of(int64_t mod_date, const std::filesystem::path& path);

// The tag names of a mail's flag bits: "unread"/"read", "attach", "sent"/"received", "deleted".
std::vector<std::string> tags(uint8_t flags);

// Whether a message class marks a meeting item.
bool is_meeting_class(std::string_view message_class);

// Splits a ";"-separated address list into its trimmed, non-empty pieces.
std::vector<std::string> split_addresses(std::string_view list);

// Runs one update with `writer` (owned by the caller, who drops it on error so that nothing is
// committed): a full write when `known` is empty, else an incremental one. Commits once at the
// end when anything was written or deleted. The catalogue is read inside read transactions that
// end before any data file is read or any document written, so that Outlook's writes and
// checkpoints are held back only that long (an incremental update reads the change states in
// one, looks at the data files, then reads the changed mails' rows in a second; a mail changed
// in between is rewritten by the next update): the mails to write go to a temporary file of the
// update's own (in the system's directory for temporary files, without a name) and are
// written from there a chunk at a time, so memory does not grow with the number of mails.
// A mail whose data file could not be read because it went (or changed) after its state was
// taken is not recorded as current: a known one keeps its document, a new one is written with the
// state of a missing file; either way the next update reads it again.
// Errors: the database's, "cannot read the Mail table", the temporary file's ("cannot write …",
// "cannot read …"), the engine's (a commit's says "cannot commit the index") — each with its
// cause.
Result<SyncStats> sync(engine::Writer& writer, const Fields& fields, const Profile& profile,
                       Database& database, const KnownStates& known, const ProgressSink& progress);

}  // namespace tamsel
