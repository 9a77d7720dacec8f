// Running the helper: fork, limits, exec; bytes in through a socket, the answer out through a
// pipe, one poll loop with the wall-clock deadline.

#include "tm/extract/isolated.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <thread>
#include <vector>

#include "frame.h"
#include "tm/base/os_error.h"

namespace tamsel::extract {
namespace {

using Clock = std::chrono::steady_clock;

// Room for the frame's header and the reason beside the text.
constexpr uint64_t kFrameOverhead = 64 << 10;

// Owns one descriptor and closes it on reset or destruction; a move hands it over and leaves -1
// behind, so each descriptor is closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Every end gets close-on-exec. For the child's ends this does no harm: dup2 onto 0 and 1 makes
// copies without the flag, while the originals vanish at exec.
void set_flags(int fd, bool nonblocking) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (nonblocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// %g keeps the number short: 2.5 gives "2.5 s" and 30 gives "30 s".
std::string seconds(double s) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g s", s);
  return buffer;
}

// What became of a child that gave no usable answer.
std::string death_reason(int status, const Limits& limits) {
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    // SIGXCPU is what RLIMIT_CPU sends at its soft limit; the seconds shown are rounded as in
    // start(), so a limit of 2.2 reports "3 s".
    if (sig == SIGXCPU)
      return "the reader ran out of cpu time (" +
             seconds(std::max(1.0, std::ceil(limits.cpu_seconds))) + ")";
    return "the reader crashed (signal " + std::to_string(sig) + ")";
  }
  // Statuses 126 and 127 are what start()'s child exits with when redirection or execv fails.
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return "the reader exited with status " + std::to_string(WEXITSTATUS(status));
  return "the reader gave no answer";
}

// Sends what is left of `bytes` without raising SIGPIPE; false once the child stopped reading.
bool send_some(int fd, std::string_view bytes, size_t& sent) {
#ifdef MSG_NOSIGNAL
  int flags = MSG_NOSIGNAL;
#else
  int flags = 0;
#endif
  // Sends at most 64 KiB per call; on the non-blocking socket a full buffer shows up as EAGAIN,
  // not as a failure.
  ssize_t n =
      ::send(fd, bytes.data() + sent, std::min<size_t>(bytes.size() - sent, 1 << 16), flags);
  if (n > 0) sent += static_cast<size_t>(n);
  // False only on a real error such as EPIPE, which MSG_NOSIGNAL or SO_NOSIGPIPE delivers in place
  // of a SIGPIPE signal.
  return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// The running helper: its pid for waitpid and kill, and the parent's ends of its standard input
// and output. Resetting `in` gives the helper end of file.
struct Child {
  pid_t pid = -1;
  Fd in;   // the child's standard input (our end)
  Fd out;  // its standard output (our end)
};

Result<Child> start(const std::filesystem::path& helper, const std::vector<std::string>& args,
                    const Limits& limits) {
  std::error_code ec;
  // Checked before forking, so a missing helper is an Error for the caller instead of a child
  // exiting with 127.
  if (!std::filesystem::is_regular_file(helper, ec))
    return make_error("cannot run " + helper.string(), Error("no such file"));
  // Close-on-exec from the start where the system allows: a helper that another thread starts
  // meanwhile must not hold these ends open.
  int sv[2];
#ifdef SOCK_CLOEXEC
  const int cloexec = SOCK_CLOEXEC;
#else
  const int cloexec = 0;
#endif
  if (::socketpair(AF_UNIX, SOCK_STREAM | cloexec, 0, sv) != 0)
    return os_error(errno).wrap("cannot run " + helper.string());
  Fd in_parent(sv[0]), in_child(sv[1]);
  int pp[2];
#ifdef __linux__
  if (::pipe2(pp, O_CLOEXEC) != 0) return os_error(errno).wrap("cannot run " + helper.string());
#else
  if (::pipe(pp) != 0) return os_error(errno).wrap("cannot run " + helper.string());
#endif
  Fd out_parent(pp[0]), out_child(pp[1]);
  set_flags(in_parent.get(), true);
  set_flags(out_parent.get(), true);
  // The child's ends stay blocking: O_NONBLOCK belongs to the open file and would carry through
  // dup2 into the helper's standard input and output.
  set_flags(in_child.get(), false);
  set_flags(out_child.get(), false);
#ifdef SO_NOSIGPIPE
  int one = 1;
  ::setsockopt(in_parent.get(), SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
  std::string path = helper.string();
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Whole seconds, at least one: 0.3 becomes 1 and 2.2 becomes 3. The hard limit sits one second
  // higher, so the soft limit raises SIGXCPU first.
  auto cpu = static_cast<rlim_t>(std::max(1.0, std::ceil(limits.cpu_seconds)));
  struct rlimit cpu_limit = {cpu, cpu + 1};
  struct rlimit memory_limit = {static_cast<rlim_t>(limits.max_memory_bytes),
                                static_cast<rlim_t>(limits.max_memory_bytes)};
  // Zero core and file-size limits: no core dumps, and the helper cannot grow any regular file.
  struct rlimit none = {0, 0};
  pid_t pid = ::fork();
  if (pid < 0) return os_error(errno).wrap("cannot run " + path);
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (::dup2(in_child.get(), STDIN_FILENO) < 0 || ::dup2(out_child.get(), STDOUT_FILENO) < 0 ||
        null < 0 || ::dup2(null, STDERR_FILENO) < 0)
      ::_exit(126);
      // Nothing of the caller's (its index, its other helpers' pipes) reaches the helper.
#ifdef __linux__
    ::close_range(3, ~0U, 0);
#else
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
#endif
    ::setrlimit(RLIMIT_CPU, &cpu_limit);
    ::setrlimit(RLIMIT_AS, &memory_limit);
    ::setrlimit(RLIMIT_CORE, &none);
    ::setrlimit(RLIMIT_FSIZE, &none);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Child child;
  child.pid = pid;
  child.in = std::move(in_parent);
  child.out = std::move(out_parent);
  return child;
}

// Builds flag and value pairs in the form helper_main parses back, with numbers in decimal. The
// wall-clock, cpu and memory limits are not passed; the parent applies them itself through rlimits
// and the deadline.
std::vector<std::string> arguments(std::string_view name, std::string_view mime, const Limits& l) {
  return {"--name",         std::string(name),
          "--mime",         std::string(mime),
          "--max-input",    std::to_string(l.max_input_bytes),
          "--max-text",     std::to_string(l.max_text_bytes),
          "--max-inflated", std::to_string(l.max_inflated_bytes),
          "--max-entries",  std::to_string(l.max_zip_entries),
          "--max-pages",    std::to_string(l.max_pages),
          "--max-depth",    std::to_string(l.max_depth)};
}

}  // namespace

Result<std::filesystem::path> helper_beside_executable() {
  std::filesystem::path self;
#ifdef __APPLE__
  char buffer[4096];
  uint32_t size = sizeof buffer;
  if (_NSGetExecutablePath(buffer, &size) != 0) return Error("cannot find the running executable");
  self = buffer;
#else
  std::error_code ec;
  self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error("cannot find the running executable");
#endif
  std::filesystem::path helper = self.parent_path() / kHelperName;
  std::error_code ec2;
  if (!std::filesystem::is_regular_file(helper, ec2))
    return Error("no helper at " + helper.string());
  return helper;
}

// Only a failure to start the helper is an Error. A timeout, an oversized or malformed answer, or
// a crash each comes back as an Unreadable Extracted, whose kind the parent sniffed itself.
Result<Extracted> extract_isolated(std::string_view bytes, std::string_view name,
                                   std::string_view mime, const Limits& limits,
                                   const std::filesystem::path& helper) {
  Extracted failed;
  failed.kind = sniff(bytes, name, mime);
  failed.status = Status::Unreadable;
  // Oversized input is refused without starting a child, using the helper's own wording.
  if (bytes.size() > limits.max_input_bytes) {
    failed.reason = "larger than " + std::to_string(limits.max_input_bytes) + " bytes";
    return failed;
  }
  auto child = start(helper, arguments(name, mime, limits), limits);
  if (!child) return std::move(child).error();
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limits.wall_seconds));
  // For example, a 1 MiB text limit lets the answer grow to 1,114,112 bytes before the child is
  // killed.
  const uint64_t max_answer = limits.max_text_bytes + kFrameOverhead;
  std::string answer;
  size_t sent = 0;
  bool timed_out = false, too_long = false;
  // With nothing to send, closing input at once gives the helper end of file and keeps the socket
  // out of the poll set.
  if (bytes.empty()) child->in.reset();
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2] = {{child->out.get(), POLLIN, 0}, {child->in.get(), POLLOUT, 0}};
    int n = child->in.get() >= 0 ? 2 : 1;
    if (::poll(fds, static_cast<nfds_t>(n),
               static_cast<int>(std::min<int64_t>(left.count(), 1000))) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 2 && fds[1].revents != 0) {
      // Input closes when sending fails because the helper stopped reading, or when every byte has
      // gone; either way the helper then sees end of file.
      if (!send_some(child->in.get(), bytes, sent) || sent == bytes.size()) child->in.reset();
    }
    if (fds[0].revents != 0) {
      char buffer[65536];
      ssize_t got = ::read(child->out.get(), buffer, sizeof buffer);
      // EAGAIN is a spurious wakeup. End of file or any other error ends the loop, and the exit
      // status below decides what that meant.
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) break;
      answer.append(buffer, static_cast<size_t>(got));
      if (answer.size() > max_answer) {
        too_long = true;
        break;
      }
    }
  }
  // Both ends close before waiting, so a helper still blocked on either one sees end of file or a
  // broken pipe instead of hanging.
  child->in.reset();
  child->out.reset();
  int status = 0;
  // The answer is complete; the child should be gone in a moment, else it is ended.
  while (!timed_out && !too_long) {
    // Polled every 2 ms with WNOHANG, so the same deadline that bounded reading also bounds the
    // wait for exit.
    pid_t got = ::waitpid(child->pid, &status, WNOHANG);
    if (got == child->pid) break;
    if (got < 0 && errno != EINTR) break;
    if (Clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A killed child is always reaped, retrying on EINTR, so no zombie is left behind.
  if (timed_out || too_long) {
    ::kill(child->pid, SIGKILL);
    while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (timed_out) {
    failed.reason = "the reader took longer than " + seconds(limits.wall_seconds);
    return failed;
  }
  if (too_long) {
    failed.reason = "the reader's answer is longer than " + std::to_string(max_answer) + " bytes";
    return failed;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    auto decoded = decode_frame(answer, limits.max_text_bytes);
    // When the helper could not tell the kind, the parent's sniff of the same bytes takes its
    // place.
    if (decoded && decoded->kind == Kind::Unknown) decoded->kind = failed.kind;
    if (decoded) return decoded;
    failed.reason = "the reader's answer is malformed";
    return failed;
  }
  failed.reason = death_reason(status, limits);
  return failed;
}

}  // namespace tamsel::extract
