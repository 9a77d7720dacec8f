// `tm` under faults from outside: a full disk during a build and during an update, the process
// killed at several points of a build, an update, a migration and a rebuild, a second writer
// beside the window's update, and an index directory on which nothing can be written. Each run
// that fails says so in one "Error: " line; the previous index stays whole and answers the same
// searches; the next run completes.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "old_index.h"
#include "profile_fixture.h"
#include "run.h"
#include "tm/base/paths.h"
#include "tm/base/temp_dir.h"
#include "tm/index/mail_index.h"
#include "tm/index/mail_text.h"
#include "tm/index/migrate.h"
#include "tm/outlook/sample_profile.h"

namespace tamsel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TmFault : public TmProfileTest {
 protected:
  TmFault() : TmProfileTest(5) {}
  void SetUp() override {
    text::init();
    TmProfileTest::SetUp();
  }
  // The mails `tm search` finds for a common word, in its order (scores change with the clock).
  std::vector<int64_t> answer() const {
    auto o = run_tm(args({"search", "--json", "re"}));
    EXPECT_EQ(o.status, 0) << o.err;
    return ids_of(o.out);
  }
  static std::vector<int64_t> ids_of(const std::string& json) {
    auto doc = nlohmann::json::parse(json, nullptr, false);
    std::vector<int64_t> out;
    if (!doc.is_object() || !doc["hits"].is_array()) {
      ADD_FAILURE() << "not a search answer: " << json;
      return out;
    }
    for (const auto& h : doc["hits"]) out.push_back(h["id"].get<int64_t>());
    return out;
  }
  // Outlook changes the stamp of `n` mails (of all when n is 0), so the next update rewrites them.
  void restamp(int n = 0) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((profile() / "Data" / "Outlook.sqlite").c_str(), &db), SQLITE_OK);
    std::string sql = "UPDATE Mail SET Record_ModDate = Record_ModDate + 1";
    if (n > 0)
      sql += " WHERE Record_RecordID IN (SELECT Record_RecordID FROM Mail LIMIT " +
             std::to_string(n) + ")";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  void restamp_all() { restamp(); }
  // A failed run: status 1 and one line "Error: …" naming a cause.
  static void expect_clear_error(const Outcome& o) {
    EXPECT_EQ(o.status, 1) << o.err;
    const auto last = o.err.rfind("Error: ");
    ASSERT_NE(last, std::string::npos) << o.err;
    const std::string line = o.err.substr(last);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_GT(line.size(), 20u) << line;
  }
  // Starts `args`, kills it after `delay` (or lets it end first); returns whether it was killed.
  bool kill_after(const std::vector<std::string>& a, std::chrono::milliseconds delay) {
    Running run(a);
    std::this_thread::sleep_for(delay);
    run.kill();
    while (run.next_error_line()) {
    }
    return run.wait() == 128 + SIGKILL;
  }
};

// The file-size limit stands for a full disk: every write past it fails with EFBIG, as writes on
// a full disk fail with ENOSPC (SIGXFSZ ignored, so the write fails instead of killing tm).
void limit_file_size(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit r {
    bytes, bytes
  };
  setrlimit(RLIMIT_FSIZE, &r);
}

// The file-size limit at 64 KB: the update's temporary file of waiting mails overflows first.
TEST_F(TmFault, FullDiskDuringABuildLeavesAnEmptyIndexAndTheNextRunCompletes) {
  generate(400);
  auto o = run_tm(args({"index"}), {}, [&] { limit_file_size(64 * 1024); });
  expect_clear_error(o);
  EXPECT_EQ(documents(), 0u);
  auto again = run_tm(args({"index"}));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with("indexed 400, unchanged 0, deleted 0,")) << again.out;
  EXPECT_EQ(documents(), 400u);
}

// Every mail changed with a 64 KB limit: the temporary file of waiting mails overflows. Ten mails
// changed with a 256 KB limit: that file fits, the index's own files (larger by then) cannot grow.
TEST_F(TmFault, FullDiskDuringAnUpdateKeepsThePreviousIndex) {
  generate(400);
  ASSERT_EQ(run_tm(args({"index"})).status, 0);
  const auto before = answer();
  struct Case {
    const char* name;
    rlim_t bytes;
    int changed;
  } cases[] = {{"the waiting mails' file", 64 * 1024, 400}, {"the index's files", 256 * 1024, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto synced = read_file(index() / "synced");
    restamp(c.changed);
    auto o = run_tm(args({"index"}), {}, [&] { limit_file_size(c.bytes); });
    expect_clear_error(o);
    EXPECT_EQ(documents(), 400u);
    EXPECT_EQ(answer(), before);
    auto synced_after = read_file(index() / "synced");
    ASSERT_TRUE(synced.ok() && synced_after.ok());
    EXPECT_EQ(*synced_after, *synced) << "a failed update is not a sync";
    auto again = run_tm(args({"index"}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(again.out.starts_with("indexed " + std::to_string(c.changed) + ", unchanged " +
                                      std::to_string(400 - c.changed) + ", deleted 0,"))
        << again.out;
    EXPECT_EQ(answer(), before);
  }
}

// Killed at several points of a first build, then of an update: the index opens with the old or
// the new content whole, and the next run completes.
TEST_F(TmFault, KilledAtSeveralPointsOfABuildAndAnUpdate) {
  generate(1000);
  int killed = 0;
  for (auto delay : {20ms, 150ms, 600ms}) {
    SCOPED_TRACE(delay.count());
    fs::remove_all(index());
    killed += kill_after(args({"index"}), delay);
    const uint64_t n = documents();
    EXPECT_TRUE(n == 0 || n == 1000) << n;
    auto again = run_tm(args({"index"}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(documents(), 1000u);
    const auto before = answer();
    restamp_all();
    killed += kill_after(args({"index"}), delay);
    EXPECT_EQ(documents(), 1000u);
    EXPECT_EQ(answer(), before);
    again = run_tm(args({"index"}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(answer(), before);
  }
  if (killed == 0) GTEST_SKIP() << "every run finished before it could be killed";
}

// Killed at several points of a rebuild: the next rebuild is never refused, and completes.
TEST_F(TmFault, KilledAtSeveralPointsOfARebuild) {
  generate(1000);
  ASSERT_EQ(run_tm(args({"index"})).status, 0);
  int killed = 0;
  for (auto delay : {2ms, 30ms, 300ms}) {
    SCOPED_TRACE(delay.count());
    killed += kill_after(args({"index", "--rebuild"}), delay);
    auto again = run_tm(args({"index", "--rebuild"}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(again.out.starts_with("indexed 1000, unchanged 0,")) << again.out;
  }
  if (killed == 0) GTEST_SKIP() << "every rebuild finished before it could be killed";
}

// Killed at several points of a migration: the next run completes it (or the update after it),
// and nothing is left beside the index.
TEST_F(TmFault, KilledAtSeveralPointsOfAMigration) {
  generate(1000);
  int killed = 0;
  for (auto delay : {10ms, 80ms, 400ms}) {
    SCOPED_TRACE(delay.count());
    fs::remove_all(index());
    write_old_index(index(), 1000);
    killed += kill_after(args({"index"}), delay);
    auto again = run_tm(args({"index"}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(documents(), 1000u);
    EXPECT_FALSE(fs::exists(migration::sibling(index(), "migrate")));
    EXPECT_FALSE(fs::exists(migration::sibling(index(), "old")));
    auto settled = run_tm(args({"index"}));
    EXPECT_EQ(settled.out, "indexed 0, unchanged 1000, deleted 0, unreadable 0, empty 0\n")
        << settled.err;
  }
  if (killed == 0) GTEST_SKIP() << "every migration finished before it could be killed";
}

// The window's update (the same call, in this process) and `tm index` at once: one of them waits
// or fails with the lock error, the index ends whole, and the next run has nothing to do.
TEST_F(TmFault, TheWindowsUpdateAndTmIndexAtOnce) {
  generate(1000);
  ASSERT_EQ(run_tm(args({"index"})).status, 0);
  restamp_all();
  auto mine = MailIndex::open(index());
  ASSERT_TRUE(mine.ok());
  Result<SyncStats> window = Error("not run");
  std::thread update([&] { window = mine->sync_without_reload(Profile{profile()}, {}); });
  auto cli = run_tm(args({"index"}));
  update.join();
  ASSERT_TRUE(window.ok() || cli.status == 0) << cli.err;
  if (!window.ok()) {
    EXPECT_TRUE(window.error().chain().starts_with("the index is being updated by another process"))
        << window.error().chain();
  }
  if (cli.status != 0) {
    EXPECT_EQ(cli.status, 1);
    EXPECT_TRUE(cli.err.starts_with("Error: the index is being updated by another process"))
        << cli.err;
  }
  EXPECT_EQ(documents(), 1000u);
  auto again = run_tm(args({"index"}));
  EXPECT_EQ(again.out, "indexed 0, unchanged 1000, deleted 0, unreadable 0, empty 0\n")
      << again.err;
}

// An index directory on which nothing can be written (a read-only file system): the update
// fails with one clear line, searches keep working, and the next update after it is writable
// again completes. As root, which writes anywhere, tm runs as the unprivileged user "nobody".
TEST_F(TmFault, ReadOnlyIndexDirectory) {
  generate(100);
  ASSERT_EQ(run_tm(args({"index"})).status, 0);
  const auto before = answer();
  restamp_all();
  const bool root = geteuid() == 0;
  const uid_t nobody = 65534;
  std::vector<fs::path> dirs{index()};
  for (const auto& e : fs::recursive_directory_iterator(index())) {
    if (e.is_directory()) dirs.push_back(e.path());
  }
  auto as_user = [&] {
    if (root && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(126);
  };
  if (root) {
    // Everything of this test belongs to nobody, who must reach the binary too: a checkout in a
    // private home folder cannot be run by it.
    const int reach = run_tm({"paths"}, {}, as_user).status;
    if (reach == 126) GTEST_SKIP() << "cannot become nobody";
    if (reach == 127) GTEST_SKIP() << "nobody cannot run " << TM_BINARY;
    for (const auto& e : fs::recursive_directory_iterator(root_->path())) {
      if (lchown(e.path().c_str(), nobody, nobody) != 0)
        GTEST_SKIP() << "cannot hand the files to nobody";
    }
    if (chown(root_->path().c_str(), nobody, nobody) != 0)
      GTEST_SKIP() << "cannot hand the files to nobody";
  }
  for (const auto& d : dirs) fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec);
  auto update = run_tm(args({"index"}), {}, as_user);
  auto search = run_tm(args({"search", "--json", "re"}), {}, as_user);
  for (const auto& d : dirs) fs::permissions(d, fs::perms::owner_all);
  ASSERT_NE(update.status, 126) << "cannot become nobody";
  expect_clear_error(update);
  EXPECT_NE(update.err.find("Permission denied"), std::string::npos) << update.err;
  EXPECT_EQ(search.status, 0) << search.err;
  EXPECT_EQ(ids_of(search.out), before);
  auto again = run_tm(args({"index"}), {}, as_user);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with("indexed 100, unchanged 0,")) << again.out;
}

}  // namespace
}  // namespace tamsel::testing
