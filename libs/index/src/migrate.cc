/*
 * Carries an index built with an older schema over to the current schema without rereading the
 * mail files. `migrate` first uses `recover` to finish or undo an earlier run that was cut short,
 * then opens the index in `dir`; if its schema already matches the current one, it does nothing.
 * Otherwise `Plan::make` maps each current field to a stored old field, and `copy` writes every
 * live document into a new index in the ".migrate" sibling. While copying, it derives the
 * exact-address, tag and conversation fields, taking conversation ids from the profile's database.
 * The directories are then swapped through the ".old" sibling, in an order that `recover` can
 * always complete.
 */
#include "tm/index/migrate.h"

#include <set>
#include <variant>
#include <system_error>

#include "tm/base/paths.h"
#include "tm/base/utf8.h"
#include "tm/index/mail_index.h"
#include "tm/store/database.h"
#include "tm/store/mail.h"

namespace tamsel::migration {
namespace {

namespace fs = std::filesystem;

// Progress is reported once every this many copied mails.
constexpr uint64_t kReportEvery = 1000;

Status remove_dir(const fs::path& dir, const std::string& message) {
  if (auto s = tamsel::remove_tree(dir); !s) return std::move(s).error().wrap(message);
  return Ok{};
}

Status rename(const fs::path& from, const fs::path& to, const std::string& message) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return Error(ec.message()).wrap(message);
  return Ok{};
}

// The overloads `std::visit` picks in `copy`, one for each type a stored value can hold.
void add_value(engine::Document& doc, engine::FieldHandle field, const std::string& v) {
  doc.add_text(field, v);
}
void add_value(engine::Document& doc, engine::FieldHandle field, uint64_t v) {
  doc.add_u64(field, v);
}
void add_value(engine::Document& doc, engine::FieldHandle field, engine::Date v) {
  doc.add_date(field, v);
}

void report(const ProgressSink& progress, Progress p) {
  if (progress) progress(p);
}

// Mail id to conversation id for every mail in the database. Negative conversation ids become 0,
// the same value a mail missing from the map gets.
Result<ConversationMap> read_conversations(const Profile& profile) {
  const fs::path path = profile.database();
  auto db = open_database(path);
  if (!db) return std::move(db).error().wrap("cannot read " + display(path));
  auto all = mails(db->connection());
  if (!all) return std::move(all).error().wrap("cannot read the Mail table");
  ConversationMap map;
  map.reserve(all->size());
  for (const auto& m : *all) {
    map[static_cast<uint64_t>(m.id)] =
        m.conversation < 0 ? 0 : static_cast<uint64_t>(m.conversation);
  }
  return map;
}

}  // namespace

Result<Plan> Plan::make(const engine::Schema& old_schema, const engine::Schema& current,
                        const fs::path& dir) {
  // These fields are computed in `copy` rather than copied, so the old index need not have them.
  static const std::set<std::string_view> kDerived = {"tags",       "to_exact",    "cc_exact",
                                                      "from_exact", "body_quoted", "conversation"};
  auto missing = [&](std::string_view name) {
    return Error("the index at " + display(dir) + " has no field `" + std::string(name) +
                 "`, rebuild it with `tm index --rebuild`");
  };
  Plan plan;
  for (engine::FieldHandle h = 0; h < current.size(); ++h) {
    const auto& name = current.entry(h).name;
    // Copied only when the old index has the field and stores it; otherwise the new documents get
    // no quoted runs.
    if (name == "body_quoted") {
      // The quoted runs of the bodies, where the old index keeps them; an index from before
      // bodies were split keeps each whole body in "body_new".
      if (auto old = old_schema.field(name); old && old_schema.entry(*old).stored)
        plan.copies.emplace_back(*old, h);
      continue;
    }
    if (kDerived.contains(name)) continue;
    auto old = old_schema.field(name);
    if (!old) return missing(name);
    // A field that exists but is not stored cannot be read back, so only a rebuild can supply it.
    if (!old_schema.entry(*old).stored) {
      return Error("the index at " + display(dir) + " does not store `" + name +
                   "`, rebuild it with `tm index --rebuild`");
    }
    plan.copies.emplace_back(*old, h);
  }
  // Old handles that `copy` reads to derive the new fields; "tags" is used to find the documents
  // tagged "meeting".
  std::pair<const char*, engine::FieldHandle*> needed[] = {
      {"id", &plan.id},           {"flags", &plan.flags},     {"from_addr", &plan.from_addr},
      {"to_addr", &plan.to_addr}, {"cc_addr", &plan.cc_addr}, {"tags", &plan.tags}};
  for (auto& [name, out] : needed) {
    auto h = old_schema.field(name);
    if (!h) return missing(name);
    *out = *h;
  }
  return plan;
}

Result<uint64_t> copy(const engine::Index& old_index, const engine::Index& new_index,
                      const Plan& plan, const Fields& fields, const ConversationMap& conversations,
                      const ProgressSink& progress) {
  auto reader = old_index.reader();
  if (!reader) return std::move(reader).error();
  const engine::Searcher searcher = reader->searcher();
  const uint64_t total = searcher.num_docs();
  report(progress, Progress::mails(0, total));

  // The "meeting" tag cannot be derived from the flags, so the documents that carry it in the old
  // index are collected first.
  auto meetings =
      searcher.matching(engine::Query::term(engine::Term::text(plan.tags, "meeting"), false));
  if (!meetings) return std::move(meetings).error();
  const std::set<engine::DocAddress> meeting_docs(meetings->begin(), meetings->end());

  auto writer = new_index.writer();
  if (!writer) return std::move(writer).error();
  auto live = searcher.live_documents();
  if (!live) return std::move(live).error();

  uint64_t count = 0;
  for (const auto& addr : *live) {
    auto stored = searcher.doc(addr);
    if (!stored) return std::move(stored).error();
    engine::Document doc;
    // In stored order: a body's new and quoted runs are read back in the order they were added.
    for (const auto& v : stored->values) {
      // Each stored value goes to every new field mapped from its old field.
      for (const auto& [old_field, new_field] : plan.copies) {
        if (v.field != old_field) continue;
        std::visit([&, nf = new_field](const auto& value) { add_value(doc, nf, value); }, v.value);
      }
    }
    auto exact = [&](engine::FieldHandle from, engine::FieldHandle to) {
      auto list = stored->first_text(from);
      for (auto& a : split_addresses(list.value_or(""))) doc.add_text(to, std::move(a));
    };
    exact(plan.from_addr, fields.from_exact);
    exact(plan.to_addr, fields.to_exact);
    exact(plan.cc_addr, fields.cc_exact);
    // Tags are rebuilt from the low eight bits of the flags; a document without flags gets the
    // tags of 0.
    const uint64_t flags = stored->first_u64(plan.flags).value_or(0);
    for (auto& t : tags(static_cast<uint8_t>(flags & 0xFF)))
      doc.add_text(fields.tags, std::move(t));
    if (meeting_docs.contains(addr)) doc.add_text(fields.tags, "meeting");
    // A document without an id, or whose id is not in the database, gets conversation 0.
    uint64_t conversation = 0;
    if (auto id = stored->first_u64(plan.id)) {
      if (auto it = conversations.find(*id); it != conversations.end()) conversation = it->second;
    }
    doc.add_u64(fields.conversation, conversation);
    TM_TRY(writer->add(doc));
    // Besides every thousandth mail, the final count is reported once after the loop.
    if (++count % kReportEvery == 0) report(progress, Progress::mails(count, total));
  }
  report(progress, Progress::mails(count, total));
  // Committed before waiting for merges, so that the merges work on the complete set of documents.
  TM_TRY(writer->commit());
  report(progress, Progress::step(kMerging));
  TM_TRY(engine::Writer::wait_for_merges(std::move(*writer)));
  return count;
}

// A path beside `dir` with the suffix added: "/a/index" with "old" gives "/a/index.old", and
// "/a/index/" gives the same through the recursion. A path with no file name and no named parent
// uses "index" as the name.
fs::path sibling(const fs::path& dir, std::string_view suffix) {
  std::string name = dir.has_filename() ? utf8::lossy(dir.filename().string()) : "index";
  if (!dir.has_filename() && dir.has_parent_path() && dir.parent_path().has_filename()) {
    // "…/index/" names the same directory as "…/index".
    return sibling(dir.parent_path(), suffix);
  }
  return dir.parent_path() / (name + "." + std::string(suffix));
}

namespace {

// Puts an index back in place after a migration cut short (the process killed) between moving
// `dir` aside and moving the migrated index in: the migrated one, complete by then, when it is
// there, else the old one. Removes what a run cut short later left beside a current index.
Status recover(const fs::path& dir, const fs::path& fresh, const fs::path& old) {
  // Only the case where `dir` is gone and a complete old index exists is repaired; the fresh index
  // is preferred when it is complete and has the current format.
  const bool in_place = file_exists(dir / engine::kMetaFile);
  if (!in_place && !file_exists(dir) && file_exists(old / engine::kMetaFile)) {
    if (file_exists(fresh / engine::kMetaFile) && has_current_format(fresh)) {
      TM_TRY(rename(fresh, dir, "cannot move the migrated index to " + display(dir)));
    } else {
      TM_TRY(rename(old, dir, "cannot move the old index back to " + display(dir)));
    }
  }
  // Once `dir` holds an index, whatever is left in the old sibling is removed.
  if (file_exists(dir / engine::kMetaFile) && file_exists(old)) {
    TM_TRY(remove_dir(old, "cannot remove the old index at " + display(old)));
  }
  return Ok{};
}

}  // namespace

Result<std::optional<uint64_t>> migrate(const fs::path& dir, const Profile& profile,
                                        const ProgressSink& progress) {
  using Nothing = std::optional<uint64_t>;
  const fs::path fresh = sibling(dir, "migrate");
  const fs::path old = sibling(dir, "old");
  TM_TRY(recover(dir, fresh, old));
  // With no index at all, or one whose format requires a rebuild, there is nothing to migrate.
  if (!file_exists(dir / engine::kMetaFile)) return Nothing();
  if (!has_current_format(dir)) return Nothing();
  uint64_t copied = 0;
  {
    // Both indexes are closed at the end of this block, before the directories move.
    auto old_index = engine::Index::open(dir);
    if (!old_index) return std::move(old_index).error().wrap("cannot open " + display(dir));
    auto [current, fields] = schema::build();
    if (old_index->schema() == current) {
      // A migration cut short while copying leaves its unfinished index beside the current one.
      if (file_exists(fresh)) TM_TRY(remove_dir(fresh, "cannot remove " + display(fresh)));
      return Nothing();
    }

    auto plan = Plan::make(old_index->schema(), current, dir);
    if (!plan) return std::move(plan).error();
    auto conversations = read_conversations(profile);
    if (!conversations) return std::move(conversations).error();

    // A leftover fresh directory is removed so that `MailIndex::open` starts from an empty one.
    if (file_exists(fresh)) TM_TRY(remove_dir(fresh, "cannot remove " + display(fresh)));
    auto target = MailIndex::open(fresh);
    if (!target) return std::move(target).error();
    auto n = copy(*old_index, target->index(), *plan, fields, *conversations, progress);
    if (!n) return std::move(n).error();
    copied = *n;
  }

  // Copied so that `last_synced` reports the same time after the swap.
  if (file_exists(dir / "synced")) {
    std::error_code ec;
    fs::copy_file(dir / "synced", fresh / "synced", fs::copy_options::overwrite_existing, ec);
    if (ec) return Error(ec.message()).wrap("cannot copy the synced file to " + display(fresh));
  }
  // The old sibling is cleared before `dir` is renamed onto it.
  if (file_exists(old)) TM_TRY(remove_dir(old, "cannot remove " + display(old)));
  // `dir` is moved aside before the fresh index is moved in; a kill between the two renames leaves
  // `dir` missing and the old index complete, which is the case `recover` repairs.
  TM_TRY(rename(dir, old, "cannot move " + display(dir) + " aside"));
  TM_TRY(rename(fresh, dir, "cannot move the migrated index to " + display(dir)));
  TM_TRY(remove_dir(old, "cannot remove the old index at " + display(old)));
  return Nothing(copied);
}

}  // namespace tamsel::migration
