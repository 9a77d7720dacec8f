#pragma once
// An index written with an earlier field layout, for migration tests.

#include <cstddef>
#include <filesystem>

#include "tm/engine/index.h"

namespace tamsel::testing {

// The layout of an earlier version: no exact-address fields, no "body_quoted", no
// "conversation"; "tags" present. `store_folder` false makes it unmigratable.
struct OldLayout {
  engine::Schema schema;
  engine::FieldHandle id, subject, from_name, from_addr, to_addr, cc_addr, body_new, folder,
      account, tags, date, flags, mtime, size, mod_date;
};
OldLayout old_layout(bool store_folder = true);

// Writes an old-layout index of `n` documents for mails 1..n into `dir`, with a current "format"
// file and a "synced" file. Mail 1 is a meeting with two senders; every mail's flags are its id
// modulo 16. Failures are gtest failures.
void write_old_index(const std::filesystem::path& dir, size_t n, bool store_folder = true);

}  // namespace tamsel::testing
