#pragma once
// The fields of an index: names, kinds and how each is indexed, stored and kept in columns.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tm/base/error.h"

namespace tamsel::engine {

// A field's handle: its position in the schema, counted from 0 in the order of addition.
using FieldHandle = uint32_t;

enum class FieldKind { kU64, kDate, kText };

// What a text field's postings record for each document holding a term.
enum class Postings {
  kDocuments,    // only that the document holds the term (no score of its own)
  kFrequencies,  // how often the document holds it (BM25)
  kPositions,    // how often and where (BM25 and phrases)
};

// Indexing options of a number or date field.
struct NumericOptions {
  bool indexed = false;  // terms for term queries and deletes
  bool stored = false;   // kept in the stored document
  bool fast = false;     // kept in a column for collectors, sorting and date ranges
};

// Indexing options of a text field. A fresh option names the analyzer "default".
struct TextOptions {
  bool indexed = true;
  bool stored = false;
  std::string analyzer = "default";
  Postings postings = Postings::kPositions;
  bool field_norms = true;
};

// One field of a schema with all its options. Options that do not apply to the kind keep their
// defaults (a number field has no analyzer and documents-only postings).
struct FieldEntry {
  std::string name;
  FieldKind kind = FieldKind::kText;
  bool indexed = false;
  bool stored = false;
  bool fast = false;
  std::string analyzer;
  Postings postings = Postings::kDocuments;
  bool field_norms = false;

  friend bool operator==(const FieldEntry&, const FieldEntry&) = default;
};

// An immutable list of fields. Copyable value; thread-safe for reading.
class Schema {
 public:
  Schema() = default;

  // The handle of the field named `name`. Error: "no field named " + name.
  Result<FieldHandle> field(std::string_view name) const;
  // The entry of `field`; requires field < size().
  const FieldEntry& entry(FieldHandle field) const { return fields_[field]; }
  const std::vector<FieldEntry>& fields() const { return fields_; }
  size_t size() const { return fields_.size(); }

  // The schema as the JSON text kept in "meta.json".
  std::string to_json() const;
  // Parses what to_json() wrote. Error: "invalid schema" with the parser's message as cause.
  static Result<Schema> from_json(std::string_view json);

  friend bool operator==(const Schema&, const Schema&) = default;

 private:
  friend class SchemaBuilder;
  std::vector<FieldEntry> fields_;
};

// Collects fields in order; each add returns the new field's handle (0, 1, 2, ...). Field names
// are expected to be unique: a lookup by name finds the first field of that name.
class SchemaBuilder {
 public:
  FieldHandle add_u64(std::string name, NumericOptions options);
  // A date: given in nanoseconds since 1970-01-01 00:00 UTC, kept at one-second precision.
  FieldHandle add_date(std::string name, NumericOptions options);
  FieldHandle add_text(std::string name, TextOptions options);
  Schema build() const { return schema_; }

 private:
  FieldHandle add(FieldEntry entry);
  Schema schema_;
};

}  // namespace tamsel::engine
