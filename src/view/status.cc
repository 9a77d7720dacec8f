/*
 * Builds the texts of the status line and the loading screen from plain counts and session state.
 * status_right picks one message for the right side in a fixed order of precedence, and loading
 * turns index-reading progress into a title, a status line, a bar fraction and an estimate of the
 * time left.
 */
#include "view/status.h"

#include <cmath>

#include "view/helpers.h"

namespace tamsel::view {

QString hit_count_text(bool query_empty, size_t hits) {
  // An empty query shows no count at all; zero hits still reads "0 mails".
  if (query_empty) return {};
  if (hits == 1) return QStringLiteral("1 mail");
  if (hits >= 200) return QStringLiteral("200+ mails");
  return QStringLiteral("%1 mails").arg(hits);
}

QString qualifiers(bool by_date, bool with_deleted, bool with_quoted) {
  QStringList parts;
  if (by_date) parts << QStringLiteral("newest first");
  if (with_deleted) parts << QStringLiteral("with deleted");
  if (with_quoted) parts << QStringLiteral("with quoted text and invites");
  return parts.join(QStringLiteral(" · "));
}

// An empty string counts as blank, like one of only whitespace.
bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

bool status_shown(const app::Session& session) {
  return !blank(session.query()) || session.refresh().has_value() || !session.notice().empty();
}

StatusRight status_right(app::Session& session) {
  StatusRight out;
  // The checks below run in precedence order: a running refresh first, then a notice, then near
  // matches, then quoted-text matches, then the candidate hint. With none of these, the default
  // StatusRight is returned.
  if (const auto& refresh = session.refresh()) {
    auto [done, total] = refresh->progress->counts();
    out.kind = StatusRight::Kind::Progress;
    // The fraction is clamped to 1 and is 0 while the total is still unknown (zero).
    out.fraction =
        total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 0.0;
    out.text = capitalized(refresh->status());
    return out;
  }
  if (!session.notice().empty()) {
    out.kind = StatusRight::Kind::Text;
    out.text = capitalized(session.notice());
    return out;
  }
  if (session.near() && !session.rows().empty()) {
    out.kind = StatusRight::Kind::Text;
    out.text = QStringLiteral("No exact matches; showing near matches");
    return out;
  }
  if (session.quoted_retry() && !session.rows().empty()) {
    out.kind = StatusRight::Kind::Text;
    out.text = QStringLiteral("No matches in new text; showing matches in quoted text");
    return out;
  }
  if (auto hint = session.candidate_hint()) {
    out.kind = StatusRight::Kind::Text;
    // The nouns are plurals ("flags", "senders"); one of a kind drops the "s", as "1 mail" does.
    QString noun = QString::fromUtf8(hint->noun.data(), static_cast<qsizetype>(hint->noun.size()));
    if (hint->count == 1 && noun.endsWith(u's')) noun.chop(1);
    out.text = QStringLiteral("⇥ %1 %2").arg(hint->count).arg(noun);
  }
  return out;
}

namespace {

// "{n} s" below a minute, else "{n} min", both rounded up.
QString amount(double seconds) {
  // Both units round up, so 59.2 s reads "60 s" and 61 s reads "2 min" (ceil of 61/60).
  if (seconds < 60) return QStringLiteral("%1 s").arg(static_cast<int64_t>(std::ceil(seconds)));
  return QStringLiteral("%1 min").arg(static_cast<int64_t>(std::ceil(seconds / 60)));
}

QString digits(uint64_t n) { return group_digits(n); }

}  // namespace

Loading loading(uint64_t done, uint64_t total, std::optional<std::string_view> phase, bool building,
                double elapsed_seconds) {
  Loading out;
  out.title = building ? QStringLiteral("Building the Index") : QStringLiteral("Opening the Index");
  if (building) {
    out.explanation = QStringLiteral(
        "Tamsel! reads your Outlook mail once to build its search index. Later starts only read "
        "what changed.");
  }
  // The bar shows once a total is known, and always while building, even before any count.
  out.bar = total > 0 || building;
  QString p =
      phase ? QString::fromUtf8(phase->data(), static_cast<qsizetype>(phase->size())) : QString();
  if (total > 0 && !phase) {
    out.status = QStringLiteral("%1 of %2 mails").arg(digits(done), digits(total));
    out.fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    // Remaining time scales the elapsed time by the share still to read. For 400 of 1000 done in
    // 10 s, that is 10 × 600 / 400 = 15, which reads "about 15 s left". Requiring done ≥ 201 also
    // keeps the divisor nonzero.
    if (done >= 201 && elapsed_seconds > 3.0) {
      double remaining = elapsed_seconds * static_cast<double>(total - std::min(done, total)) /
                         static_cast<double>(done);
      out.status += QStringLiteral(" · about %1 left").arg(amount(remaining));
    }
  } else if (phase) {
    // Once a phase is reported, the count shows only the total, and the bar reads full when that
    // total is nonzero.
    out.status = QStringLiteral("%1 mails · %2").arg(digits(total), p);
    out.fraction = total > 0 ? 1.0 : 0.0;
  } else {
    out.status = building ? QStringLiteral("Reading the Outlook database…") : QString();
  }
  return out;
}

}  // namespace tamsel::view
