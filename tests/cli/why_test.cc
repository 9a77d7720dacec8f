// End-to-end runs of `tm why`: the verdict comes first and names the first reason for a miss.

#include <gtest/gtest.h>

#include "run.h"
#include "sample_catalogue.h"
#include "tm/base/temp_dir.h"
#include "tm/outlook/sample_profile.h"

namespace tamsel::testing {
namespace {

// Each test gets a fresh temporary root with a sample profile built from the reports catalogue,
// indexed before the test body runs, so no state is shared between tests.
class TmWhy : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = TempDir::create("tm-why-test");
    ASSERT_TRUE(d.ok());
    // root_ is an optional so the directory can be moved in only after creation succeeds; args()
    // relies on it being set.
    root_.emplace(std::move(*d));
    auto p = outlook::SampleProfile::write(root_->path() / "profile", reports_catalogue());
    ASSERT_TRUE(p.ok()) << p.error().chain();
    // Indexing must finish before any why call, because why looks mail up by id in the index; the
    // "no mail 99 in the index" case depends on this.
    ASSERT_EQ(run_tm(args({"index"})).status, 0);
  }
  std::vector<std::string> args(std::vector<std::string> extra) const {
    return tm_args(root_->path(), std::move(extra));
  }
  std::optional<TempDir> root_;
};

TEST_F(TmWhy, AHitShowsWhatItHas) {
  auto o = run_tm(args({"why", "1", "report", "from:anna"}));
  ASSERT_EQ(o.status, 0) << o.err;
  // A hit lists one "has:" line per query term, in query order, and then the mail's fields.
  EXPECT_EQ(o.out,
            "mail 1 is a hit\n"
            "has: report\n"
            "has: from:anna\n"
            "subject: Quarterly report\n"
            "folder: Inbox\n"
            "deleted: no\n"
            "meeting invite: no\n"
            "text: 21 bytes in the index\n"
            "data file: readable\n");
}

TEST_F(TmWhy, AMissNamesItsFirstReason) {
  struct Case {
    std::vector<std::string> args;
    std::string verdict;
  };
  // The last two cases run the same query on mail 3: it misses only because it is deleted, and
  // --deleted turns it into a hit.
  const Case cases[] = {
      {{"2", "report", "folder:inbox"}, "mail 2 is not a hit: it lacks folder:inbox"},
      {{"1", "report", "budget"}, "mail 1 is not a hit: it lacks budget"},
      {{"1", "report", "-board"}, "mail 1 is not a hit: it has board"},
      {{"3", "report"},
       "mail 3 is not a hit: it is deleted mail, which this search leaves out (--deleted keeps "
       "it)"},
      {{"--deleted", "3", "report"}, "mail 3 is a hit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verdict);
    std::vector<std::string> a{"why"};
    a.insert(a.end(), c.args.begin(), c.args.end());
    auto o = run_tm(args(a));
    ASSERT_EQ(o.status, 0) << o.err;
    // Only the first line, the verdict, is compared; if the output had no newline, find gives npos
    // and substr keeps the whole string.
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')), c.verdict);
  }
}

TEST_F(TmWhy, AnUnreadableMailSaysItsTextCouldNotBeRead) {
  auto o = run_tm(args({"why", "4", "report"}));
  ASSERT_EQ(o.status, 0) << o.err;
  // Mail 4's data file cannot be read, yet it is still a hit on "report" through its indexed
  // subject.
  EXPECT_EQ(o.out,
            "mail 4 is a hit\n"
            "has: report\n"
            "subject: Unreadable report\n"
            "folder: Inbox\n"
            "deleted: no\n"
            "meeting invite: no\n"
            "text: none in the index, only subject, names and addresses are searched\n"
            "data file: unreadable, no text at all\n");
}

TEST_F(TmWhy, BadArgumentsGetAClearError) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"why", "1"},
       "Error: why needs a mail id and a query (usage: tm why [--deleted] [--quoted] ID QUERY…)\n"},
      {{"why", "x1", "report"}, "Error: the mail id must be a number, not x1\n"},
      {{"why", "99", "report"}, "Error: no mail 99 in the index\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto o = run_tm(args(c.args));
    // Each bad call exits with status 1 and writes only to the error stream, leaving standard
    // output empty.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.error);
    EXPECT_EQ(o.out, "");
  }
}

}  // namespace
}  // namespace tamsel::testing
