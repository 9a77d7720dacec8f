/*
 * Checks the pieces behind a background index update and the job that opens the index.
 * RefreshProgress keeps the largest mail count from any thread, a recorded phase overrides counts
 * in the status text, and stale_age and synced_words turn sync times into words. Background runs a
 * task on its own thread, turns a throw into Panic and lets a dropped task run on. The session
 * tests show results change only at finish_refresh and one update runs at a time; the Job tests
 * cover building, the profile found, failures, rebuilds and waiting for an update handed over from
 * a session.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app_fixture.h"
#include "tm/app/refresh.h"
#include "tm/app/session.h"

namespace tamsel::testing {
namespace {

using app::Failure;
using app::RefreshProgress;

TEST(RefreshProgressTest, DoneOnlyGrowsAndAPhaseWins) {
  // With no label and nothing recorded, the status is the plain "updating the index...".
  RefreshProgress p;
  EXPECT_EQ(app::refresh_status(std::nullopt, p), "updating the index...");
  p.record(Progress::mails(7, 10));
  // A smaller count never lowers the done count: 5 after 7 leaves 7.
  p.record(Progress::mails(5, 10));
  EXPECT_EQ(p.counts(), (std::pair<uint64_t, uint64_t>{7, 10}));
  EXPECT_EQ(app::refresh_status(std::string("3d old"), p),
            "index is 3d old, updating: 7 of 10 mails");
  p.record(Progress::step(kCommitting));
  // Once a phase is recorded, later mail counts no longer appear in the status.
  p.record(Progress::mails(9, 10));
  EXPECT_EQ(app::refresh_status(std::nullopt, p), "updating the index: committing the index");
}

TEST(RefreshProgressTest, ManyWritersKeepTheLargestCount) {
  RefreshProgress p;
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < 4; ++t) {
    // Thread t writes i * 4 + t, so the four threads cover 0 to 39999 once each, interleaved; the
    // largest, 9999 * 4 + 3 = 39999, must win.
    threads.emplace_back([&, t] {
      for (uint64_t i = 0; i < 10000; ++i) p.record(Progress::mails(i * 4 + t, 40000));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(p.counts().first, 39999u);
}

TEST(AgeTexts, StaleAge) {
  struct Case {
    std::optional<int64_t> synced;
    std::optional<std::string> text;
  };
  const int64_t now = 1'800'000'000;
  // Nothing under 21600 s (6 h); whole hours below a day, then whole days rounded down, so 3 days
  // and 5 s is "3d old"; a future time gives nothing. INT64_MIN shows the age clamped to INT64_MAX
  // seconds instead of overflowing.
  const Case cases[] = {
      {std::nullopt, "of unknown age"},
      {now, std::nullopt},
      {now - 21599, std::nullopt},
      {now - 21600, "6h old"},
      {now - 86399, "23h old"},
      {now - 86400, "1d old"},
      {now - 3 * 86400 - 5, "3d old"},
      {now + 500, std::nullopt},
      {INT64_MIN, std::to_string(INT64_MAX / 86400) + "d old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.synced ? std::to_string(*c.synced) : "none");
    EXPECT_EQ(app::stale_age(c.synced, now), c.text);
  }
}

TEST(AgeTexts, SyncedWords) {
  struct Case {
    int64_t age;
    const char* words;
  };
  // Under 60 s is "just now", then minutes, hours and days, singular at one; negative ages fall
  // into days divided toward zero: -5 s is "0 days", -86400 s is "-1 days".
  const Case cases[] = {
      {0, "just now"},         {59, "just now"},       {60, "1 minute ago"},
      {119, "1 minute ago"},   {120, "2 minutes ago"}, {3599, "59 minutes ago"},
      {3600, "1 hour ago"},    {7200, "2 hours ago"},  {86399, "23 hours ago"},
      {86400, "1 day ago"},    {172800, "2 days ago"}, {-5, "0 days ago"},
      {-86400, "-1 days ago"},
  };
  const int64_t now = 1'800'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    EXPECT_EQ(app::synced_words(now - c.age, now), c.words);
  }
  EXPECT_EQ(app::synced_words(std::nullopt, now), std::nullopt);
}

TEST(BackgroundTest, AThrowingTaskIsAPanic) {
  // The exception is caught on the task's thread and taken as Panic; after take, the task no
  // longer counts as running.
  auto task = app::Background<int>::start([]() -> int { throw std::runtime_error("boom"); });
  while (!task.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(std::holds_alternative<app::Panic>(task.take()));
  EXPECT_FALSE(task.running());
}

TEST(BackgroundTest, ADroppedTaskRunsOnAlone) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    // The handle is dropped at the end of this block, 50 ms before the task sets the flag, which
    // is shared so it outlives the block.
    auto task = app::Background<int>::start([flag] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      flag->store(true);
      return 1;
    });
  }
  for (int i = 0; i < 500 && !flag->load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(flag->load());
}

// A refresh beside a session: what the user sees before and after it is finished.
class RefreshTest : public AppTest {
 protected:
  // A generated profile of count mails and a session on its index.
  app::Session& start(size_t count = 120) {
    generate_profile(count);
    return open_session();
  }
  // A new mail about "quokka" in Outlook.
  void add_quokka() {
    // Adds one mail to the profile and records the change with guard_.
    auto added = sample_->add_mails({mail("quokka sighting", "a quokka in the garden")});
    ASSERT_TRUE(added.ok()) << added.error().chain();
    guard_.outlook_changed();
  }
};

TEST_F(RefreshTest, ResultsChangeOnlyWhenTheRefreshIsFinished) {
  app::Session& s = start();
  s.set_query("re", 2);
  ASSERT_GT(s.rows().size(), 5u);
  // The selection starts on the fifth row.
  ASSERT_TRUE(s.move_by(4));
  add_quokka();
  s.set_query("quokka", 6);
  ASSERT_TRUE(s.rows().empty());
  s.set_notice("earlier");
  // Starting the update clears the notice and keeps the label for the status.
  s.update(std::string("7h old"));
  ASSERT_TRUE(s.refresh().has_value());
  EXPECT_EQ(s.notice(), "");
  EXPECT_EQ(s.refresh()->label, "7h old");
  while (!s.refresh()->handle.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(s.refresh()->loaded && s.refresh()->loaded->has_value())
      << "the update's thread loads the new commit ahead";
  s.search(false);
  EXPECT_TRUE(s.rows().empty()) << "the old reader answers until the refresh is finished";
  uint64_t before = s.generation();
  // Finishing swaps in the new reader, raises the generation by one and searches again, so the
  // quokka mail appears.
  s.finish_refresh();
  EXPECT_FALSE(s.refresh().has_value());
  EXPECT_EQ(s.generation(), before + 1);
  ASSERT_EQ(s.rows().size(), 1u);
  EXPECT_EQ(s.notice(), "");
}

TEST_F(RefreshTest, TheRepeatedSearchKeepsTheSelection) {
  app::Session& s = start();
  s.set_query("re", 2);
  ASSERT_TRUE(s.move_by(3));
  add_quokka();
  // After the new mail is taken in, the same row index stays selected.
  s.update(std::nullopt);
  finish_update(s);
  EXPECT_EQ(s.selected(), 3u);
}

TEST_F(RefreshTest, OneUpdateAtATimeAndNoneWithoutAProfile) {
  app::Session& s = start(20);
  s.update(std::nullopt);
  auto progress = s.refresh()->progress;
  // A second update while one runs keeps the same progress and leaves the label unset.
  s.update(std::string("3d old"));
  EXPECT_EQ(s.refresh()->progress, progress) << "a second update while one runs changes nothing";
  EXPECT_EQ(s.refresh()->label, std::nullopt);
  finish_update(s);

  // A session without a profile refuses to update and says so in the notice.
  app::Session bare(s.index(), std::nullopt);
  bare.update(std::nullopt);
  EXPECT_FALSE(bare.refresh().has_value());
  EXPECT_EQ(bare.notice(), "no Outlook profile, cannot update");
}

TEST_F(RefreshTest, FailuresAndPanicsBecomeNotices) {
  app::Session& s = start(20);
  s.set_query("re", 2);
  // "is:" opens the dropdown, which a finished update must close.
  s.set_query("is:", 3);
  ASSERT_TRUE(s.dropdown().has_value());
  s.set_updater([](const MailIndex&, const Profile&, const ProgressSink&) -> Result<SyncStats> {
    // Only the outermost message of the chain is shown after "update failed: ".
    return Error("cannot read the catalogue").wrap("outer words");
  });
  s.update(std::nullopt);
  finish_update(s);
  EXPECT_EQ(s.notice(), "update failed: outer words");
  EXPECT_FALSE(s.dropdown().has_value()) << "a finished update closes the dropdown";

  s.set_updater([](const MailIndex&, const Profile&, const ProgressSink&) -> Result<SyncStats> {
    // A throwing updater ends as a panic and gets its own notice.
    throw std::runtime_error("boom");
  });
  s.update(std::nullopt);
  finish_update(s);
  EXPECT_EQ(s.notice(), "update failed: the update thread panicked");
}

TEST_F(RefreshTest, ARefreshAndASecondWriterAtOnce) {
  app::Session& s = start(40);
  add_quokka();
  {
    // Another process's `tm index` holds the writer.
    auto other = engine::Index::open(index_dir());
    ASSERT_TRUE(other.ok()) << other.error().chain();
    auto writer = other->writer();
    ASSERT_TRUE(writer.ok()) << writer.error().chain();
    // The other writer is held, so this update fails; the notice only has to start with "update
    // failed: ".
    s.update(std::nullopt);
    finish_update(s);
    EXPECT_EQ(s.notice().rfind("update failed: ", 0), 0u) << s.notice();
  }
  // The other writer was released with its scope, so this update succeeds: 40 mails plus the
  // quokka make 41.
  s.update(std::nullopt);
  finish_update(s);
  EXPECT_EQ(s.notice(), "");
  s.set_query("quokka", 6);
  EXPECT_EQ(s.rows().size(), 1u);
  s.set_query("", 0);
  EXPECT_EQ(s.index()->len(), 41u) << "nothing was lost";
}

// The opening job.
class JobTest : public AppTest {
 protected:
  // An environment without HOME or TM_PROFILE: no profile can be found.
  static Env no_profile() {
    return [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  }
  // Starts the job and polls it until it ends.
  app::Opened run(const Paths& paths, bool rebuild = false, Env env = no_profile()) {
    auto job = app::Job::start(paths, rebuild, std::move(env));
    return finish(job);
  }
  // Up to 6000 polls 10 ms apart; on timeout a failure is recorded and a default Failure returned.
  static app::Opened finish(app::Job& job) {
    for (int i = 0; i < 6000; ++i) {
      if (auto out = job.poll()) return std::move(*out);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the job did not end within a minute";
    return Failure{};
  }
  static const Failure* failure(const app::Opened& o) { return std::get_if<Failure>(&o); }
};

TEST_F(JobTest, BuildsAnEmptyIndexFromTheProfile) {
  generate_profile(30);
  auto job = app::Job::start(Paths{index_dir(), profile_dir()}, false, no_profile());
  // The index is empty at first start, so the job builds it; once built, a new job no longer does.
  EXPECT_TRUE(job.building);
  std::optional<app::Opened> polled;
  for (int i = 0; i < 6000 && !(polled = job.poll()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(polled.has_value());
  app::Opened out = std::move(*polled);
  ASSERT_EQ(failure(out), nullptr) << failure(out)->message;
  EXPECT_EQ(std::get<app::Prepared>(out).index.len(), 30u);
  EXPECT_FALSE(app::Job::start(Paths{index_dir(), profile_dir()}, false, no_profile()).building);
}

// The job hands over the profile it found, which the session then updates from and the window
// watches: the one named, else the one the environment points to, else none.
TEST_F(JobTest, HandsOverTheProfileItFound) {
  generate_profile(5);
  const std::string named = profile_dir().string();
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> path;
    Env env;
    std::optional<std::filesystem::path> profile;
  };
  const Case cases[] = {
      {"named", profile_dir(), no_profile(), profile_dir()},
      {"from the environment", std::nullopt,
       [named](std::string_view key) -> std::optional<std::string> {
         if (key == "TM_PROFILE") return named;
         return std::nullopt;
       },
       profile_dir()},
      {"none", std::nullopt, no_profile(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::Opened out = run(Paths{index_dir(), c.path}, false, c.env);
    ASSERT_EQ(failure(out), nullptr) << failure(out)->message;
    const std::optional<Profile>& profile = std::get<app::Prepared>(out).profile;
    ASSERT_EQ(profile.has_value(), c.profile.has_value());
    if (profile) {
      EXPECT_EQ(profile->dir, *c.profile);
    }
  }
}

TEST_F(JobTest, Failures) {
  // No profile anywhere and an empty index.
  app::Opened none = run(Paths{index_dir(), std::nullopt});
  ASSERT_NE(failure(none), nullptr);
  EXPECT_EQ(failure(none)->kind, Failure::Kind::NoMail);
  EXPECT_EQ(failure(none)->message, "HOME is not set");

  // A profile without its database.
  std::filesystem::create_directories(profile_dir());
  app::Opened missing = run(Paths{index_dir(), profile_dir()});
  ASSERT_NE(failure(missing), nullptr);
  EXPECT_EQ(failure(missing)->kind, Failure::Kind::NoMail);
  EXPECT_EQ(failure(missing)->message,
            (profile_dir() / "Data" / "Outlook.sqlite").string() + " does not exist");

  // A database that is not one.
  std::filesystem::create_directories(profile_dir() / "Data");
  std::ofstream(profile_dir() / "Data" / "Outlook.sqlite") << "this is not a database, just text";
  app::Opened unreadable = run(Paths{index_dir(), profile_dir()});
  ASSERT_NE(failure(unreadable), nullptr);
  EXPECT_EQ(failure(unreadable)->kind, Failure::Kind::Unreadable);
  EXPECT_NE(failure(unreadable)->message.find(": "), std::string::npos)
      << "the whole chain is shown";

  // An index of an older format.
  std::ofstream(index_dir() / "format") << "1";
  // The index's format file now reads "1", so opening it fails as needing a rebuild even without a
  // profile.
  app::Opened old = run(Paths{index_dir(), std::nullopt});
  ASSERT_NE(failure(old), nullptr);
  EXPECT_EQ(failure(old)->kind, Failure::Kind::NeedsRebuild);
  EXPECT_NE(failure(old)->message.find("rebuild it with `tm index --rebuild`"), std::string::npos)
      << failure(old)->message;
}

TEST_F(JobTest, ARebuildStartsAfresh) {
  generate_profile(25);
  ASSERT_EQ(failure(run(Paths{index_dir(), profile_dir()})), nullptr);
  // Makes the built index look outdated; the rebuild starts from scratch and indexes all 25 mails
  // again.
  std::ofstream(index_dir() / "format") << "1";
  app::Opened rebuilt = run(Paths{index_dir(), profile_dir()}, true);
  ASSERT_EQ(failure(rebuilt), nullptr) << failure(rebuilt)->message;
  EXPECT_EQ(std::get<app::Prepared>(rebuilt).index.len(), 25u);
}

// The window's rebuild while its own update runs: the job starts only once the update it took
// from the session has ended, so the rebuild neither fails on the update's lock nor removes the
// index under it. The update is held after it took the writer until the job waits for it (or, if
// the job did not wait, has ended), so both orders of events are fixed.
TEST_F(JobTest, ARebuildWaitsForTheSessionsUpdate) {
  generate_profile(30);
  app::Session& s = open_session();
  auto added = sample_->add_mails({mail("quokka sighting", "a quokka in the garden")});
  ASSERT_TRUE(added.ok()) << added.error().chain();
  guard_.outlook_changed();
  auto reached = std::make_shared<std::promise<void>>();
  std::promise<void> release;
  // The updater syncs without reloading and, at its first committing phase, signals reached and
  // blocks until release is set, holding the writer.
  s.set_updater([reached, go = release.get_future().share()](
                    const MailIndex& index, const Profile& profile, const ProgressSink& sink) {
    bool held = false;
    return index.sync_without_reload(profile, [&](Progress p) {
      if (sink) sink(p);
      if (p.kind == Progress::Kind::Phase && p.phase == kCommitting && !held) {
        held = true;
        reached->set_value();
        go.wait();
      }
    });
  });
  s.update(std::nullopt);
  reached->get_future().wait();

  // As the window does: the session goes, its update is handed to the job.
  auto job =
      app::Job::start(Paths{index_dir(), profile_dir()}, true, no_profile(), s.take_refresh());
  session_.reset();
  std::optional<app::Opened> early;
  while (!job.waiting() && !(early = job.poll())) std::this_thread::yield();
  EXPECT_FALSE(early.has_value()) << "the job ended while the update was still running";
  release.set_value();
  app::Opened out = early ? std::move(*early) : finish(job);
  ASSERT_EQ(failure(out), nullptr) << failure(out)->message;
  // 30 generated mails plus the quokka: the rebuild ran after the update and lost nothing.
  EXPECT_EQ(std::get<app::Prepared>(out).index.len(), 31u);
  auto reopened = MailIndex::open(index_dir());
  ASSERT_TRUE(reopened.ok()) << reopened.error().chain();
  EXPECT_EQ(reopened->len(), 31u);
}

}  // namespace
}  // namespace tamsel::testing
