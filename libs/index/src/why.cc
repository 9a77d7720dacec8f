/*
 * Explains why one mail does or does not match a search query. OneMail pins every check to one
 * mail by ANDing a term on its id with the query under test and counting hits. explain first finds
 * the mail's document and copies its stored fields and "meeting" tag into an Explanation. With a
 * non-empty query it then runs the whole query twice, with the caller's flags and again with
 * deleted and quoted set. Last, it tests each word, phrase and filter alone, noting whether a NOT
 * lies above it.
 */
#include "tm/index/why.h"

#include <ctime>

#include "tm/index/search.h"
#include "tm/store/mail.h"

namespace tamsel::why {
namespace {

using query::Filter;
using query::Node;

// A day of a "when:" filter, in the local time zone as the query was read.
std::string day(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char buf[32];
  // If localtime_r fails or strftime writes nothing, the raw seconds are shown instead of a
  // year-month-day string.
  if (!localtime_r(&t, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm) == 0)
    return std::to_string(seconds);
  return buf;
}

std::string quoted_if(bool phrase, const std::string& text) {
  return phrase ? "\"" + text + "\"" : text;
}

// A word, phrase or filter as it would be typed.
std::string typed(const Node& leaf) {
  // Text leaves are words or phrases; only phrases get quotes, so a phrase reads back as typed.
  if (leaf.kind == Node::Kind::Text) return quoted_if(leaf.phrase, leaf.text);
  const Filter& f = leaf.filter;
  switch (f.kind) {
    case Filter::Kind::From:
      return "from:" + f.text;
    case Filter::Kind::To:
      return "to:" + f.text;
    case Filter::Kind::Cc:
      return "cc:" + f.text;
    case Filter::Kind::Subject:
      return "subject:" + quoted_if(f.phrase, f.text);
    case Filter::Kind::Folder:
      return "folder:" + f.text;
    case Filter::Kind::Account:
      return "account:" + f.text;
    case Filter::Kind::Tag:
      return "is:" + f.text;
    case Filter::Kind::Since:
      return "when: since " + day(f.start);
    case Filter::Kind::Before:
      return "when: before " + day(f.end);
    case Filter::Kind::Between:
      return "when: " + day(f.start) + " to " + day(f.end);
    case Filter::Kind::Size:
      // Size bounds are printed as raw byte counts, not rounded to larger units.
      return "size: " + std::to_string(f.start) + " to " + std::to_string(f.end) + " bytes";
  }
  // Reached only for a filter kind the switch does not list; it falls back to the filter's text.
  return f.text;
}

// The words, phrases and filters below `node` with whether an odd number of NOTs lies above.
void leaves(const Node& node, bool negated, std::vector<std::pair<const Node*, bool>>& out) {
  switch (node.kind) {
    case Node::Kind::Text:
    case Node::Kind::Filter:
      out.emplace_back(&node, negated);
      return;
    // Each NOT flips the flag, while And and Or pass it down unchanged. So in NOT (a OR NOT b), a
    // is reported negated and b is not.
    case Node::Kind::Not:
      leaves(node.child(), !negated, out);
      return;
    case Node::Kind::And:
    case Node::Kind::Or:
      for (const auto& c : node.children) leaves(c, negated, out);
      return;
  }
}

class OneMail {
 public:
  OneMail(const MailIndex& index, uint64_t id)
      : index_(index),
        searcher_(index.searcher()),
        id_(engine::Query::term(engine::Term::u64(index.fields().id, id), false)) {}

  // Whether the mail matches `q`.
  Result<bool> matches(engine::Query q) const {
    // Both clauses are kMust, so the count is nonzero only when this mail's id matches and so does
    // `q`.
    auto n = searcher_.count(engine::Query::boolean(
        {{engine::Occur::kMust, id_}, {engine::Occur::kMust, std::move(q)}}));
    if (!n) return std::move(n).error();
    return *n > 0;
  }
  Result<bool> matches_query(const query::Query& q, const query::QueryFlags& flags) const {
    auto built = query::build(index_.index(), index_.fields(), q, flags);
    if (!built) return std::move(built).error();
    return matches(std::move(*built));
  }
  Result<bool> has_tag(std::string_view tag) const {
    return matches(query::exact_query(index_.fields().tags, tag));
  }
  // Every document carrying this id; explain reads only the first.
  Result<std::vector<engine::DocAddress>> documents() const { return searcher_.matching(id_); }
  const engine::Searcher& searcher() const { return searcher_; }

 private:
  const MailIndex& index_;
  engine::Searcher searcher_;
  engine::Query id_;
};

}  // namespace

Result<std::optional<Explanation>> explain(const MailIndex& index, uint64_t id,
                                           const query::Query& query,
                                           const query::QueryFlags& flags) {
  const OneMail mail(index, id);
  auto docs = mail.documents();
  if (!docs) return std::move(docs).error();
  // A mail absent from the index is an empty optional, not an error.
  if (docs->empty()) return std::optional<Explanation>();
  auto f = found(mail.searcher(), docs->front().segment, docs->front().doc, 0);
  if (!f) return std::move(f).error();
  auto hit = index.hit(*f, 0);
  if (!hit) return std::move(hit).error();

  Explanation e;
  e.id = id;
  e.subject = hit->subject;
  e.folder = hit->folder;
  e.deleted = (hit->flags & mail_flags::kDeleted) != 0;
  e.body_bytes = hit->body_bytes;
  auto meeting = mail.has_tag("meeting");
  if (!meeting) return std::move(meeting).error();
  e.meeting = *meeting;
  // With an empty query, only the mail's stored facts are filled in; hit and parts stay at their
  // defaults.
  if (query.empty()) return std::optional(std::move(e));

  auto whole = mail.matches_query(query, flags);
  if (!whole) return std::move(whole).error();
  e.hit = *whole;
  query::QueryFlags all = flags;
  // The second run sets deleted and quoted on a copy, so the caller's flags are left as they were.
  all.deleted = all.quoted = true;
  auto kept = mail.matches_query(query, all);
  if (!kept) return std::move(kept).error();
  e.hit_with_all_mail = *kept;

  // The word being typed is a prefix, as in the search (unless a NOT lies above it).
  const Node* last_leaf = nullptr;
  if (flags.typing) {
    // The last text leaf is built as a prefix only while typing and only when no NOT lies above
    // it.
    if (auto leaf = query::last_text_leaf_with_negation(*query.root); leaf && !leaf->second)
      last_leaf = leaf->first;
  }
  std::vector<std::pair<const Node*, bool>> parts;
  leaves(*query.root, false, parts);
  for (const auto& [leaf, negated] : parts) {
    // `has` starts false and is set on both branches below.
    Part p{typed(*leaf), negated, false};
    auto q = query::node_query(index.index(), index.fields(), *leaf, last_leaf, flags);
    if (!q) return std::move(q).error();
    if (!*q) {
      // A part that constrains nothing (e.g. a wildcard beyond the limit) is as wanted.
      p.has = !negated;
    } else {
      auto has = mail.matches(std::move(**q));
      if (!has) return std::move(has).error();
      p.has = *has;
    }
    e.parts.push_back(std::move(p));
  }
  return std::optional(std::move(e));
}

}  // namespace tamsel::why
