#include "tm/app/open.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

#include "tm/app/background.h"
#include "tm/base/os_error.h"
#include "tm/base/utf8.h"

extern char** environ;

namespace tamsel::app {
namespace {

std::string trim(std::string_view s) {
  const char* space = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(space);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(space);
  return std::string(s.substr(b, e - b + 1));
}

// Closes a file descriptor when dropped.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

constexpr std::string_view kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Creates a fresh ".tmpXXXXXX.eml" in `dir` exclusively (never following a link).
Result<std::pair<std::filesystem::path, int>> create_copy_file(const std::filesystem::path& dir) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  int last = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += kAlphanumeric[random() % kAlphanumeric.size()];
    name += ".eml";
    std::filesystem::path path = dir / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{path, fd};
    last = errno;
    if (last != EEXIST) break;
  }
  return make_error("cannot create a temp file in " + dir.string(), os_error(last));
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok{};
}

// Removes copies older than `age`: their own clean-up did not run (the program ended first).
// Younger copies belong to opens that may still be handing them over. Errors are of no interest.
void remove_stale_copies(const std::filesystem::path& dir, std::chrono::milliseconds age) {
  const auto cutoff = std::filesystem::file_time_type::clock::now() - age;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".eml") continue;
    std::error_code ignored;
    auto written = std::filesystem::last_write_time(it->path(), ignored);
    if (!ignored && written < cutoff) std::filesystem::remove(it->path(), ignored);
  }
}

// The command that hands a file to Outlook.
std::vector<std::string> open_copy_command(const std::filesystem::path& file) {
#ifdef __APPLE__
  return {"open", "-a", "Microsoft Outlook", file.string()};
#else
  // Debian's `open` is a console tool; the desktop's opener chooses the mail program.
  return {"xdg-open", file.string()};
#endif
}

// Writes the copy and opens it; the cleanup thread deletes it after the delay.
Result<std::string> open_copy(const Hit& hit, const OpenOptions& options) {
  std::filesystem::path parent = options.temp_dir;
  if (parent.empty()) {
    std::error_code ec;
    parent = std::filesystem::temp_directory_path(ec);
    if (ec) return os_error(ec.value());
  }
  auto dir = private_mail_dir(parent);
  if (!dir.ok()) return std::move(dir).error();
  remove_stale_copies(*dir, options.cleanup_delay);
  auto created = create_copy_file(*dir);
  if (!created.ok()) return std::move(created).error();
  // Plain variables: the cleanup thread's capture below cannot name structured bindings in
  // every compiler we build with.
  const std::filesystem::path path = std::move(created->first);
  const int fd = created->second;
  {
    Fd owned{fd};
    if (auto written = write_all(fd, eml(hit)); !written.ok()) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      return make_error("cannot write " + path.string(), written.error());
    }
  }
  if (auto opened = run(open_copy_command(path)); !opened.ok()) return std::move(opened).error();
  try {
    std::thread([path, delay = options.cleanup_delay] {
      std::this_thread::sleep_for(delay);
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }).detach();
  } catch (...) {
    spawn_failed();
  }
  return "opened a copy at " + path.string();
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}",
                        static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

Status run(const std::vector<std::string>& command) {
  const std::string& program = command.at(0);
  auto cannot_run = [&](int code) {
    return make_error("cannot run " + debug_quoted(program), os_error(code));
  };
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return cannot_run(errno);
  Fd read_end{pipe_fds[0]};
  Fd write_end{pipe_fds[1]};
  ::fcntl(read_end.fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(write_end.fd, F_SETFD, FD_CLOEXEC);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, 2);
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return cannot_run(spawned);
  ::close(write_end.fd);
  write_end.fd = -1;

  // Standard error is read while the program runs, so that it never blocks on a full pipe, but
  // its end is not what we wait for: a program that the opener started (a mail program, a
  // browser) inherits it and may keep it open for as long as it runs. Once the program has
  // exited, only what is already in the pipe is read, for at most kDrainTime.
  constexpr int kPollMs = 20;
  constexpr auto kDrainTime = std::chrono::milliseconds(50);
  std::string err;
  int status = 0;
  bool exited = false;
  bool open = true;
  std::chrono::steady_clock::time_point drain_end;
  while (open) {
    if (!exited) {
      pid_t waited = ::waitpid(pid, &status, WNOHANG);
      if (waited == pid) {
        exited = true;
        drain_end = std::chrono::steady_clock::now() + kDrainTime;
      } else if (waited < 0 && errno != EINTR) {
        return cannot_run(errno);
      }
    }
    if (exited && std::chrono::steady_clock::now() >= drain_end) break;
    pollfd readable{read_end.fd, POLLIN, 0};
    int ready = ::poll(&readable, 1, exited ? 0 : kPollMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0 && exited) break;  // the pipe is empty; later output is not the program's
    if (ready <= 0) continue;
    std::array<char, 4096> buf;
    ssize_t n = ::read(read_end.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      open = false;
    } else if (err.size() < 65536) {
      // A misbehaving program must not fill our memory: keep about the first 64 KiB.
      err.append(buf.data(), static_cast<size_t>(n));
    }
  }
  while (!exited) {
    if (::waitpid(pid, &status, 0) == pid) {
      exited = true;
    } else if (errno != EINTR) {
      return cannot_run(errno);
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Ok{};
  std::string message = trim(utf8::lossy(err));
  if (message.empty()) message = "no message";
  return Error(debug_quoted(program) + " failed: " + message);
}

Result<std::filesystem::path> private_mail_dir(const std::filesystem::path& parent) {
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return os_error(ec.value());
  std::filesystem::path dir = parent / "tm-mail";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return os_error(errno);
  if (S_ISLNK(st.st_mode)) return Error(dir.string() + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return Error(dir.string() + " is not a directory");
  if (st.st_uid != ::geteuid()) return Error(dir.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return os_error(errno);
  return dir;
}

Result<std::string> open(const Hit& hit, const OpenOptions& options) {
  std::string script = "tell application \"Microsoft Outlook\"\nactivate\nopen message id " +
                       std::to_string(hit.id) + "\nend tell";
  auto scripted = run({"osascript", "-e", script});
  if (scripted.ok()) return "opened " + std::to_string(hit.id) + " in Outlook";
  auto copied = open_copy(hit, options);
  if (copied.ok()) return copied;
  return Error(scripted.error().what() + ", and the copy failed: " + copied.error().what());
}

Background<std::string> open_apart(std::shared_ptr<const MailIndex> index, const Found& found,
                                   Hit hit, Opener opener, OpenOptions options) {
  return Background<std::string>::start([index = std::move(index), found, hit = std::move(hit),
                                         opener = std::move(opener),
                                         options = std::move(options)]() mutable {
    if (hit.body.size() < hit.body_bytes) {
      if (auto whole = index->hit_apart(found); whole.ok() && whole->id == hit.id)
        hit = std::move(*whole);
    }
    auto out = opener ? opener(hit, options) : open(hit, options);
    return out.ok() ? *out : out.error().what();
  });
}

}  // namespace tamsel::app
