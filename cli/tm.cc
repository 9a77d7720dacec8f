// tm: the command-line companion of the desktop program. It settles the index and profile
// directories exactly as the program's start-up does, then runs one subcommand.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "command.h"
#include "tm/store/paths.h"

namespace tamsel::cli {
namespace {

// A function-local static, so the map exists when the first static Command in any file registers
// itself, whatever the order of static initialization.
std::map<std::string, const Command*>& registry() {
  static std::map<std::string, const Command*> r;
  return r;
}

void print_usage(FILE* out) {
  std::fputs("usage: tm [--profile DIR] [--index DIR] COMMAND [ARGS…]\n\ncommands:\n", out);
  for (const Command* c : commands()) std::fprintf(out, "  %s\n", c->usage.c_str());
}

}  // namespace

// Registers the command by name; a second command with the same name replaces the first.
Command::Command(std::string n, std::string u, std::function<int(Context&)> r)
    : name(std::move(n)), usage(std::move(u)), run(std::move(r)) {
  registry()[name] = this;
}

const std::vector<const Command*>& commands() {
  // Built once, on the first call, from the map, so the list is in name order.
  static std::vector<const Command*> list = [] {
    std::vector<const Command*> v;
    for (auto& [name, c] : registry()) v.push_back(c);
    return v;
  }();
  return list;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "Error: %s\n", text.c_str());
  return 1;
}

}  // namespace tamsel::cli

int main(int argc, char** argv) {
  using namespace tamsel;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_args(args, process_env());
  if (!parsed) return cli::fail(parsed.error().chain());

  // Like the program's start-up, ignore options that are not ours (e.g. "--index=DIR") before
  // the command's name.
  auto& rest = parsed->rest;
  // Drops every leading option except -h and --help; a lone "-" is kept and read as a command
  // name.
  while (!rest.empty() && rest.front().size() > 1 && rest.front()[0] == '-' &&
         rest.front() != "-h" && rest.front() != "--help") {
    rest.erase(rest.begin());
  }
  // With no command, the usage goes to standard error and the exit status is 2; help prints it on
  // standard output and exits with 0.
  if (rest.empty() || rest.front() == "help" || rest.front() == "--help" || rest.front() == "-h") {
    cli::print_usage(rest.empty() ? stderr : stdout);
    return rest.empty() ? 2 : 0;
  }
  auto it = std::find_if(cli::commands().begin(), cli::commands().end(),
                         [&](const cli::Command* c) { return c->name == rest.front(); });
  if (it == cli::commands().end())
    return cli::fail("unknown command " + rest.front() + ", see tm help");

  cli::Context ctx;
  ctx.args.assign(rest.begin() + 1, rest.end());
  ctx.index = parsed->paths.index;
  ctx.profile = parsed->paths.profile;
  // stdout_is_terminal turns on bold marks in printed hits.
  ctx.stdout_is_terminal = isatty(STDOUT_FILENO) != 0;
  ctx.stderr_is_terminal = isatty(STDERR_FILENO) != 0;
  return (*it)->run(ctx);
}
