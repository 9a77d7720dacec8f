/*
 * Runs queries against the mail index and turns engine hits into mails. run compiles a query and
 * collects the top documents, either newest first or by score decayed with the mail's age. It maps
 * each engine address to the mail id through the "id" fast column. search wraps run with a retry
 * over quoted text and then a near-match retry, used only when the first run finds nothing. hit
 * and hit_apart read a stored document into a Hit, rebuilding the body from its stored runs, and
 * conversation picks a date-ordered window of one thread; engine errors are passed up as Result
 * errors.
 */
#include "tm/index/search.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <span>

#include "tm/base/utf8.h"
#include "tm/index/mail_index.h"

namespace tamsel {
namespace {

// Seconds in 365 days, the span over which decayed halves a score.
constexpr double kYear = 31536000.0;

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A document without an id value is an error, not a hit with id 0.
Result<Found> found_in(const engine::FastColumn& ids, uint32_t segment, uint32_t doc, float score) {
  auto id = ids.first(doc);
  if (!id)
    return Error("hit at " + std::to_string(segment) + "/" + std::to_string(doc) +
                 " has no id fast field value");
  return Found{*id, segment, doc, score};
}

// Turns collected addresses into Found values; the first document without an id fails.
template <typename Docs, typename Score>
Result<std::vector<Found>> found_all(const engine::Searcher& searcher, engine::FieldHandle id_field,
                                     const Docs& docs, Score score) {
  auto ids = searcher.fast_column(id_field);
  if (!ids) return std::move(ids).error();
  std::vector<Found> out;
  out.reserve(docs.size());
  for (const auto& d : docs) {
    auto f = found_in(**ids, d.address.segment, d.address.doc, score(d));
    if (!f) return std::move(f).error();
    out.push_back(*f);
  }
  return out;
}

}  // namespace

// A mail 365 days old keeps half its score and one 730 days old a quarter; a date after `now`
// counts as age 0, so the factor stays at most 1.
double decayed(double score, int64_t now, int64_t date) {
  const int64_t age = now > date ? now - date : 0;
  return score * std::exp2(-static_cast<double>(age) / kYear);
}

// Looks the id column up by name, where run uses the field handle.
Result<Found> found(const engine::Searcher& searcher, uint32_t segment, uint32_t doc, float score) {
  auto ids = searcher.fast_column("id");
  if (!ids) return std::move(ids).error();
  return found_in(**ids, segment, doc, score);
}

// Missing text fields read as empty strings and missing numbers as 0.
Hit read_hit(const Fields& f, const engine::StoredDocument& doc, float score, size_t body_limit) {
  Hit h;
  auto text = [&](engine::FieldHandle field) {
    return std::string(doc.first_text(field).value_or(""));
  };
  h.subject = text(f.subject);
  h.from_name = text(f.from_name);
  h.from_addr = text(f.from_addr);
  h.to = text(f.to_addr);
  h.cc = text(f.cc_addr);
  h.folder = text(f.folder);
  h.account = text(f.account);
  // The body is stored as runs of new and quoted lines (values of "body_new" and "body_quoted"
  // in the body's order), which joined with line feeds give it whole.
  std::string body;
  for (const auto& v : doc.values) {
    if (v.field != f.body_new && v.field != f.body_quoted) continue;
    const auto* piece = std::get_if<std::string>(&v.value);
    // Empty or non-string values are skipped, so they add no extra line feeds.
    if (piece == nullptr || piece->empty()) continue;
    if (!body.empty()) body += '\n';
    body += *piece;
  }
  // body_bytes keeps the full length even when the body is cut below, so a caller can see that it
  // was cut.
  h.body_bytes = body.size();
  if (body.size() > body_limit) body = std::string(utf8::prefix(body, body_limit));
  h.body = std::move(body);
  h.id = doc.first_u64(f.id).value_or(0);
  if (auto d = doc.first_date(f.date)) h.date = d->nanos / engine::kNanosPerSecond;
  h.flags = doc.first_u64(f.flags).value_or(0);
  h.conversation = doc.first_u64(f.conversation).value_or(0);
  h.score = score;
  return h;
}

Result<std::vector<Found>> MailIndex::run(const query::Query& q, const query::QueryFlags& flags,
                                          size_t limit, bool by_date) const {
  const engine::Searcher searcher = reader_.searcher();
  auto compiled = query::build(index_, fields_, q, flags);
  if (!compiled) return std::move(compiled).error();
  // A limit of 0 still asks for one hit.
  const size_t k = limit == 0 ? 1 : limit;
  if (by_date) {
    auto top = searcher.top_by_date(*compiled, k, fields_.date);
    if (!top) return std::move(top).error();
    // Hits ordered by date all carry score 0.
    return found_all(searcher, fields_.id, top->docs, [](const auto&) { return 0.0f; });
  }
  const int64_t now = now_seconds();
  auto dates = searcher.fast_column(fields_.date);
  // Without a date column the hook and ceiling leave scores undecayed.
  std::shared_ptr<const engine::FastColumn> column = dates ? *dates : nullptr;
  auto hook = [&](uint32_t doc, double score) {
    if (!column) return score;
    auto d = column->first_date(doc);
    if (!d) return score;
    return decayed(score, now, d->nanos / engine::kNanosPerSecond);
  };
  // The decay is at most 1 (future dates count as now), so it never raises a score; and no mail
  // older than the latest date of a range of documents decays less.
  auto ceiling = [&](uint32_t lo, uint32_t hi) {
    // The latest date in [lo, hi) gives the mildest decay of the range, so it bounds every decayed
    // score there; with no dates the bound is 1.
    auto latest = column ? column->latest_in(lo, hi) : std::nullopt;
    return latest ? decayed(1.0, now, latest->nanos / engine::kNanosPerSecond) : 1.0;
  };
  auto top = searcher.top_by_score(*compiled, k, hook, engine::HookBound::kNeverRaises, ceiling);
  if (!top) return std::move(top).error();
  return found_all(searcher, fields_.id, top->docs,
                   [](const auto& d) { return static_cast<float>(d.score); });
}

namespace {

// `q` for the retry over quoted text: the quoted switch without the meeting invites that it
// also lets in, unless the query asks for invites itself.
query::Query without_invites(const query::Query& q) {
  // An empty query, or one that names the tag itself, is retried unchanged.
  if (q.empty() || q.mentions_tag("meeting")) return q;
  query::Filter invites;
  invites.kind = query::Filter::Kind::Tag;
  invites.text = "meeting";
  query::Query out;
  out.root = query::Node::make_and(
      {*q.root, query::Node::make_not(query::Node::make_filter(std::move(invites)))});
  return out;
}

}  // namespace

Result<Results> MailIndex::search(const query::Query& q, const SearchOptions& options) const {
  auto first = run(q, options.flags, options.limit, options.by_date);
  if (!first) return std::move(first).error();
  // The quoted retry runs only when the first run found nothing, the option allows it, quoted text
  // was not already searched, and the query has text to match.
  if (first->empty() && options.quoted_fallback && !options.flags.quoted && q.has_text()) {
    query::QueryFlags quoted = options.flags;
    quoted.quoted = true;
    auto second = run(without_invites(q), quoted, options.limit, options.by_date);
    if (!second) return std::move(second).error();
    // Only a retry that finds something replaces the first result; the third value marks that
    // quoted text was searched.
    if (!second->empty()) return Results{std::move(*second), false, true, quoted};
  }
  // Reached when the quoted retry was off, not possible or empty: it turns off typing and turns on
  // near matching.
  if (first->empty() && options.near_fallback && q.has_text()) {
    query::QueryFlags near = options.flags;
    near.typing = false;
    near.near = true;
    auto second = run(q, near, options.limit, options.by_date);
    if (!second) return std::move(second).error();
    const bool any = !second->empty();
    // An empty near retry is returned as it is, but reports the original flags and no near match.
    return Results{std::move(*second), any, false, any ? near : options.flags};
  }
  return Results{std::move(*first), false, false, options.flags};
}

Result<Hit> MailIndex::hit(const Found& f, size_t body_limit) const {
  auto doc = reader_.searcher().doc(engine::DocAddress{f.segment, f.doc});
  if (!doc) return std::move(doc).error();
  return read_hit(fields_, *doc, f.score, body_limit);
}

Result<Hit> MailIndex::hit_apart(const Found& f, size_t body_limit) const {
  auto doc = reader_.searcher().doc_apart(engine::DocAddress{f.segment, f.doc});
  if (!doc) return std::move(doc).error();
  return read_hit(fields_, *doc, f.score, body_limit);
}

Result<MailIndex::Length> MailIndex::length(const Found& f) const {
  const engine::Searcher searcher = reader_.searcher();
  auto words = searcher.doc_length(engine::DocAddress{f.segment, f.doc});
  if (!words) return std::move(words).error();
  auto sizes = searcher.fast_column(fields_.size);
  if (!sizes) return std::move(sizes).error();
  // A document without a size value reports size 0.
  return Length{*words, (*sizes)->first(f.doc).value_or(0)};
}

Result<Conversation> MailIndex::conversation(uint64_t key, const Found& mail) const {
  // Outlook gives mails outside any conversation the id 0: they share it but not a thread.
  if (key == 0) return Conversation{{Found{mail.id, mail.segment, mail.doc, 0.0f}}, 1};
  const engine::Searcher searcher = reader_.searcher();
  const engine::Query members =
      engine::Query::term(engine::Term::u64(fields_.conversation, key), false);
  auto top = searcher.top_by_date(members, kConversationWindow, fields_.date);
  if (!top) return std::move(top).error();
  const engine::DocAddress address{mail.segment, mail.doc};
  auto position = [&](const engine::DatedDocs& dated) -> std::optional<size_t> {
    auto at = std::find_if(dated.docs.begin(), dated.docs.end(),
                           [&](const engine::DatedDoc& d) { return d.address == address; });
    if (at == dated.docs.end()) return std::nullopt;
    return static_cast<size_t>(at - dated.docs.begin());
  };
  size_t start = 0;
  // Only when the thread has more mails than the window and the newest window lacks this mail are
  // all its mails fetched.
  if (top->total > top->docs.size() && !position(*top)) {
    // An older mail of a long conversation: the window with the mail in its middle, so that it
    // shows with its neighbours.
    auto all = searcher.top_by_date(members, top->total, fields_.date);
    if (!all) return std::move(all).error();
    if (auto p = position(*all); p && all->docs.size() > kConversationWindow) {
      // With a window of 20 and 100 mails: the mail at 50 gives start 40 and sits tenth in the
      // window; at 5 start is 0; at 95 start is 80, so the window never runs past the end.
      start = std::min(*p - std::min(*p, kConversationWindow / 2),
                       all->docs.size() - kConversationWindow);
      top = std::move(all);
    }
  }
  // A thread shorter than the window shows all its mails.
  const std::span<const engine::DatedDoc> shown =
      std::span<const engine::DatedDoc>(top->docs).subspan(
          start, std::min(kConversationWindow, top->docs.size() - start));
  auto found = found_all(searcher, fields_.id, shown, [](const auto&) { return 0.0f; });
  if (!found) return std::move(found).error();
  // The total counts the whole thread, not just the shown window.
  return Conversation{std::move(*found), top->total};
}

Result<uint64_t> MailIndex::conversation_size(uint64_t key) const {
  // Key 0 matches the single-mail conversation that conversation returns.
  if (key == 0) return uint64_t{1};
  return reader_.searcher().count(
      engine::Query::term(engine::Term::u64(fields_.conversation, key), false));
}

}  // namespace tamsel
