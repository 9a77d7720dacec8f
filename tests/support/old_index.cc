/*
 * Builds the schema of an earlier index layout and fills an index with it, so that migration tests
 * start from data written the old way. old_layout registers each field with the schema builder and
 * keeps every returned handle in OldLayout beside the built schema. write_old_index opens the
 * index with that schema and adds documents through those handles. It then commits, waits for
 * merges, and writes the "format" and "synced" files next to the index.
 */
#include "old_index.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tm/index/mail_index.h"
#include "tm/index/schema.h"

namespace tamsel::testing {

OldLayout old_layout(bool store_folder) {
  engine::SchemaBuilder b;
  // Every numeric field (id, date, flags, mtime, size, mod_date) shares these options: indexed,
  // stored and fast.
  const engine::NumericOptions number{.indexed = true, .stored = true, .fast = true};
  // Word fields keep positions in their postings; only the analyzer and whether the value is
  // stored differ between them.
  auto text = [](const char* analyzer, bool stored) {
    return engine::TextOptions{.indexed = true,
                               .stored = stored,
                               .analyzer = analyzer,
                               .postings = engine::Postings::kPositions,
                               .field_norms = true};
  };
  // Exact fields use the "exact" analyzer and kDocuments postings instead of kPositions.
  auto exact = [](bool stored) {
    return engine::TextOptions{.indexed = true,
                               .stored = stored,
                               .analyzer = "exact",
                               .postings = engine::Postings::kDocuments,
                               .field_norms = true};
  };
  OldLayout o;
  o.id = b.add_u64("id", number);
  o.subject = b.add_text("subject", text("text_de", true));
  o.from_name = b.add_text("from_name", text("name", true));
  o.from_addr = b.add_text("from_addr", text("name", true));
  o.to_addr = b.add_text("to_addr", text("name", true));
  o.cc_addr = b.add_text("cc_addr", text("name", true));
  o.body_new = b.add_text("body_new", text("text_de", true));
  // The folder's storage is the only part of the layout that depends on `store_folder`. With it
  // false, the folder can still be matched by a query but cannot be read back from a document.
  o.folder = b.add_text("folder", exact(store_folder));
  o.account = b.add_text("account", exact(true));
  // Tags are indexed but never stored, so an old index holds them only in its postings.
  o.tags = b.add_text("tags", exact(false));
  o.date = b.add_date("date", number);
  o.flags = b.add_u64("flags", number);
  o.mtime = b.add_u64("mtime", number);
  o.size = b.add_u64("size", number);
  o.mod_date = b.add_u64("mod_date", number);
  // The handles above belong to this schema, so OldLayout carries both together.
  o.schema = b.build();
  return o;
}

void write_old_index(const std::filesystem::path& dir, size_t n, bool store_folder) {
  OldLayout o = old_layout(store_folder);
  // ASSERT_TRUE returns from this void function on failure, so no later step runs after a failed
  // one.
  auto index = engine::Index::open_or_create(dir, o.schema);
  ASSERT_TRUE(index.ok()) << index.error().chain();
  // The text fields name the "text_de", "name" and "exact" analyzers, so the tokenizers are
  // registered before any document is written.
  schema::register_tokenizers(index->analyzers());
  auto writer = index->writer();
  ASSERT_TRUE(writer.ok());
  // Ids start at 1, so n = 3 writes mails 1, 2 and 3. n = 0 writes no document but still commits
  // and writes both files. Mail i is dated 1700000000 + i seconds, converted to nanoseconds. Its
  // flags are i % 16, so mail 17 has flags 1.
  for (size_t i = 1; i <= n; ++i) {
    engine::Document d;
    d.add_u64(o.id, i)
        .add_text(o.subject, "subject " + std::to_string(i))
        .add_text(o.from_name, "Ann")
        .add_text(o.from_addr, i == 1 ? "ann@x.org; bob@y.org" : "ann@x.org")
        .add_text(o.to_addr, "me@corp.example")
        .add_text(o.cc_addr, "")
        .add_text(o.body_new, "body text")
        .add_text(o.folder, "Inbox")
        .add_text(o.account, "me@corp.example")
        .add_date(o.date,
                  engine::Date{static_cast<int64_t>(1700000000 + i) * engine::kNanosPerSecond})
        .add_u64(o.flags, i % 16)
        .add_u64(o.mtime, 5)
        .add_u64(o.size, 6)
        .add_u64(o.mod_date, 7);
    // Only mail 1 gets a tags value; every other mail has none at all.
    if (i == 1) d.add_text(o.tags, "meeting");
    ASSERT_TRUE(writer->add(d).ok());
  }
  ASSERT_TRUE(writer->commit().ok());
  // The writer is moved into wait_for_merges, so merging has finished before the test reads the
  // directory.
  ASSERT_TRUE(engine::Writer::wait_for_merges(std::move(*writer)).ok());
  // The "format" file gets the current kIndexFormat, so the format number reads as current while
  // the fields are old.
  std::ofstream(dir / "format") << kIndexFormat;
  std::ofstream(dir / "synced") << "1700000123";
}

}  // namespace tamsel::testing
