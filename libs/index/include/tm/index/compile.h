#pragma once
// Turns a parsed query into one query of the search engine: which fields each word and filter
// searches, with which weights, what is matched as a prefix, a pattern or approximately, and
// which mail is left out unless asked for.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tm/base/error.h"
#include "tm/engine/index.h"
#include "tm/index/query.h"
#include "tm/index/schema.h"

namespace tamsel::query {

// The switches of one search.
struct QueryFlags {
  bool quoted = false;   // search quoted replies too, and keep meeting invites
  bool typing = false;   // the last plain word is a prefix; leading wildcards are ignored
  bool deleted = false;  // keep deleted mail
  bool near = false;     // plain words match approximately
  friend bool operator==(const QueryFlags&, const QueryFlags&) = default;
};

// The most words of one query that expand against the term dictionary: wildcard words, the word
// being typed, "subject:", "from:", "to:" and "cc:" values (prefixes) and, with `near`, plain
// words, and domains after "from:", "to:" and "cc:". Counted in the line's order; later ones match
// exactly, or contribute nothing if they hold a wildcard or name a domain. Repeated operands of one
// And or Or are compiled once.
inline constexpr size_t kMaxPatternWords = 4;

// The Text and Filter nodes under `root` that may expand against the term dictionary, at most
// kMaxPatternWords of them in the line's order: plain words matched approximately (`near`) or by
// their wildcards, "subject:", "from:", "to:" and "cc:" values without "@" matched as prefixes,
// and domains. The last leaf (the word being typed) always keeps its prefix and is not counted. The
// others are matched exactly, or not at all if they hold a wildcard or name a domain. Compilation
// and highlighting both follow this choice. Points into `root`.
std::vector<const Node*> expanding_words(const Node& root, const Node* last_leaf,
                                         const QueryFlags& flags);

// A default text field searched by plain words, with its weight.
struct WeightedField {
  engine::FieldHandle field;
  double weight;
};

// subject 3, from_name 2, from_addr 1.5, body_new 1, and body_quoted 1 with `quoted`.
std::vector<WeightedField> default_fields(const Fields& fields, bool quoted);

// The whole compilation. Errors: the engine's (a field without an analyzer).
Result<engine::Query> build(const engine::Index& index, const Fields& fields, const Query& query,
                            const QueryFlags& flags);

// One node; nullopt when the node constrains nothing. `last_leaf` is the Text node matched as a
// prefix (points into the tree being compiled), or null.
Result<std::optional<engine::Query>> node_query(const engine::Index& index, const Fields& fields,
                                                const Node& node, const Node* last_leaf,
                                                const QueryFlags& flags);

// Words of one text field: a wildcard pattern, a prefix, a term or a phrase.
Result<std::optional<engine::Query>> field_query(const engine::Index& index,
                                                 engine::FieldHandle field, std::string_view text,
                                                 bool phrase, bool prefix, bool typing);

// "from:", "to:", "cc:": every address at a domain or below it for "@" and a domain (see
// `domain_of`), an exact address when the value holds "@" otherwise, else a prefix of a word of
// any of the name fields.
Result<std::optional<engine::Query>> address_query(
    const engine::Index& index, std::string_view value, engine::FieldHandle exact_field,
    const std::vector<engine::FieldHandle>& name_fields, bool typing);

// One whole-value term, lower-cased; documents only.
engine::Query exact_query(engine::FieldHandle field, std::string_view value);

// The token texts of `text` under the analyzer of `field`. Error: the field has no analyzer.
Result<std::vector<std::string>> analyze(const engine::Index& index, engine::FieldHandle field,
                                         std::string_view text);

}  // namespace tamsel::query
