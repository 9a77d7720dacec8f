/*
 * Tests how the command line and the environment choose the index and profile directories, and the
 * arguments that remain after parsing. env_of stands in for the process environment.
 */
#include "tm/store/paths.h"

#include <gtest/gtest.h>

#include <map>

namespace tamsel {
namespace {

// The map is copied into the lambda, so the Env keeps working after the caller's map is gone. A
// missing name gives nullopt, which differs from an empty value.
Env env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// A later --index overrides an earlier one. The --index=value form is not recognised and is
// skipped along with other words. The flag beats TM_INDEX, and an empty TM_INDEX is used as it is.
// --profile takes the next argument even when it looks like an option, and parse_paths does not
// read TM_PROFILE.
TEST(ParsePaths, OptionsAndEnvironment) {
  const std::string def = "/home/u/Library/Caches/tm/index";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string index;
    std::optional<std::string> profile;
  } cases[] = {
      {"default", {}, {{"HOME", "/home/u"}}, def, std::nullopt},
      {"later index wins",
       {"--index", "/tmp/x", "--index", "/tmp/y"},
       {{"HOME", "/home/u"}},
       "/tmp/y",
       std::nullopt},
      {"others ignored",
       {"-v", "--index=/tmp/z", "word"},
       {{"HOME", "/home/u"}},
       def,
       std::nullopt},
      {"flag wins over TM_INDEX", {"--index", "/a"}, {{"TM_INDEX", "/b"}}, "/a", std::nullopt},
      {"TM_INDEX", {}, {{"TM_INDEX", "/b"}}, "/b", std::nullopt},
      {"empty TM_INDEX used unchanged",
       {},
       {{"TM_INDEX", ""}, {"HOME", "/home/u"}},
       "",
       std::nullopt},
      {"profile value verbatim", {"--profile", "--index"}, {{"HOME", "/home/u"}}, def, "--index"},
      {"TM_PROFILE not read here",
       {},
       {{"HOME", "/home/u"}, {"TM_PROFILE", "/p"}},
       def,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = parse_paths(c.args, env_of(c.env));
    ASSERT_TRUE(p.ok()) << p.error().chain();
    EXPECT_EQ(p->index, c.index);
    EXPECT_EQ(p->profile,
              c.profile ? std::optional<std::filesystem::path>(*c.profile) : std::nullopt);
  }
}

TEST(ParsePaths, Errors) {
  auto env = env_of({{"HOME", "/h"}});
  // An option given as the last argument, with no value after it, is an error naming that option.
  EXPECT_EQ(parse_paths({"--index"}, env).error().chain(), "--index needs a directory");
  EXPECT_EQ(parse_paths({"--index", "/x", "--profile"}, env).error().chain(),
            "--profile needs a directory");
}

// An empty HOME is treated like an unset one. The fallback then supplies the home directory, and
// the cache path is appended to it. When neither gives a directory, the call fails.
TEST(DefaultIndexDir, HomeThenAccountDatabase) {
  auto from_db = [] { return std::optional<std::filesystem::path>("/users/db"); };
  auto nothing = [] { return std::optional<std::filesystem::path>(); };
  EXPECT_EQ(*default_index_dir(env_of({{"HOME", "/h"}}), from_db), "/h/Library/Caches/tm/index");
  EXPECT_EQ(*default_index_dir(env_of({{"HOME", ""}}), from_db),
            "/users/db/Library/Caches/tm/index");
  EXPECT_EQ(*default_index_dir(env_of({}), from_db), "/users/db/Library/Caches/tm/index");
  EXPECT_EQ(default_index_dir(env_of({}), nothing).error().chain(),
            "cannot find the home directory");
}

// The options and their values are removed, and the other arguments keep their order, so the
// command and query words can be passed on.
TEST(ParseArgs, KeepsUnconsumedArguments) {
  auto p = parse_args({"search", "--index", "/i", "from:ann", "--profile", "/p", "x"}, env_of({}));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->rest, (std::vector<std::string>{"search", "from:ann", "x"}));
  EXPECT_EQ(p->paths.profile, std::filesystem::path("/p"));
}

}  // namespace
}  // namespace tamsel
