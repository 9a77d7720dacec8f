#pragma once
// Runs the tm binary as a separate process, for end-to-end tests of the command line.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::testing {

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs tm with `args`; `env` entries replace or (with an empty optional-like "\x01unset") remove
// variables of this process's environment. Standard input is empty.
Outcome run_tm(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});

inline constexpr const char* kUnset = "\x01unset";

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
};

}  // namespace tamsel::testing
