/*
 * Builds the mail index schema and registers the analyzers its text fields name. build returns the
 * engine schema together with a Fields struct of handles, so other code reaches fields by handle
 * rather than by name. The text fields refer to analyzers only by the strings "exact", "name" and
 * "text_de", which register_tokenizers binds in the registry.
 */
#include "tm/index/schema.h"

namespace tamsel::schema {

std::pair<engine::Schema, Fields> build() {
  using engine::NumericOptions;
  using engine::Postings;
  using engine::TextOptions;
  engine::SchemaBuilder b;
  // Numeric fields are indexed, stored and fast, so they can be filtered on, read back from the
  // stored document and read as columns, as search.cc does for id, date and size.
  const NumericOptions number{.indexed = true, .stored = true, .fast = true};
  // Analyzed text keeps positions, so phrases can match, and field norms; only whether the value
  // is stored varies.
  auto text = [](const char* analyzer, bool stored) {
    return TextOptions{.indexed = true,
                       .stored = stored,
                       .analyzer = analyzer,
                       .postings = Postings::kPositions,
                       .field_norms = true};
  };
  // Exact fields keep only document postings: they match whole terms but not phrases.
  auto exact = [](bool stored) {
    return TextOptions{.indexed = true,
                       .stored = stored,
                       .analyzer = "exact",
                       .postings = Postings::kDocuments,
                       .field_norms = true};
  };
  Fields f{};
  f.id = b.add_u64("id", number);
  f.subject = b.add_text("subject", text("text_de", true));
  f.from_name = b.add_text("from_name", text("name", true));
  f.from_addr = b.add_text("from_addr", text("name", true));
  // The exact twins of the address fields are not stored; read_hit reads addresses back from the
  // analyzed stored fields.
  f.from_exact = b.add_text("from_exact", exact(false));
  f.to_addr = b.add_text("to_addr", text("name", true));
  f.to_exact = b.add_text("to_exact", exact(false));
  f.cc_addr = b.add_text("cc_addr", text("name", true));
  f.cc_exact = b.add_text("cc_exact", exact(false));
  f.body_new = b.add_text("body_new", text("text_de", true));
  // Stored as well: the body is read back from its new and quoted runs together.
  f.body_quoted = b.add_text("body_quoted", text("text_de", true));
  f.folder = b.add_text("folder", exact(true));
  f.account = b.add_text("account", exact(true));
  f.tags = b.add_text("tags", exact(false));
  f.date = b.add_date("date", number);
  f.flags = b.add_u64("flags", number);
  f.mtime = b.add_u64("mtime", number);
  f.size = b.add_u64("size", number);
  f.mod_date = b.add_u64("mod_date", number);
  f.conversation = b.add_u64("conversation", number);
  return {b.build(), f};
}

void register_tokenizers(engine::AnalyzerRegistry& registry) {
  registry.add("exact", engine::exact_analyzer());
  registry.add("name", engine::name_analyzer());
  registry.add("text_de", engine::text_de_analyzer());
}

}  // namespace tamsel::schema
