/*
 * Works out where the search index lives and splits command-line arguments into path options and
 * everything else. Environment lookups go through an Env callable, so a caller can pass its own
 * table in place of the real environment; process_env reads the real process environment with
 * getenv. The index directory comes from --index, then TM_INDEX, then a folder under the home
 * directory.
 */
#include "tm/store/paths.h"

#include <cstdlib>

#include "tm/base/paths.h"

namespace tamsel {

Env process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // The std::string copy supplies the terminating NUL that getenv needs and a string_view may
    // lack.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

Result<std::filesystem::path> default_index_dir(
    const Env& env, const std::function<std::optional<std::filesystem::path>()>& home_lookup) {
  std::optional<std::filesystem::path> home;
  // An empty HOME counts as unset and falls through to the lookup; with HOME="/Users/a" the result
  // is /Users/a/Library/Caches/tm/index.
  if (auto h = env("HOME"); h && !h->empty()) {
    home = *h;
  } else {
    home = home_lookup();
  }
  // Only when HOME is unusable and the lookup also yields nothing does this fail.
  if (!home) return Error("cannot find the home directory");
  return *home / "Library" / "Caches" / "tm" / "index";
}

Result<std::filesystem::path> default_index_dir() {
  return default_index_dir(process_env(), home_dir);
}

Result<ParsedArgs> parse_args(const std::vector<std::string>& args, const Env& env) {
  std::optional<std::string> index, profile;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--profile" || a == "--index") {
      // A flag that is the last argument has no value, so {"--index"} fails instead of reading
      // past the end; a repeated flag keeps its last value.
      if (i + 1 == args.size()) return Error(a + " needs a directory");
      (a == "--profile" ? profile : index) = args[++i];
    } else {
      rest.push_back(a);
    }
  }
  ParsedArgs out;
  if (index) {
    out.paths.index = *index;
  } else if (auto from_env = env("TM_INDEX")) {
    out.paths.index = *from_env;
  } else {
    auto dir = default_index_dir(env, home_dir);
    if (!dir) return std::move(dir).error();
    out.paths.index = *dir;
  }
  if (profile) out.paths.profile = *profile;
  out.rest = std::move(rest);
  return out;
}

Result<Paths> parse_paths(const std::vector<std::string>& args, const Env& env) {
  auto parsed = parse_args(args, env);
  if (!parsed) return std::move(parsed).error();
  return std::move(parsed->paths);
}

}  // namespace tamsel
