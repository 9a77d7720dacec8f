/*
 * Keeps a schema as an ordered list of field entries, where an entry's position is its
 * FieldHandle. SchemaBuilder appends entries and returns their positions. Lookup by name scans the
 * list. to_json and from_json convert the entries to and from a JSON object with a "fields" array.
 * In that array, kind and postings are spelled as strings, and the array's order is what keeps
 * handles stable across a round trip.
 */
#include "tm/engine/schema.h"

#include <nlohmann/json.hpp>

namespace tamsel::engine {
namespace {

using nlohmann::json;

const char* kind_name(FieldKind k) {
  switch (k) {
    case FieldKind::kU64:
      return "u64";
    case FieldKind::kDate:
      return "date";
    case FieldKind::kText:
      return "text";
  }
  // Reached only for a value outside the enum's named cases. It is written as "text", so a later
  // read turns it into a text field.
  return "text";
}

const char* postings_name(Postings p) {
  switch (p) {
    case Postings::kDocuments:
      return "documents";
    case Postings::kFrequencies:
      return "frequencies";
    case Postings::kPositions:
      return "positions";
  }
  return "documents";
}

// Throws on an unknown name; from_json turns that exception into an error result.
FieldKind parse_kind(const std::string& s) {
  if (s == "u64") return FieldKind::kU64;
  if (s == "date") return FieldKind::kDate;
  if (s == "text") return FieldKind::kText;
  throw std::invalid_argument("unknown field kind " + s);
}

Postings parse_postings(const std::string& s) {
  if (s == "documents") return Postings::kDocuments;
  if (s == "frequencies") return Postings::kFrequencies;
  if (s == "positions") return Postings::kPositions;
  throw std::invalid_argument("unknown postings " + s);
}

}  // namespace

// Linear scan: with duplicate names, the first entry wins.
Result<FieldHandle> Schema::field(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == name) return static_cast<FieldHandle>(i);
  }
  return Error("no field named " + std::string(name));
}

std::string Schema::to_json() const {
  json fields = json::array();
  for (const auto& f : fields_) {
    fields.push_back({{"name", f.name},
                      {"kind", kind_name(f.kind)},
                      {"indexed", f.indexed},
                      {"stored", f.stored},
                      {"fast", f.fast},
                      {"analyzer", f.analyzer},
                      {"postings", postings_name(f.postings)},
                      {"field_norms", f.field_norms}});
  }
  return json{{"fields", fields}}.dump();
}

// Every one of the eight keys is required. A missing key, a wrong JSON type, an unknown kind or
// postings name, or malformed text throws, and the catch returns "invalid schema" with the
// exception's message. Extra keys are ignored.
Result<Schema> Schema::from_json(std::string_view text) {
  try {
    json j = json::parse(text);
    Schema s;
    for (const auto& f : j.at("fields")) {
      FieldEntry e;
      e.name = f.at("name").get<std::string>();
      e.kind = parse_kind(f.at("kind").get<std::string>());
      e.indexed = f.at("indexed").get<bool>();
      e.stored = f.at("stored").get<bool>();
      e.fast = f.at("fast").get<bool>();
      e.analyzer = f.at("analyzer").get<std::string>();
      e.postings = parse_postings(f.at("postings").get<std::string>());
      e.field_norms = f.at("field_norms").get<bool>();
      s.fields_.push_back(std::move(e));
    }
    return s;
  } catch (const std::exception& e) {
    return make_error("invalid schema", Error(e.what()));
  }
}

FieldHandle SchemaBuilder::add(FieldEntry entry) {
  schema_.fields_.push_back(std::move(entry));
  // The position just appended: the first field gets handle 0, the third gets 2.
  return static_cast<FieldHandle>(schema_.fields_.size() - 1);
}

FieldHandle SchemaBuilder::add_u64(std::string name, NumericOptions o) {
  // Numeric fields get no analyzer, document-only postings and no field norms.
  return add({std::move(name), FieldKind::kU64, o.indexed, o.stored, o.fast, "",
              Postings::kDocuments, false});
}

FieldHandle SchemaBuilder::add_date(std::string name, NumericOptions o) {
  return add({std::move(name), FieldKind::kDate, o.indexed, o.stored, o.fast, "",
              Postings::kDocuments, false});
}

FieldHandle SchemaBuilder::add_text(std::string name, TextOptions o) {
  // Text fields are never fast, whatever the options say.
  return add({std::move(name), FieldKind::kText, o.indexed, o.stored, false, std::move(o.analyzer),
              o.postings, o.field_norms});
}

}  // namespace tamsel::engine
