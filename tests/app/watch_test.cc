/*
 * Tests how app watches an Outlook profile. The Coalescer turns a stream of change times into
 * update starts, the inotify-based Watcher reports writes under the profile's Data folder, and a
 * periodic watcher reports one change per period. Coalescer tests run on simulated time through
 * updates_for, with no threads or clocks. Watcher tests start from a generated profile of 20
 * mails, write into it the way Outlook would, and wait with a time limit for the watcher to count
 * the changes.
 */
#include "tm/app/watch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <fstream>

#include "app_fixture.h"
#include "outlook_process.h"

namespace tamsel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::Coalescer;
using app::WatchInstant;

// Runs the coalescer over changes at the given milliseconds, with updates that take
// `update_ms` each, and returns the milliseconds at which updates started.
std::vector<int64_t> updates_for(const std::vector<int64_t>& changes, int64_t update_ms) {
  const WatchInstant zero{};
  auto at = [&](int64_t ms) { return zero + std::chrono::milliseconds(ms); };
  Coalescer c;
  std::vector<int64_t> starts;
  std::optional<int64_t> running_until;
  size_t next = 0;
  // Steps from one event time to the next until no change, running update or due time is left.
  for (;;) {
    // The next moment anything happens: a change, the running update's end, or an update due.
    std::optional<int64_t> t;
    auto consider = [&](std::optional<int64_t> v) {
      if (v && (!t || *v < *t)) t = v;
    };
    if (next < changes.size()) consider(changes[next]);
    consider(running_until);
    if (auto due = c.due())
      consider(std::chrono::duration_cast<std::chrono::milliseconds>(*due - zero).count());
    if (!t) return starts;
    // An update ending at this instant is finished first; then the changes at this instant are
    // fed; only after both is a start decided.
    if (running_until && *running_until == *t) {
      c.finished(at(*t));
      running_until.reset();
    }
    while (next < changes.size() && changes[next] == *t) c.changed(at(changes[next++]));
    if (c.should_start(at(*t))) {
      c.started(at(*t));
      starts.push_back(*t);
      // The started update runs for exactly update_ms and ends at the first event step at or after
      // that time.
      running_until = *t + update_ms;
    }
  }
}

std::vector<int64_t> every(int64_t from, int64_t to, int64_t step) {
  std::vector<int64_t> v;
  for (int64_t t = from; t <= to; t += step) v.push_back(t);
  return v;
}

TEST(CoalescerTest, ChangeTimingsGiveUpdates) {
  struct Case {
    const char* name;
    std::vector<int64_t> changes;
    int64_t update_ms;
    std::vector<int64_t> starts;
  };
  // With a quiet second, one change at 0 starts at 1000, and a second change at 600 moves it to
  // 1600. In the stream case, 10200 is 5 s after 5200, the first change after the start at 5000.
  // The last change at 12000 then waits its quiet second until 13000.
  const Case cases[] = {
      {"nothing changed", {}, 100, {}},
      {"one change waits for a quiet second", {0}, 100, {1000}},
      {"a second change restarts the quiet period", {0, 600}, 100, {1600}},
      {"a thousand changes in 300 ms are one update", every(0, 299, 1), 100, {1299}},
      {"changes 1.5 s apart are updated one by one", {0, 1500, 3000}, 200, {1000, 2500, 4000}},
      // Outlook never falls quiet: one update per 5 s, then one after the last change.
      {"a stream of changes is updated every 5 s", every(0, 12000, 200), 100, {5000, 10200, 13000}},
      {"a change during an update brings one more after it",
       {0, 1500, 1600, 1700},
       3000,
       {1000, 4000}},
      {"a change just before an update ends waits its quiet second", {0, 3900}, 3000, {1000, 4900}},
      {"an update that outlasts the wait starts the next at its end",
       every(0, 20000, 100),
       7000,
       {5000, 12000, 19000, 26000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(updates_for(c.changes, c.update_ms), c.starts);
  }
}

TEST(CoalescerTest, NothingIsDueWhileAnUpdateRuns) {
  Coalescer c;
  const WatchInstant t0{};
  c.changed(t0);
  c.started(t0 + 1s);
  c.changed(t0 + 2s);
  EXPECT_TRUE(c.running());
  EXPECT_TRUE(c.pending());
  // A change during the run leaves the coalescer pending but gives no due time, and no start even
  // a minute later.
  EXPECT_EQ(c.due(), std::nullopt);
  EXPECT_FALSE(c.should_start(t0 + 60s));
  c.finished(t0 + 61s);
  // The change at 2 s is already more than a second old when the update finishes, so the next
  // update is due at once.
  EXPECT_EQ(c.due(), t0 + 61s);
}

// Another process held the index: what the update took in is tried again, 5 s later.
TEST(CoalescerTest, AFailedUpdateIsRetriedAfterTheWait) {
  Coalescer c;
  const WatchInstant t0{};
  c.changed(t0);
  c.started(t0 + 1s);
  EXPECT_FALSE(c.pending());
  c.failed(t0 + 2s);
  EXPECT_TRUE(c.pending());
  // Failing at 2 s makes the work pending again and due 5 s later, at 7 s.
  EXPECT_EQ(c.due(), t0 + 7s);
  // A change meanwhile does not bring the retry forward.
  c.changed(t0 + 3s);
  EXPECT_EQ(c.due(), t0 + 7s);
}

class WatchTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    generate_profile(20);
  }
  Profile profile() const { return Profile{profile_dir()}; }
  std::unique_ptr<app::Watcher> watch() {
    auto w = app::watch_profile(profile());
    EXPECT_TRUE(w.ok()) << w.error().chain();
    // A failure has been recorded by EXPECT_TRUE, and the null pointer stops the caller at its
    // ASSERT.
    return w ? std::move(*w) : nullptr;
  }
  // Changes seen within `limit`; returns as soon as some are.
  uint64_t changes_within(app::Watcher& w, std::chrono::milliseconds limit) {
    // The watcher returns the number of changes seen, so 0 means the limit passed quietly.
    auto n = w.wait(limit);
    EXPECT_TRUE(n.ok()) << n.error().chain();
    return n ? *n : 0;
  }
};

TEST_F(WatchTest, OutlooksWritesAreSeen) {
  struct Case {
    const char* name;
    std::function<Status(outlook::SampleProfile&)> write;
  };
  const Case cases[] = {
      {"a data file touched", [](auto& s) { return s.touch_data_file(s.catalogue().mails[3].id); }},
      {"a stamp changed in the catalogue",
       [](auto& s) { return s.set_mod_date(s.catalogue().mails[5].id, 1800000000); }},
      {"a mail added",
       [](auto& s) {
         return s.add_mails({AppTest::mail("Fresh", "new mail")}).ok() ? Status(Ok{})
                                                                       : Error("add failed");
       }},
      {"a data file removed",
       [](auto& s) { return s.remove_data_file(s.catalogue().mails[7].id); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = watch();
    ASSERT_TRUE(w);
    // A zero wait checks that setting up the watch reported nothing by itself.
    EXPECT_EQ(changes_within(*w, 0ms), 0u);
    ASSERT_TRUE(c.write(*sample_).ok());
    guard_.outlook_changed();
    // Ten seconds leaves the kernel room to deliver the event.
    EXPECT_GT(changes_within(*w, 10s), 0u);
  }
}

TEST_F(WatchTest, FoldersMadeAfterTheStartAreWatchedToo) {
  auto w = watch();
  ASSERT_TRUE(w);
  const fs::path folder = profile_dir() / "Data" / "Messages" / "9T" / "new";
  fs::create_directories(folder);
  EXPECT_GT(changes_within(*w, 10s), 0u);
  // Drain what the folders' creation reported, then write into the newest one.
  while (changes_within(*w, 200ms) != 0) {
  }
  std::ofstream(folder / "x.olk15Message") << "data";
  EXPECT_GT(changes_within(*w, 10s), 0u);
  guard_.outlook_changed();
}

// An update reads the catalogue and every data file; if that woke the watch, every update
// would cause the next. Run on each way the update opens the catalogue: the rollback-journal
// file as it stands, and a WAL catalogue that Outlook holds open (read live, with its log).
TEST_F(WatchTest, TheUpdatesOwnReadsAreNoChange) {
  const fs::path db = profile_dir() / "Data" / "Outlook.sqlite";
  auto index = MailIndex::open(index_dir());
  ASSERT_TRUE(index.ok()) << index.error().chain();
  for (bool wal : {false, true}) {
    SCOPED_TRACE(wal ? "WAL catalogue held by Outlook" : "rollback-journal catalogue");
    std::optional<OutlookProcess> outlook;
    if (wal) {
      outlook.emplace(db);
      // WAL mode and a changed row make the catalogue look as it does while Outlook is running.
      ASSERT_TRUE(outlook->run("PRAGMA journal_mode=WAL"));
      ASSERT_TRUE(outlook->run("UPDATE Mail SET Record_ModDate = Record_ModDate + 1"));
      guard_.outlook_changed();
    }
    auto w = watch();
    ASSERT_TRUE(w);
    // The sync reads all 20 mails and must not wake the watch within 300 ms.
    auto stats = index->sync(profile(), {});
    ASSERT_TRUE(stats.ok()) << stats.error().chain();
    EXPECT_EQ(stats->indexed, 20u);
    EXPECT_EQ(changes_within(*w, 300ms), 0u);
    // Outlook quits: it checkpoints its log and removes it.
    outlook.reset();
    guard_.outlook_changed();
  }
}

TEST_F(WatchTest, WakeEndsAWaitWithoutChanges) {
  auto w = watch();
  ASSERT_TRUE(w);
  // A wake before the wait makes even an untimed wait return, with a count of 0.
  w->wake();
  auto n = w->wait(std::nullopt);
  ASSERT_TRUE(n.ok()) << n.error().chain();
  EXPECT_EQ(*n, 0u);
}

TEST_F(WatchTest, AWatchThatCannotBeSetUpSaysWhy) {
  const std::string data = (profile_dir() / "Data").string();
  const std::string first_mail_folder = (profile_dir() / "Data" / "Messages").string();
  // The replacement calls below capture nothing, so each case's values reach them through these
  // statics.
  static int calls_left = 0;
  static int fail_with = 0;
  struct Case {
    const char* name;
    bool fail_init;
    int succeed_first;  // add_watch calls that succeed before one fails
    int err;
    std::string message;
  };
  const Case cases[] = {
      {"no inotify instance left", true, 0, EMFILE,
       "cannot watch " + data +
           ": the limit on open files or on inotify instances is reached "
           "(fs.inotify.max_user_instances)"},
      {"the watch limit at the data folder", false, 0, ENOSPC,
       "cannot watch " + data +
           ": the system's limit on watched folders is reached (raise "
           "fs.inotify.max_user_watches)"},
      {"the watch limit at the first mail folder", false, 1, ENOSPC,
       "cannot watch " + first_mail_folder +
           ": the system's limit on watched folders is reached (raise "
           "fs.inotify.max_user_watches)"},
      {"no permission", false, 0, EACCES, "cannot watch " + data + ": Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls_left = c.succeed_first;
    fail_with = c.err;
    app::InotifyCalls calls = app::system_inotify();
    if (c.fail_init) {
      calls.init = [](int) {
        errno = fail_with;
        return -1;
      };
    } else {
      calls.add_watch = [](int fd, const char* path, uint32_t mask) {
        // The first succeed_first watches go to the real inotify and the next fails with the
        // case's errno. The case with one success failing at the Messages folder shows that the
        // Data folder is watched first.
        if (calls_left-- > 0) return app::system_inotify().add_watch(fd, path, mask);
        errno = fail_with;
        return -1;
      };
    }
    auto w = app::watch_profile(profile(), calls);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().chain(), c.message);
  }
}

TEST_F(WatchTest, AMissingProfileCannotBeWatched) {
  auto w = app::watch_profile(Profile{root_->path() / "gone"});
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().chain(), "cannot watch " + (root_->path() / "gone" / "Data").string() +
                                   ": No such file or directory");
}

TEST_F(WatchTest, ARemovedDataFolderEndsTheWatchWithAnError) {
  auto w = watch();
  ASSERT_TRUE(w);
  guard_.forget(profile_dir());
  fs::remove_all(profile_dir() / "Data");
  Result<uint64_t> n = uint64_t{0};
  // The files' removal is reported first, then the folder's.
  for (int i = 0; i < 100 && n.ok(); ++i) n = w->wait(10s);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().chain(), "cannot watch " + (profile_dir() / "Data").string() +
                                   ": the folder was removed or moved");
}

TEST(PeriodicWatcherTest, ReportsOneChangePerPeriodAndWakes) {
  // A period of 0 reports one change as soon as it is waited for.
  auto w = app::periodic_watcher(0ms);
  EXPECT_TRUE(w->periodic());
  auto n = w->wait(std::nullopt);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 1u);
  auto slow = app::periodic_watcher(std::chrono::hours(1));
  // Woken, an hour-long period ends the wait with 0 changes, and a 10 ms wait that comes long
  // before the hour also reports 0.
  slow->wake();
  n = slow->wait(std::nullopt);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  n = slow->wait(10ms);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
}

}  // namespace
}  // namespace tamsel::testing
