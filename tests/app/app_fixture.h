#pragma once
// Fixture profiles and sessions for the search session's tests: a temporary directory holding an
// Outlook-style profile written by the stand-in and an index built from it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "guard.h"
#include "tm/app/session.h"
#include "tm/base/temp_dir.h"
#include "tm/index/mail_index.h"
#include "tm/outlook/sample_profile.h"

namespace tamsel::testing {

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  std::filesystem::path profile_dir() const { return root_->path() / "profile"; }
  std::filesystem::path index_dir() const { return root_->path() / "index"; }

  // Writes a profile of `count` generated mails (none missing or broken), or of hand-made ones.
  void generate_profile(size_t count, uint64_t seed = 7);
  void write_profile(outlook::Catalogue catalogue);
  // Builds the index from the profile and opens a session on it (with the profile).
  app::Session& open_session();
  // Polls until the session's update has ended and is finished.
  void finish_update(app::Session& session);

  // An account, an inbox (id 10) and a deleted-items folder (id 11).
  static outlook::Catalogue base_catalogue();
  // A plain mail in the inbox.
  static outlook::Mail mail(std::string subject, std::string body, int64_t time = 1700000000);

  std::optional<TempDir> root_;
  std::optional<outlook::SampleProfile> sample_;
  std::optional<app::Session> session_;
  // Watches the profile from when it is written; compares it when the test ends (declared last,
  // so it runs before the directory is removed). A test that changes the profile as Outlook
  // would calls guard_.outlook_changed() afterwards.
  ProfileGuard guard_;
};

}  // namespace tamsel::testing
