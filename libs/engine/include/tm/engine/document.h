#pragma once
// Documents, their values, terms and document addresses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tm/engine/schema.h"

namespace tamsel::engine {

// An instant in nanoseconds since 1970-01-01 00:00 UTC. The index keeps whole seconds: values
// read back from an index are multiples of 1,000,000,000 (rounded towards minus infinity).
struct Date {
  int64_t nanos = 0;
  friend auto operator<=>(const Date&, const Date&) = default;
};

inline constexpr int64_t kNanosPerSecond = 1'000'000'000;

// One value of a field: text, unsigned 64-bit or date.
using Value = std::variant<std::string, uint64_t, Date>;

// The kind of a value.
inline FieldKind kind_of(const Value& v) {
  return v.index() == 0 ? FieldKind::kText : v.index() == 1 ? FieldKind::kU64 : FieldKind::kDate;
}

// A value together with the field it belongs to.
struct FieldValue {
  FieldHandle field = 0;
  Value value;
  friend bool operator==(const FieldValue&, const FieldValue&) = default;
};

// A document to add: field and value pairs, several values per field, in order. A value whose
// kind differs from its field's kind makes the add fail.
class Document {
 public:
  Document& add_text(FieldHandle field, std::string text);
  Document& add_u64(FieldHandle field, uint64_t v);
  Document& add_date(FieldHandle field, Date d);
  const std::vector<FieldValue>& values() const { return values_; }

 private:
  std::vector<FieldValue> values_;
};

// A stored document as read back: the values of its stored fields in the order they were added.
struct StoredDocument {
  std::vector<FieldValue> values;

  // The first text, number or date value of `field`, or nullopt.
  std::optional<std::string_view> first_text(FieldHandle field) const;
  std::optional<uint64_t> first_u64(FieldHandle field) const;
  std::optional<Date> first_date(FieldHandle field) const;
  // Every text value of `field`, in order.
  std::vector<std::string_view> texts(FieldHandle field) const;
};

// Where a document lives: a segment ordinal and a document id inside it. Valid for the searcher
// that produced it (and every searcher of the same reader generation).
struct DocAddress {
  uint32_t segment = 0;
  uint32_t doc = 0;
  friend auto operator<=>(const DocAddress&, const DocAddress&) = default;
};

// A term: a field and the bytes of one of its indexed values. Text terms are the analyzed token
// texts; number terms and date terms (cut to whole seconds) are encoded by the engine.
class Term {
 public:
  static Term text(FieldHandle field, std::string_view text);
  static Term u64(FieldHandle field, uint64_t v);
  static Term date(FieldHandle field, Date d);

  FieldHandle field() const { return field_; }
  // The encoded value, without any field prefix.
  const std::string& bytes() const { return bytes_; }

  friend bool operator==(const Term&, const Term&) = default;

 private:
  Term(FieldHandle field, std::string bytes) : field_(field), bytes_(std::move(bytes)) {}
  FieldHandle field_;
  std::string bytes_;
};

}  // namespace tamsel::engine
