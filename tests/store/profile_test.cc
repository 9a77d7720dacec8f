/*
 * Tests how Profile::find picks an Outlook profile directory, from TM_PROFILE or from the folders
 * under a temporary HOME, and how a Profile derives its database and data file paths.
 */
#include "tm/store/profile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tm/base/temp_dir.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

// SetUp does not create folder_, so each test starts with no profiles folder and builds only what
// it needs.
class ProfileFind : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = TempDir::create("profile-test");
    ASSERT_TRUE(d.ok());
    home_.emplace(std::move(*d));
    folder_ = home_->path() / kProfilesFolder;
  }
  // HOME is answered only when with_home is set. TM_PROFILE is always answered, with nullopt
  // unless a value is given.
  Env env(bool with_home = true, std::optional<std::string> tm_profile = std::nullopt) {
    std::string home = home_->path().string();
    return [=](std::string_view name) -> std::optional<std::string> {
      if (name == "HOME" && with_home) return home;
      if (name == "TM_PROFILE") return tm_profile;
      return std::nullopt;
    };
  }
  void mkdir(const std::string& name) { fs::create_directories(folder_ / name); }
  void touch(const std::string& name) { std::ofstream(folder_ / name) << "x"; }

  std::optional<TempDir> home_;
  fs::path folder_;
};

TEST_F(ProfileFind, EnvironmentAndHome) {
  // TM_PROFILE is used unchanged without looking at HOME. With neither set, the call fails.
  EXPECT_EQ(Profile::find(env(false, "/named"))->dir, "/named");
  EXPECT_EQ(Profile::find(env(false)).error().chain(), "HOME is not set");
}

TEST_F(ProfileFind, MainProfilePreferred) {
  mkdir("Other");
  mkdir("Main Profile");
  EXPECT_EQ(Profile::find(env())->dir, folder_ / "Main Profile");
}

// Plain files in the profiles folder are ignored, so one directory is enough to decide.
TEST_F(ProfileFind, OneDirectoryAmongFiles) {
  mkdir("Work");
  touch("notes.txt");
  EXPECT_EQ(Profile::find(env())->dir, folder_ / "Work");
}

TEST_F(ProfileFind, SymlinkToDirectoryCounts) {
  fs::create_directories(folder_);
  fs::create_directories(home_->path() / "elsewhere");
  fs::create_directory_symlink(home_->path() / "elsewhere", folder_ / "Linked");
  EXPECT_EQ(Profile::find(env())->dir, folder_ / "Linked");
}

// The failures are checked in order of growing setup: first no folder, which adds the system's
// error text, then a folder holding only a file, then two directories with no Main Profile.
TEST_F(ProfileFind, Failures) {
  const std::string f = folder_.string();
  EXPECT_EQ(Profile::find(env()).error().chain(),
            "no Outlook profile under " + f + ": No such file or directory");
  fs::create_directories(folder_);
  touch("only-a-file");
  EXPECT_EQ(Profile::find(env()).error().chain(), "no profile under " + f);
  mkdir("A");
  mkdir("B");
  EXPECT_EQ(Profile::find(env()).error().chain(),
            "several profiles under " + f + ", set TM_PROFILE");
}

TEST(Profile, DerivedPaths) {
  Profile p{"/p"};
  EXPECT_EQ(p.database(), "/p/Data/Outlook.sqlite");
  EXPECT_EQ(p.data_file("Messages/0/x.olk15Message"), "/p/Data/Messages/0/x.olk15Message");
  // An absolute data file path is returned unchanged instead of being joined under Data.
  EXPECT_EQ(p.data_file("/abs/file"), "/abs/file");
}

}  // namespace
}  // namespace tamsel
