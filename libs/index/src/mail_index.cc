#include "tm/index/mail_index.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <system_error>

#include "tm/base/paths.h"
#include "tm/base/utf8.h"
#include "tm/store/database.h"
#include "tm/store/paths.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

std::string_view trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string rebuild_hint() { return "rebuild it with `tm index --rebuild`"; }

// Removes an index directory with "meta.json" last, so that a removal cut short (the process
// killed) leaves a directory that is still recognised as an index and can be rebuilt, never one
// that `ensure_index_dir` refuses as somebody else's.
Status remove_index_tree(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == engine::kMetaFile) continue;
    TM_TRY(remove_tree(it->path()));
  }
  if (ec) return Error(ec.message());
  return remove_tree(dir);
}

}  // namespace

bool has_current_format(const fs::path& dir) {
  auto text = read_file(dir / "format");
  return text && trim(*text) == kIndexFormat;
}

Result<MailIndex> MailIndex::open(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(ec.message()).wrap("cannot create " + display(dir));
  if (file_exists(dir / engine::kMetaFile) && !has_current_format(dir)) {
    return Error("the index at " + display(dir) + " was built by an older tm, " + rebuild_hint());
  }
  auto [schema, fields] = schema::build();
  if (!fs::is_directory(dir, ec))
    return Error("not a directory").wrap("cannot open " + display(dir));
  // A new index gets its format first: meta.json, written last, then never stands without it.
  if (!file_exists(dir / engine::kMetaFile) && !has_current_format(dir)) {
    if (auto s = write_file_atomic(dir / "format", kIndexFormat); !s) {
      return std::move(s).error().wrap("cannot write the format file in " + display(dir));
    }
  }
  auto index = engine::Index::open_or_create(dir, schema);
  if (!index) {
    return std::move(index).error().wrap("cannot open the index at " + display(dir) + ", " +
                                         rebuild_hint());
  }
  schema::register_tokenizers(index->analyzers());
  auto reader = index->reader();
  if (!reader) return std::move(reader).error();
  return MailIndex(dir, std::move(*index), std::move(*reader), fields);
}

namespace {

// Whether `dir` may be removed for a rebuild: it is missing, empty, an index, or what a creation
// cut short left behind. Reads only.
Status check_index_dir(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec)) && !fs::exists(dir, ec)) return Ok{};
  fs::directory_iterator it(dir, ec);
  if (ec)
    return Error(ec.message()).wrap("cannot read " + display(dir) + " to check it is an index");
  std::vector<std::string> names;
  bool is_index = false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = utf8::lossy(it->path().filename().string());
    if (name == engine::kMetaFile) is_index = true;
    names.push_back(std::move(name));
  }
  // A creation killed before it wrote meta.json leaves only the format and database files:
  // still ours.
  if (names.empty() || is_index || engine::Index::is_unfinished(dir, {"format"})) return Ok{};
  std::sort(names.begin(), names.end());
  std::string found;
  for (size_t i = 0; i < names.size() && i < 3; ++i) found += (i ? ", " : "") + names[i];
  return Error(
      display(dir) + " is not an index directory (it holds no meta.json; found " + found +
      "); refusing to rebuild it. Remove it by hand if you meant to, or point --index at an "
      "empty or index directory");
}

}  // namespace

Status ensure_index_dir(const fs::path& dir) {
  TM_TRY(check_index_dir(dir));
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec)) && !fs::exists(dir, ec)) return Ok{};
  if (auto s = remove_index_tree(dir); !s)
    return std::move(s).error().wrap("cannot remove " + display(dir));
  return Ok{};
}

Result<MailIndex> MailIndex::rebuild(const fs::path& dir) {
  // Somebody else's directory is refused before anything is locked or written in it.
  TM_TRY(check_index_dir(dir));
  // A writer still in the index would write on into the new one: none may be while it goes.
  auto lock = engine::Index::lock(dir);
  if (!lock) return std::move(lock).error();
  TM_TRY(ensure_index_dir(dir));
  return open(dir);
}

Result<fs::path> MailIndex::default_dir() { return default_index_dir(); }

std::optional<int64_t> MailIndex::last_synced() const {
  auto text = read_file(dir_ / "synced");
  if (!text) return std::nullopt;
  std::string_view s = trim(*text);
  // One sign at most: "+-5" is no number.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  }
  if (s.empty() || (s.size() == 1 && s[0] == '-')) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

Result<SyncStats> MailIndex::sync_without_reload(const Profile& profile,
                                                 const ProgressSink& progress) const {
  const fs::path db_path = profile.database();
  auto db = open_database(db_path);
  if (!db) return std::move(db).error().wrap("cannot read " + display(db_path));
  auto writer = index_.writer();
  if (!writer) return std::move(writer).error();
  // The states of the last commit, read while the lock keeps any other writer out: the reader
  // may still show an older one (this program's view before another process's update), and
  // mails judged against that would be written again for nothing.
  auto latest = index_.reader();
  if (!latest) return std::move(latest).error();
  auto known = current_state(latest->searcher());
  if (!known) return std::move(known).error();
  auto stats = tamsel::sync(*writer, fields_, profile, *db, *known, progress);
  if (!stats) return std::move(stats).error();
  if (stats->indexed != 0 || stats->deleted != 0) {
    if (progress) progress(Progress::step(kMerging));
    TM_TRY(engine::Writer::wait_for_merges(std::move(*writer)));
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  if (auto s = write_file_atomic(dir_ / "synced", std::to_string(now < 0 ? 0 : now)); !s) {
    return std::move(s).error().wrap("cannot write the synced file in " + display(dir_));
  }
  return stats;
}

Result<SyncStats> MailIndex::sync(const Profile& profile, const ProgressSink& progress) {
  auto stats = sync_without_reload(profile, progress);
  if (!stats) return stats;
  if (stats->indexed != 0 || stats->deleted != 0) {
    if (progress) progress(Progress::step(kReloading));
    TM_TRY(reload());
  }
  return stats;
}

Status MailIndex::reload() { return reader_.reload(); }

}  // namespace tamsel
