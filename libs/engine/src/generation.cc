// A generation: one loaded commit and what searches have read from it (posting lists, fast
// columns, document lengths, live documents), kept for the commit's life.

#include <algorithm>
#include <limits>

#include "internal.h"

namespace tamsel::engine {
namespace {

// Lists at least this many postings long are kept by the generation, up to the larger of
// kPostingCacheBytes and kPostingCacheBytesPerDoc per document in all, the least recently used
// going first; shorter ones are cheap to read again.
constexpr size_t kCachedPostingsMin = 512;
constexpr size_t kPostingCacheBytes = 96u << 20;
constexpr size_t kPostingCacheBytesPerDoc = 160;

}  // namespace

std::shared_ptr<const PostingList> Generation::load_postings(const std::string& term) {
  ++posting_clock;
  if (auto found = postings.find(term); found != postings.end()) {
    found->second.last_use = posting_clock;
    return found->second.list;
  }
  auto list = std::make_shared<PostingList>();
  Xapian::doccount freq = db.get_termfreq(term);
  list->docs.reserve(freq);
  list->wdfs.reserve(freq);
  for (auto it = db.postlist_begin(term); it != db.postlist_end(term); ++it) {
    list->docs.push_back(*it);
    list->wdfs.push_back(it.get_wdf());
  }
  const size_t budget =
      std::max<size_t>(kPostingCacheBytes, kPostingCacheBytesPerDoc * db.get_doccount());
  if (list->docs.size() < kCachedPostingsMin || list->bytes() > budget / 4) return list;
  while (posting_bytes + list->bytes() > budget && !postings.empty()) {
    auto oldest = postings.begin();
    for (auto it = postings.begin(); it != postings.end(); ++it) {
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    }
    posting_bytes -= oldest->second.list->bytes();
    postings.erase(oldest);
  }
  posting_bytes += list->bytes();
  postings.emplace(term, CachedPostings{list, posting_clock});
  return list;
}

std::vector<Xapian::Database*> Generation::helper_handles(size_t n) {
  std::vector<Xapian::Database*> out;
  const Xapian::rev revision = db.get_revision();
  // A damaged version file would crash the open instead of failing it: check on one thread then.
  if (!check_version_file(folder)) return out;
  while (helpers.size() < n) {
    try {
      helpers.emplace_back(folder.string(), Xapian::DB_BACKEND_GLASS);
    } catch (...) {
      break;  // the folder went with a replaced database: check on one thread
    }
  }
  for (size_t i = 0; i < helpers.size() && out.size() < n; ++i) {
    if (helpers[i].get_revision() != revision) {
      try {
        helpers[i].reopen();
      } catch (...) {
        continue;
      }
    }
    if (helpers[i].get_revision() == revision && helpers[i].get_uuid() == db.get_uuid())
      out.push_back(&helpers[i]);
  }
  return out;
}

const uint64_t* Generation::load_lengths() {
  if (!lengths) {
    // The kind recorded in the column file of document lengths (no field kind).
    constexpr uint64_t kLengthKind = 255;
    ColumnKey key = column_key("length", kLengthKind);
    ColumnArrays arrays = load_column_file(key, [&](uint64_t* out, uint8_t* present) {
      for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
        if (*it >= key.size) continue;
        out[*it] = it.get_doclength();
        present[*it] = 1;
      }
    });
    lengths = arrays.values;
    lengths_storage = std::move(arrays.storage);
  }
  return lengths;
}

const std::vector<uint32_t>& Generation::load_live() {
  if (!live_loaded) {
    for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) live.push_back(*it);
    live_loaded = true;
  }
  return live;
}

std::vector<std::string> Generation::cached_terms() const {
  std::vector<std::pair<uint64_t, std::string>> by_use;
  by_use.reserve(postings.size());
  for (const auto& [term, cached] : postings) by_use.emplace_back(cached.last_use, term);
  std::sort(by_use.begin(), by_use.end());
  std::vector<std::string> out;
  out.reserve(by_use.size());
  for (auto& [use, term] : by_use) out.push_back(std::move(term));
  return out;
}

void Generation::warm(const std::vector<std::string>& terms) {
  for (FieldHandle f = 0; f < state->schema.size(); ++f) {
    const FieldEntry& e = state->schema.entry(f);
    if (e.fast && e.kind != FieldKind::kText) load_column(f);
  }
  load_lengths();
  load_live();
  for (const std::string& term : terms) load_postings(term);
}

void Generation::forget() {
  columns.clear();
  postings.clear();
  posting_bytes = 0;
  lengths = nullptr;
  lengths_storage.reset();
  live.clear();
  live_loaded = false;
  union_sizes.clear();
  pairs.reset();
}

ColumnKey Generation::column_key(const std::string& what, uint64_t kind) {
  return ColumnKey{
      state->dir, db.get_uuid(), db.get_revision(), what, uint64_t{db.get_lastdocid()} + 1, kind};
}

std::shared_ptr<const FastColumn> Generation::load_column(FieldHandle field) {
  auto found = columns.find(field);
  if (found != columns.end()) return found->second;
  auto column = std::make_shared<FastColumn>();
  column->kind_ = state->schema.entry(field).kind;
  ColumnKey key = column_key(std::to_string(field), static_cast<uint64_t>(column->kind_));
  column->size_ = key.size;
  const bool date = column->kind_ == FieldKind::kDate;
  ColumnArrays arrays = load_column_file(key, [&](uint64_t* values, uint8_t* present) {
    for (auto it = db.valuestream_begin(field); it != db.valuestream_end(field); ++it) {
      Xapian::docid id = it.get_docid();
      if (id >= key.size) continue;
      std::string v = *it;
      values[id] = date ? static_cast<uint64_t>(decode_date(v).nanos) : decode_u64(v);
      present[id] = 1;
    }
  });
  column->values_ = arrays.values;
  column->present_ = arrays.present;
  column->storage_ = std::move(arrays.storage);
  if (date) {
    // Live documents only: deleted ones leave gaps without a value.
    const std::vector<uint32_t>& docs = load_live();
    const size_t blocks = (key.size + FastColumn::kLatestBlock - 1) / FastColumn::kLatestBlock;
    column->latest_.assign(blocks, std::numeric_limits<int64_t>::min());
    for (uint32_t d : docs) {
      if (d >= key.size) break;
      int64_t& latest = column->latest_[d / FastColumn::kLatestBlock];
      latest = column->present_[d] ? std::max(latest, static_cast<int64_t>(column->values_[d]))
                                   : FastColumn::kNoDate;
    }
  }
  columns.emplace(field, column);
  return column;
}

}  // namespace tamsel::engine
