#pragma once
// Temporary directories with random names, removed with everything in them when dropped.

#include <filesystem>
#include <string_view>

#include "tm/base/error.h"

namespace tamsel {

// Owns a directory created with a random name; the destructor removes it recursively and ignores
// failures. Movable, not copyable.
class TempDir {
 public:
  // Creates `parent`/`prefix` + six random letters and digits, mode 0700. `parent` defaults to
  // the system's directory for temporary files. Errors: the system's message.
  static Result<TempDir> create(std::string_view prefix = ".tmp");
  static Result<TempDir> create_in(const std::filesystem::path& parent, std::string_view prefix);

  TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path p) : path_(std::move(p)) {}
  void remove();
  std::filesystem::path path_;
};

}  // namespace tamsel
