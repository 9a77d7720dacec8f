// End-to-end runs of `tm status`: what the index covers of Outlook's mail, against a profile
// with known unreadable, empty and preview-only mails.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "run.h"
#include "sample_catalogue.h"
#include "tm/base/temp_dir.h"
#include "tm/outlook/sample_profile.h"

namespace tamsel::testing {
namespace {

namespace fs = std::filesystem;

// Mail `id` from Anna, received at `time`. A nullopt `html` gives no body, and `preview` is the
// catalogue's text for the mail.
outlook::Mail mail(int64_t id, int64_t time, std::optional<std::string> html, std::string preview,
                   outlook::FileState state = outlook::FileState::kGood) {
  outlook::Mail m = mail_from_anna("Mail " + std::to_string(id), std::move(html), time);
  m.id = id;
  m.preview = std::move(preview);
  m.file_state = state;
  return m;
}

class TmStatus : public ::testing::Test {
 protected:
  // SetUp rebuilds the profile for each test, because some tests change it through sample_.
  void SetUp() override {
    auto d = TempDir::create("tm-status-test");
    ASSERT_TRUE(d.ok());
    root_.emplace(std::move(*d));
    outlook::Catalogue c = sample_catalogue();
    c.mails = {
        mail(1, 1600000000, "<p>The budget plan</p>", "The budget plan"),
        mail(2, 1650000000, "<p>Minutes of Monday</p>", "Minutes"),
        // Unreadable, yet searchable by the catalogue's preview.
        mail(3, 1660000000, std::nullopt, "Only the preview survives",
             outlook::FileState::kMissing),
        // Unreadable and without any text.
        mail(4, 1670000000, std::nullopt, "", outlook::FileState::kCorrupt),
        // Readable, but its data file holds only the preview.
        mail(5, 1700000000, std::nullopt, "A short note"),
    };
    // Returns a handle to the written profile; tests later use it to touch and delete mails.
    auto p = outlook::SampleProfile::write(profile(), std::move(c));
    ASSERT_TRUE(p.ok()) << p.error().chain();
    sample_.emplace(std::move(*p));
  }
  fs::path profile() const { return root_->path() / "profile"; }
  fs::path index() const { return root_->path() / "index"; }
  std::vector<std::string> args(std::vector<std::string> extra) const {
    return tm_args(root_->path(), std::move(extra));
  }
  // The lines of `tm status` that say what is covered (not the directory, the format and the
  // times).
  // The dates are shown in the local time zone: UTC here.
  std::string coverage_lines(std::map<std::string, std::string> env = {},
                             std::vector<std::string> a = {}) {
    // An explicit TZ in `env` is overwritten here too.
    env["TZ"] = "UTC";
    // An empty `a` means `status` with this fixture's profile and index.
    auto o = run_tm(a.empty() ? args({"status"}) : a, env);
    EXPECT_EQ(o.status, 0) << o.err;
    std::istringstream in(o.out);
    std::string line, kept;
    while (std::getline(in, line)) {
      // Drops the lines that depend on paths, the format file or the clock, so the rest can be
      // compared exactly.
      if (line.starts_with("index: ") || line.starts_with("format: ") ||
          line.starts_with("last sync: ") || line.starts_with("catalogue written: ")) {
        continue;
      }
      kept += line + "\n";
    }
    return kept;
  }

  std::optional<TempDir> root_;
  std::optional<outlook::SampleProfile> sample_;
};

TEST_F(TmStatus, CountsWhatTheIndexCoversAndWhatWaits) {
  ASSERT_EQ(run_tm(args({"index"})).status, 0);
  // Mails 3 and 4 are unreadable, mail 4 is the only one with no text, and mails 3 and 5 have only
  // a preview. 1600000000 is 2020-09-13 in UTC and 1700000000 is 2023-11-14.
  const std::string covered =
      "mails: 5\n"
      "mails in Outlook's catalogue: 5, 0 waiting for an update\n"
      "unreadable: 2\n"
      "empty: 1\n"
      "with only a preview: 2\n"
      "oldest mail: 2020-09-13\n"
      "newest mail: 2023-11-14\n"
      "mail files: 4\n";
  EXPECT_EQ(coverage_lines(), covered);
  // A second look reads the remembered readability; it must say the same.
  ASSERT_TRUE(fs::exists(index() / "coverage"));
  // The second call must read the same counts back from the coverage file.
  EXPECT_EQ(coverage_lines(), covered);

  // Outlook changes one mail and removes another: both wait for the next update.
  ASSERT_TRUE(sample_->touch_data_file(1).ok());
  ASSERT_TRUE(sample_->delete_mails({2}).ok());
  // The index still holds all 5 mails, while the catalogue lists 4: one changed and one removed
  // mail give 2 waiting for an update.
  EXPECT_EQ(coverage_lines(),
            "mails: 5\n"
            "mails in Outlook's catalogue: 4, 2 waiting for an update\n"
            "unreadable: 2\n"
            "empty: 1\n"
            "with only a preview: 2\n"
            "oldest mail: 2020-09-13\n"
            "newest mail: 2023-11-14\n"
            "mail files: 3\n");
  ASSERT_EQ(run_tm(args({"index"})).status, 0);
  // Re-indexing drops the deleted mail and takes in the changed one, leaving nothing waiting.
  EXPECT_TRUE(coverage_lines().starts_with("mails: 4\nmails in Outlook's catalogue: 4, 0 waiting"));
}

TEST_F(TmStatus, JsonGivesTheSameFields) {
  ASSERT_EQ(run_tm(args({"index"})).status, 0);
  auto o = run_tm(args({"status", "--json"}));
  ASSERT_EQ(o.status, 0) << o.err;
  auto j = nlohmann::json::parse(o.out);
  EXPECT_EQ(j["index"], index().string());
  std::ostringstream format;
  // The format field must equal the bytes of the index's format file.
  format << std::ifstream(index() / "format").rdbuf();
  EXPECT_EQ(j["format"], format.str());
  EXPECT_EQ(j["indexed"], 5);
  EXPECT_EQ(j["catalogue"], 5);
  EXPECT_EQ(j["waiting"], 0);
  EXPECT_EQ(j["unreadable"], 2);
  EXPECT_EQ(j["empty"], 1);
  EXPECT_EQ(j["preview_only"], 2);
  EXPECT_EQ(j["oldest"], 1600000000);
  EXPECT_EQ(j["newest"], 1700000000);
  EXPECT_EQ(j["data_files"], 4);
  EXPECT_TRUE(j["last_update"].is_number());
  EXPECT_TRUE(j["catalogue_written"].is_number());
  EXPECT_TRUE(j["outlook_error"].is_null());
  // No warnings are expected for a catalogue that matches its files.
  EXPECT_EQ(j["warnings"], nlohmann::json::array());
}

TEST_F(TmStatus, WithoutAProfileOutlooksSideIsUnknown) {
  ASSERT_EQ(run_tm(args({"index"})).status, 0);
  const fs::path home = root_->path() / "home";
  fs::create_directories(home);
  const std::string profiles =
      (home / "Library/Group Containers/UBF8T346G9.Office/Outlook/Outlook 15 Profiles").string();
  // TM_PROFILE is removed and no --profile is given, so tm searches under an empty HOME. The
  // profile counts become unknown, while the index's own count and dates are still shown.
  EXPECT_EQ(coverage_lines({{"TM_PROFILE", kUnset}, {"HOME", home.string()}},
                           {"--index", index().string(), "status"}),
            "mails: 5\n"
            "mails in Outlook's catalogue: unknown (no Outlook profile under " +
                profiles +
                ": No such file or directory)\n"
                "unreadable: unknown\n"
                "empty: unknown\n"
                "with only a preview: unknown\n"
                "oldest mail: 2020-09-13\n"
                "newest mail: 2023-11-14\n"
                "mail files: unknown\n");
}

// Outlook for Mac is known to stop writing its catalogue while it keeps saving mail files.
TEST_F(TmStatus, SaysSoWhenOutlooksCatalogueFallsBehindItsFiles) {
  ASSERT_EQ(run_tm(args({"index"})).status, 0);
  const fs::path extra = profile() / "Data" / "Messages" / "extra";
  fs::create_directories(extra);
  // The 4 mail files the profile already has, plus these 120, make the 124 in the warnings.
  for (int i = 0; i < 120; ++i) std::ofstream(extra / (std::to_string(i) + ".olk15Message")) << "x";
  const auto ten_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 10);
  // The new files are written now while the catalogue file dates from 10 days ago, which gives the
  // 10-day gap in the first warning.
  fs::last_write_time(profile() / "Data" / "Outlook.sqlite", ten_days_ago);
  auto o = run_tm(args({"status"}));
  ASSERT_EQ(o.status, 0) << o.err;
  // The catalogue lists 5 mails against 124 files, which triggers the second warning.
  EXPECT_NE(o.out.find("\nmail files: 124\n"
                       "warning: Outlook has not written its catalogue for 10 days, yet it saved "
                       "mail files 10 days "
                       "after that: Outlook may have stopped listing new mail, and mail it does "
                       "not list cannot be "
                       "searched\n"
                       "warning: Outlook's catalogue lists 5 mails, but its folders hold 124 mail "
                       "files: Outlook may "
                       "have stopped listing mail, and mail it does not list cannot be searched\n"),
            std::string::npos)
      << o.out;
}

}  // namespace
}  // namespace tamsel::testing
