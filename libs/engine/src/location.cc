/*
 * Finds and switches the folder holding an index directory's database. A stub file names the
 * current folder, and folders are numbered "db.N". When there is no stub, current_database falls
 * back to the directory itself. next_database_name picks one past the highest number, point_at
 * rewrites the stub atomically, and remove_unused deletes everything else the layout made.
 */
#include "location.h"

#include <charconv>
#include <system_error>

#include "tm/base/paths.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderPrefix = "db.";

// The number of a database folder's name ("db.12" -> 12), or 0 when it is not one.
uint64_t folder_number(std::string_view name) {
  if (!name.starts_with(kFolderPrefix)) return 0;
  name.remove_prefix(kFolderPrefix.size());
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  // A trailing non-digit ("db.3x"), an empty number or one past uint64_t yields 0; "db.0" also
  // yields 0, so it never counts as a folder.
  if (ec != std::errc() || end != name.data() + name.size()) return 0;
  return n;
}

// The files of a glass database kept directly in the index directory.
bool is_root_database_file(std::string_view name) {
  return name == "iamglass" || name == "flintlock" || name.ends_with(".glass");
}

}  // namespace

bool has_database(const fs::path& dir) {
  return file_exists(dir / kStubFile) || file_exists(dir / "iamglass");
}

Result<fs::path> current_database(const fs::path& dir) {
  std::error_code ec;
  // No stub, or an error while checking, means the older layout with the files in `dir` itself.
  if (!fs::exists(dir / kStubFile, ec)) return dir;
  auto text = read_file(dir / kStubFile);
  if (!text) return make_error("cannot read " + display(dir / kStubFile), std::move(text).error());
  // One line: the backend ("auto" or "glass") and the folder, a plain name inside `dir`.
  std::string_view line = *text;
  // Trailing newline, carriage return and spaces are dropped: "auto db.2\r\n" gives backend "auto"
  // and name "db.2".
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.remove_suffix(1);
  }
  const size_t space = line.find(' ');
  const std::string_view backend = line.substr(0, space);
  const std::string_view name = space == std::string_view::npos ? "" : line.substr(space + 1);
  // The name must be a single entry of `dir`, so the stub cannot lead outside it.
  if ((backend != "auto" && backend != "glass") || name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\ \n") != std::string_view::npos) {
    return Error("invalid " + std::string(kStubFile));
  }
  return dir / std::string(name);
}

bool is_database_entry(std::string_view name) {
  return folder_number(name) != 0 || name == kStubFile ||
         name.starts_with(std::string(kStubFile) + ".tmp") || is_root_database_file(name);
}

std::string next_database_name(const fs::path& dir) {
  uint64_t highest = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    // Other entries count as 0: db.1 and db.7 give "db.8", and an unreadable directory gives
    // "db.1".
    highest = std::max(highest, folder_number(e.path().filename().string()));
  }
  return std::string(kFolderPrefix) + std::to_string(highest + 1);
}

Status point_at(const fs::path& dir, const std::string& name) {
  auto written = write_file_atomic(dir / kStubFile, "auto " + name + "\n");
  if (!written)
    return make_error("cannot write " + display(dir / kStubFile), std::move(written).error());
  return Ok{};
}

void remove_unused(const fs::path& dir, const fs::path& current) {
  // Root database files are kept only while the current database is `dir` itself.
  const bool in_place = current == dir;
  std::error_code ec;
  std::vector<fs::path> unused;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    const bool folder = e.is_directory(ec);
    if (folder && e.path() == current) continue;
    if ((folder && (folder_number(name) != 0 || name.starts_with("build."))) ||
        (!folder && !in_place && is_root_database_file(name)) ||
        (!folder && name.starts_with(std::string(kStubFile) + ".tmp"))) {
      unused.push_back(e.path());
    }
  }
  // Leftovers cost disk space only; a failure to remove one is not the caller's concern.
  for (const auto& p : unused) (void)remove_tree(p);
}

}  // namespace tamsel::engine
