#pragma once
// Column files beside the index: per-document arrays of one commit, written by the first reader
// that decodes them and mapped by later ones.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tamsel::engine {

// Which arrays: those of `what` (a field handle, or "length") for commit `revision` of the
// Xapian database `uuid` in `index_dir`, `size` documents long (last document id + 1), holding
// values of `kind`.
struct ColumnKey {
  std::filesystem::path index_dir;
  std::string uuid;
  uint64_t revision = 0;
  std::string what;
  uint64_t size = 0;
  uint64_t kind = 0;
};

// `size` values and `size` presence flags (1 = the document has a value), owned by `storage`.
struct ColumnArrays {
  const uint64_t* values = nullptr;
  const uint8_t* present = nullptr;
  std::shared_ptr<const void> storage;
};

// The arrays of `key`: from their file when there is one that fits, else made by `fill` (given
// zeroed arrays of key.size values and flags) and written to the file for the next reader (a
// failure to write is ignored). Thread-safe; files are replaced atomically.
ColumnArrays load_column_file(const ColumnKey& key,
                              const std::function<void(uint64_t* values, uint8_t* present)>& fill);

}  // namespace tamsel::engine
