#include "tm/index/sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "mail_spill.h"
#include "tm/index/mail_text.h"
#include "tm/index/quote_split.h"
#include "tm/store/mail.h"

namespace tamsel {
namespace {

constexpr std::string_view kMeetingPrefix = "IPM.Schedule.Meeting.";

// Mails are taken from the spill file this many at a time; two chunks in memory keep a build's
// memory independent of the number of mails.
constexpr size_t kRowChunk = 1000;

// Change states are read and checked this many at a time.
constexpr size_t kStateChunk = 512;

// The first error of a parallel loop; later ones are dropped.
class FirstError {
 public:
  void set(Error e) {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(e);
    failed_.store(true, std::memory_order_relaxed);
  }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  std::optional<Error> take() {
    std::lock_guard lock(mutex_);
    return std::move(error_);
  }

 private:
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::optional<Error> error_;  // guarded by mutex_
};

// Runs `body(i)` for i in [0, n) on the worker pool; stops handing out work at the first error.
template <typename Body>
Status parallel(size_t n, Body body) {
  FirstError first;
  tbb::task_group_context ctx;
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, n),
      [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
          if (first.failed()) return;
          if (Status s = body(i); !s) {
            first.set(std::move(s).error());
            ctx.cancel_group_execution();
            return;
          }
        }
      },
      ctx);
  if (auto e = first.take()) return std::move(*e);
  return Ok{};
}

struct Counters {
  std::atomic<uint64_t> indexed{0}, unchanged{0}, deleted{0}, unreadable{0}, empty{0}, done{0};
  uint64_t total = 0;
  SyncStats stats() const {
    return {indexed.load(), unchanged.load(), deleted.load(), unreadable.load(), empty.load()};
  }
};

void report(const ProgressSink& progress, Progress p) {
  if (progress) progress(p);
}

// The file's part of a state: modification time in whole seconds (0 before the epoch) and size.
void fill(State& s, const struct stat& st) {
  s.mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<uint64_t>(st.st_mtim.tv_sec);
  s.size = static_cast<uint64_t>(st.st_size);
}

Error mail_table_error(Error e) { return std::move(e).wrap("cannot read the Mail table"); }

engine::Document make_document(const Fields& f, const Mail& mail, const State& state,
                               const text::MailText& text) {
  engine::Document doc;
  doc.add_u64(f.id, static_cast<uint64_t>(mail.id))
      .add_text(f.subject, mail.subject)
      .add_text(f.from_name, mail.from_name)
      .add_text(f.from_addr, mail.from_addr)
      .add_text(f.to_addr, mail.to_addr)
      .add_text(f.cc_addr, mail.cc_addr)
      .add_text(f.folder, mail.folder)
      .add_text(f.account, mail.account)
      .add_date(f.date, engine::Date{mail.date * engine::kNanosPerSecond})
      .add_u64(f.flags, mail.flags)
      .add_u64(f.mtime, state.mtime)
      .add_u64(f.size, state.size)
      .add_u64(f.mod_date, state.mod_date)
      .add_u64(f.conversation,
               mail.conversation < 0 ? 0 : static_cast<uint64_t>(mail.conversation));
  // The body's runs of new and quoted lines, in order: read back together they give the whole
  // body (read_hit), while a word only quoted is found only when quoted text is searched.
  const auto pieces =
      text::split_quotes(text.body, text.cited, text.forward || text::is_forward(mail.subject));
  if (pieces.empty()) doc.add_text(f.body_new, "");
  for (const auto& p : pieces)
    doc.add_text(p.quoted ? f.body_quoted : f.body_new, std::string(p.text));
  for (auto& a : split_addresses(mail.from_addr)) doc.add_text(f.from_exact, std::move(a));
  for (auto& a : split_addresses(mail.to_addr)) doc.add_text(f.to_exact, std::move(a));
  for (auto& a : split_addresses(mail.cc_addr)) doc.add_text(f.cc_exact, std::move(a));
  for (auto& t : tags(mail.flags)) doc.add_text(f.tags, std::move(t));
  if (text.message_class && is_meeting_class(*text.message_class)) doc.add_text(f.tags, "meeting");
  return doc;
}

}  // namespace

Result<KnownStates> current_state(const engine::Searcher& searcher) {
  KnownStates known;
  known.reserve(searcher.num_docs());
  auto id = searcher.fast_column("id");
  if (!id) return std::move(id).error();
  auto mtime = searcher.fast_column("mtime");
  if (!mtime) return std::move(mtime).error();
  auto size = searcher.fast_column("size");
  if (!size) return std::move(size).error();
  auto mod_date = searcher.fast_column("mod_date");
  if (!mod_date) return std::move(mod_date).error();
  auto docs = searcher.live_documents();
  if (!docs) return std::move(docs).error();
  for (const auto& addr : *docs) {
    auto i = (*id)->first(addr.doc), t = (*mtime)->first(addr.doc), s = (*size)->first(addr.doc),
         m = (*mod_date)->first(addr.doc);
    if (i && t && s && m) known[*i] = State{*t, *s, *m};
  }
  return known;
}

State state_of(int64_t mod_date, const std::filesystem::path& path) {
  State s;
  s.mod_date = mod_date < 0 ? 0 : static_cast<uint64_t>(mod_date);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) fill(s, st);
  return s;
}

std::vector<std::string> tags(uint8_t flags) {
  std::vector<std::string> out;
  out.emplace_back(flags & mail_flags::kUnread ? "unread" : "read");
  if (flags & mail_flags::kAttachment) out.emplace_back("attach");
  out.emplace_back(flags & mail_flags::kOutgoing ? "sent" : "received");
  if (flags & mail_flags::kDeleted) out.emplace_back("deleted");
  return out;
}

bool is_meeting_class(std::string_view message_class) {
  return message_class.starts_with(kMeetingPrefix);
}

std::vector<std::string> split_addresses(std::string_view list) {
  std::vector<std::string> out;
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view piece = list.substr(start, end - start);
    while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && is_space(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

namespace {

// The profile's "Data" folder held open, so that a data file's metadata is read relative to it:
// the kernel walks two or three path components instead of the whole path, and no path is
// built. Paths that are empty or absolute, or a folder that cannot be opened, take the path
// that `Profile::data_file` gives, so the states are those of `state_of` either way.
class DataDir {
 public:
  explicit DataDir(const Profile& profile)
      : profile_(profile),
        fd_(::open(profile.data_file("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~DataDir() {
    if (fd_ >= 0) ::close(fd_);
  }
  DataDir(const DataDir&) = delete;
  DataDir& operator=(const DataDir&) = delete;

  // Reads states of files that mostly share their folders with the file before (Outlook keeps
  // about a thousand data files in one folder, and the catalogue lists them together): the last
  // folder stays open, so each file costs the lookup of its own name. Not thread-safe; one per
  // thread or range.
  class Walker {
   public:
    explicit Walker(const DataDir& dir) : dir_(dir) {}
    ~Walker() { close_folder(); }
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    // `relative` must be followed by a NUL (a std::string's text, or MailStateChunk's).
    State state_of(int64_t mod_date, std::string_view relative) {
      if (dir_.fd_ < 0 || relative.empty() || relative.front() == '/') {
        return tamsel::state_of(mod_date, dir_.profile_.data_file(relative));
      }
      State s;
      s.mod_date = mod_date < 0 ? 0 : static_cast<uint64_t>(mod_date);
      struct stat st {};
      const int folder = folder_for(relative);
      if (::fstatat(folder, name_in(relative), &st, 0) == 0) fill(s, st);
      return s;
    }

   private:
    // The last component when the folder of `relative` is open, else the whole relative path.
    const char* name_in(std::string_view relative) const {
      return folder_fd_ >= 0 ? relative.data() + folder_.size() + 1 : relative.data();
    }
    // The open folder of `relative`, or the "Data" folder when it has none or cannot be opened
    // (the lookup of the whole relative path then fails or succeeds as a path would).
    int folder_for(std::string_view relative) {
      const size_t slash = relative.rfind('/');
      if (slash == std::string::npos || slash == 0 || slash + 1 == relative.size()) {
        close_folder();
        return dir_.fd_;
      }
      const std::string_view folder(relative.data(), slash);
      if (folder_fd_ >= 0 && folder == folder_) return folder_fd_;
      close_folder();
      folder_.assign(folder);
      folder_fd_ = ::openat(dir_.fd_, folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      return folder_fd_ >= 0 ? folder_fd_ : dir_.fd_;
    }
    void close_folder() {
      if (folder_fd_ >= 0) ::close(folder_fd_);
      folder_fd_ = -1;
    }

    const DataDir& dir_;
    std::string folder_;
    int folder_fd_ = -1;
  };

 private:
  const Profile& profile_;
  int fd_;
};

// What checking the change states against the known ones found.
struct Checked {
  std::unordered_map<int64_t, State> changes;  // the new state of each mail that is new or changed
  uint64_t seen_known = 0;                     // records whose id the index knows
};

// One run of `sync`: what its steps share. Lives on the calling thread's stack; the parallel
// steps share it by reference, touching only the writer (thread-safe), the atomic counters and
// the progress sink besides what they only read.
class Update {
 public:
  Update(engine::Writer& writer, const Fields& fields, const Profile& profile, Database& database,
         const KnownStates& known, const ProgressSink& progress, MailSpill spill)
      : writer_(writer),
        fields_(fields),
        profile_(profile),
        database_(database),
        known_(known),
        progress_(progress),
        spill_(std::move(spill)) {}

  // Reads the catalogue, writes what changed and commits; see `sync`.
  Result<SyncStats> run() {
    TM_TRY(read_catalogue());
    TM_TRY(spill_.finish());
    // The workers write one chunk while this thread reads the next from the spill file.
    auto rows = spill_.next(kRowChunk);
    if (!rows) return std::move(rows).error();
    while (!rows->empty()) {
      Status written = Ok{};
      tbb::task_group group;
      group.run([&] { written = write_rows(*rows); });
      auto next = spill_.next(kRowChunk);
      group.wait();
      TM_TRY(std::move(written));
      if (!next) return std::move(next).error();
      rows = std::move(next);
    }
    SyncStats stats = counters_.stats();
    if (stats.indexed + stats.deleted != 0) {
      report(progress_, Progress::step(kCommitting));
      // The engine's error already says "cannot commit the index".
      TM_TRY(writer_.commit());
    }
    return stats;
  }

 private:
  // Reads what the update is to write into the spill file inside read transactions, and deletes
  // the documents of vanished mails. The transactions end before this returns.
  Status read_catalogue() {
    auto snapshot = database_.snapshot();
    if (!snapshot) return std::move(snapshot).error();
    auto& conn = snapshot->connection();

    if (known_.empty()) {
      Status read = read_mails(conn, [this](Mail&& m) { return spill(m, std::nullopt); });
      if (!read) return read_failed(std::move(read).error());
      counters_.total = spill_.size();
      return std::move(*snapshot).end();
    }

    // Only the light records are read in this transaction; it ends before any data file is
    // looked at, so that a million metadata reads do not hold Outlook's writes back.
    std::deque<MailStateChunk> states;
    uint64_t listed = 0;
    Status listing = read_mail_states(conn, kStateChunk, [&](MailStateChunk&& chunk) -> Status {
      listed += chunk.size();
      states.push_back(std::move(chunk));
      return Ok{};
    });
    if (!listing) return mail_table_error(std::move(listing).error());
    TM_TRY(std::move(*snapshot).end());
    counters_.total = listed;

    Checked checked = check_states(states);
    TM_TRY(delete_vanished(states, checked.seen_known));
    states = {};
    const std::unordered_map<int64_t, State>& changes = checked.changes;
    if (changes.empty()) return Ok{};

    // The full rows of the changed mails come from a second transaction. A mail that changes or
    // goes in between is caught by the next update: its row carries a newer stamp, or it has none.
    auto rows = database_.snapshot();
    if (!rows) return std::move(rows).error();
    std::vector<int64_t> ids;
    ids.reserve(changes.size());
    for (const auto& [id, state] : changes) ids.push_back(id);
    Status read = read_mails_by_id(rows->connection(), ids,
                                   [&](Mail&& m) { return spill(m, changes.at(m.id)); });
    if (!read) return read_failed(std::move(read).error());
    return std::move(*rows).end();
  }

  // Appends a mail read from the catalogue to the spill file. Its failure stops the read and
  // comes back from it as it is.
  Status spill(const Mail& mail, std::optional<State> state) {
    Status appended = spill_.append(mail, state);
    if (!appended) spill_failed_ = true;
    return appended;
  }

  // The error of a read of the catalogue: the spill file's own, or the catalogue's in context.
  Error read_failed(Error e) const {
    return spill_failed_ ? std::move(e) : mail_table_error(std::move(e));
  }

  // Reads the data files' metadata for the change states and compares them with the known
  // states. Most of a metadata read is the kernel's, and from a cold cache much of it is waiting
  // for the disk, so this runs on more threads than there are processors, which keeps more reads
  // in flight (1,000,000 files after the page cache was dropped: about 4.2 s on eight threads,
  // 4.7-5.4 s on two, the same on either with the cache warm). Each thread takes a chunk at a
  // time; the catalogue lists a folder's files together, and a thread keeps its last folder open.
  Checked check_states(const std::deque<MailStateChunk>& chunks) {
    constexpr size_t kThreads = 8;
    const DataDir data(profile_);
    Checked out;
    std::mutex mutex;
    std::atomic<uint64_t> seen_known{0};
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t c = next.fetch_add(1); c < chunks.size(); c = next.fetch_add(1)) {
        uint64_t unchanged = 0, seen = 0;
        std::vector<std::pair<int64_t, State>> changed;
        DataDir::Walker walker(data);
        const MailStateChunk& chunk = chunks[c];
        for (size_t i = 0; i < chunk.size(); ++i) {
          const State now = walker.state_of(chunk.mod_date(i), chunk.data_file(i));
          auto it = known_.find(static_cast<uint64_t>(chunk.id(i)));
          if (it != known_.end()) ++seen;
          if (it != known_.end() && it->second == now) {
            ++unchanged;
          } else {
            changed.emplace_back(chunk.id(i), now);
          }
        }
        seen_known.fetch_add(seen, std::memory_order_relaxed);
        if (!changed.empty()) {
          std::lock_guard lock(mutex);
          for (const auto& [id, state] : changed) out.changes[id] = state;
        }
        // One report per chunk: a million calls into the sink cost more than the checks.
        if (unchanged != 0) {
          counters_.unchanged.fetch_add(unchanged, std::memory_order_relaxed);
          const uint64_t done =
              counters_.done.fetch_add(unchanged, std::memory_order_relaxed) + unchanged;
          report(progress_, Progress::mails(done, counters_.total));
        }
      }
    };
    std::vector<std::thread> threads;
    const size_t wanted = std::max<size_t>(kThreads, std::thread::hardware_concurrency());
    for (size_t i = 1; i < std::min(wanted, chunks.size()); ++i) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer threads: the others and this one take what is left
      }
    }
    work();
    for (auto& t : threads) t.join();
    out.seen_known = seen_known.load();
    return out;
  }

  // Deletes the documents of known mails that the catalogue no longer lists. `seen` is the
  // number of records whose id is known: when it equals the number of known mails and no id
  // repeats, nothing has gone and no known id needs looking up.
  Status delete_vanished(const std::deque<MailStateChunk>& states, uint64_t seen) {
    std::vector<uint64_t> ids;
    for (const auto& chunk : states) {
      for (size_t i = 0; i < chunk.size(); ++i) ids.push_back(static_cast<uint64_t>(chunk.id(i)));
    }
    // The catalogue lists mails by id already, so this is mostly a check.
    if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
    const bool repeats = std::adjacent_find(ids.begin(), ids.end()) != ids.end();
    if (!repeats && seen == known_.size()) return Ok{};
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (const auto& [id, state] : known_) {
      if (std::binary_search(ids.begin(), ids.end(), id)) continue;
      TM_TRY(writer_.delete_term(engine::Term::u64(fields_.id, id)));
      counters_.deleted.fetch_add(1, std::memory_order_relaxed);
    }
    return Ok{};
  }

  // Writes a chunk of mails from the spill file on the worker pool.
  Status write_rows(const std::vector<SpilledMail>& rows) {
    return parallel(rows.size(), [&](size_t i) { return write_mail(rows[i].mail, rows[i].state); });
  }

  // Writes one mail: deletes its old version, selects its body, adds its document.
  //
  // A document records the state its text was read from, and a later update skips a mail whose
  // state is unchanged; so a read that failed because the data file went (or came, or changed)
  // after its state was taken must not record that state: the text would be lost until the file
  // changes again. Such a mail counts as unreadable; a known one keeps its previous document (whose
  // state differs from the file's, so the next update reads it again), a new one is written with
  // the state of a missing file, which the file no longer matches once it is back.
  Status write_mail(const Mail& mail, const std::optional<State>& paired) {
    const auto data_file = profile_.data_file(mail.data_file);
    State state = paired ? *paired : state_of(mail.mod_date, data_file);
    std::optional<std::filesystem::path> source;
    if (mail.source) source = profile_.data_file(*mail.source);
    const text::MailText text = text::select_body(data_file, source, mail.preview);
    const bool is_known = known_.contains(static_cast<uint64_t>(mail.id));
    bool write = true;
    if (text.unreadable && state_of(mail.mod_date, data_file) != state) {
      write = !is_known;
      state = State{0, 0, state.mod_date};
    }
    if (write) {
      const engine::Document doc = make_document(fields_, mail, state, text);
      // A known mail's old version goes: replacing writes only what changed between the two.
      if (is_known) {
        TM_TRY(writer_.replace(engine::Term::u64(fields_.id, static_cast<uint64_t>(mail.id)), doc));
      } else {
        TM_TRY(writer_.add(doc));
      }
      counters_.indexed.fetch_add(1, std::memory_order_relaxed);
      if (text.body.empty()) counters_.empty.fetch_add(1, std::memory_order_relaxed);
    }
    if (text.unreadable) counters_.unreadable.fetch_add(1, std::memory_order_relaxed);
    const uint64_t done = counters_.done.fetch_add(1, std::memory_order_relaxed) + 1;
    report(progress_, Progress::mails(done, counters_.total));
    return Ok{};
  }

  engine::Writer& writer_;
  const Fields& fields_;
  const Profile& profile_;
  Database& database_;
  const KnownStates& known_;
  const ProgressSink& progress_;
  MailSpill spill_;
  bool spill_failed_ = false;  // the spill file failed while the catalogue was read
  Counters counters_;
};

}  // namespace

Result<SyncStats> sync(engine::Writer& writer, const Fields& fields, const Profile& profile,
                       Database& database, const KnownStates& known, const ProgressSink& progress) {
  text::init();
  auto spill = MailSpill::create();
  if (!spill) return std::move(spill).error();
  Update update(writer, fields, profile, database, known, progress, std::move(*spill));
  return update.run();
}

}  // namespace tamsel
