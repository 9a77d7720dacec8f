#pragma once
// What the home screen says of the index's coverage of Outlook's mail: the counts and dates,
// worked out on a thread of their own (the first time may read many mails), and the lines that
// put them into words.

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "tm/index/coverage.h"
#include "tm/index/when.h"
#include "tm/store/profile.h"

namespace tamsel::view {

// One look at the coverage, on a thread of its own that holds its own reference on the index.
// Not thread-safe: owned by the interface thread. Dropped while it runs, the thread goes on
// alone and its result is lost.
class CoverageCheck {
 public:
  // Starts coverage::of_index and, with a profile, coverage::add_outlook (whose failure, like a
  // missing profile, only sets `outlook_error`). text::init() must have run. With a `context`,
  // `finished` runs on the context's thread once the result is there (so that the owner need
  // not poll on a timer), unless the check has been dropped by then; the context must outlive
  // the check.
  static CoverageCheck start(std::shared_ptr<MailIndex> index, std::optional<Profile> profile,
                             QObject* context = nullptr, std::function<void()> finished = {});

  CoverageCheck() = default;
  CoverageCheck(CoverageCheck&&) noexcept = default;
  CoverageCheck& operator=(CoverageCheck&& other) noexcept;
  ~CoverageCheck();

  // Nothing while it runs (never blocks); then, once, the coverage, or the index's error.
  std::optional<Result<coverage::Coverage>> poll();

 private:
  struct Shared;
  void release();

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// The home screen's words for a coverage. Pure; any thread.
struct CoverageText {
  // "Outlook lists {n} mails; the index holds {m}", with ", {k} waiting for an update" when
  // some are, or "Outlook's mail could not be counted: {why}"; then "{u} could not be read ·
  // {e} empty · {p} with only a preview" (or "Every indexed mail was read in full"); then
  // "Mail from {day} to {day} · last update {day} at {HH:MM}" for what is known of these.
  QStringList lines;
  // coverage::warnings, each a sentence of its own.
  QStringList warnings;
};
CoverageText coverage_text(const coverage::Coverage& coverage, int64_t now, query::Zone zone);

// The watch's line: "Watching Outlook for new mail", "Watching for new mail is off (View menu)",
// or the fallback's reason when the watch could not be set up.
QString watch_line(bool on, const std::optional<std::string>& fallback);

}  // namespace tamsel::view
