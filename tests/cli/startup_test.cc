/*
 * Runs tm with bad global options and with index and profile paths from flags and variables,
 * checking its exit status and exact output. Each check goes through run_tm, which starts a
 * separate process with the given environment.
 */
#include <gtest/gtest.h>

#include "run.h"

namespace tamsel::testing {
namespace {

TEST(TmStartup, GlobalOptionErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"paths", "--index"}, "Error: --index needs a directory\n"},
      {{"--profile"}, "Error: --profile needs a directory\n"},
      {{"no-such-command"}, "Error: unknown command no-such-command, see tm help\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    // HOME points to a directory that does not exist, so default paths cannot find real data.
    auto o = run_tm(c.args, {{"HOME", "/nonexistent-home"}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
}

TEST(TmStartup, SettlesPathsLikeTheProgram) {
  // The last --index wins, also after the command name, and it overrides TM_INDEX: the result is
  // /tmp/y.
  auto o = run_tm(
      {"--index", "/tmp/x", "--index=/ignored", "paths", "--index", "/tmp/y", "--profile", "/p"},
      {{"TM_INDEX", "/env"}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "index: /tmp/y\nprofile: /p\n");

  o = run_tm({"paths"}, {{"TM_INDEX", "/env"}, {"TM_PROFILE", "/named"}});
  EXPECT_EQ(o.out, "index: /env\nprofile: /named\n");

  // With no variables the index defaults to a path under HOME. The missing profile ends with
  // status 1, though the index line is already printed.
  o = run_tm({"paths"}, {{"TM_INDEX", kUnset}, {"TM_PROFILE", kUnset}, {"HOME", "/h"}});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "index: /h/Library/Caches/tm/index\n");
  EXPECT_EQ(o.err,
            "Error: no Outlook profile under /h/Library/Group Containers/UBF8T346G9.Office/Outlook/"
            "Outlook 15 Profiles: No such file or directory\n");
}

}  // namespace
}  // namespace tamsel::testing
