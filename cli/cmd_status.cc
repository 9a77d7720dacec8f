// tm status: where the index is, how many mails it holds, its format and its last update.

#include <cstdio>
#include <system_error>

#include "command.h"
#include "open_index.h"
#include "hits.h"
#include "tm/base/paths.h"
#include "tm/engine/index.h"
#include "tm/index/mail_index.h"

namespace tamsel::cli {
namespace {

int run(Context& ctx) {
  if (!ctx.args.empty()) return fail("status takes no arguments");
  auto index = open_existing_index(ctx);
  if (!index) return fail(index.error().chain());
  auto format = read_file(ctx.index / "format");
  std::printf("index: %s\n", display(ctx.index).c_str());
  std::printf("mails: %llu\n", static_cast<unsigned long long>(index->len()));
  std::printf("format: %s\n", format ? format->c_str() : "?");
  auto synced = index->last_synced();
  std::printf("last sync: %s\n", synced ? local_time(*synced, "%Y-%m-%d %H:%M:%S %z").c_str() : "never");
  return 0;
}

const Command command{"status", "status                     show the index's size, format and last update", run};

}  // namespace
}  // namespace tamsel::cli
