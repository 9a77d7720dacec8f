#pragma once
// The `tm` subcommands. Each lives in its own file and registers itself with a static
// `Command` object, so adding one touches no shared file.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::cli {

// What every subcommand gets: its own arguments (global options removed) and the settled paths.
struct Context {
  std::vector<std::string> args;                 // the arguments after the subcommand's name
  std::filesystem::path index;                   // --index, TM_INDEX or the default index directory
  std::optional<std::filesystem::path> profile;  // --profile, when given
  bool stdout_is_terminal = false;
  bool stderr_is_terminal = false;
};

// A subcommand: `run` returns the process's exit status; it prints its own errors as
// "Error: " + the error's chain on standard error and returns 1.
struct Command {
  Command(std::string name, std::string usage, std::function<int(Context&)> run);
  std::string name;
  std::string usage;  // one line, shown by `tm help`
  std::function<int(Context&)> run;
};

// The registered commands, in name order.
const std::vector<const Command*>& commands();

// Prints "Error: " + text and a line feed on standard error; returns 1.
int fail(const std::string& text);

}  // namespace tamsel::cli
