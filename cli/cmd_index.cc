// tm index [--rebuild]: brings the index up to date with Outlook, as the program does.

#include <cstdio>

#include "command.h"
#include "index_watch.h"
#include "progress.h"
#include "tm/index/mail_index.h"
#include "tm/index/migrate.h"
#include "tm/index/mail_text.h"

namespace tamsel::cli {
namespace {

// Brings the index up to date with the Outlook profile, taking the profile from the context's
// directory when one is given and otherwise searching for it. Without --rebuild, the index is
// first migrated to the current layout (the migrated mail count is reported) and then opened; with
// it, the index is rebuilt and no migration runs. With --watch, the opened index goes to
// index_watch, which starts its own first update at once. Otherwise one sync runs with progress on
// stderr, and its counts are printed.
Result<Profile> profile_of(const Context& ctx) {
  if (ctx.profile) return Profile{*ctx.profile};
  return Profile::find();
}

int run(Context& ctx) {
  bool rebuild = false, watch = false;
  for (const auto& a : ctx.args) {
    if (a == "--rebuild") {
      rebuild = true;
    } else if (a == "--watch") {
      watch = true;
    } else {
      return fail("unknown argument " + a + " (usage: tm index [--rebuild] [--watch])");
    }
  }
  text::init();
  auto profile = profile_of(ctx);
  if (!profile) return fail(profile.error().chain());

  ProgressView view(ctx.stderr_is_terminal);
  // Starts as an error so that it holds a value until one of the two branches below assigns it.
  Result<MailIndex> index = Error("not opened");
  if (rebuild) {
    index = MailIndex::rebuild(ctx.index);
  } else {
    auto migrated = migration::migrate(ctx.index, *profile, view.sink());
    if (!migrated) return fail(migrated.error().chain());
    if (*migrated)
      std::fprintf(stderr, "migrated %llu mails to the current layout\n",
                   static_cast<unsigned long long>(**migrated));
    index = MailIndex::open(ctx.index);
  }
  if (!index) return fail(index.error().chain());
  if (watch) return index_watch(ctx, std::move(*index), *profile);

  auto stats = index->sync(*profile, view.sink());
  // Progress is closed before the result is checked, so that an error or the summary starts on a
  // clean line.
  view.finish();
  if (!stats) return fail(stats.error().chain());
  std::printf("indexed %llu, unchanged %llu, deleted %llu, unreadable %llu, empty %llu\n",
              static_cast<unsigned long long>(stats->indexed),
              static_cast<unsigned long long>(stats->unchanged),
              static_cast<unsigned long long>(stats->deleted),
              static_cast<unsigned long long>(stats->unreadable),
              static_cast<unsigned long long>(stats->empty));
  return 0;
}

const Command command{
    "index", "index [--rebuild] [--watch]  bring the index up to date with Outlook, and keep it so",
    run};

}  // namespace
}  // namespace tamsel::cli
