#include "tm/app/open.h"

#include <date/date.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#include "tm/app/background.h"
#include "tm/base/utf8.h"

extern char** environ;

namespace tamsel::app {
namespace {

Error system_error(int code) { return Error(std::generic_category().message(code)); }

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

// The hit's date in RFC 2822 form in UTC; none outside the years -9999 to 9999.
std::optional<std::string> rfc2822(int64_t seconds) {
  // The years -9999 to 9999, UTC.
  constexpr int64_t kFirst = -377705116800;  // -9999-01-01 00:00:00
  constexpr int64_t kLast = 253402300799;    // 9999-12-31 23:59:59
  if (seconds < kFirst || seconds > kLast) return std::nullopt;
  std::ostringstream out;
  out << date::format("%a, %d %b %Y %H:%M:%S +0000", date::sys_seconds{std::chrono::seconds(seconds)});
  if (!out) return std::nullopt;
  return out.str();
}

constexpr std::string_view kAlphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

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
  return make_error("cannot create a temp file in " + dir.string(), system_error(last));
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok{};
}

// Removes earlier copies; errors are of no interest.
void remove_old_copies(const std::filesystem::path& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".eml") {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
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
    if (ec) return system_error(ec.value());
  }
  auto dir = private_mail_dir(parent);
  if (!dir.ok()) return std::move(dir).error();
  remove_old_copies(*dir);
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
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string fold(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

std::string eml(const Hit& hit) {
  std::string out = "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n";
  if (auto date = rfc2822(hit.date)) out += "Date: " + *date + "\n";
  std::string sender = hit.from_name.empty() ? hit.from_addr : hit.from_name + " <" + hit.from_addr + ">";
  out += "From: " + fold(sender) + "\n";
  out += "To: " + fold(hit.to) + "\n";
  if (!hit.cc.empty()) out += "Cc: " + fold(hit.cc) + "\n";
  out += "Subject: " + fold(hit.subject) + "\n\n";
  out += hit.body;
  out += "\n";
  return out;
}

Status run(const std::vector<std::string>& command) {
  const std::string& program = command.at(0);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return make_error("cannot run " + debug_quoted(program), system_error(errno));
  Fd read_end{pipe_fds[0]};
  Fd write_end{pipe_fds[1]};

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
  if (spawned != 0) return make_error("cannot run " + debug_quoted(program), system_error(spawned));
  ::close(write_end.fd);
  write_end.fd = -1;

  std::string err;
  std::array<char, 4096> buf;
  for (;;) {
    ssize_t n = ::read(read_end.fd, buf.data(), buf.size());
    if (n > 0) {
      // A misbehaving program must not fill our memory: keep the first 64 KiB.
      if (err.size() < 65536) err.append(buf.data(), static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return make_error("cannot run " + debug_quoted(program), system_error(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Ok{};
  std::string message = trim(utf8::lossy(err));
  if (message.empty()) message = "no message";
  return Error(debug_quoted(program) + " failed: " + message);
}

Result<std::filesystem::path> private_mail_dir(const std::filesystem::path& parent) {
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return system_error(ec.value());
  std::filesystem::path dir = parent / "tm-mail";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return system_error(errno);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return system_error(errno);
  if (S_ISLNK(st.st_mode)) return Error(dir.string() + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return Error(dir.string() + " is not a directory");
  if (st.st_uid != ::geteuid()) return Error(dir.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return system_error(errno);
  return dir;
}

Result<std::string> open(const Hit& hit, const OpenOptions& options) {
  std::string script = "tell application \"Microsoft Outlook\"\nactivate\nopen message id " + std::to_string(hit.id) +
                       "\nend tell";
  auto scripted = run({"osascript", "-e", script});
  if (scripted.ok()) return "opened " + std::to_string(hit.id) + " in Outlook";
  auto copied = open_copy(hit, options);
  if (copied.ok()) return copied;
  return Error(scripted.error().what() + ", and the copy failed: " + copied.error().what());
}

}  // namespace tamsel::app
