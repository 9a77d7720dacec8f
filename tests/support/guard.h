#pragma once
// The profile-tree guard: nothing under an Outlook profile's folder may be created, changed or
// removed by our code. A fixture watches each profile folder once it has written it; when the
// guard is dropped (declare it after the temporary directory that holds the profile, so that it
// goes first) and whenever `check` is called, the whole tree (names and bytes) is compared with
// that snapshot and every difference is a test failure. Tests that play Outlook and change the
// profile on purpose re-take the snapshot with `outlook_changed` after their change.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace tamsel::testing {

// Every entry below `dir` by relative path: files as their size and a 64-bit hash of their bytes,
// directories as "name/" and symbolic links as "name@" with their target. Cheap enough to take
// a few times per test for the profiles the tests write.
using TreeDigest = std::map<std::string, std::string>;
TreeDigest tree_digest(const std::filesystem::path& dir);

// The names that differ between two digests ("+ name" appeared, "- name" vanished, "* name"
// changed), one per line; empty when equal.
std::string tree_changes(const TreeDigest& before, const TreeDigest& after);

class ProfileGuard {
 public:
  // Receives the description of a changed profile; the default adds a gtest failure.
  using Report = std::function<void(const std::string&)>;
  ProfileGuard();
  explicit ProfileGuard(Report report) : report_(std::move(report)) {}
  ~ProfileGuard() { check(); }
  ProfileGuard(const ProfileGuard&) = delete;
  ProfileGuard& operator=(const ProfileGuard&) = delete;

  // Takes (or re-takes) the snapshot of `dir`.
  void watch(const std::filesystem::path& dir);
  // Re-takes every snapshot: the test has just changed the profiles as Outlook would.
  void outlook_changed();
  // Compares every watched tree with its snapshot now; false (and a report) on a difference.
  bool check() const;
  // Compares `dir` now and stops watching it (before a test removes it).
  void forget(const std::filesystem::path& dir);
  size_t size() const { return watched_.size(); }

 private:
  bool compare(const std::filesystem::path& dir, const TreeDigest& before) const;
  Report report_;
  std::map<std::filesystem::path, TreeDigest> watched_;
};

}  // namespace tamsel::testing
