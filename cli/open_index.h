#pragma once
// Opening the index for commands that only read it.

#include "command.h"
#include "tm/base/error.h"
#include "tm/index/mail_index.h"

namespace tamsel::cli {

// Opens the index at ctx.index. Opening would create an index, so a directory without one is
// refused: "no index at DIR, build it with `tm index`".
Result<MailIndex> open_existing_index(const Context& ctx);

}  // namespace tamsel::cli
