/*
 * Opens the mail index, building, migrating or syncing it as needed, on a background thread, and
 * turns its progress and age into text. prepare chooses the profile, rebuilds or migrates the
 * index, opens it, and syncs it from the profile only when it is empty. Job runs prepare on a
 * Background task, after an earlier refresh it was given has ended, and feeds a shared
 * RefreshProgress that the caller's thread reads through refresh_status. stale_age and
 * synced_words put the last sync time into words.
 */
#include "tm/app/refresh.h"

#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "tm/index/migrate.h"
#include "tm/store/profile.h"

namespace tamsel::app {

void RefreshProgress::record(const Progress& progress) {
  if (progress.kind == Progress::Kind::Phase) {
    std::lock_guard lock(mutex_);
    phase_ = progress.phase;
    return;
  }
  total_.store(progress.total, std::memory_order_relaxed);
  // done_ only grows: with 40 recorded, a later report of 30 leaves it at 40, while total_ takes
  // each reported value as it is.
  uint64_t seen = done_.load(std::memory_order_relaxed);
  while (seen < progress.done &&
         !done_.compare_exchange_weak(seen, progress.done, std::memory_order_relaxed)) {
  }
}

std::optional<std::string_view> RefreshProgress::phase() const {
  std::lock_guard lock(mutex_);
  return phase_;
}

std::pair<uint64_t, uint64_t> RefreshProgress::counts() const {
  return {done_.load(std::memory_order_relaxed), total_.load(std::memory_order_relaxed)};
}

ProgressSink RefreshProgress::sink(std::shared_ptr<RefreshProgress> progress) {
  return [progress = std::move(progress)](Progress p) { progress->record(p); };
}

std::string refresh_status(const std::optional<std::string>& label,
                           const RefreshProgress& progress) {
  std::string prefix =
      label ? "index is " + *label + ", updating" : std::string("updating the index");
  // A recorded phase is shown instead of the counts.
  if (auto phase = progress.phase()) return prefix + ": " + std::string(*phase);
  auto [done, total] = progress.counts();
  if (total > 0)
    return prefix + ": " + std::to_string(done) + " of " + std::to_string(total) + " mails";
  return prefix + "...";
}

namespace {

Failure failure(Failure::Kind kind, const Error& e) { return Failure{kind, e.chain()}; }

bool has_meta(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::exists(dir / "meta.json", ec);
}

// Saturating `now - then`.
int64_t age_of(int64_t then, int64_t now) {
  // Clamps instead of overflowing: then = -10 with now = max - 5 returns max.
  if (then < 0 && now > std::numeric_limits<int64_t>::max() + then)
    return std::numeric_limits<int64_t>::max();
  if (then > 0 && now < std::numeric_limits<int64_t>::min() + then)
    return std::numeric_limits<int64_t>::min();
  return now - then;
}

}  // namespace

Opened prepare(const Paths& paths, bool rebuild, const ProgressSink& progress, const Env& env) {
  std::optional<Profile> profile;
  std::optional<Error> search_error;
  if (paths.profile) {
    profile = Profile{*paths.profile};
  } else if (auto found = Profile::find(env); found.ok()) {
    profile = std::move(*found);
  } else {
    // Kept only to explain a NoMail failure, should the index turn out to be empty.
    search_error = std::move(found).error();
  }

  if (rebuild) {
    auto rebuilt = MailIndex::rebuild(paths.index);
    if (!rebuilt.ok()) return failure(Failure::Kind::Unreadable, rebuilt.error());
  } else if (profile) {
    auto migrated = migration::migrate(paths.index, *profile, progress);
    if (!migrated.ok()) return failure(Failure::Kind::NeedsRebuild, migrated.error());
  }

  auto index = MailIndex::open(paths.index);
  if (!index.ok()) return failure(Failure::Kind::NeedsRebuild, index.error());
  // A non-empty index is returned without a sync; only an empty one is filled from the profile
  // here.
  if (!index->is_empty()) return Prepared{std::move(*index), std::move(profile)};

  // search_error is set whenever profile is not, because an explicit profile path always yields a
  // profile.
  if (!profile) return failure(Failure::Kind::NoMail, *search_error);
  std::error_code ec;
  if (!std::filesystem::exists(profile->database(), ec)) {
    return Failure{Failure::Kind::NoMail, profile->database().string() + " does not exist"};
  }
  auto synced = index->sync(*profile, progress);
  if (!synced.ok()) return failure(Failure::Kind::Unreadable, synced.error());
  return Prepared{std::move(*index), std::move(profile)};
}

Opened prepare(const Paths& paths, bool rebuild, const ProgressSink& progress) {
  return prepare(paths, rebuild, progress, process_env());
}

Job Job::start(const Paths& paths, bool rebuild) { return start(paths, rebuild, process_env()); }

Job Job::start(const Paths& paths, bool rebuild, Env env) {
  return start(paths, rebuild, std::move(env), std::nullopt);
}

Job Job::start(const Paths& paths, bool rebuild, Env env, std::optional<Refresh> running) {
  Job job;
  job.progress = std::make_shared<RefreshProgress>();
  // True for a first build: a rebuild, or no meta.json in the index folder yet.
  job.building = rebuild || !has_meta(paths.index);
  job.waiting_ = std::make_shared<std::atomic<bool>>(running && running->handle.running());
  job.handle_ = Background<Opened>::start([paths, rebuild, env = std::move(env),
                                           running = std::move(running), waiting = job.waiting_,
                                           sink = RefreshProgress::sink(job.progress)]() mutable {
    // Waiting for the earlier refresh keeps two updates of the same index from running at once;
    // waiting is cleared only after it has ended.
    if (running) running->handle.wait();
    waiting->store(false, std::memory_order_release);
    return prepare(paths, rebuild, sink, env);
  });
  job.since = std::chrono::steady_clock::now();
  return job;
}

std::optional<Opened> Job::poll() {
  if (!handle_.running() || !handle_.finished()) return std::nullopt;
  auto outcome = handle_.take();
  // A panic becomes an Unreadable failure, so a finished job always yields an Opened.
  if (std::holds_alternative<Panic>(outcome)) {
    return Opened(Failure{Failure::Kind::Unreadable, "the index thread stopped with a panic"});
  }
  return std::move(std::get<0>(outcome));
}

std::optional<std::string> stale_age(std::optional<int64_t> last_synced, int64_t now) {
  if (!last_synced) return "of unknown age";
  int64_t age = age_of(*last_synced, now);
  // Up to 21599 seconds (just under six hours), and any negative age, is not stale; 30000 gives
  // "8h old", 200000 gives "2d old".
  if (age <= 21599) return std::nullopt;
  if (age < 86400) return std::to_string(age / 3600) + "h old";
  return std::to_string(age / 86400) + "d old";
}

std::optional<std::string> stale_age(const MailIndex& index) {
  return stale_age(index.last_synced(), now_seconds());
}

std::optional<std::string> synced_words(std::optional<int64_t> last_synced, int64_t now) {
  if (!last_synced) return std::nullopt;
  int64_t age = age_of(*last_synced, now);
  if (age >= 0 && age < 60) return "just now";
  int64_t n = 0;
  std::string unit;
  // 7200 gives "2 hours ago" and 3600 gives "1 hour ago"; negative ages and those of a day or more
  // fall to the day branch.
  if (age >= 60 && age < 3600) {
    n = age / 60;
    unit = "minute";
  } else if (age >= 3600 && age < 86400) {
    n = age / 3600;
    unit = "hour";
  } else {
    n = age / 86400;
    unit = "day";
  }
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s") + " ago";
}

std::optional<std::string> synced_words(const MailIndex& index) {
  return synced_words(index.last_synced(), now_seconds());
}

// Seconds of system_clock since its epoch, the scale last_synced is compared on.
int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace tamsel::app
