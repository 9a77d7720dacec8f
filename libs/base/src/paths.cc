/*
 * Finds the home directory and reads, writes, tests and removes files with POSIX calls and
 * std::filesystem. Failures become Errors carrying only the system's message, from os_error or the
 * error_code's text, so the caller says what failed.
 */
#include "tm/base/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "tm/base/os_error.h"
#include "tm/base/random.h"

namespace tamsel {

std::optional<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  // sysconf gives -1 when the limit is unknown, so the buffer then starts at 16384 bytes; each
  // ERANGE from getpwuid_r doubles it and asks again.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE)
    buf.resize(buf.size() * 2);
  if (found && found->pw_dir && *found->pw_dir) return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // A failed query also gives false, so an unreadable path counts as absent.
  return std::filesystem::exists(path, ec) && !ec;
}

Status remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Error(ec.message());
  return Ok{};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  std::string out;
  struct stat st {};
  // The fstat size only reserves capacity; the loop still reads to end of file, so a size of 0 or
  // a growing file is still read whole.
  if (fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may change it.
      int err = errno;
      ::close(fd);
      return os_error(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::path tmp = path;
  // The random suffix with O_EXCL gives each concurrent writer of one path its own temporary file.
  tmp += ".tmp" + random_name(6);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return os_error(err);
    }
    done += static_cast<size_t>(n);
  }
  // fsync before rename makes the data durable before the name points at it; on any failure the
  // temporary is unlinked.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return os_error(err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return os_error(err);
  }
  return Ok{};
}

}  // namespace tamsel
