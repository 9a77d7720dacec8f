#pragma once
// Carries an index written with an earlier field layout over to the current one, deriving the
// new fields from the stored ones, without rereading Outlook's data files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tm/base/error.h"
#include "tm/engine/index.h"
#include "tm/index/schema.h"
#include "tm/index/sync.h"
#include "tm/store/profile.h"

namespace tamsel::migration {

// What to copy from an old index into a new one.
struct Plan {
  // (old field handle, new field handle) of every current field copied value for value.
  std::vector<std::pair<engine::FieldHandle, engine::FieldHandle>> copies;
  // Handles of these fields in the old index.
  engine::FieldHandle id = 0, flags = 0, from_addr = 0, to_addr = 0, cc_addr = 0, tags = 0;

  // Errors: "the index at … has no field `name`, rebuild it with `tm index --rebuild`" and
  // "the index at … does not store `name`, rebuild it with `tm index --rebuild`".
  static Result<Plan> make(const engine::Schema& old_schema, const engine::Schema& current,
                           const std::filesystem::path& dir);
};

// Mail id → conversation id.
using ConversationMap = std::unordered_map<uint64_t, uint64_t>;

// Copies every live document of `old_index` into `new_index` with the new fields derived.
// Returns the number copied. Errors: the engine's.
Result<uint64_t> copy(const engine::Index& old_index, const engine::Index& new_index,
                      const Plan& plan, const Fields& fields, const ConversationMap& conversations,
                      const ProgressSink& progress);

// dir's parent / (dir's last component, or "index") + "." + suffix.
std::filesystem::path sibling(const std::filesystem::path& dir, std::string_view suffix);

// Migrates the index in `dir` when it is of the current format but an older layout. Returns
// nullopt when there was nothing to do, else the number of documents copied. Errors: see the
// messages of each step, each with its cause.
Result<std::optional<uint64_t>> migrate(const std::filesystem::path& dir, const Profile& profile,
                                        const ProgressSink& progress);

}  // namespace tamsel::migration
