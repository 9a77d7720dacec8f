/*
 * Loads long mails apart on background tasks and caches what they return for the shown commit.
 * start launches a load, poll collects finished loads on the caller's thread, and new_commit moves
 * to a new epoch, so loads begun before it are dropped when they finish instead of being shown.
 */
#include "tm/app/long_mail.h"

#include <algorithm>
#include <utility>

namespace tamsel::app {

LongMails::~LongMails() {
  // Blocks until every load has finished, including loads left over from earlier commits.
  for (Load& load : loads_) load.task.wait();
}

bool LongMails::is_long(const MailIndex& index, const Found& found, const LongMail& limits) {
  // A length that cannot be read counts as not long; exceeding either limit alone is enough.
  auto length = index.length(found);
  return length.ok() && (length->words > limits.words || length->file_bytes > limits.file_bytes);
}

const Hit* LongMails::kept(uint64_t id) const {
  auto at = std::find_if(kept_.begin(), kept_.end(), [&](const Hit& h) { return h.id == id; });
  return at == kept_.end() ? nullptr : &*at;
}

bool LongMails::unreadable(uint64_t id) const {
  return std::find(unreadable_.begin(), unreadable_.end(), id) != unreadable_.end();
}

void LongMails::start(const std::shared_ptr<MailIndex>& index, const Found& found,
                      const std::optional<Highlighter>& marks) {
  if (unreadable(found.id) || kept(found.id)) return;
  // Only loads of the current epoch count toward kParallel and against duplicate ids; loads from
  // earlier commits that are still finishing are ignored here.
  size_t running = 0;
  for (const Load& load : loads_) {
    if (load.epoch != epoch_) continue;
    if (load.id == found.id) return;
    ++running;
  }
  if (running >= kParallel) return;
  loads_.push_back(Load{
      found.id, epoch_,
      Background<Result<Hit>>::start([index, found, bytes = body_bytes_, marks]() -> Result<Hit> {
        auto hit = index->hit_apart(found);
        if (hit.ok()) cut_body_around_first_mark(*hit, marks ? &*marks : nullptr, bytes);
        return hit;
      })});
  if (started_) started_();
}

bool LongMails::poll(const std::function<void(const Hit&)>& arrived) {
  bool changed = false;
  for (auto it = loads_.begin(); it != loads_.end();) {
    if (!it->task.finished()) {
      ++it;
      continue;
    }
    auto outcome = it->task.take();
    const uint64_t id = it->id;
    const bool current = it->epoch == epoch_;
    it = loads_.erase(it);
    if (!current) continue;  // read from a commit no longer shown
    changed = true;
    Result<Hit>* hit = std::get_if<0>(&outcome);
    // A panic (no value in alternative 0), an error or a hit for another id marks the id
    // unreadable, so start skips it until new_commit.
    if (hit == nullptr || !hit->ok() || (*hit)->id != id) {
      unreadable_.push_back(id);
      continue;
    }
    arrived(**hit);
    // Drops the oldest kept hit, so at most kKept stay.
    if (kept_.size() >= kKept) kept_.erase(kept_.begin());
    kept_.push_back(std::move(**hit));
  }
  return changed;
}

void LongMails::new_commit() {
  ++epoch_;
  kept_.clear();
  unreadable_.clear();
}

}  // namespace tamsel::app
