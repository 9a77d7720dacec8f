#pragma once
// The model behind the search window once an index is open: the query and caret, the result
// rows with their expanded threads, the selection, the completion dropdown, the background
// work (the update, the reads of long mails, the opens in Outlook) and the one-line notice for
// the status bar. Knows nothing of drawing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tm/app/background.h"
#include "tm/app/long_mail.h"
#include "tm/app/open.h"
#include "tm/app/refresh.h"
#include "tm/index/complete.h"
#include "tm/index/complete_values.h"
#include "tm/index/highlight.h"
#include "tm/index/mail_index.h"
#include "tm/index/search.h"
#include "tm/store/profile.h"

namespace tamsel::app {

// One row of the result list: a plain result, or a member of an expanded thread.
struct Row {
  std::optional<uint64_t> size;  // mails in the row's conversation, once asked for
  std::optional<Hit> hit;        // the mail's stored fields, once loaded
  bool long_mail = false;        // read on a thread of its own (see Session::hit_at)
  bool member = false;           // belongs to an expanded thread
  bool own = false;              // the member that stands for the result the thread came from
  uint32_t thread = 0;           // for a member: the number of its thread
  Found found;
};

// What a background update runs: by default MailIndex::sync_without_reload. Runs on the update
// thread with its own reference on the index.
using Updater = std::function<Result<SyncStats>(const MailIndex& index, const Profile& profile,
                                                const ProgressSink& progress)>;

// What one poll of the background work took in.
struct Polled {
  bool loads = false;             // long mails arrived or failed: the rows and the preview change
  bool refreshing = false;        // an update ran: its progress, or its end, shows
  std::optional<bool> refreshed;  // an update ended: whether it succeeded (see finish_refresh)
  bool opened = false;            // an open ended: the notice says how
};

// The search session. Every operation runs on the interface thread; nothing here is
// thread-safe. The index is shared with the background update, which only ever reads and
// commits through its own reference, and with the threads that read long mails and open mails.
class Session {
 public:
  // The most of a body that row hits keep: no view shows more of it.
  static constexpr size_t kBodyBytes = kShownBodyBytes;

  // No search runs here; the first `set_query` runs it.
  Session(std::shared_ptr<MailIndex> index, std::optional<Profile> profile);
  Session(MailIndex index, std::optional<Profile> profile);
  // Waits for the threads still reading long mails; opens still running go on alone.
  ~Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Replaces the query and caret (in characters, clamped to the text), ends the notice,
  // searches with the selection reset, and keeps the dropdown in step.
  void set_query(std::string_view text, size_t caret);
  // Runs the query: with `reset` the first row is selected, otherwise the selection stays,
  // clamped to the new list. A filter name at the caret still waiting for its value ("folder:"
  // just typed or accepted) is left out (see complete::without_open_filter).
  void search(bool reset);
  // Keeps the completion dropdown in step with the caret after an edit or a caret move.
  void after_edit(bool dropdown_was_open);
  // Moves the caret (in characters) without searching, and keeps the dropdown in step.
  void move_caret(size_t caret);

  // The Hit of the selected row / of row `i`, loaded on demand with its body cut to
  // kBodyBytes; null when there is no such row, the hit cannot be read, or it is a long mail
  // still being read (loading_at). A long mail (see LongMail) is read on a thread of its own,
  // so that no call here waits for it; poll_loads() takes it in. The pointer lives until the
  // rows change.
  const Hit* selection();
  const Hit* hit_at(size_t i);
  // True while row `i`'s long mail is being read, or waits for a free thread.
  bool loading_at(size_t i) const;
  // True while any long mail is being read.
  bool loading() const { return long_mails_.loading(); }
  // Takes in the long mails read since the last call (never blocks); true when any arrived or
  // failed, so that the rows and the preview change.
  bool poll_loads();
  // Called on this thread when a long mail starts being read (the window then polls).
  void set_load_started(std::function<void()> started) {
    long_mails_.set_started(std::move(started));
  }
  // Results shown: plain rows, and the `own` member of each expanded thread.
  size_t hit_count() const;
  // Makes sure row `i` (a valid index) knows its conversation size once its hit is loaded; a
  // failure is dropped and retried at the next call.
  void size_at(size_t i);
  // Moves the selection by `delta`, clamped; false for an empty list or when it did not move.
  bool move_by(int64_t delta);
  // Opens / closes the selected row's conversation in place. A long conversation shows the
  // mails around the result (see MailIndex::conversation); every member row's size counts the
  // whole conversation.
  bool expand();
  bool collapse();

  // The switches; a change searches again without resetting the selection. They return
  // whether the switch changed.
  bool set_by_date(bool on);
  bool set_with_quoted(bool on);
  bool set_with_deleted(bool on);

  // The status line's completion hint: what Tab would offer at the caret.
  std::optional<complete::Hint> candidate_hint();
  // Tab: accepts an open dropdown; otherwise inserts the one candidate or opens the dropdown,
  // or says why not in the notice.
  void complete();
  // Inserts the selected item and closes the dropdown; nothing without a dropdown.
  void accept();
  // Moves the dropdown's selection, clamped to its items.
  void move_dropdown(int64_t delta);
  void close_dropdown() { dropdown_.reset(); }
  // Selects item `i` of the open dropdown (a click) without accepting it.
  void select_dropdown(size_t i);
  // True when the user asked for the open dropdown (Tab) or moved in it; false for one that
  // opened by itself while typing and was left alone, which Return passes by to open the mail.
  bool dropdown_entered() const { return dropdown_ && dropdown_entered_; }
  // Replaces the query's bytes [start, max(start, end)) with `text`, places the caret, ends the
  // notice, searches with the selection reset, and opens the flags or dates after an inserted
  // "is:", "has:" or "when:" as typing them would.
  void insert_value(size_t start, size_t end, std::string_view text);

  // Starts a background update of the index from the profile; nothing while one runs; says so
  // in the notice without a profile.
  void update(std::optional<std::string> label);
  // Finishes the update once its thread has ended (never blocks): reloads the reader when the
  // update wrote anything, empties the completion caches, closes the dropdown and searches
  // again; the selection stays on its mail when the new list has it, else on its row. Returns
  // false when no update had ended, or it failed (the notice says why).
  bool finish_refresh();
  // Replaces what updates run (tests inject failures here).
  void set_updater(Updater updater) { updater_ = std::move(updater); }
  // Takes the running update out of the session, unfinished (none while idle): for whoever must
  // wait for it to end, such as a rebuild of the index.
  std::optional<Refresh> take_refresh() { return std::exchange(refresh_, std::nullopt); }

  // Opens the selected mail in Outlook on a thread of its own (see open_apart); the notice says
  // "Opening in Outlook…" until a poll takes in the outcome, which then replaces the notice.
  // False, and nothing starts, when no mail is selected or it cannot be read yet.
  bool open_selection();
  // True while an open runs.
  bool opening() const { return !opens_.empty(); }
  // Replaces what opens mails, and where copies go (tests put stand-ins here).
  void set_opener(Opener opener, OpenOptions options) {
    opener_ = std::move(opener);
    open_options_ = std::move(options);
  }

  // Takes in whatever background work has ended since the last call, never blocking: the long
  // mails read (poll_loads), the update (finish_refresh, while one runs) and the opens.
  Polled poll();
  // True while any background work runs: an update, a read of a long mail or an open.
  bool busy() const { return refresh_.has_value() || loading() || opening(); }

  const std::string& query() const { return query_; }
  size_t cursor() const { return cursor_; }
  const std::vector<Row>& rows() const { return rows_; }
  size_t selected() const { return selection_; }
  const std::string& notice() const { return notice_; }
  void set_notice(std::string notice) { notice_ = std::move(notice); }
  const std::optional<Highlighter>& highlighter() const { return highlighter_; }
  const std::optional<complete::Dropdown>& dropdown() const { return dropdown_; }
  const std::optional<Refresh>& refresh() const { return refresh_; }
  const std::shared_ptr<MailIndex>& index() const { return index_; }
  const std::optional<Profile>& profile() const { return profile_; }
  uint64_t generation() const { return generation_; }
  bool by_date() const { return by_date_; }
  bool with_quoted() const { return with_quoted_; }
  bool with_deleted() const { return with_deleted_; }
  bool near() const { return near_; }
  // The current results come from the retry over quoted text: nothing matched in new text.
  bool quoted_retry() const { return quoted_retry_; }

 private:
  std::optional<complete::Cursor> cursor_here() const;
  std::optional<complete::Dropdown> candidates(const complete::Cursor& cursor);
  // Takes in the opens that have ended; true when any had.
  bool finish_opens();

  std::string query_;
  std::vector<Row> rows_;
  std::string notice_;
  std::optional<Profile> profile_;
  std::optional<Highlighter> highlighter_;
  std::optional<complete::Dropdown> dropdown_;
  std::optional<Refresh> refresh_;
  std::shared_ptr<MailIndex> index_;
  Updater updater_;
  complete::FacetCache cache_;  // the value and display caches of the facets
  Opener opener_;               // empty: app::open
  OpenOptions open_options_;
  std::vector<Background<std::string>> opens_;  // oldest first
  size_t cursor_ = 0;
  size_t selection_ = 0;
  uint64_t generation_ = 0;
  uint32_t next_thread_ = 0;
  bool by_date_ = false;
  bool with_quoted_ = false;
  bool with_deleted_ = false;
  bool near_ = false;
  bool quoted_retry_ = false;
  bool dropdown_entered_ = false;  // see dropdown_entered()
  // Declared last: its destructor waits for the reads, which hold their own index references.
  LongMails long_mails_{kBodyBytes};
};

}  // namespace tamsel::app
