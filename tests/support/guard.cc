/*
 * Snapshots directory trees and reports any difference between snapshots. tree_digest walks a tree
 * and records each entry by relative path, and tree_changes diffs two such maps by name.
 * ProfileGuard keeps one snapshot per watched directory. It compares them on check, on forget and
 * when destroyed, and sends any difference to its report callback.
 */
#include "guard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

namespace tamsel::testing {

namespace fs = std::filesystem;

namespace {

// FNV-1a, 64 bits: enough to see a change in a test's own files.
uint64_t hash_file(const fs::path& path, uint64_t& size) {
  // The file is read in 64 KiB blocks into a per-thread buffer, which keeps the buffer off the
  // stack. `size` counts the bytes hashed.
  std::ifstream in(path, std::ios::binary);
  uint64_t h = 1469598103934665603ull;
  size = 0;
  static thread_local char buf[1 << 16];
  while (in) {
    in.read(buf, sizeof buf);
    const auto n = in.gcount();
    for (std::streamsize i = 0; i < n; ++i) {
      h ^= static_cast<unsigned char>(buf[i]);
      h *= 1099511628211ull;
    }
    size += static_cast<uint64_t>(n);
  }
  if (!in.eof()) return 0;  // unreadable: shows as a change against any readable state
  return h;
}

}  // namespace

TreeDigest tree_digest(const fs::path& dir) {
  TreeDigest out;
  std::error_code ec;
  // A missing directory gets a single marker entry, so creating it later shows as a change.
  if (!fs::exists(dir, ec)) {
    out["<missing>"] = "";
    return out;
  }
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), dir).string();
    std::error_code e;
    // Links are recorded by their target text and not followed, so a retargeted link shows as a
    // change but a change behind it does not.
    if (it->is_symlink(e)) {
      out[rel + "@"] = fs::read_symlink(it->path(), e).string();
      continue;
    }
    // Anything that is neither a link nor a regular file, directories included, is recorded by
    // name only with a trailing "/".
    if (!it->is_regular_file(e)) {
      out[rel + "/"] = "";
      continue;
    }
    uint64_t size = 0;
    const uint64_t h = hash_file(it->path(), size);
    out[rel] = std::to_string(size) + ":" + std::to_string(h);
  }
  // A listing error is stored as an entry, so a tree that could not be listed never compares equal
  // to one that could.
  if (ec) out["<cannot list: " + ec.message() + ">"] = "";
  return out;
}

// Both digests are sorted maps, so additions and changes come first in name order, followed by
// removals.
std::string tree_changes(const TreeDigest& before, const TreeDigest& after) {
  std::string out;
  for (const auto& [name, digest] : after) {
    auto it = before.find(name);
    if (it == before.end())
      out += "+ " + name + "\n";
    else if (it->second != digest)
      out += "* " + name + "\n";
  }
  for (const auto& [name, digest] : before) {
    if (!after.contains(name)) out += "- " + name + "\n";
  }
  return out;
}

ProfileGuard::ProfileGuard() : report_([](const std::string& text) { ADD_FAILURE() << text; }) {}

void ProfileGuard::watch(const fs::path& dir) { watched_[dir] = tree_digest(dir); }

void ProfileGuard::outlook_changed() {
  for (auto& [dir, digest] : watched_) digest = tree_digest(dir);
}

bool ProfileGuard::compare(const fs::path& dir, const TreeDigest& before) const {
  const std::string changes = tree_changes(before, tree_digest(dir));
  if (changes.empty()) return true;
  report_("the profile " + dir.string() + " changed:\n" + changes);
  return false;
}

bool ProfileGuard::check() const {
  bool same = true;
  // compare runs before the && so that every watched directory is checked and reported even after
  // an earlier one failed.
  for (const auto& [dir, before] : watched_) same = compare(dir, before) && same;
  return same;
}

// Any change made before the forget is still reported before the snapshot is dropped.
void ProfileGuard::forget(const fs::path& dir) {
  auto it = watched_.find(dir);
  if (it == watched_.end()) return;
  compare(it->first, it->second);
  watched_.erase(it);
}

}  // namespace tamsel::testing
