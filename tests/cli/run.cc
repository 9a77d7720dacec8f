/*
 * Runs the tm binary in a forked child, with standard input from /dev/null and the environment
 * changed only there, then reports its exit status and output. run_tm waits for the child and
 * reads standard output and error back from two files in a fresh temporary directory. Running
 * leaves the child in the background, sends its standard error through a pipe read line by line
 * and writes its standard output to a file. Both ask ProfileWatch::of for the profile before
 * forking and call check only after the child has been reaped. tm_args puts the profile and index
 * options ahead of a command's own arguments.
 */
#include "run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tm/base/paths.h"
#include "tm/base/temp_dir.h"

extern char** environ;

namespace tamsel::testing {

std::optional<ProfileWatch> ProfileWatch::of(const std::vector<std::string>& args,
                                             const std::map<std::string, std::string>& env) {
  // A value in `env` decides first, and kUnset there means no profile even when this process has
  // TM_PROFILE. Otherwise the process's own variable is used, and any --profile argument then
  // overrides both, the last one winning.
  std::optional<std::string> profile;
  if (auto it = env.find("TM_PROFILE"); it != env.end()) {
    if (it->second != kUnset) profile = it->second;
  } else if (const char* p = getenv("TM_PROFILE")) {
    profile = p;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    // `tm sample-profile` writes the profile, so there is nothing to compare.
    if (args[i] == "sample-profile") return std::nullopt;
    // A trailing --profile with no value changes nothing; "--profile=/p" becomes "/p", as
    // substr(10) drops the 10 characters of "--profile=".
    if (args[i] == "--profile" && i + 1 < args.size())
      profile = args[i + 1];
    else if (args[i].starts_with("--profile="))
      profile = args[i].substr(10);
  }
  std::error_code ec;
  // The error_code form keeps is_directory from throwing. A path that is missing, empty or not a
  // directory gets no watch.
  if (!profile || profile->empty() || !std::filesystem::is_directory(*profile, ec))
    return std::nullopt;
  // The digest is taken here, before any fork, so it shows the tree as tm found it.
  return ProfileWatch{*profile, tree_digest(*profile)};
}

void ProfileWatch::check() const {
  // tree_changes gives an empty string when both digests match.
  const std::string changes = tree_changes(before, tree_digest(dir));
  if (!changes.empty()) ADD_FAILURE() << "tm changed the profile " << dir << ":\n" << changes;
}

Outcome run_tm(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const std::function<void()>& in_child) {
  const auto watch = ProfileWatch::of(args, env);
  auto dir = TempDir::create("tm-run");
  // Without a temporary directory tm is never started, and the default Outcome has status -1 and
  // empty output.
  if (!dir) return {};
  const auto out_path = dir->path() / "out", err_path = dir->path() / "err";
  pid_t pid = fork();
  // Child branch: environment changes and redirections affect only the child.
  if (pid == 0) {
    for (const auto& [k, v] : env) {
      if (v == kUnset)
        unsetenv(k.c_str());
      else
        setenv(k.c_str(), v.c_str(), 1);
    }
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // in_child runs after the redirections, so anything it prints lands in the captured files.
    if (in_child) in_child();
    std::vector<char*> argv{const_cast<char*>(TM_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TM_BINARY, argv.data());
    // Reached only when execv fails, which gives the caller status 127.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  // A signal is folded into the status: SIGKILL (9) gives 128 + 9 = 137.
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto out = read_file(out_path), err = read_file(err_path);
  o.out = out ? *out : "";
  o.err = err ? *err : "";
  // The check comes after waitpid, so tm can no longer write, even when it was killed.
  if (watch) watch->check();
  return o;
}

namespace {

void apply_env(const std::map<std::string, std::string>& env) {
  for (const auto& [k, v] : env) {
    if (v == kUnset)
      unsetenv(k.c_str());
    else
      setenv(k.c_str(), v.c_str(), 1);
  }
}

}  // namespace

Running::Running(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  watch_ = ProfileWatch::of(args, env);
  int fds[2];
  if (pipe(fds) != 0) return;
  // The file name joins this process's id with the pipe's read descriptor. That descriptor stays
  // open until the destructor, so two live Running objects never share the same name.
  out_path_ = "/tmp/tm-running-" + std::to_string(getpid()) + "-" + std::to_string(fds[0]);
  pid_ = fork();
  if (pid_ == 0) {
    apply_env(env);
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    // Standard error goes to the pipe's write end, and the child closes the read end it does not
    // use.
    dup2(fds[1], 2);
    close(fds[0]);
    std::vector<char*> argv{const_cast<char*>(TM_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TM_BINARY, argv.data());
    _exit(127);
  }
  // The parent must close its copy of the write end. Otherwise read would never see end of file
  // after the child exits, and next_error_line would block.
  close(fds[1]);
  err_fd_ = fds[0];
}

Running::~Running() {
  // status_ < 0 means the child has not been reaped yet. It is killed and then waited for, which
  // also runs the profile check.
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (err_fd_ >= 0) close(err_fd_);
  // The standard output file is removed along with the object, so out() works only while it lives.
  if (!out_path_.empty()) unlink(out_path_.c_str());
}

std::optional<std::string> Running::next_error_line() {
  for (;;) {
    // Lines already buffered come first; each is returned without its newline.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    char chunk[4096];
    ssize_t n = read(err_fd_, chunk, sizeof chunk);
    // At end of file or on a read error, text left over without a newline is returned once; the
    // next call gives nullopt.
    if (n <= 0) {
      if (buffer_.empty()) return std::nullopt;
      std::string rest = std::move(buffer_);
      buffer_.clear();
      return rest;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void Running::kill() { ::kill(pid_, SIGKILL); }

int Running::wait() {
  // The status is cached, so a second call skips waitpid and the profile check runs only once.
  if (status_ >= 0) return status_;
  int status = 0;
  waitpid(pid_, &status, 0);
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (watch_) watch_->check();
  return status_;
}

std::string Running::out() const {
  auto r = read_file(out_path_);
  return r ? *r : "";
}

std::vector<std::string> tm_args(const std::filesystem::path& root,
                                 std::vector<std::string> extra) {
  // tm_args("/r", {"search", "a"}) gives {"--profile", "/r/profile", "--index", "/r/index",
  // "search", "a"}: global options come ahead of the command.
  std::vector<std::string> a{"--profile", (root / "profile").string(), "--index",
                             (root / "index").string()};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

}  // namespace tamsel::testing
