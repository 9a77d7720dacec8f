#pragma once
// Snapshots of directory trees, to show that something was or was not written.

#include <filesystem>
#include <map>
#include <string>

namespace tamsel::testing {

// Every entry below `dir` by relative path: files with their bytes, directories as "name/"
// with no content.
std::map<std::string, std::string> tree_contents(const std::filesystem::path& dir);

}  // namespace tamsel::testing
