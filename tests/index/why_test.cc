/*
 * Tests why::explain, which reports for one indexed mail whether a parsed search line finds it,
 * which of its terms the mail has, its folder, whether it is deleted and how many body bytes were
 * read. It also tests coverage checks for mails whose text could not be read and for a mail
 * catalogue that may have stopped listing mail. WhyTest builds an index from a report catalogue
 * profile and syncs it before each test, and the mail ids refer to that catalogue.
 */
#include "tm/index/why.h"

#include <gtest/gtest.h>

#include "index_fixture.h"
#include "tm/index/coverage.h"
#include "tm/index/mail_text.h"

namespace tamsel::testing {
namespace {

using why::Part;

class WhyTest : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    write_profile(reports_catalogue());
    sync();
  }
  // Each call parses the line afresh, and typing defaults to true so the last word is read as a
  // prefix. Any error or missing mail fails the test and returns an empty Explanation, so later
  // checks fail instead of dereferencing nothing.
  why::Explanation explain(uint64_t id, std::string_view line,
                           query::QueryFlags flags = {.typing = true}) {
    auto e = why::explain(*index_, id, query::parse(line), flags);
    EXPECT_TRUE(e.ok()) << e.error().chain();
    if (!e || !*e) {
      ADD_FAILURE() << "no explanation for mail " << id;
      return {};
    }
    return **e;
  }
};

TEST_F(WhyTest, SaysWhichPartsTheMailHasAndLacks) {
  struct Case {
    uint64_t id;
    const char* line;
    bool hit;
    std::vector<Part> parts;
    const char* folder;
  };
  // Each Part holds the term as written, whether it is negated and whether the mail has it. A
  // negated term keeps its text without the '-'. The hit follows the query's logic: an OR line
  // hits with one branch missing, while a negated term the mail has makes it miss.
  const Case cases[] = {
      {1, "report from:anna", true, {{"report", false, true}, {"from:anna", false, true}}, "Inbox"},
      // The word being typed is a prefix, as in the search field.
      {1, "quarterly boa", true, {{"quarterly", false, true}, {"boa", false, true}}, "Inbox"},
      {2,
       "report folder:inbox",
       false,
       {{"report", false, true}, {"folder:inbox", false, false}},
       "Archive"},
      {1, "report budget", false, {{"report", false, true}, {"budget", false, false}}, "Inbox"},
      {1, "report -board", false, {{"report", false, true}, {"board", true, true}}, "Inbox"},
      {1,
       "\"quarterly report\" OR budget",
       true,
       {{"\"quarterly report\"", false, true}, {"budget", false, false}},
       "Inbox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const why::Explanation e = explain(c.id, c.line);
    EXPECT_EQ(e.id, c.id);
    EXPECT_EQ(e.hit, c.hit);
    EXPECT_EQ(e.parts, c.parts);
    EXPECT_EQ(e.folder, c.folder);
    EXPECT_FALSE(e.deleted);
    EXPECT_GT(e.body_bytes, 0u);
  }
}

TEST_F(WhyTest, DeletedMailIsLeftOutUnlessTheSearchKeepsIt) {
  const why::Explanation e = explain(3, "report");
  EXPECT_FALSE(e.hit);
  // hit_with_all_mail tells what the search would give with deleted mail included, which the last
  // check confirms by setting the deleted flag.
  EXPECT_TRUE(e.hit_with_all_mail);
  EXPECT_TRUE(e.deleted);
  EXPECT_EQ(e.folder, "Deleted Items");
  EXPECT_EQ(e.parts, (std::vector<Part>{{"report", false, true}}));
  EXPECT_TRUE(explain(3, "report", {.typing = true, .deleted = true}).hit);
}

TEST_F(WhyTest, AnUnreadableMailIsFoundByItsSubjectOnlyAndSaysWhy) {
  const why::Explanation e = explain(4, "report");
  EXPECT_TRUE(e.hit);
  EXPECT_EQ(e.body_bytes, 0u);
  // text::init runs before coverage::readability is called. Mail 4 has no readable body, so its
  // hit above comes from the subject alone.
  text::init();
  auto r = coverage::readability(profile(), 4);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(*r, (coverage::Readability{.unreadable = true, .empty = true, .preview_only = false}));
  auto readable = coverage::readability(profile(), 1);
  ASSERT_TRUE(readable.ok()) << readable.error().chain();
  EXPECT_EQ(*readable, coverage::Readability{});
  // An id unknown to the profile gives an empty optional, not an error.
  auto gone = coverage::readability(profile(), 99);
  ASSERT_TRUE(gone.ok()) << gone.error().chain();
  EXPECT_EQ(*gone, std::nullopt);
}

TEST_F(WhyTest, AMailTheIndexLacksHasNoExplanation) {
  auto e = why::explain(*index_, 99, query::parse("report"), {});
  ASSERT_TRUE(e.ok()) << e.error().chain();
  EXPECT_EQ(*e, std::nullopt);
}

// Outlook is known to stop writing its catalogue while it keeps saving mail files.
TEST(CoverageWarningsTest, ACatalogueOutlookStoppedWritingIsNamed) {
  constexpr int64_t kNow = 1800000000, kDay = 86400;
  // The healthy baseline lists 1000 mails against 1050 files, and its newest file is one hour
  // newer than the catalogue's last write three days ago. Each case copies it and changes only
  // what it names.
  coverage::Coverage healthy;
  healthy.catalogue = 1000;
  healthy.data_files = 1050;
  healthy.catalogue_written = kNow - 3 * kDay;
  healthy.newest_data_file = kNow - 3 * kDay + 3600;
  struct Case {
    const char* name;
    std::function<void(coverage::Coverage&)> change;
    std::vector<std::string> warnings;
  };
  const std::string stale =
      "Outlook has not written its catalogue for 20 days, yet it saved mail files 19 days after "
      "that: Outlook may "
      "have stopped listing new mail, and mail it does not list cannot be searched";
  // A stale warning needs an old catalogue and files saved well after it: at 20 days old with a
  // file one day old, the gap is 19 days. 100 files more than listed gives no warning, 1500 more
  // does, and counts are printed with thousands separators.
  const Case cases[] = {
      {"a quiet catalogue with no newer files", [](auto&) {}, {}},
      {"unknown times and counts", [](auto& c) { c = coverage::Coverage{}; }, {}},
      {"mail files saved for days after the catalogue's last write",
       [&](auto& c) {
         c.catalogue_written = kNow - 20 * kDay;
         c.newest_data_file = kNow - kDay;
       },
       {stale}},
      {"a catalogue written yesterday is not stale yet",
       [&](auto& c) {
         c.catalogue_written = kNow - kDay;
         c.newest_data_file = kNow;
       },
       {}},
      {"100 files more than listed is within the margin", [](auto& c) { c.data_files = 1100; }, {}},
      {"far more files than listed",
       [](auto& c) { c.data_files = 2500; },
       {"Outlook's catalogue lists 1,000 mails, but its folders hold 2,500 mail files: Outlook may "
        "have stopped "
        "listing mail, and mail it does not list cannot be searched"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coverage::Coverage cov = healthy;
    c.change(cov);
    EXPECT_EQ(coverage::warnings(cov, kNow), c.warnings);
  }
}

}  // namespace
}  // namespace tamsel::testing
