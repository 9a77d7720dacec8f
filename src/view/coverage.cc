/*
 * Counts the index's coverage, and Outlook's counts when a profile is given, on a thread that
 * stores its result in a mutex-guarded Shared block held by both that thread and the
 * CoverageCheck. The owner either polls for the result or is called back on the context's thread
 * through a queued call; release and poll clear the context under the lock, so a callback that
 * arrives late does nothing. coverage_text and watch_line then put the numbers and the watch's
 * state into the home screen's sentences.
 */
#include "view/coverage.h"

#include <mutex>
#include <utility>

#include "tm/app/background.h"

#include "view/drawing.h"
#include "view/helpers.h"

namespace tamsel::view {
namespace {

// "3 Mar 2011", or nothing outside the years the date library represents.
std::optional<QString> day_text(int64_t instant, query::Zone zone) {
  std::optional<LocalTime> t = local_time(instant, zone);
  if (!t) return std::nullopt;
  std::string_view month = month_abbreviation(t->month);
  return QStringLiteral("%1 %2 %3")
      .arg(t->day)
      .arg(QString::fromUtf8(month.data(), qsizetype(month.size())))
      .arg(t->year);
}

QString count(uint64_t n) { return group_digits(n); }

QString from_utf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// What the check's thread and its owner share: the result, and whom to tell when it is there.
struct CoverageCheck::Shared {
  // Guards every field below, for both the worker thread and the owner.
  std::mutex mutex;
  std::optional<Result<coverage::Coverage>> result;
  // Cleared when the check is dropped: nobody is told any more.
  QObject* context = nullptr;
  std::function<void()> finished;
};

CoverageCheck CoverageCheck::start(std::shared_ptr<MailIndex> index, std::optional<Profile> profile,
                                   QObject* context, std::function<void()> finished) {
  CoverageCheck check;
  check.shared_ = std::make_shared<Shared>();
  // Without a callback the context stays null, so the thread only stores its result for poll.
  if (finished) {
    check.shared_->context = context;
    check.shared_->finished = std::move(finished);
  }
  auto work = [index = std::move(index),
               profile = std::move(profile)]() -> Result<coverage::Coverage> {
    // An index error ends the work as the result's error, while Outlook's problems only fill
    // outlook_error and keep the index counts.
    auto c = coverage::of_index(*index);
    if (!c.ok()) return c;
    if (!profile) {
      c->outlook_error = "no Outlook profile";
    } else if (Status s = coverage::add_outlook(*c, *index, *profile); !s.ok()) {
      c->outlook_error = s.error().chain();
    }
    return c;
  };
  try {
    check.thread_ = std::thread([shared = check.shared_, work = std::move(work)]() mutable {
      // Starts as an error, so an exception from the work still leaves a result for poll to
      // return.
      Result<coverage::Coverage> outcome = Error("the coverage check panicked");
      try {
        outcome = work();
      } catch (...) {
      }
      std::lock_guard lock(shared->mutex);
      shared->result = std::move(outcome);
      // The result is stored and the callback queued under one lock, so release or poll either
      // finds the result or clears the context before the thread looks.
      if (!shared->context) return;
      // Queued to the context's thread; by the time it runs there the check may be gone.
      QMetaObject::invokeMethod(
          shared->context,
          [shared] {
            std::function<void()> finished;
            {
              std::lock_guard lock(shared->mutex);
              // The captured copy keeps Shared alive after the check is gone; the context is
              // checked again because release or poll may have cleared it since the call was
              // queued.
              if (!shared->context) return;
              finished = shared->finished;
            }
            // Called outside the lock, so `finished` may call poll, which takes the same
            // non-recursive mutex.
            finished();
          },
          Qt::QueuedConnection);
    });
  } catch (...) {
    app::spawn_failed();
  }
  return check;
}

CoverageCheck& CoverageCheck::operator=(CoverageCheck&& other) noexcept {
  if (this != &other) {
    // Lets go of this check's own thread before taking over the other's.
    release();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

CoverageCheck::~CoverageCheck() { release(); }

void CoverageCheck::release() {
  if (!shared_) return;
  bool done = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->context = nullptr;
    done = shared_->result.has_value();
  }
  // A finished thread only has its lock left to give back; one still at work goes on alone.
  if (thread_.joinable()) {
    // With the result stored, the thread has only its last steps left, so the join is short;
    // otherwise it is detached and keeps Shared alive through its own copy.
    if (done) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  shared_.reset();
}

std::optional<Result<coverage::Coverage>> CoverageCheck::poll() {
  if (!shared_) return std::nullopt;
  std::optional<Result<coverage::Coverage>> out;
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->result) return std::nullopt;
    // Moving the result out and resetting shared_ makes it come once; clearing the context keeps a
    // still-queued callback from running.
    out = std::move(shared_->result);
    shared_->context = nullptr;
  }
  if (thread_.joinable()) thread_.join();
  shared_.reset();
  return out;
}

CoverageText coverage_text(const coverage::Coverage& c, int64_t now, query::Zone zone) {
  CoverageText out;
  // An Outlook error takes the place of the catalogue line; the waiting part appears only for a
  // count above zero.
  if (c.outlook_error) {
    out.lines << QStringLiteral("Outlook's mail could not be counted: ") +
                     from_utf8(*c.outlook_error);
  } else if (c.catalogue) {
    QString line = QStringLiteral("Outlook lists %1 mails; the index holds %2")
                       .arg(count(*c.catalogue), count(c.indexed));
    if (c.waiting && *c.waiting > 0)
      line += QStringLiteral(", %1 waiting for an update").arg(count(*c.waiting));
    out.lines << line;
  }
  // Needs all three counts: 2, 0 and 5 give "2 could not be read · 0 empty · 5 with only a
  // preview".
  if (c.unreadable && c.empty && c.preview_only) {
    if (*c.unreadable + *c.empty + *c.preview_only == 0) {
      out.lines << QStringLiteral("Every indexed mail was read in full");
    } else {
      out.lines << QStringLiteral(
                       "%1 could not be read \u00B7 %2 empty \u00B7 %3 with only a preview")
                       .arg(count(*c.unreadable), count(*c.empty), count(*c.preview_only));
    }
  }
  QStringList dates;
  // The range needs both days; an instant outside the date library's years drops it.
  std::optional<QString> oldest = c.oldest ? day_text(*c.oldest, zone) : std::nullopt;
  std::optional<QString> newest = c.newest ? day_text(*c.newest, zone) : std::nullopt;
  if (oldest && newest) dates << QStringLiteral("Mail from %1 to %2").arg(*oldest, *newest);
  if (c.last_update) {
    if (std::optional<LocalTime> t = local_time(*c.last_update, zone)) {
      // day_text repeats the local_time call that just succeeded for the same instant and zone;
      // hour 9 and minute 5 print as "09:05".
      dates << QStringLiteral("last update %1 at %2:%3")
                   .arg(*day_text(*c.last_update, zone))
                   .arg(t->hour, 2, 10, QLatin1Char('0'))
                   .arg(t->minute, 2, 10, QLatin1Char('0'));
    }
  }
  if (!dates.isEmpty()) {
    QString line = dates.join(QStringLiteral(" \u00B7 "));
    // Only the joined line's first letter is raised, so a line with just the update reads "Last
    // update …".
    line[0] = line[0].toUpper();
    out.lines << line;
  }
  for (const std::string& w : coverage::warnings(c, now)) out.warnings << from_utf8(w);
  return out;
}

QString watch_line(bool on, const std::optional<std::string>& fallback) {
  // Off wins over a fallback, and an empty fallback gives an empty line.
  if (!on) return QStringLiteral("Watching for new mail is off (View menu)");
  if (fallback) {
    QString why = from_utf8(*fallback);
    if (!why.isEmpty()) why[0] = why[0].toUpper();
    return why;
  }
  return QStringLiteral("Watching Outlook for new mail");
}

}  // namespace tamsel::view
