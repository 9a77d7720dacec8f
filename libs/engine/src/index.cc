#include "tm/engine/index.h"

#include <xapian.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "internal.h"
#include "location.h"
#include "tm/base/paths.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;

constexpr int kFormatVersion = 1;

std::string meta_text(const Schema& schema) {
  nlohmann::json meta = {{"engine", "xapian-glass"},
                         {"version", kFormatVersion},
                         {"schema", nlohmann::json::parse(schema.to_json())}};
  return meta.dump(2) + "\n";
}

Result<Schema> read_meta(const fs::path& dir) {
  auto text = read_file(dir / kMetaFile);
  if (!text) return make_error("cannot read " + display(dir / kMetaFile), std::move(text).error());
  try {
    auto meta = nlohmann::json::parse(*text);
    if (meta.at("version").get<int>() != kFormatVersion) {
      return Error("unknown index version " + meta.at("version").dump());
    }
    return Schema::from_json(meta.at("schema").dump());
  } catch (const std::exception& e) {
    return make_error("invalid " + std::string(kMetaFile), Error(e.what()));
  }
}

// Xapian 1.4 opens a glass database by its version file "iamglass" and trusts two things it
// records for each of its six tables: the depth of the table's B-tree, which indexes an array of
// ten cursor levels, and the block size. Damaged, they make the open run off its arrays (a
// SIGSEGV in the program) rather than fail, while everything else it reads there it checks. So
// those two are checked here first. A file of another format than this one is left to Xapian.
constexpr std::string_view kGlassMagic{"\x0f\x0dXapian Glass\x04\x6e", 16};
constexpr size_t kGlassTables = 6;
constexpr uint64_t kGlassCursorLevels = 10;

}  // namespace

Status check_version_file(const fs::path& folder) {
  const fs::path path = folder / "iamglass";
  auto bytes = read_file(path);
  if (!bytes || !bytes->starts_with(kGlassMagic)) return Ok{};
  std::string_view rest = std::string_view(*bytes).substr(kGlassMagic.size() + 16);  // and the UUID
  // Xapian's packed numbers: seven bits a byte, lowest first, the high bit set on all but the last.
  auto number = [&rest](uint64_t& out) {
    out = 0;
    for (unsigned shift = 0; !rest.empty() && shift < 64; shift += 7) {
      const auto byte = static_cast<unsigned char>(rest.front());
      rest.remove_prefix(1);
      out |= uint64_t{byte & 0x7fu} << shift;
      if (byte < 0x80) return true;
    }
    return false;
  };
  auto damaged = [&](const std::string& what) {
    return Error(what).wrap("the version file " + display(path) + " is damaged");
  };
  uint64_t revision = 0;
  if (!number(revision)) return Ok{};  // Xapian reports a file cut short itself
  for (size_t table = 0; table < kGlassTables; ++table) {
    uint64_t root = 0, flags = 0, entries = 0, block = 0, compress = 0, free_list = 0;
    if (!number(root) || !number(flags) || !number(entries) || !number(block) ||
        !number(compress) || !number(free_list) || free_list > rest.size()) {
      return Ok{};
    }
    rest.remove_prefix(free_list);
    const uint64_t level = flags >> 2, bytes_per_block = block << 11;
    if (level >= kGlassCursorLevels) {
      return damaged("table " + std::to_string(table) + " is " + std::to_string(level) +
                     " levels deep");
    }
    if (block > 32 || bytes_per_block < 2048 || (bytes_per_block & (bytes_per_block - 1)) != 0) {
      return damaged("table " + std::to_string(table) + " has blocks of " + std::to_string(block) +
                     " × 2048 bytes");
    }
  }
  return Ok{};
}

namespace {

// Opens the index's current database read-only. A writer that replaces the database may remove
// the folder between our reading the stub and opening it: then the stub names another folder,
// and we follow it.
Result<std::pair<Xapian::Database, fs::path>> open_database(const fs::path& dir) {
  for (int attempt = 0;; ++attempt) {
    auto folder = current_database(dir);
    if (!folder) return make_error("cannot read the search database", std::move(folder).error());
    if (auto checked = check_version_file(*folder); !checked) {
      return make_error("cannot read the search database", std::move(checked).error());
    }
    try {
      return std::pair{Xapian::Database(folder->string(), Xapian::DB_BACKEND_GLASS), *folder};
    } catch (...) {
      auto now = current_database(dir);
      if (attempt < 3 && now && *now != *folder) continue;
      return current_exception_error("cannot read the search database");
    }
  }
}

// Opens the Xapian database read-only to find out whether it is readable.
Status check_database(const fs::path& dir) {
  auto db = open_database(dir);
  if (!db) return std::move(db).error();
  try {
    (void)db->first.get_doccount();
    return Ok{};
  } catch (...) {
    return current_exception_error("cannot read the search database");
  }
}

Error open_error(const fs::path& dir, Error cause) {
  return make_error("cannot open index " + display(dir), std::move(cause));
}

Error damaged(Error cause) { return make_error("the index is damaged", std::move(cause)); }

}  // namespace

Result<Index> Index::open_or_create(const fs::path& dir, const Schema& schema) {
  std::error_code ec;
  if (fs::exists(dir / kMetaFile, ec)) {
    auto index = open(dir);
    if (!index) return index;
    if (!(index->schema() == schema)) return open_error(dir, Error("the index has another schema"));
    return index;
  }
  fs::create_directories(dir, ec);
  if (ec) return open_error(dir, Error(ec.message()));
  if (has_database(dir)) {
    // A search database without "meta.json": only an empty one (left by an interrupted
    // creation) may be taken over.
    auto db = open_database(dir);
    if (!db) return open_error(dir, damaged(std::move(db).error()));
    try {
      if (db->first.get_doccount() != 0) {
        return open_error(dir,
                          damaged(Error("the search database has no " + std::string(kMetaFile))));
      }
    } catch (...) {
      return open_error(dir, damaged(current_exception_error("cannot read the search database")));
    }
  } else {
    const std::string name = next_database_name(dir);
    try {
      Xapian::WritableDatabase db((dir / name).string(),
                                  Xapian::DB_CREATE | Xapian::DB_BACKEND_GLASS);
      db.close();
    } catch (...) {
      return open_error(dir, current_exception_error("cannot create the search database"));
    }
    auto pointed = point_at(dir, name);
    if (!pointed)
      return open_error(
          dir, make_error("cannot create the search database", std::move(pointed).error()));
  }
  auto written = write_file_atomic(dir / kMetaFile, meta_text(schema));
  if (!written) return open_error(dir, std::move(written).error());
  auto state = std::make_shared<IndexState>();
  state->dir = dir;
  state->schema = schema;
  return Index(std::move(state));
}

bool Index::is_unfinished(const fs::path& dir, std::initializer_list<std::string_view> also_ours) {
  std::error_code ec;
  if (fs::exists(dir / kMetaFile, ec)) return false;
  bool any = false;
  for (fs::directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    // A file written atomically may have left its temporary copy ("meta.json.tmpXXXXXX").
    auto written_by_us = [&](std::string_view file) {
      return name == file ||
             (name.starts_with(file) && name.substr(file.size()).starts_with(".tmp"));
    };
    const bool ours = is_database_entry(name) || written_by_us(kMetaFile) ||
                      std::any_of(also_ours.begin(), also_ours.end(), written_by_us);
    if (!ours) return false;
    any = true;
  }
  return any && !ec;
}

Result<Index> Index::open(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir / kMetaFile, ec)) return open_error(dir, Error("no index"));
  auto schema = read_meta(dir);
  if (!schema) return open_error(dir, damaged(std::move(schema).error()));
  auto readable = check_database(dir);
  if (!readable) return open_error(dir, damaged(std::move(readable).error()));
  auto state = std::make_shared<IndexState>();
  state->dir = dir;
  state->schema = std::move(*schema);
  return Index(std::move(state));
}

const fs::path& Index::dir() const { return state_->dir; }
const Schema& Index::schema() const { return state_->schema; }
AnalyzerRegistry& Index::analyzers() const { return state_->analyzers; }

Result<std::shared_ptr<const Analyzer>> Index::analyzer_for(FieldHandle field) const {
  if (field >= state_->schema.size()) return Error("no field with handle " + std::to_string(field));
  const auto& e = state_->schema.entry(field);
  if (e.kind != FieldKind::kText) return Error("field " + e.name + " is not a text field");
  return state_->analyzers.get(e.analyzer);
}

// ---- Reader -----------------------------------------------------------------------------------

struct Reader::Impl {
  std::shared_ptr<const IndexState> state;
  mutable std::mutex mutex;
  // Guarded by mutex.
  std::shared_ptr<Generation> current;
};

namespace {

Result<std::shared_ptr<Generation>> load_generation(std::shared_ptr<const IndexState> state) {
  auto gen = std::make_shared<Generation>();
  gen->state = std::move(state);
  auto db = open_database(gen->state->dir);
  if (!db) return std::move(db).error();
  gen->db = std::move(db->first);
  gen->folder = std::move(db->second);
  return gen;
}

}  // namespace

Result<Reader> Index::reader() const {
  auto gen = load_generation(state_);
  if (!gen) return make_error("cannot read index " + display(state_->dir), std::move(gen).error());
  auto impl = std::make_unique<Reader::Impl>();
  impl->state = state_;
  impl->current = std::move(*gen);
  return Reader(std::move(impl));
}

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Status Reader::reload() {
  auto gen = load_generation(impl_->state);
  if (!gen) return make_error("cannot reload the index", std::move(gen).error());
  std::lock_guard lock(impl_->mutex);
  impl_->current = std::move(*gen);
  return Ok{};
}

Result<LoadedCommit> Reader::load() const {
  auto gen = load_generation(impl_->state);
  if (!gen) return make_error("cannot reload the index", std::move(gen).error());
  // The long posting lists that searches of the current commit keep: the next keystrokes are
  // likely to need them again.
  std::vector<std::string> hot;
  if (std::shared_ptr<Generation> now = searcher().gen_) {
    std::lock_guard lock(now->mutex);
    hot = now->cached_terms();
  }
  try {
    std::lock_guard lock((*gen)->mutex);
    (*gen)->warm(hot);
  } catch (...) {
    return make_error("cannot reload the index",
                      current_exception_error("cannot read the search database"));
  }
  return LoadedCommit(std::move(*gen));
}

LoadedCommit Reader::install(LoadedCommit commit) {
  std::lock_guard lock(impl_->mutex);
  std::swap(impl_->current, commit.gen_);
  return commit;
}

Searcher Reader::searcher() const {
  std::lock_guard lock(impl_->mutex);
  return Searcher(impl_->current);
}

uint64_t Reader::num_docs() const { return searcher().num_docs(); }

}  // namespace tamsel::engine
