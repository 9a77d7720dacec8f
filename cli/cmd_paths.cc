// tm paths: shows where tm looks for the index and for Outlook's profile.

#include <cstdio>

#include "command.h"
#include "tm/base/paths.h"
#include "tm/store/profile.h"

namespace tamsel::cli {
namespace {

int run(Context& ctx) {
  if (!ctx.args.empty()) return fail("paths takes no arguments");
  std::printf("index: %s\n", display(ctx.index).c_str());
  if (ctx.profile) {
    std::printf("profile: %s\n", display(*ctx.profile).c_str());
    return 0;
  }
  auto found = Profile::find();
  if (!found) return fail(found.error().chain());
  std::printf("profile: %s\n", display(found->dir).c_str());
  return 0;
}

const Command command{"paths", "paths                      show the index and profile directories",
                      run};

}  // namespace
}  // namespace tamsel::cli
