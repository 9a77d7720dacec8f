#pragma once
// Long mails read for the preview on threads of their own, so that showing one never holds the
// interface up, and the last ones read kept for the commit shown.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tm/app/background.h"
#include "tm/index/highlight.h"
#include "tm/index/mail_index.h"
#include "tm/index/search.h"

namespace tamsel::app {

// When a mail is long to read: more words indexed, or a larger data file, than these. Reading
// one stored mail costs about 50 ms per megabyte of its text.
struct LongMail {
  uint64_t words = 100'000;
  uint64_t file_bytes = uint64_t{4} << 20;
};

// The reads of long mails for one session. Every call runs on the interface thread; nothing
// here is thread-safe. Each read has its own reference on the index.
class LongMails {
 public:
  // Long mails read at once, at most.
  static constexpr size_t kParallel = 2;
  // Long mails kept for the commit shown, newest last (a keystroke that finds one again must
  // not read it again).
  static constexpr size_t kKept = 8;

  // Reads cut bodies to `body_bytes`.
  explicit LongMails(size_t body_bytes) : body_bytes_(body_bytes) {}
  // Waits for the reads still running.
  ~LongMails();
  LongMails(const LongMails&) = delete;
  LongMails& operator=(const LongMails&) = delete;

  // Whether `found` is long to read by `limits`; false when its length cannot be read.
  static bool is_long(const MailIndex& index, const Found& found, const LongMail& limits = {});

  // The mail `id` once read for the commit shown; null before.
  const Hit* kept(uint64_t id) const;
  // Whether reading mail `id` failed for the commit shown.
  bool unreadable(uint64_t id) const;
  // True while any read runs (also those of an earlier commit, until they end).
  bool loading() const { return !loads_.empty(); }

  // Starts reading `found` from `index` unless it is read already, failed, or kParallel reads
  // of this commit run (the caller asks again once one has ended). `started` hears of a read
  // that starts. The body is cut around its first mark for `marks` (cut_body_around_first_mark),
  // so that a match far into a long mail is shown; the mail is kept so cut for the commit.
  void start(const std::shared_ptr<MailIndex>& index, const Found& found,
             const std::optional<Highlighter>& marks = std::nullopt);
  void set_started(std::function<void()> started) { started_ = std::move(started); }

  // Takes in the reads ended since the last call (never blocks), handing each mail read to
  // `arrived`; reads of an earlier commit are dropped. True when any of this commit arrived or
  // failed.
  bool poll(const std::function<void(const Hit&)>& arrived);

  // Another commit is shown: the mails kept and the failures are forgotten, and reads still
  // running are dropped when they end.
  void new_commit();

 private:
  // A long mail being read, for the commit of `epoch`.
  struct Load {
    uint64_t id = 0;
    uint64_t epoch = 0;
    Background<Result<Hit>> task;
  };

  size_t body_bytes_;
  std::vector<Load> loads_;
  std::vector<Hit> kept_;
  std::vector<uint64_t> unreadable_;
  std::function<void()> started_;
  uint64_t epoch_ = 0;  // counts the commits shown; reads of an earlier one are dropped
};

}  // namespace tamsel::app
