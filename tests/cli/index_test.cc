// End-to-end runs of `tm index` and `tm status` on stand-in profiles.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include "profile_fixture.h"
#include "run.h"
#include "tree.h"
#include "tm/base/temp_dir.h"
#include "tm/engine/index.h"
#include "tm/index/mail_index.h"
#include "tm/outlook/sample_profile.h"

namespace tamsel::testing {
namespace {

namespace fs = std::filesystem;

// Fixture for runs of tm index; kill_midway follows a running tm through the progress lines it
// writes to its error output.
class TmIndex : public TmProfileTest {
 protected:
  TmIndex() : TmProfileTest(3) {}
  // Starts `tm index` and kills it once a tenth of the mails are done. Returns false when it
  // finished before that.
  bool kill_midway(uint64_t total) {
    Running run(args({"index"}));
    while (auto line = run.next_error_line()) {
      unsigned long long done = 0, all = 0;
      // A line such as "200/2000 mails" counts only when its total equals the one given and its
      // count lies strictly between zero and that total: 1/2000 qualifies, while 0/2000 and
      // 2000/2000 do not.
      if (std::sscanf(line->c_str(), "%llu/%llu mails", &done, &all) == 2 && all == total &&
          done > 0 && done < all) {
        run.kill();
        // A process ended by SIGKILL reports 128 plus the signal's number, so any other status
        // means it finished on its own first.
        return run.wait() == 128 + SIGKILL;
      }
    }
    // The output ended with no mid-way line, so the run is waited for and counted as finished.
    run.wait();
    return false;
  }
};

TEST_F(TmIndex, BuildsUpdatesAndNeverWritesOutlooksFiles) {
  generate(300);
  // A snapshot of the profile tree taken before indexing; comparing it after two runs shows that
  // tm left Outlook's files as they were.
  auto before = tree_contents(profile());
  auto first = run_tm(args({"index"}));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(first.out.starts_with("indexed 300, unchanged 0, deleted 0, unreadable "))
      << first.out;
  auto second = run_tm(args({"index"}));
  // A second run over unchanged mail indexes nothing and counts all 300 as unchanged.
  EXPECT_EQ(second.out, "indexed 0, unchanged 300, deleted 0, unreadable 0, empty 0\n");
  EXPECT_EQ(tree_contents(profile()), before);

  auto status = run_tm(args({"status"}));
  EXPECT_EQ(status.status, 0);
  // status prints the index path, the mail count and the format constant in that order, then the
  // sync time, which changes from run to run and is not compared.
  EXPECT_TRUE(status.out.starts_with("index: " + index().string() + "\nmails: 300\nformat: " +
                                     std::string(kIndexFormat) + "\nlast sync: "))
      << status.out;
}

TEST_F(TmIndex, ErrorsCarryTheWholeChain) {
  auto o = run_tm(args({"index"}));
  EXPECT_EQ(o.status, 1);
  const std::string db = (profile() / "Data" / "Outlook.sqlite").string();
  // Nothing was generated, so the profile has no Outlook.sqlite; the message reads outermost first
  // and ends with the system's words.
  EXPECT_EQ(o.err,
            "Error: cannot read " + db + ": cannot copy " + db + ": No such file or directory\n");

  const fs::path documents = root_->path() / "documents";
  fs::create_directories(documents);
  std::ofstream(documents / "notes.txt") << "mine";
  o = run_tm(
      {"--profile", profile().string(), "--index", documents.string(), "index", "--rebuild"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error: " + documents.string() +
                       " is not an index directory (it holds no meta.json; found notes.txt); "
                       "refusing to rebuild "
                       "it. Remove it by hand if you meant to, or point --index at an empty or "
                       "index directory\n");
  EXPECT_TRUE(fs::exists(documents / "notes.txt"));
}

TEST_F(TmIndex, KilledFirstBuildLeavesAnEmptyIndexAndTheNextRunCompletes) {
  generate(2000);
  if (!kill_midway(2000)) GTEST_SKIP() << "the build finished before it could be killed";
  // A first build killed partway leaves an index with no documents.
  EXPECT_EQ(documents(), 0u);
  auto again = run_tm(args({"index"}));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with("indexed 2000, unchanged 0,")) << again.out;
  // What the killed build had written lies in folders of its own, gone after the next run.
  for (const auto& e : fs::directory_iterator(index())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("build.")) << e.path();
  }
}

TEST_F(TmIndex, KilledUpdateKeepsThePreviousContent) {
  generate(2000);
  ASSERT_EQ(run_tm(args({"index"})).status, 0);
  // Outlook changes every mail's stamp.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((profile() / "Data" / "Outlook.sqlite").c_str(), &db), SQLITE_OK);
  // Raising every Record_ModDate makes all 2000 mails look changed, so the next update rewrites
  // each one.
  EXPECT_EQ(sqlite3_exec(db, "UPDATE Mail SET Record_ModDate = Record_ModDate + 1", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  if (!kill_midway(2000)) GTEST_SKIP() << "the update finished before it could be killed";
  // The killed update must leave the 2000 documents of the earlier build in place.
  EXPECT_EQ(documents(), 2000u);
  auto again = run_tm(args({"index"}));
  ASSERT_EQ(again.status, 0) << again.err;
  // The next run still reindexes all 2000 and reports none of them as unchanged.
  EXPECT_TRUE(again.out.starts_with("indexed 2000, unchanged 0, deleted 0,")) << again.out;
}

TEST_F(TmIndex, SecondWriterFailsWithTheLockError) {
  generate(2000);
  Running first(args({"index"}));
  // Wait until the first run holds the writer: it reports mails only after taking it.
  std::optional<std::string> line;
  // Lines are skipped until one contains " mails"; the loop also ends if the output closes first.
  while ((line = first.next_error_line()) && line->find(" mails") == std::string::npos) {
  }
  auto second = run_tm(args({"index"}));
  // The rest of the first run's error output is read to its end before waiting for it.
  while (first.next_error_line()) {
  }
  EXPECT_EQ(first.wait(), 0);
  EXPECT_TRUE(first.out().starts_with("indexed 2000,")) << first.out();
  // If the second run succeeded, the first had already let go of the writer, so the lock case was
  // never reached and the test is skipped.
  if (second.status == 0) GTEST_SKIP() << "the first run finished before the second started";
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(second.err.starts_with("Error: the index is being updated by another process"))
      << second.err;
}

// A rebuild while another process updates the index (here this test, holding the writer) takes
// the lock before it touches anything: it fails as a second update does and removes nothing.
TEST_F(TmIndex, RebuildDuringAnUpdateFailsWithTheLockError) {
  generate(30);
  ASSERT_EQ(run_tm(args({"index"})).status, 0);
  {
    auto open = engine::Index::open(index());
    ASSERT_TRUE(open.ok()) << open.error().chain();
    // This writer, held for the rest of the block, stands in for the other process; once the block
    // ends it is dropped, and status and index run normally after that.
    auto writer = open->writer();
    ASSERT_TRUE(writer.ok()) << writer.error().chain();
    auto rebuild = run_tm(args({"index", "--rebuild"}));
    EXPECT_EQ(rebuild.status, 1);
    EXPECT_TRUE(rebuild.err.starts_with("Error: the index is being updated by another process: "))
        << rebuild.err;
    EXPECT_EQ(rebuild.out, "");
  }
  auto status = run_tm(args({"status"}));
  // All 30 mails are still indexed, so the refused rebuild removed nothing.
  EXPECT_NE(status.out.find("\nmails: 30\n"), std::string::npos) << status.out;
  EXPECT_EQ(run_tm(args({"index"})).out,
            "indexed 0, unchanged 30, deleted 0, unreadable 0, empty 0\n");
}

}  // namespace
}  // namespace tamsel::testing
