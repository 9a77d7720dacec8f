#pragma once
// tm index --watch: keeps the index up to date while Outlook writes.

#include "command.h"
#include "tm/index/mail_index.h"
#include "tm/store/profile.h"

namespace tamsel::cli {

// Runs one update of `index` from `profile`, then one after each burst of changes that the
// profile's watch reports (a periodic check every minute when the watch cannot be set up or
// breaks down, with a notice on standard error). Each update shows its progress on standard
// error and prints one line on standard output as plain `tm index` does; a failed update is
// reported on standard error and tried again 5 s later. SIGINT and SIGTERM end it with status 0:
// between updates at once; during an update at once as long as it has not begun to commit
// (nothing of it is kept, as when the window closes during an update), else after its end.
// Call it on the main thread before any other thread of the process runs tm's work.
int index_watch(const Context& ctx, MailIndex index, const Profile& profile);

}  // namespace tamsel::cli
