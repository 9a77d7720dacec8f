// End-to-end runs of `tm index --watch`: new mail found on its own, and signals that end it
// between and during updates with the index intact.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>

#include "guard.h"
#include "profile_fixture.h"
#include "run.h"

namespace tamsel::testing {
namespace {

using namespace std::chrono_literals;
using Deadline = std::chrono::steady_clock::time_point;

Deadline in(std::chrono::seconds s) { return std::chrono::steady_clock::now() + s; }

// tm running with both its output streams readable line by line, each read bounded by a
// deadline. Unlike `Running` it does not check the profile on its own: these tests change it
// as Outlook would while tm runs.
class WatchRun {
 public:
  explicit WatchRun(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      std::vector<char*> argv{const_cast<char*>(TM_BINARY)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(TM_BINARY, argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    streams_[0].fd = out[0];
    streams_[1].fd = err[0];
  }
  ~WatchRun() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    for (auto& s : streams_) {
      if (s.fd >= 0) close(s.fd);
    }
  }

  // The next line of standard output (0) or error (1); nullopt at its end or the deadline.
  std::optional<std::string> line(int stream, Deadline until) {
    for (;;) {
      std::string& b = streams_[stream].buffer;
      if (auto nl = b.find('\n'); nl != std::string::npos) {
        std::string l = b.substr(0, nl);
        b.erase(0, nl + 1);
        return l;
      }
      if (streams_[stream].fd < 0 || !pump(until)) return std::nullopt;
    }
  }
  // The next line of standard error that `match` accepts.
  template <typename Match>
  std::optional<std::string> error_line(Deadline until, Match match) {
    while (auto l = line(1, until)) {
      if (match(*l)) return l;
    }
    return std::nullopt;
  }
  void signal(int sig) { ::kill(pid_, sig); }
  // Waits (bounded) for the end; the exit status, 128 + signal, or -1 when it did not end.
  int wait(std::chrono::seconds limit = 60s) {
    const Deadline until = in(limit);
    while (status_ < 0 && std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        pump(std::chrono::steady_clock::now() + 20ms);
      }
    }
    return status_;
  }
  // Everything read from standard error so far that no `line` call took.
  const std::string& rest_of_errors() const { return streams_[1].buffer; }

 private:
  struct Stream {
    int fd = -1;
    std::string buffer;
  };
  // Reads what either stream has, waiting until the deadline; false when nothing came.
  bool pump(Deadline until) {
    pollfd fds[2];
    nfds_t n = 0;
    for (auto& s : streams_) {
      if (s.fd >= 0) fds[n++] = {s.fd, POLLIN, 0};
    }
    if (n == 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (poll(fds, n, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return false;
    bool got = false;
    for (auto& s : streams_) {
      for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].fd != s.fd || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char chunk[4096];
        const ssize_t r = read(s.fd, chunk, sizeof chunk);
        if (r > 0) {
          s.buffer.append(chunk, static_cast<size_t>(r));
          got = true;
        } else {
          close(s.fd);
          s.fd = -1;
          got = true;
        }
      }
    }
    return got;
  }

  int pid_ = -1;
  int status_ = -1;
  Stream streams_[2];
};

class TmWatch : public TmProfileTest {
 protected:
  TmWatch() : TmProfileTest(11) {}
  // A new mail as Outlook would write it: a copy of the first one under a fresh id.
  void receive_mail(const std::string& subject) {
    outlook::Mail m = sample_->catalogue().mails.front();
    m.id = 0;
    m.data_file.clear();
    m.source_file.clear();
    m.file_state = outlook::FileState::kGood;
    m.subject = subject;
    m.message_id = "<watched-" + std::to_string(++received_) + "@example.org>";
    auto ids = sample_->add_mails({m});
    ASSERT_TRUE(ids.ok()) << ids.error().chain();
  }
  int received_ = 0;
};

TEST_F(TmWatch, NewMailIsIndexedOnItsOwnAndSigtermEndsIt) {
  generate(50);
  WatchRun run(args({"index", "--watch"}));
  auto first = run.line(0, in(60s));
  ASSERT_TRUE(first) << run.rest_of_errors();
  EXPECT_TRUE(first->starts_with("indexed 50, unchanged 0, deleted 0, ")) << *first;

  const TreeDigest before_mail = tree_digest(profile());
  receive_mail("Arrived while watching");
  const TreeDigest after_mail = tree_digest(profile());
  EXPECT_NE(before_mail, after_mail);
  auto second = run.line(0, in(30s));
  ASSERT_TRUE(second) << "no update within 30 s of the new mail; errors: " << run.rest_of_errors();
  EXPECT_EQ(*second, "indexed 1, unchanged 50, deleted 0, unreadable 0, empty 0");

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0);
  // The update's own reads wrote nothing, and it found nothing else to do.
  EXPECT_EQ(run.line(0, in(1s)), std::nullopt);
  EXPECT_EQ(tree_changes(after_mail, tree_digest(profile())), "");
  EXPECT_EQ(documents(), 51u);
}

TEST_F(TmWatch, SigintBetweenUpdatesEndsItAtOnce) {
  generate(30);
  WatchRun run(args({"index", "--watch"}));
  auto first = run.line(0, in(60s));
  ASSERT_TRUE(first) << run.rest_of_errors();
  run.signal(SIGINT);
  EXPECT_EQ(run.wait(), 0);
  EXPECT_EQ(documents(), 30u);
}

// A profile that cannot be watched (here: not there yet) is checked every minute instead; the
// failed update is reported and the watch goes on until it is stopped.
TEST_F(TmWatch, AnUnwatchableProfileFallsBackToAPeriodicCheck) {
  WatchRun run(args({"index", "--watch"}));
  const std::string data = (profile() / "Data").string();
  EXPECT_EQ(run.line(1, in(60s)),
            "cannot watch " + data +
                ": No such file or directory; checking for changes every minute instead");
  EXPECT_EQ(run.line(1, in(60s)), "update failed: cannot read " + data +
                                      "/Outlook.sqlite: cannot copy " + data +
                                      "/Outlook.sqlite: No such file or directory");
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0);
  EXPECT_EQ(run.line(0, in(1s)), std::nullopt);
}

// The first build stopped half-way keeps nothing of it; the next `tm index` builds it all.
TEST_F(TmWatch, SigtermDuringAnUpdateLeavesTheIndexIntact) {
  generate(2000);
  WatchRun run(args({"index", "--watch"}));
  auto midway = run.error_line(in(120s), [](const std::string& l) {
    unsigned long long done = 0, all = 0;
    return std::sscanf(l.c_str(), "%llu/%llu mails", &done, &all) == 2 && done > 0 && done < all;
  });
  ASSERT_TRUE(midway) << "the build showed no progress";
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0);
  const uint64_t kept = documents();
  if (kept == 2000) GTEST_SKIP() << "the build had begun to commit when the signal came";
  EXPECT_EQ(kept, 0u);
  EXPECT_TRUE(run.error_line(in(5s), [](const std::string& l) {
    return l == "stopped during an update; the index is as the last finished update left it";
  }));
  auto again = run_tm(args({"index"}));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with("indexed 2000, unchanged 0, deleted 0,")) << again.out;
}

}  // namespace
}  // namespace tamsel::testing
