#pragma once
// Completion against the open index: the facet value lists, their display names, and the
// candidates and hints for the word under the caret that the search session and `tm complete`
// show.

#include <cstddef>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "tm/base/error.h"
#include "tm/index/complete.h"
#include "tm/index/mail_index.h"

namespace tamsel::complete {

// The limit the session asks the value lists with.
inline constexpr size_t kValueLimit = 50000;

// The distinct terms of the facet's field that begin with the lower-cased `prefix`, each with
// the number of mails holding it, on one point-in-time view of `index`: by count descending,
// then text in byte order, at most `limit` of them. Terms that are not valid UTF-8, and the
// empty term of mails without a value, are left out. Thread-safe.
// Error: the engine's "cannot read the term dictionary" with its cause.
Result<std::vector<Value>> values(const MailIndex& index, Facet facet, std::string_view prefix,
                                  size_t limit);

// For the folder and account facets, every term used by a mail → the field's first stored
// value in the best-scoring mail holding it (the name as Outlook spells it); an empty map for
// the address facets, whose values are not stored. Thread-safe. Errors: the engine's, with the
// cause.
Result<DisplayMap> display_values(const MailIndex& index, Facet facet);

// The domains of `addresses` (the facet's values as `values` gives them) and their parents (see
// `domains_of_address`), without "@", each with the number of mails holding an address at it or
// below it, counted on one point-in-time view of `index`: by count descending, then text. A mail
// counts once per domain however many of its addresses lie there. Thread-safe. Errors: the
// engine's, with the cause.
Result<std::vector<Value>> domain_values(const MailIndex& index, Facet facet,
                                         const std::vector<Value>& addresses);

// The value lists and display maps of the facets, each filled on first use and kept until
// `clear` (after a refresh, so that new folders, accounts and addresses appear). A failure to
// read the index leaves an empty list or map, which is kept like any other until `clear`.
// Not thread-safe; owned by one session.
class FacetCache {
 public:
  // values(index, facet, "", kValueLimit), cached.
  const std::vector<Value>& values(const MailIndex& index, Facet facet);
  // display_values(index, facet), cached.
  const DisplayMap& display(const MailIndex& index, Facet facet);
  // domain_values(index, facet, values(index, facet)), cached.
  const std::vector<Value>& domains(const MailIndex& index, Facet facet);
  void clear();

 private:
  std::map<Facet, std::vector<Value>> value_cache_;
  std::map<Facet, DisplayMap> display_cache_;
  std::map<Facet, std::vector<Value>> domain_cache_;
};

// The dropdown for `cursor`: the fixed table serving its field, the facet's domains after "@"
// or the facet's values (see `table_items`, `domain_items` and `facet_items`); none when nothing
// matches. The address gate is the
// caller's to apply. Never fails: unreadable facets offer nothing.
std::optional<Dropdown> candidates(const Cursor& cursor, const MailIndex& index, FacetCache& cache);

// The status line's hint for `cursor`: for a facet field the number of cached values containing
// the typed text (none below the address gate), otherwise the fixed table's count; none for a
// count of 0.
std::optional<Hint> candidate_hint(const Cursor& cursor, const MailIndex& index, FacetCache& cache);

}  // namespace tamsel::complete
