#pragma once
// The user's home directory and files read whole.

#include <filesystem>
#include <optional>
#include <string>

#include "tm/base/error.h"

namespace tamsel {

// The home directory: HOME when set and not empty, otherwise the current user's entry in the
// system's account database; nullopt when neither gives one. Thread-safe.
std::optional<std::filesystem::path> home_dir();

// Reads the whole file at `path`. Errors carry the system's message, e.g.
// "No such file or directory". Thread-safe.
Result<std::string> read_file(const std::filesystem::path& path);

// Writes `data` to `path` atomically: a sibling temporary file is written, flushed and renamed
// over `path`. Errors: the system's message; the caller says what it was writing.
Status write_file_atomic(const std::filesystem::path& path, std::string_view data);

// True when `path` exists; an error while asking counts as absent.
bool file_exists(const std::filesystem::path& path);

// Removes `path` with everything below it (nothing to do when it is absent). Errors: the
// system's message; the caller says what it was removing.
Status remove_tree(const std::filesystem::path& path);

// The path as shown in messages.
inline std::string display(const std::filesystem::path& p) { return p.string(); }

}  // namespace tamsel
