#pragma once
// Runs the tm binary as a separate process, for end-to-end tests of the command line.

#include <map>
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

}  // namespace tamsel::testing
