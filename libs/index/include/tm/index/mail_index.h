#pragma once
// The open mail index: its directory, the engine's index and reader, and the field handles.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "tm/base/error.h"
#include "tm/engine/index.h"
#include "tm/index/complete.h"
#include "tm/index/highlight.h"
#include "tm/index/query.h"
#include "tm/index/schema.h"
#include "tm/index/search.h"
#include "tm/index/sync.h"
#include "tm/store/profile.h"

namespace tamsel {

// The index format number, kept in the "format" file.
inline constexpr std::string_view kIndexFormat = "3";

// The open index. Searches take point-in-time searchers from the reader on any thread while one
// background thread runs an update; `reload` makes the last commit visible. Movable; share it
// with std::shared_ptr where several threads need it.
class MailIndex {
 public:
  // Opens the index in `dir`, creating the directory and an empty index when there is none.
  // Errors: "cannot create …", "the index at … was built by an older tm, rebuild it with
  // `tm index --rebuild`", "cannot open …", "cannot open the index at …, rebuild it with
  // `tm index --rebuild`", "cannot write the format file in …" (each with its cause).
  static Result<MailIndex> open(const std::filesystem::path& dir);
  // Removes the index in `dir` and opens a new, empty one. Refuses a directory that is neither
  // empty nor an index and removes nothing then. Holds the index's write lock while it removes
  // it, so a running update (of this process or another) makes it fail with the writer's "the
  // index is being updated by another process", and nothing is removed then either.
  static Result<MailIndex> rebuild(const std::filesystem::path& dir);
  // home/Library/Caches/tm/index. Error: "cannot find the home directory".
  static Result<std::filesystem::path> default_dir();

  // The number of live documents as of the last reload.
  uint64_t len() const { return reader_.num_docs(); }
  bool is_empty() const { return len() == 0; }
  // When the last update finished (Unix seconds), from the "synced" file; nullopt when unknown.
  std::optional<int64_t> last_synced() const;

  // Runs one update against Outlook's database and commits it; searches do not see it until
  // `reload`. What is up to date is judged by the index's last commit, whatever the reader shows
  // (another process may have updated it since). Errors: "cannot read <database>", the engine's
  // (e.g. another writer holds the lock), the update's, "cannot write the synced file in …".
  Result<SyncStats> sync_without_reload(const Profile& profile, const ProgressSink& progress) const;
  // The same, then reloads the reader when anything changed.
  Result<SyncStats> sync(const Profile& profile, const ProgressSink& progress);
  // Makes the last commit visible to searches.
  Status reload();
  // `reload` in two halves: the last commit loaded and read ahead, on any thread…
  Result<engine::LoadedCommit> load_commit() const { return reader_.load(); }
  // …then made visible to searches at once; returns the replaced commit (see Reader::install).
  engine::LoadedCommit install(engine::LoadedCommit commit) {
    return reader_.install(std::move(commit));
  }

  // Runs `query` once: the best `limit` (0 counts as 1) mails by relevance with the age decay,
  // or the newest first. Reads one snapshot. Errors: compilation's, the engine's, a missing id.
  Result<std::vector<Found>> run(const query::Query& query, const query::QueryFlags& flags,
                                 size_t limit, bool by_date) const;
  // `run`, and when nothing matched, the query has words and the options allow it, once more
  // over quoted text too (Results::quoted), and failing that with near matches.
  Result<Results> search(const query::Query& query, const SearchOptions& options) const;
  // The stored fields of a found mail, the body cut to `body_limit` bytes (Hit::body_bytes
  // keeps its whole size). Valid only for Found values of the current reader.
  Result<Hit> hit(const Found& found, size_t body_limit = SIZE_MAX) const;
  // The same, read on a handle of its own (see engine::Searcher::doc_apart): for a background
  // thread reading a long mail while the interface thread searches. Thread-safe.
  Result<Hit> hit_apart(const Found& found, size_t body_limit = SIZE_MAX) const;
  // How long a found mail is to read (see hit_apart), known without reading it: the words
  // indexed for it and the size of its data file.
  struct Length {
    uint64_t words = 0, file_bytes = 0;
  };
  Result<Length> length(const Found& found) const;
  // The conversation `key` of the found mail `mail` (deleted mail and invites included): its
  // newest mails when `mail` is among the newest kConversationWindow, otherwise the window that
  // has `mail` in its middle. Key 0 means the mail belongs to no conversation: it is one of its
  // own. Errors: the engine's.
  Result<Conversation> conversation(uint64_t key, const Found& mail) const;
  // The number of mails of a conversation; 1 for key 0 (a mail on its own).
  Result<uint64_t> conversation_size(uint64_t key) const;
  // The marks of a search's words in shown texts. Error: a field without an analyzer.
  Result<Highlighter> highlighter(const query::Query& query, const query::QueryFlags& flags) const {
    return Highlighter::make(index_, fields_, query, flags);
  }

  // The values of a completion facet and their display forms; see complete::values and
  // complete::display_values.
  Result<std::vector<complete::Value>> values(complete::Facet facet, std::string_view prefix,
                                              size_t limit) const;
  Result<complete::DisplayMap> display_values(complete::Facet facet) const;

  const std::filesystem::path& dir() const { return dir_; }
  const engine::Index& index() const { return index_; }
  const engine::Reader& reader() const { return reader_; }
  engine::Searcher searcher() const { return reader_.searcher(); }
  const Fields& fields() const { return fields_; }

 private:
  MailIndex(std::filesystem::path dir, engine::Index index, engine::Reader reader, Fields fields)
      : dir_(std::move(dir)),
        index_(std::move(index)),
        reader_(std::move(reader)),
        fields_(fields) {}

  std::filesystem::path dir_;
  engine::Index index_;
  engine::Reader reader_;
  Fields fields_;
};

// Checks that `dir` may be removed for a rebuild (missing, empty, or holding "meta.json") and
// removes it. Error: "… is not an index directory (…); refusing to rebuild it. …", "cannot read
// … to check it is an index", "cannot remove …".
Status ensure_index_dir(const std::filesystem::path& dir);

// Whether the "format" file in `dir` holds the current format number.
bool has_current_format(const std::filesystem::path& dir);

}  // namespace tamsel
