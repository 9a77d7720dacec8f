#pragma once
// The mail index's document layout: twenty fields and the analyzers their text goes through.
// Changing anything here changes the index format.

#include <utility>

#include "tm/engine/analysis.h"
#include "tm/engine/schema.h"

namespace tamsel {

// The handles of the twenty fields, in schema order (0 to 19). Kept by the open index so that
// nothing looks fields up by name at run time.
struct Fields {
  engine::FieldHandle id, subject, from_name, from_addr, from_exact, to_addr, to_exact, cc_addr,
      cc_exact, body_new, body_quoted, folder, account, tags, date, flags, mtime, size, mod_date,
      conversation;
  friend bool operator==(const Fields&, const Fields&) = default;
};

namespace schema {

// Adds the twenty fields in order with their options and builds the schema. Cannot fail.
std::pair<engine::Schema, Fields> build();

// Registers "exact", "name" and "text_de", in that order, on an open index's registry.
void register_tokenizers(engine::AnalyzerRegistry& registry);

}  // namespace schema
}  // namespace tamsel
