/*
 * Measures how much of a mail profile's catalogue the index covers and how readable the covered
 * mail was. of_index counts indexed documents and their date span. add_outlook compares each
 * catalogue row's current state with the state the index recorded and with a cache file in the
 * index directory, parses bodies only for up-to-date mails the cache does not match, and rewrites
 * the cache. It then tallies unreadable, empty and preview-only mails and records the catalogue's
 * last write and the data file count. readability judges one mail the same way without the cache,
 * and warnings turns a Coverage into messages.
 */
#include "tm/index/coverage.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include <tbb/parallel_for.h>

#include "tm/base/paths.h"
#include "tm/index/mail_text.h"
#include "tm/index/sync.h"
#include "tm/store/database.h"
#include "tm/store/mail.h"

namespace tamsel::coverage {
namespace {

namespace fs = std::filesystem;

// A file not starting with this line is ignored, so every mail is parsed again.
constexpr std::string_view kCacheHeader = "tm coverage 1\n";
constexpr int64_t kDay = 86400;

// How readable one indexed mail was, as bits.
enum : uint8_t { kUnreadable = 1, kEmpty = 2, kPreviewOnly = 4 };

// Mails whose rows are read in one transaction, so that none lasts long.
constexpr size_t kRowChunk = 1000;

// A mail's state when its body was judged; its bits are reused only while the state is unchanged.
struct Cached {
  State state;
  uint8_t bits = 0;
};
using Cache = std::unordered_map<uint64_t, Cached>;

// The cache file's entries; nothing when it is missing or does not parse.
Cache load_cache(const fs::path& file) {
  // Each line holds id, mtime, size, mod_date and bits separated by white space.
  Cache cache;
  auto text = read_file(file);
  if (!text || !text->starts_with(kCacheHeader)) return cache;
  std::istringstream in(text->substr(kCacheHeader.size()));
  uint64_t id = 0, mtime = 0, size = 0, mod_date = 0;
  unsigned bits = 0;
  while (in >> id >> mtime >> size >> mod_date >> bits)
    cache[id] = Cached{State{mtime, size, mod_date}, static_cast<uint8_t>(bits)};
  // Extraction stops at the end of the text only when every line parsed; a bad token leaves eof
  // unset and the whole cache is dropped.
  if (!in.eof()) return {};
  return cache;
}

void save_cache(const fs::path& file, const Cache& cache) {
  std::string out(kCacheHeader);
  out.reserve(out.size() + cache.size() * 40);
  for (const auto& [id, c] : cache) {
    out += std::to_string(id) + ' ' + std::to_string(c.state.mtime) + ' ' +
           std::to_string(c.state.size) + ' ' + std::to_string(c.state.mod_date) + ' ' +
           std::to_string(c.bits) + '\n';
  }
  // Only a cache: the next call reads the mails again when it could not be written.
  [[maybe_unused]] Status s = write_file_atomic(file, out);
}

// Unreadable is independent of the other two bits; an empty body counts as empty from any origin,
// and a non-empty body from neither HTML nor MIME counts as preview-only.
uint8_t bits_of(const text::MailText& t) {
  uint8_t b = 0;
  if (t.unreadable) b |= kUnreadable;
  if (t.body.empty())
    b |= kEmpty;
  else if (t.origin != text::Origin::Html && t.origin != text::Origin::Mime)
    b |= kPreviewOnly;
  return b;
}

std::optional<int64_t> mtime_of(const fs::path& path) {
  struct stat st {};
  // Nothing when stat fails, e.g. for a missing file.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtime);
}

// Catalogue records: id, data file and stamp.
struct Listed {
  int64_t id;
  std::string data_file;
  int64_t mod_date;
};

Result<std::vector<Listed>> list_catalogue(Database& db) {
  auto snapshot = db.snapshot();
  if (!snapshot) return std::move(snapshot).error();
  std::vector<Listed> listed;
  // Every row is read in one snapshot, 4096 at a time; the snapshot's end can still fail and is
  // returned.
  Status read = read_mail_states(snapshot->connection(), 4096, [&](MailStateChunk&& c) -> Status {
    for (size_t i = 0; i < c.size(); ++i)
      listed.push_back({c.id(i), std::string(c.data_file(i)), c.mod_date(i)});
    return Ok{};
  });
  if (!read) return std::move(read).error().wrap("cannot read the Mail table");
  TM_TRY(std::move(*snapshot).end());
  return listed;
}

// Reads the rows of `ids` a chunk at a time and selects each body as the update does.
Status examine(Database& db, const Profile& profile, const std::vector<int64_t>& ids, Cache& cache,
               const std::unordered_map<int64_t, State>& states) {
  // Each chunk gets its own snapshot, closed before its bodies are parsed, so no transaction stays
  // open while data files are read.
  for (size_t from = 0; from < ids.size(); from += kRowChunk) {
    const std::span<const int64_t> chunk(ids.data() + from, std::min(kRowChunk, ids.size() - from));
    std::vector<Mail> rows;
    auto snapshot = db.snapshot();
    if (!snapshot) return std::move(snapshot).error();
    Status read = read_mails_by_id(snapshot->connection(), chunk, [&](Mail&& m) -> Status {
      rows.push_back(std::move(m));
      return Ok{};
    });
    if (!read) return std::move(read).error().wrap("cannot read the Mail table");
    TM_TRY(std::move(*snapshot).end());
    std::vector<uint8_t> bits(rows.size());
    // Each task writes only its own slot of `bits`; the shared cache is filled serially
    // afterwards.
    tbb::parallel_for(size_t{0}, rows.size(), [&](size_t i) {
      const Mail& m = rows[i];
      std::optional<fs::path> source;
      if (m.source) source = profile.data_file(*m.source);
      bits[i] = bits_of(text::select_body(profile.data_file(m.data_file), source, m.preview));
    });
    // Every id passed in has a state in `states`; an id with no row gets no entry and is left out
    // of every tally.
    for (size_t i = 0; i < rows.size(); ++i)
      cache[static_cast<uint64_t>(rows[i].id)] = {states.at(rows[i].id), bits[i]};
  }
  return Ok{};
}

// The message data files below "Data/Messages": how many, and the newest one's time.
void count_data_files(const Profile& profile, Coverage& c) {
  uint64_t n = 0;
  std::optional<int64_t> newest;
  std::error_code ec;
  const fs::path messages = profile.dir / "Data" / "Messages";
  // Iteration stops at the first error, and a missing directory yields 0 files and no newest time.
  for (fs::recursive_directory_iterator it(messages, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->path().extension() != ".olk15Message") continue;
    ++n;
    if (auto t = mtime_of(it->path()); t && (!newest || *t > *newest)) newest = t;
  }
  c.data_files = n;
  c.newest_data_file = newest;
}

// 1234567 → "1,234,567".
std::string grouped(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit with a multiple of three digits after it: for 1234567, before
    // the 2 (six left) and the 5 (three left).
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace

Result<Coverage> of_index(const MailIndex& index) {
  Coverage c;
  const engine::Searcher searcher = index.searcher();
  c.indexed = searcher.num_docs();
  c.last_update = index.last_synced();
  auto dates = searcher.fast_column(index.fields().date);
  if (!dates) return std::move(dates).error();
  auto docs = searcher.live_documents();
  if (!docs) return std::move(docs).error();
  for (const auto& addr : *docs) {
    // Documents without a date are skipped; with none dated, oldest and newest stay empty.
    auto d = (*dates)->first_date(addr.doc);
    if (!d) continue;
    // Integer division truncates toward zero, so a date before 1970 rounds up by part of a second.
    const int64_t seconds = d->nanos / engine::kNanosPerSecond;
    if (!c.oldest || seconds < *c.oldest) c.oldest = seconds;
    if (!c.newest || seconds > *c.newest) c.newest = seconds;
  }
  return c;
}

Status add_outlook(Coverage& c, const MailIndex& index, const Profile& profile) {
  auto db = open_database(profile.database());
  if (!db) return std::move(db).error().wrap("cannot read " + display(profile.database()));
  auto listed = list_catalogue(*db);
  if (!listed) return std::move(listed).error();
  auto known = current_state(index.searcher());
  if (!known) return std::move(known).error();

  std::vector<State> now(listed->size());
  // Each state depends only on its own row, so the data files are examined in parallel.
  tbb::parallel_for(size_t{0}, listed->size(), [&](size_t i) {
    now[i] = state_of((*listed)[i].mod_date, profile.data_file((*listed)[i].data_file));
  });
  const Cache cached = load_cache(index.dir() / kCacheFile);
  Cache fresh;
  std::unordered_map<int64_t, State> to_read;
  std::vector<int64_t> ids;
  uint64_t waiting = 0;
  std::unordered_set<uint64_t> seen;
  for (size_t i = 0; i < listed->size(); ++i) {
    const auto id = static_cast<uint64_t>((*listed)[i].id);
    seen.insert(id);
    auto k = known->find(id);
    // A mail the index lacks, or holds in another state, waits for the next update and is not
    // judged.
    if (k == known->end() || k->second != now[i]) {
      ++waiting;
      continue;
    }
    // A cache entry counts only if its state equals the current one.
    if (auto hit = cached.find(id); hit != cached.end() && hit->second.state == now[i]) {
      fresh[id] = hit->second;
    } else if (to_read.emplace((*listed)[i].id, now[i]).second) {
      ids.push_back((*listed)[i].id);
    }
  }
  // Indexed mails gone from the catalogue also wait, for their removal.
  for (const auto& [id, state] : *known) {
    if (!seen.contains(id)) ++waiting;
  }
  TM_TRY(examine(*db, profile, ids, fresh, to_read));
  // Only this run's entries are written, so mails that left the catalogue or now wait drop out of
  // the file.
  save_cache(index.dir() / kCacheFile, fresh);

  c.catalogue = listed->size();
  c.waiting = waiting;
  uint64_t unreadable = 0, empty = 0, preview = 0;
  // Tallies cover only up-to-date mails that were judged, never waiting ones.
  for (const auto& [id, entry] : fresh) {
    unreadable += (entry.bits & kUnreadable) != 0;
    empty += (entry.bits & kEmpty) != 0;
    preview += (entry.bits & kPreviewOnly) != 0;
  }
  c.unreadable = unreadable;
  c.empty = empty;
  c.preview_only = preview;
  const fs::path database = profile.database();
  c.catalogue_written = mtime_of(database);
  // Writes may sit in the "-wal" file beside the database; its newer time counts as the
  // catalogue's last write.
  if (auto wal = mtime_of(fs::path(database.string() + "-wal"));
      wal && (!c.catalogue_written || *wal > *c.catalogue_written)) {
    c.catalogue_written = wal;
  }
  count_data_files(profile, c);
  return Ok{};
}

Result<std::optional<Readability>> readability(const Profile& profile, int64_t id) {
  auto db = open_database(profile.database());
  if (!db) return std::move(db).error().wrap("cannot read " + display(profile.database()));
  // A one-element array passed as the id span.
  const int64_t ids[] = {id};
  std::optional<Mail> row;
  {
    auto snapshot = db->snapshot();
    if (!snapshot) return std::move(snapshot).error();
    Status read = read_mails_by_id(snapshot->connection(), ids, [&](Mail&& m) -> Status {
      row = std::move(m);
      return Ok{};
    });
    if (!read) return std::move(read).error().wrap("cannot read the Mail table");
    TM_TRY(std::move(*snapshot).end());
  }
  // An id with no row gives an empty optional, not an error.
  if (!row) return std::optional<Readability>();
  std::optional<fs::path> source;
  if (row->source) source = profile.data_file(*row->source);
  const uint8_t bits =
      bits_of(text::select_body(profile.data_file(row->data_file), source, row->preview));
  return std::optional(
      Readability{(bits & kUnreadable) != 0, (bits & kEmpty) != 0, (bits & kPreviewOnly) != 0});
}

std::vector<std::string> warnings(const Coverage& c, int64_t now) {
  std::vector<std::string> out;
  // E.g. catalogue written 10 days ago and newest data file 3 days ago: 10 ≥ 2 and 7 ≥ 1, so the
  // warning reports 10 and 7 days.
  if (c.catalogue_written && c.newest_data_file && now - *c.catalogue_written >= 2 * kDay &&
      *c.newest_data_file - *c.catalogue_written >= kDay) {
    out.push_back(
        "Outlook has not written its catalogue for " +
        std::to_string((now - *c.catalogue_written) / kDay) + " days, yet it saved mail files " +
        std::to_string((*c.newest_data_file - *c.catalogue_written) / kDay) +
        " days after that: Outlook may have stopped listing new mail, and mail it does not list "
        "cannot be searched");
  }
  if (c.catalogue && c.data_files &&
      *c.data_files > *c.catalogue + std::max<uint64_t>(100, *c.catalogue / 10)) {
    out.push_back(
        "Outlook's catalogue lists " + grouped(*c.catalogue) + " mails, but its folders hold " +
        grouped(*c.data_files) +
        " mail files: Outlook may have stopped listing mail, and mail it does not list cannot be "
        "searched");
  }
  return out;
}

}  // namespace tamsel::coverage
