// Column files: the per-document arrays that searching needs (fast columns, document lengths),
// kept beside the index for one commit. Decoding them from Xapian's value streams costs tens of
// milliseconds per column at 100,000 documents; a process that searches once (`tm search`) would
// pay that every time. The first reader of a commit writes them, later ones map them.

#include "column_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "tm/base/paths.h"

namespace tamsel::engine {
namespace {

constexpr char kMagic[8] = {'T', 'M', 'C', 'O', 'L', '1', 0, 0};
constexpr size_t kHeader = 24;  // magic, size, kind

// A read-only mapping, unmapped with its last owner.
struct Mapping {
  void* addr = nullptr;
  size_t length = 0;
  ~Mapping() {
    if (addr) munmap(addr, length);
  }
};

std::filesystem::path cache_dir(const std::filesystem::path& index_dir) {
  return index_dir / "columns";
}

std::string file_name(const std::string& uuid, uint64_t revision, const std::string& what) {
  return uuid + "." + std::to_string(revision) + "." + what + ".col";
}

// Removes the files of other databases and of older commits of this one.
void remove_stale(const std::filesystem::path& dir, const std::string& uuid, uint64_t revision) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    auto dot = name.find('.');
    if (dot == std::string::npos) continue;
    bool stale = name.compare(0, dot, uuid) != 0;
    if (!stale) {
      auto end = name.find('.', dot + 1);
      uint64_t rev = 0;
      try {
        rev = std::stoull(name.substr(dot + 1, end - dot - 1));
      } catch (...) {
        continue;
      }
      stale = rev < revision;
    }
    if (stale) std::filesystem::remove(it->path(), ec);
  }
}

// The arrays of `key` from their file, or nullopt when there is none that fits.
std::optional<ColumnArrays> map_column(const ColumnKey& key) {
  std::filesystem::path path =
      cache_dir(key.index_dir) / file_name(key.uuid, key.revision, key.what);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  const size_t expected = kHeader + key.size * (sizeof(uint64_t) + 1);
  if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) != expected) {
    ::close(fd);
    return std::nullopt;
  }
  void* addr = mmap(nullptr, expected, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (addr == MAP_FAILED) return std::nullopt;
  auto mapping = std::make_shared<Mapping>();
  mapping->addr = addr;
  mapping->length = expected;
  const auto* bytes = static_cast<const uint8_t*>(addr);
  uint64_t size = 0, kind = 0;
  std::memcpy(&size, bytes + 8, 8);
  std::memcpy(&kind, bytes + 16, 8);
  if (std::memcmp(bytes, kMagic, 8) != 0 || size != key.size || kind != key.kind)
    return std::nullopt;
  ColumnArrays out;
  out.values = reinterpret_cast<const uint64_t*>(bytes + kHeader);
  out.present = bytes + kHeader + key.size * sizeof(uint64_t);
  out.storage = mapping;
  return out;
}

// Writes the arrays of `key` to their file (atomically) and removes the files of older commits.
// Failures are ignored: the file only saves the next reader some work.
void store_column(const ColumnKey& key, const uint64_t* values, const uint8_t* present) {
  std::string data(kHeader + key.size * (sizeof(uint64_t) + 1), '\0');
  uint64_t size = key.size, kind = key.kind;
  std::memcpy(data.data(), kMagic, 8);
  std::memcpy(data.data() + 8, &size, 8);
  std::memcpy(data.data() + 16, &kind, 8);
  std::memcpy(data.data() + kHeader, values, key.size * sizeof(uint64_t));
  std::memcpy(data.data() + kHeader + key.size * sizeof(uint64_t), present, key.size);
  std::filesystem::path dir = cache_dir(key.index_dir);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return;
  remove_stale(dir, key.uuid, key.revision);
  // A failure only means that the next process decodes the column again.
  (void)write_file_atomic(dir / file_name(key.uuid, key.revision, key.what), data);
}

}  // namespace

ColumnArrays load_column_file(const ColumnKey& key,
                              const std::function<void(uint64_t* values, uint8_t* present)>& fill) {
  if (auto mapped = map_column(key)) return std::move(*mapped);
  struct Arrays {
    std::vector<uint64_t> values;
    std::vector<uint8_t> present;
  };
  auto arrays = std::make_shared<Arrays>();
  arrays->values.assign(key.size, 0);
  arrays->present.assign(key.size, 0);
  fill(arrays->values.data(), arrays->present.data());
  store_column(key, arrays->values.data(), arrays->present.data());
  ColumnArrays out;
  out.values = arrays->values.data();
  out.present = arrays->present.data();
  out.storage = std::move(arrays);
  return out;
}

}  // namespace tamsel::engine
