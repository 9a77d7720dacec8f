#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "tm/outlook/writer.h"

namespace tamsel::outlook::detail {

// Writes a new profile: the accounts and folders, then `total` mails through `add` (called with
// 0 to total - 1 in order), switching to WAL mode before the last `options.wal_tail` mails.
Status write_stream(const std::filesystem::path& profile_dir, const std::vector<Account>& accounts,
                    const std::vector<Folder>& folders, size_t total, const WriteOptions& options,
                    const std::function<Status(ProfileWriter&, size_t)>& add);

}  // namespace tamsel::outlook::detail
