/*
 * Holds the state of one search screen: the query text and caret, the result rows and their
 * selection, a completion dropdown, a one-line notice, and background work for long mails, index
 * updates and opens. Every edit re-runs `search` and then `after_edit`, which decides whether the
 * dropdown opens, stays or closes. Rows start as bare `Found` entries and get their `Hit` only
 * when `hit_at` asks. Long mails are read on other threads, and `poll` collects those reads,
 * finished updates and finished opens. `expand` and `collapse` swap a result row for its thread's
 * rows and back.
 */
#include "tm/app/session.h"

#include <algorithm>
#include <utility>

#include "tm/base/utf8.h"
#include "tm/index/query.h"

namespace tamsel::app {

// The default updater only syncs. The new commit is loaded in `update`'s background task or
// reloaded in `finish_refresh`.
Session::Session(std::shared_ptr<MailIndex> index, std::optional<Profile> profile)
    : profile_(std::move(profile)),
      index_(std::move(index)),
      updater_([](const MailIndex& index, const Profile& profile, const ProgressSink& progress) {
        return index.sync_without_reload(profile, progress);
      }) {}

// Puts the index in a shared pointer so that background tasks can hold it too.
Session::Session(MailIndex index, std::optional<Profile> profile)
    : Session(std::make_shared<MailIndex>(std::move(index)), std::move(profile)) {}

void Session::set_query(std::string_view text, size_t caret) {
  query_.assign(text);
  // The caret counts characters and is clamped to the query: caret 10 on "abc" gives 3.
  cursor_ = std::min(caret, utf8::char_count(query_));
  bool was_open = dropdown_.has_value();
  // A notice speaks of what was shown before the edit.
  notice_.clear();
  // A new query gives a new list, so the selection goes back to the first row.
  search(true);
  after_edit(was_open);
}

void Session::move_caret(size_t caret) {
  cursor_ = std::min(caret, utf8::char_count(query_));
  after_edit(dropdown_.has_value());
}

void Session::search(bool reset) {
  ++generation_;
  // Parses the query with the filter open at the caret taken out. The caret is passed as a byte
  // offset.
  query::Query parsed =
      query::parse(complete::without_open_filter(query_, utf8::byte_of(query_, cursor_)));
  SearchOptions options;
  // At most 200 rows. The near and quoted fallbacks are allowed, and the result says in `near` and
  // `quoted` whether one was used.
  options.limit = 200;
  options.flags.quoted = with_quoted_;
  options.flags.typing = true;
  options.flags.deleted = with_deleted_;
  options.flags.near = false;
  options.by_date = by_date_;
  options.near_fallback = true;
  options.quoted_fallback = true;

  rows_.clear();
  auto results = index_->search(parsed, options);
  // On failure the rows stay empty, the fallback markers and highlighter are cleared, and the
  // error becomes the notice.
  if (!results.ok()) {
    near_ = false;
    quoted_retry_ = false;
    highlighter_.reset();
    notice_ = "search failed: " + results.error().what();
  } else {
    rows_.reserve(results->found.size());
    for (const Found& f : results->found) {
      Row row;
      row.found = f;
      rows_.push_back(std::move(row));
    }
    near_ = results->near;
    quoted_retry_ = results->quoted;
    auto h = index_->highlighter(parsed, results->flags);
    // A highlighter with no patterns is not kept, so a set `highlighter_` always has something to
    // mark.
    if (h.ok() && !h->patterns().empty()) {
      highlighter_.emplace(std::move(*h));
    } else {
      highlighter_.reset();
    }
  }
  // After a reset or on an empty list the selection is 0. Otherwise it is clamped: selection 150
  // over 40 new rows gives 39.
  if (reset || rows_.empty()) {
    selection_ = 0;
  } else {
    selection_ = std::min(selection_, rows_.size() - 1);
  }
}

std::optional<complete::Cursor> Session::cursor_here() const {
  return complete::cursor_at(query_, utf8::byte_of(query_, cursor_));
}

// An open dropdown closes when the caret is not at a completable spot or is below the address
// gate. Otherwise its candidates are recomputed and `keep_selection` carries over the earlier
// choice. A closed dropdown opens by itself only for the fields is, has and when, and it opens as
// not entered.
void Session::after_edit(bool dropdown_was_open) {
  std::optional<complete::Cursor> cursor = cursor_here();
  if (dropdown_was_open) {
    if (!cursor || complete::below_address_gate(*cursor)) {
      dropdown_.reset();
      return;
    }
    std::optional<complete::Dropdown> next = candidates(*cursor);
    if (!next) {
      dropdown_.reset();
      return;
    }
    dropdown_ = complete::keep_selection(dropdown_ ? &*dropdown_ : nullptr, std::move(*next));
    return;
  }
  if (!cursor || !cursor->field) return;
  const std::string& field = *cursor->field;
  if (field != "is" && field != "has" && field != "when") return;
  std::optional<complete::Dropdown> next = candidates(*cursor);
  if (!next) return;
  notice_.clear();
  dropdown_ = std::move(next);
  dropdown_entered_ = false;
}

// Returns the row's cached hit if it has one. Otherwise it takes a copy kept by `long_mails_`,
// with this row's own score. For a long mail it starts a background read and returns null until
// `poll_loads` fills the row. Any other mail is read here, up to `kBodyBytes`. A failed read
// caches nothing, so the next call tries again.
const Hit* Session::hit_at(size_t i) {
  if (i >= rows_.size()) return nullptr;
  Row& row = rows_[i];
  if (row.hit) return &*row.hit;
  if (const Hit* kept = long_mails_.kept(row.found.id)) {
    row.long_mail = true;
    row.hit.emplace(*kept);
    row.hit->score = row.found.score;
    return &*row.hit;
  }
  // `is_long` is asked only until it says yes, and the row then stays long.
  if (!row.long_mail) row.long_mail = LongMails::is_long(*index_, row.found);
  if (row.long_mail) {
    // The next paint after a read ends asks again when all threads were busy.
    long_mails_.start(index_, row.found, highlighter_);
    return nullptr;
  }
  auto hit = index_->hit(row.found, kBodyBytes);
  if (!hit.ok()) return nullptr;
  row.hit.emplace(std::move(*hit));
  return &*row.hit;
}

// True while a long mail's read is pending, that is, the row has no hit and the mail is not marked
// unreadable.
bool Session::loading_at(size_t i) const {
  if (i >= rows_.size()) return false;
  const Row& row = rows_[i];
  return row.long_mail && !row.hit && !long_mails_.unreadable(row.found.id);
}

// Fills every row still without a hit whose id matches. A mail can appear in more than one row,
// and each copy takes that row's score.
bool Session::poll_loads() {
  return long_mails_.poll([&](const Hit& hit) {
    for (Row& row : rows_) {
      if (row.hit || row.found.id != hit.id) continue;
      row.hit.emplace(hit);
      row.hit->score = row.found.score;
    }
  });
}

const Hit* Session::selection() { return hit_at(selection_); }

// Counts the plain rows plus the `own` row of each expanded thread, so each result counts once
// however many thread rows surround it.
size_t Session::hit_count() const {
  return static_cast<size_t>(
      std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return !r.member || r.own; }));
}

// `at` throws for an index past the end. The size is asked once per row, and only after its hit
// has loaded.
void Session::size_at(size_t i) {
  Row& row = rows_.at(i);
  if (row.size || !row.hit) return;
  auto size = index_->conversation_size(row.hit->conversation);
  if (size.ok()) row.size = *size;
}

// With 10 rows, selection 7 and delta +5, the target is 9. A delta of INT64_MIN gives 0 without
// adding anything.
bool Session::move_by(int64_t delta) {
  if (rows_.empty()) return false;
  int64_t last = static_cast<int64_t>(rows_.size()) - 1;
  // Saturating, so that ± the row count (first and last) cannot overflow.
  int64_t target = static_cast<int64_t>(selection_);
  if (delta > last - target) {
    target = last;
  } else if (delta < -target) {
    target = 0;
  } else {
    target += delta;
  }
  bool moved = static_cast<size_t>(target) != selection_;
  selection_ = static_cast<size_t>(target);
  return moved;
}

// Replaces the selected result row with the rows of its conversation. The result's own row keeps
// its `Found` and `Hit` and is marked `own`. Example: selection 3 with the hit at index 2 of 5
// listed mails gives rows 3 to 7 and selection 5.
bool Session::expand() {
  if (selection_ >= rows_.size() || rows_[selection_].member) return false;
  const Hit* hit = hit_at(selection_);
  if (!hit) return false;
  Row& selected = rows_[selection_];
  auto conversation = index_->conversation(hit->conversation, selected.found);
  if (!conversation.ok()) {
    notice_ = "thread failed: " + conversation.error().what();
    return false;
  }
  // The rows show the mails around the result; their badge counts the whole conversation.
  const std::vector<Found>& listed = conversation->found;
  const uint64_t n = conversation->size;
  selected.size = n;
  // Both the conversation's full size and the listed rows must be at least 2.
  if (n < 2 || listed.size() < 2) {
    notice_ = "no other mails in this thread";
    return false;
  }
  auto at = std::find_if(listed.begin(), listed.end(),
                         [&](const Found& f) { return f.id == selected.hit->id; });
  if (at == listed.end()) {
    notice_ = "the hit is not in its own thread";
    return false;
  }
  const size_t p = static_cast<size_t>(at - listed.begin());
  // A fresh thread number lets `collapse` tell apart two expanded threads that sit next to each
  // other.
  const uint32_t thread = next_thread_++;
  std::vector<Row> members;
  members.reserve(listed.size());
  for (const Found& f : listed) {
    Row row;
    row.size = n;
    row.member = true;
    row.thread = thread;
    row.found = f;
    members.push_back(std::move(row));
  }
  // `members` is filled before the erase because `selected` refers into `rows_`, and erasing
  // invalidates that reference.
  members[p].found = selected.found;
  members[p].hit = std::move(selected.hit);
  members[p].own = true;
  rows_.erase(rows_.begin() + static_cast<ptrdiff_t>(selection_));
  rows_.insert(rows_.begin() + static_cast<ptrdiff_t>(selection_),
               std::make_move_iterator(members.begin()), std::make_move_iterator(members.end()));
  selection_ += p;
  notice_.clear();
  return true;
}

// Finds the run of adjacent rows that share the selected row's thread number. It folds the run
// back into the `own` row, or the run's first row when none is own, clears both flags and selects
// it. Example: members at rows 3 to 7 with selection 6 give one row 3 and selection 3.
bool Session::collapse() {
  if (selection_ >= rows_.size() || !rows_[selection_].member) return false;
  const uint32_t thread = rows_[selection_].thread;
  auto same = [&](const Row& r) { return r.member && r.thread == thread; };
  size_t first = selection_;
  while (first > 0 && same(rows_[first - 1])) --first;
  size_t end = selection_ + 1;
  while (end < rows_.size() && same(rows_[end])) ++end;
  auto begin = rows_.begin() + static_cast<ptrdiff_t>(first);
  auto stop = rows_.begin() + static_cast<ptrdiff_t>(end);
  auto own = std::find_if(begin, stop, [](const Row& r) { return r.own; });
  Row kept = std::move(own == stop ? *begin : *own);
  kept.member = false;
  kept.own = false;
  rows_.erase(begin, stop);
  rows_.insert(rows_.begin() + static_cast<ptrdiff_t>(first), std::move(kept));
  selection_ = first;
  return true;
}

// An unchanged value returns false and skips the search. A change re-runs it and keeps the
// selection index, clamped to the new list.
bool Session::set_by_date(bool on) {
  if (by_date_ == on) return false;
  by_date_ = on;
  search(false);
  return true;
}

bool Session::set_with_quoted(bool on) {
  if (with_quoted_ == on) return false;
  with_quoted_ = on;
  search(false);
  return true;
}

bool Session::set_with_deleted(bool on) {
  if (with_deleted_ == on) return false;
  with_deleted_ = on;
  search(false);
  return true;
}

std::optional<complete::Dropdown> Session::candidates(const complete::Cursor& cursor) {
  return complete::candidates(cursor, *index_, cache_);
}

std::optional<complete::Hint> Session::candidate_hint() {
  std::optional<complete::Cursor> cursor = cursor_here();
  if (!cursor) return std::nullopt;
  return complete::candidate_hint(*cursor, *index_, cache_);
}

// With a dropdown open this accepts its choice. A single candidate is inserted at once without a
// dropdown. Several open a dropdown that counts as entered.
void Session::complete() {
  if (dropdown_) {
    accept();
    return;
  }
  std::optional<complete::Cursor> cursor = cursor_here();
  if (!cursor) {
    notice_ = "no match";
    return;
  }
  if (complete::below_address_gate(*cursor)) {
    notice_ = "type at least 2 characters";
    return;
  }
  std::optional<complete::Dropdown> found = candidates(*cursor);
  if (!found) {
    notice_ = "no match";
    return;
  }
  if (found->items.size() == 1) {
    insert_value(found->span.start, found->span.end, found->items.front().label);
    return;
  }
  notice_.clear();
  dropdown_ = std::move(found);
  dropdown_entered_ = true;
}

// The dropdown is taken out before inserting, because `insert_value` runs `after_edit`, which may
// open a new one.
void Session::accept() {
  if (!dropdown_) return;
  complete::Dropdown d = std::move(*dropdown_);
  dropdown_.reset();
  if (d.selected >= d.items.size()) return;
  insert_value(d.span.start, d.span.end, d.items[d.selected].label);
}

void Session::move_dropdown(int64_t delta) {
  if (!dropdown_ || dropdown_->items.empty()) return;
  dropdown_->selected = complete::moved_selection(*dropdown_, delta);
  dropdown_entered_ = true;
}

void Session::select_dropdown(size_t i) {
  if (!dropdown_ || i >= dropdown_->items.size()) return;
  dropdown_->selected = i;
  dropdown_entered_ = true;
}

// `edit.caret` is a byte offset, and the caret is kept in characters. Example: "from:é" with byte
// caret 7 gives caret 6.
void Session::insert_value(size_t start, size_t end, std::string_view text) {
  complete::Edit edit = complete::insert_value(query_, start, end, text);
  query_ = std::move(edit.line);
  cursor_ = utf8::char_count(std::string_view(query_).substr(0, edit.caret));
  notice_.clear();
  search(true);
  // A filter name stays open for its value: the flags and dates follow at once, as when typed.
  after_edit(false);
}

// Runs only with a profile, and only one update at a time: a call while one runs does nothing. The
// task syncs, and when anything was indexed or deleted it reports `kReloading` and loads the new
// commit into the shared `loaded` slot.
void Session::update(std::optional<std::string> label) {
  if (!profile_) {
    notice_ = "no Outlook profile, cannot update";
    return;
  }
  if (refresh_) return;
  auto progress = std::make_shared<RefreshProgress>();
  Refresh r;
  r.label = std::move(label);
  r.progress = progress;
  r.loaded = std::make_shared<std::optional<engine::LoadedCommit>>();
  // The new commit is loaded and read here too, so that finishing the update on the interface
  // thread only swaps it in and the next keystroke finds it warm.
  r.handle = Background<Result<SyncStats>>::start(
      [index = index_, profile = *profile_, updater = updater_,
       sink = RefreshProgress::sink(progress), loaded = r.loaded]() {
        auto stats = updater(*index, profile, sink);
        if (stats && (stats->indexed != 0 || stats->deleted != 0)) {
          if (sink) sink(Progress::step(kReloading));
          if (auto commit = index->load_commit()) loaded->emplace(std::move(*commit));
        }
        return stats;
      });
  refresh_.emplace(std::move(r));
  notice_.clear();
}

// Returns false while the update still runs. Once it has ended, the result is read in this order:
// a panic, a failed sync, nothing changed, a preloaded commit to install, or else a reload here.
// In every ended case the completion cache and dropdown are cleared and the search is re-run.
bool Session::finish_refresh() {
  if (!refresh_ || !refresh_->handle.finished()) return false;
  Refresh r = std::move(*refresh_);
  refresh_.reset();
  auto outcome = r.handle.take();
  bool changed = true;  // the commit shown may have changed
  bool ok = false;
  notice_.clear();
  if (std::holds_alternative<Panic>(outcome)) {
    notice_ = "update failed: the update thread panicked";
  } else if (const Result<SyncStats>& stats = std::get<0>(outcome); !stats.ok()) {
    notice_ = "update failed: " + stats.error().what();
  } else if (stats->indexed == 0 && stats->deleted == 0) {
    changed = false;
    ok = true;
  } else if (r.loaded && *r.loaded) {
    // Freeing the replaced commit's caches takes tens of milliseconds on a large index: its
    // last reference goes on a thread of its own.
    Background<bool>::start([old = index_->install(std::move(**r.loaded))]() { return true; });
    // `install` returns the replaced commit, and the lambda's capture holds it, so its last
    // reference is dropped on that thread.
    ok = true;
  } else if (auto reloaded = index_->reload(); !reloaded.ok()) {
    notice_ = "update failed: " + reloaded.error().what();
  } else {
    ok = true;
  }
  cache_.clear();
  dropdown_.reset();
  // Long mails read before may have changed with the commit.
  if (changed) long_mails_.new_commit();
  // The selection stays on its mail, wherever the new list has it.
  std::optional<uint64_t> selected_id;
  // The id is taken before `search` rebuilds `rows_`. If the mail is gone, the clamped index from
  // `search` stays.
  if (selection_ < rows_.size()) selected_id = rows_[selection_].found.id;
  search(false);
  if (selected_id) {
    auto at = std::find_if(rows_.begin(), rows_.end(),
                           [&](const Row& r) { return r.found.id == *selected_id; });
    if (at != rows_.end()) selection_ = static_cast<size_t>(at - rows_.begin());
  }
  return ok;
}

// Fails while the selected mail's hit is not loaded, for example while a long mail is still being
// read.
bool Session::open_selection() {
  const Hit* hit = selection();
  if (!hit) return false;
  opens_.push_back(open_apart(index_, rows_[selection_].found, *hit, opener_, open_options_));
  notice_ = "Opening in Outlook…";
  return true;
}

// Collects each finished open. With several finished, the notice shows the last one's text.
bool Session::finish_opens() {
  bool any = false;
  for (auto it = opens_.begin(); it != opens_.end();) {
    if (!it->finished()) {
      ++it;
      continue;
    }
    auto outcome = it->take();
    it = opens_.erase(it);
    const std::string* text = std::get_if<0>(&outcome);
    notice_ = text ? *text : "open failed: the open thread panicked";
    any = true;
  }
  return any;
}

Polled Session::poll() {
  Polled out;
  out.loads = poll_loads();
  // `refreshing` says an update was pending at this call, and `refreshed` is set only when it was
  // taken in.
  if (refresh_) {
    out.refreshing = true;
    const bool ok = finish_refresh();
    // Taken in: the update ended (also when it ended just now, between two looks at it).
    if (!refresh_) out.refreshed = ok;
  }
  out.opened = finish_opens();
  return out;
}

}  // namespace tamsel::app
