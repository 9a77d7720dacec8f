#pragma once
// Fixture profiles and sessions for the search session's tests: a temporary directory holding an
// Outlook-style profile written by the stand-in and an index built from it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "profile_test.h"
#include "sample_catalogue.h"
#include "tm/app/session.h"
#include "tm/index/mail_index.h"

namespace tamsel::testing {

class AppTest : public ProfileTest {
 protected:
  AppTest() : ProfileTest("app-test") {}
  void SetUp() override;

  // Builds the index from the profile and opens a session on it (with the profile).
  app::Session& open_session();
  // Polls until the session's update has ended and is finished.
  void finish_update(app::Session& session);

  // An account, an inbox (id 10) and a deleted-items folder (id 11).
  static outlook::Catalogue base_catalogue() { return sample_catalogue(); }
  // A plain mail from Anna in the inbox, to "Me".
  static outlook::Mail mail(std::string subject, std::string body, int64_t time = 1700000000);

  std::optional<app::Session> session_;
};

}  // namespace tamsel::testing
