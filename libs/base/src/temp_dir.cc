/*
 * Makes random names and temporary directories. random_name draws from a per-thread generator,
 * create_in retries mkdir with fresh names, and TempDir owns the path until remove clears it.
 */
#include "tm/base/temp_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "tm/base/os_error.h"
#include "tm/base/paths.h"
#include "tm/base/random.h"

namespace tamsel {

std::string random_name(size_t n) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  // sizeof counts the closing NUL, so the last index is sizeof - 2: 61 for 62 characters.
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::string out(n, '0');
  for (auto& c : out) c = kAlphabet[pick(gen)];
  return out;
}

Result<TempDir> TempDir::create(std::string_view prefix) {
  std::error_code ec;
  auto parent = std::filesystem::temp_directory_path(ec);
  if (ec) return Error(ec.message());
  return create_in(parent, prefix);
}

Result<TempDir> TempDir::create_in(const std::filesystem::path& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto p = parent / (std::string(prefix) + random_name(6));
    if (::mkdir(p.c_str(), 0700) == 0) return TempDir(p);
    // Only EEXIST, a taken name, leads to another try, up to 100; any other errno ends it.
    if (errno != EEXIST) return os_error(errno);
  }
  return Error("cannot find a free temporary name in " + display(parent));
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
  // An empty path marks a moved-from or already removed directory.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

}  // namespace tamsel
