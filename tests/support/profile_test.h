#pragma once
// The base of the fixtures that test against a profile of their own: a temporary directory with
// "profile" (written by the Outlook stand-in and watched by the profile-tree guard) and "index".

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "guard.h"
#include "tm/base/temp_dir.h"
#include "tm/outlook/sample_profile.h"

namespace tamsel::testing {

class ProfileTest : public ::testing::Test {
 protected:
  // `prefix` names the temporary directory.
  explicit ProfileTest(std::string prefix) : prefix_(std::move(prefix)) {}

  // Creates the temporary directory.
  void SetUp() override;
  std::filesystem::path profile_dir() const { return root_->path() / "profile"; }
  std::filesystem::path index_dir() const { return root_->path() / "index"; }

  // Writes a profile of hand-made mails, or of `count` generated ones (none missing or broken),
  // and has the guard watch it.
  void write_profile(outlook::Catalogue catalogue, const outlook::WriteOptions& options = {});
  void generate_profile(size_t count, uint64_t seed = 7);

  std::optional<TempDir> root_;
  std::optional<outlook::SampleProfile> sample_;
  // Watches the profile from when it is written; compares it when the test ends (declared last,
  // so it runs before the directory is removed). A test that changes the profile as Outlook
  // would calls guard_.outlook_changed() afterwards.
  ProfileGuard guard_;

 private:
  std::string prefix_;
};

}  // namespace tamsel::testing
