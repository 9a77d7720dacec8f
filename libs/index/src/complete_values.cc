/*
 * Lists the values indexed in a facet's field for completion. values walks the terms from a
 * lower-cased prefix, merges duplicates and keeps the most frequent. display_values maps each
 * folder or account term to the text stored in a document that holds it. domain_values groups
 * address values by domain, with counts that take a shared mail once. FacetCache keeps one result
 * of each kind per facet until clear, storing a failure as an empty result; its domains are built
 * from its cached values, so they cover only the addresses within kValueLimit.
 */
#include "tm/index/complete_values.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "tm/base/utf8.h"
#include "tm/engine/analysis.h"

namespace tamsel::complete {
namespace {

// Folder and Account use their own fields, while From, To and Cc use the exact-value address
// fields; the return after the switch only serves a value outside the enumerators.
engine::FieldHandle handle_of(const Fields& f, Facet facet) {
  switch (facet) {
    case Facet::Folder:
      return f.folder;
    case Facet::Account:
      return f.account;
    case Facet::From:
      return f.from_exact;
    case Facet::To:
      return f.to_exact;
    case Facet::Cc:
      return f.cc_exact;
  }
  return f.folder;
}

std::string context_of(Facet facet) {
  return "cannot list the values of " + std::string(index_field(facet));
}

}  // namespace

Result<std::vector<Value>> values(const MailIndex& index, Facet facet, std::string_view prefix,
                                  size_t limit) {
  // The "exact" analyzer lower-cases whole values the same way.
  const std::string from = engine::to_lower(prefix);
  std::vector<Value> out;
  // One searcher, so every count comes from the same commit.
  engine::Searcher searcher = index.searcher();
  Status walked =
      searcher.visit_terms(handle_of(index.fields(), facet), from, [&](const engine::TermInfo& t) {
        // The walk starts at `from`, so the first term lacking the prefix ends it; returning false
        // stops the visit.
        if (!t.text.starts_with(from)) return false;
        // A mail without a folder or account indexes the empty value: nothing anyone could pick.
        if (t.text.empty() || t.doc_freq == 0 || !utf8::valid(t.text)) return true;
        out.push_back(Value{t.text, t.doc_freq});
        return true;
      });
  if (!walked) return std::move(walked).error().wrap(context_of(facet));
  // Terms arrive once each (the engine has one segment); sum anyway should that change.
  std::sort(out.begin(), out.end(), [](const Value& a, const Value& b) { return a.text < b.text; });
  // Compacts in place, with `kept` the length of the merged front; a run of equal texts folds into
  // its first entry, e.g. a/2, a/3, b/1 becomes a/5, b/1.
  size_t kept = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (kept > 0 && out[kept - 1].text == out[i].text) {
      out[kept - 1].count += out[i].count;
    } else {
      if (kept != i) out[kept] = std::move(out[i]);
      ++kept;
    }
  }
  out.resize(kept);
  // Stable, so values of equal count keep the alphabetical order of the sort above.
  std::stable_sort(out.begin(), out.end(),
                   [](const Value& a, const Value& b) { return a.count > b.count; });
  // Cut only after merging and sorting, so the most frequent values survive; a limit of 0 returns
  // an empty list.
  if (out.size() > limit) out.resize(limit);
  return out;
}

Result<DisplayMap> display_values(const MailIndex& index, Facet facet) {
  DisplayMap map;
  // Only Folder and Account get display texts; other facets get an empty map without touching the
  // index.
  if (facet != Facet::Folder && facet != Facet::Account) return map;
  const engine::FieldHandle field = handle_of(index.fields(), facet);
  engine::Searcher searcher = index.searcher();
  std::vector<std::string> terms;
  // Terms are gathered first and looked up afterwards, so no query runs while the term walk is
  // open.
  Status walked = searcher.visit_terms(field, "", [&](const engine::TermInfo& t) {
    if (!t.text.empty() && t.doc_freq > 0 && utf8::valid(t.text)) terms.push_back(t.text);
    return true;
  });
  if (!walked) return std::move(walked).error().wrap(context_of(facet));
  for (std::string& term : terms) {
    // A term listed twice keeps its first display text.
    if (map.contains(term)) continue;
    auto top =
        searcher.top_by_score(engine::Query::term(engine::Term::text(field, term), false), 1);
    if (!top) return std::move(top).error().wrap(context_of(facet));
    if (top->docs.empty()) continue;
    auto doc = searcher.doc(top->docs.front().address);
    if (!doc) return std::move(doc).error().wrap(context_of(facet));
    // The shown text is the field's first stored text in the top-scoring document with the term,
    // so it may differ from the term; a term whose document stores none gets no entry.
    if (auto shown = doc->first_text(field)) map.emplace(std::move(term), std::string(*shown));
  }
  return map;
}

Result<std::vector<Value>> domain_values(const MailIndex& index, Facet facet,
                                         const std::vector<Value>& addresses) {
  // Each domain maps to every address under it; an address with several domains appears under
  // each.
  std::unordered_map<std::string_view, std::vector<const Value*>> at;
  for (const Value& a : addresses) {
    for (std::string_view d : domains_of_address(a.text)) at[d].push_back(&a);
  }
  const engine::FieldHandle field = handle_of(index.fields(), facet);
  engine::Searcher searcher = index.searcher();
  std::vector<Value> out;
  out.reserve(at.size());
  for (const auto& [domain, held] : at) {
    // One address is its own count; several may share mails, which count once.
    uint64_t count = held.front()->count;
    if (held.size() > 1) {
      std::vector<engine::Term> terms;
      terms.reserve(held.size());
      for (const Value* a : held) terms.push_back(engine::Term::text(field, a->text));
      auto n = searcher.count(engine::Query::term_set(std::move(terms)));
      if (!n) return std::move(n).error().wrap(context_of(facet));
      count = *n;
    }
    out.push_back(Value{std::string(domain), count});
  }
  // Most mails first, ties by text, so the order does not follow the hash map's iteration.
  std::sort(out.begin(), out.end(), [](const Value& a, const Value& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.text < b.text;
  });
  return out;
}

const std::vector<Value>& FacetCache::values(const MailIndex& index, Facet facet) {
  auto it = value_cache_.find(facet);
  if (it == value_cache_.end()) {
    // Listed with no prefix and capped at kValueLimit; the cap also bounds which addresses domains
    // sees.
    auto listed = complete::values(index, facet, "", kValueLimit);
    // A failed listing is cached as empty and is not retried until clear.
    it = value_cache_.emplace(facet, listed ? std::move(*listed) : std::vector<Value>{}).first;
  }
  return it->second;
}

const DisplayMap& FacetCache::display(const MailIndex& index, Facet facet) {
  auto it = display_cache_.find(facet);
  if (it == display_cache_.end()) {
    auto listed = display_values(index, facet);
    it = display_cache_.emplace(facet, listed ? std::move(*listed) : DisplayMap{}).first;
  }
  return it->second;
}

const std::vector<Value>& FacetCache::domains(const MailIndex& index, Facet facet) {
  auto it = domain_cache_.find(facet);
  if (it == domain_cache_.end()) {
    // Goes through values, so the address list is cached too and shared with the value dropdown.
    auto listed = domain_values(index, facet, values(index, facet));
    it = domain_cache_.emplace(facet, listed ? std::move(*listed) : std::vector<Value>{}).first;
  }
  return it->second;
}

// Drops every cached facet; otherwise entries last as long as the cache.
void FacetCache::clear() {
  value_cache_.clear();
  display_cache_.clear();
  domain_cache_.clear();
}

std::optional<Dropdown> candidates(const Cursor& cursor, const MailIndex& index,
                                   FacetCache& cache) {
  // A cursor without a field, or whose field has no facet, falls back to the table's items.
  std::optional<Facet> facet = cursor.field ? facet_for_field(*cursor.field) : std::nullopt;
  if (!facet) return dropdown_of(cursor, table_items(cursor));
  if (is_domain_cursor(cursor))
    return dropdown_of(cursor, domain_items(cursor, cache.domains(index, *facet)));
  const DisplayMap& display = cache.display(index, *facet);
  return dropdown_of(cursor, facet_items(cursor, cache.values(index, *facet), display));
}

std::optional<Hint> candidate_hint(const Cursor& cursor, const MailIndex& index,
                                   FacetCache& cache) {
  std::optional<Facet> facet = cursor.field ? facet_for_field(*cursor.field) : std::nullopt;
  if (!facet) return table_hint(cursor);
  uint64_t n = 0;
  if (is_domain_cursor(cursor)) {
    n = domain_items(cursor, cache.domains(index, *facet)).size();
  } else {
    n = facet_hint(cursor, cache.values(index, *facet));
  }
  // No hint when nothing would be listed.
  if (n == 0) return std::nullopt;
  return Hint{n, hint_noun(cursor)};
}

}  // namespace tamsel::complete

namespace tamsel {

Result<std::vector<complete::Value>> MailIndex::values(complete::Facet facet,
                                                       std::string_view prefix,
                                                       size_t limit) const {
  return complete::values(*this, facet, prefix, limit);
}

Result<complete::DisplayMap> MailIndex::display_values(complete::Facet facet) const {
  return complete::display_values(*this, facet);
}

}  // namespace tamsel
