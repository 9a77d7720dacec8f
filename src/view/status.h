#pragma once
// The texts of the status bar and the loading screen, worked out from the session and the
// progress of background work. Pure functions; any thread.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tm/app/refresh.h"
#include "tm/app/session.h"

namespace tamsel::view {

// "1 mail", "{n} mails", or "200+ mails" from 200 on; empty for an empty query.
QString hit_count_text(bool query_empty, size_t hits);

// "newest first", "with deleted", "with quoted text and invites", joined with " · ", in that
// order, for the switches that are on; empty when none is.
QString qualifiers(bool by_date, bool with_deleted, bool with_quoted);

// The right side of the status bar: a progress track with a text, a text alone, or nothing.
struct StatusRight {
  enum class Kind { None, Progress, Text };
  Kind kind = Kind::None;
  QString text;
  double fraction = 0;  // of the progress track, 0…1
};

// The first of: a running refresh (its progress and capitalised status), the notice
// (capitalised), the near-match note, the completion hint "⇥ {count} {noun}" (one "flag", two
// "flags").
StatusRight status_right(app::Session& session);

// Whether the status bar shows at all: a non-blank query, a running refresh or a notice.
bool status_shown(const app::Session& session);

// The loading screen's title, status line and bar.
struct Loading {
  QString title;
  QString explanation;  // empty unless building
  QString status;
  double fraction = 0;
  bool bar = false;  // the progress bar shows
};

// From the job's counts and phase, whether it builds the index, and the seconds since it
// started.
Loading loading(uint64_t done, uint64_t total, std::optional<std::string_view> phase, bool building,
                double elapsed_seconds);

// True when `text` holds nothing but white space.
bool blank(std::string_view text);

}  // namespace tamsel::view
