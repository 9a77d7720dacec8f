/*
 * Checks for the engine's meta file before opening, since opening a directory without an index
 * would create one.
 */
#include "open_index.h"

#include "tm/base/paths.h"
#include "tm/engine/index.h"

namespace tamsel::cli {

Result<MailIndex> open_existing_index(const Context& ctx) {
  if (!file_exists(ctx.index / engine::kMetaFile)) {
    return Error("no index at " + display(ctx.index) + ", build it with `tm index`");
  }
  return MailIndex::open(ctx.index);
}

}  // namespace tamsel::cli
