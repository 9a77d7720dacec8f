#pragma once
// Runs the tm binary as a separate process, for end-to-end tests of the command line.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "guard.h"

namespace tamsel::testing {

// The profile a run of tm reads and its digest before the run.
struct ProfileWatch {
  std::filesystem::path dir;
  TreeDigest before;
  static std::optional<ProfileWatch> of(const std::vector<std::string>& args,
                                        const std::map<std::string, std::string>& env);
  // Adds a test failure when the tree differs from `before`.
  void check() const;
};

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Every run of tm that names a profile (by --profile or TM_PROFILE; `tm sample-profile` writes one
// and is left out) must leave the profile's tree as it found it: the run compares the names and
// bytes before and after and adds a test failure for any difference, also when tm was killed.

// Runs tm with `args`; `env` entries replace or (with an empty optional-like "\x01unset") remove
// variables of this process's environment; `in_child`, when given, runs in the forked child just
// before tm starts (limits, another user). Standard input is empty.
Outcome run_tm(const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {},
               const std::function<void()>& in_child = {});

inline constexpr const char* kUnset = "\x01unset";

// tm's arguments for the profile and the index kept below `root` (in "profile" and "index"),
// then `extra`.
std::vector<std::string> tm_args(const std::filesystem::path& root, std::vector<std::string> extra);

// A tm process running in the background with its standard error readable line by line.
class Running {
 public:
  Running(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});
  ~Running();
  // The next line of standard error, or nullopt at its end.
  std::optional<std::string> next_error_line();
  // Sends SIGKILL.
  void kill();
  // Waits for the end; returns the exit status, or 128 + signal.
  int wait();
  // Everything written to standard output, after wait().
  std::string out() const;

 private:
  int pid_ = -1;
  int err_fd_ = -1;
  std::string buffer_;
  std::string out_path_;
  int status_ = -1;
  std::optional<ProfileWatch> watch_;
};

}  // namespace tamsel::testing
