#pragma once
// Where the data lives: the index directory and the optional profile directory, settled from
// the command line and the environment.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tm/base/error.h"

namespace tamsel {

// Reads one environment variable: nullopt when unset. Lets start-up be a pure function.
using Env = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
Env process_env();

// The hand-over from start-up to the interface.
struct Paths {
  std::filesystem::path index;                   // always set
  std::optional<std::filesystem::path> profile;  // named with --profile, else absent
  friend bool operator==(const Paths&, const Paths&) = default;
};

// The default index directory: home/Library/Caches/tm/index, the home directory being HOME when
// set and not empty, else the account database's entry for the current user (`home_lookup`).
// Error: "cannot find the home directory".
Result<std::filesystem::path> default_index_dir(
    const Env& env, const std::function<std::optional<std::filesystem::path>()>& home_lookup);
Result<std::filesystem::path> default_index_dir();

// Settles `Paths` from the arguments after the program name and the environment.
// "--profile DIR" and "--index DIR" take the next argument verbatim; later ones win; anything
// else is ignored. The index is --index, else TM_INDEX (even when empty), else the default.
// Errors: "--profile needs a directory", "--index needs a directory", the default's error.
Result<Paths> parse_paths(const std::vector<std::string>& args, const Env& env);

// The same, also returning the arguments that were not consumed, in order (for `tm`).
struct ParsedArgs {
  Paths paths;
  std::vector<std::string> rest;
};
Result<ParsedArgs> parse_args(const std::vector<std::string>& args, const Env& env);

}  // namespace tamsel
