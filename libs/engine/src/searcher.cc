#include <xapian.h>

#include <algorithm>
#include <atomic>
#include <queue>

#include "internal.h"
#include "tm/engine/index.h"

namespace tamsel::engine {
namespace {

// Runs `f` (returning a Result) on the generation's database under its lock. A database that a
// writer changed under us is reopened once, as the engine's readers may not stay on a revision
// the writer has since recycled.
template <typename F>
auto with_db(Generation& gen, const std::string& context, F&& f) -> decltype(f()) {
  std::lock_guard lock(gen.mutex);
  for (int attempt = 0;; ++attempt) {
    try {
      return f();
    } catch (const Xapian::DatabaseModifiedError&) {
      if (attempt > 0) return current_exception_error(context);
      // Xapian trusts parts of the version file it reopens by; a damaged one is an error here.
      if (auto checked = check_version_file(gen.folder); !checked) {
        return make_error(context, std::move(checked).error());
      }
      try {
        gen.db.reopen();
        gen.forget();
      } catch (...) {
        return current_exception_error(context);
      }
    } catch (...) {
      return current_exception_error(context);
    }
  }
}

// Below this many document ids a search evaluates the whole index at once; the length of the
// blocks of ids that it evaluates otherwise (0: chosen by the index's size).
std::atomic<uint32_t> g_ranged_search_docs{50'000};
std::atomic<uint32_t> g_block{0};

struct Better {
  // The heap keeps its worst entry on top.
  bool operator()(const ScoredDoc& a, const ScoredDoc& b) const {
    if (a.score != b.score) return a.score > b.score;
    return a.address.doc < b.address.doc;
  }
};

}  // namespace

void set_ranged_search(uint32_t documents, uint32_t block) {
  g_ranged_search_docs = documents;
  g_block = block;
}

const Schema& Searcher::schema() const { return gen_->state->schema; }

uint64_t Searcher::num_docs() const {
  auto n = with_db(*gen_, "cannot count documents",
                   [&]() -> Result<uint64_t> { return uint64_t{gen_->db.get_doccount()}; });
  return n ? *n : 0;
}

Result<TopDocs> Searcher::top_by_score(const Query& query, size_t k, const ScoreHook& hook,
                                       HookBound bound, const HookCeiling& ceiling) const {
  return with_db(*gen_, "search failed", [&]() -> Result<TopDocs> {
    TopDocs out;
    std::priority_queue<ScoredDoc, std::vector<ScoredDoc>, Better> heap;
    const bool prune = bound == HookBound::kNeverRaises;
    // Newest documents first: ids grow as mail arrives, and recent mail, which the age decay
    // favours, fills the heap early, so that a hook that never raises a score can skip most of
    // the older matches. A document that only ties the worst kept one may still win by its
    // lower id, so it is not skipped.
    auto take = [&](const Matches& matches) {
      out.total += matches.size();
      for (size_t i = matches.size(); i-- > 0;) {
        double score = matches.scores[i];
        if (prune && heap.size() == k && score < heap.top().score) continue;
        uint32_t doc = matches.docs[i];
        if (hook) score = hook(doc, score);
        ScoredDoc d{score, DocAddress{0, doc}};
        if (heap.size() < k) {
          heap.push(d);
        } else if (Better()(d, heap.top())) {
          heap.pop();
          heap.push(d);
        }
      }
    };
    const uint32_t last = gen_->db.get_lastdocid();
    if (k > 0 && prune && ceiling && last >= g_ranged_search_docs.load()) {
      auto ranged = RangedEvaluation::start(query, *gen_);
      if (!ranged) return std::move(ranged).error();
      // The blocks of ids by their ceiling, highest first (ids grow as mail arrives, but a build
      // on several threads leaves runs of older and newer ids).
      const uint32_t chosen = g_block.load();
      const uint32_t block = chosen ? chosen : std::max<uint32_t>(last / 256, 1024);
      struct Block {
        uint32_t lo, hi;
        double ceiling;
      };
      std::vector<Block> blocks;
      for (uint64_t lo = 1; lo <= last; lo += block) {
        const auto hi = static_cast<uint32_t>(std::min<uint64_t>(lo + block, uint64_t{last} + 1));
        blocks.push_back({static_cast<uint32_t>(lo), hi, ceiling(static_cast<uint32_t>(lo), hi)});
      }
      std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) {
        return a.ceiling != b.ceiling ? a.ceiling > b.ceiling : a.lo > b.lo;
      });
      // Rounds of blocks, neighbouring blocks of a round evaluated as one range; the first round a
      // 16th of the index. After a round the rest is looked at only while its best possible
      // score could still enter the best k: a 16th more when that is close, as much again as
      // so far when not, and all of it while the best k are not even found.
      const size_t step = std::max<size_t>(blocks.size() / 16, 1);
      size_t next = 0, round = step;
      while (next < blocks.size()) {
        const size_t end = std::min(blocks.size(), next + round);
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        for (size_t b = next; b < end; ++b) ranges.emplace_back(blocks[b].lo, blocks[b].hi);
        std::sort(ranges.begin(), ranges.end());
        for (size_t r = ranges.size(); r-- > 0;) {
          uint32_t hi = ranges[r].second, lo = ranges[r].first;
          while (r > 0 && ranges[r - 1].second == lo) lo = ranges[--r].first;
          take((*ranged)->run(lo, hi));
        }
        next = end;
        if (next == blocks.size()) break;
        if (heap.size() < k) {
          round = blocks.size() - next;
          continue;
        }
        const double rest = (*ranged)->bound() * blocks[next].ceiling;
        if (rest < heap.top().score) break;
        round = rest < 2 * heap.top().score ? step : end;
      }
    } else {
      auto matches = evaluate(query, *gen_);
      if (!matches) return std::move(matches).error();
      if (k == 0) {
        out.total = matches->size();
        return out;
      }
      take(*matches);
    }
    while (!heap.empty()) {
      out.docs.push_back(heap.top());
      heap.pop();
    }
    std::reverse(out.docs.begin(), out.docs.end());
    return out;
  });
}

Result<DatedDocs> Searcher::top_by_date(const Query& query, size_t k,
                                        FieldHandle date_field) const {
  const auto& schema = gen_->state->schema;
  if (date_field >= schema.size() || schema.entry(date_field).kind != FieldKind::kDate ||
      !schema.entry(date_field).fast) {
    return make_error("search failed",
                      Error("no fast date field with handle " + std::to_string(date_field)));
  }
  return with_db(*gen_, "search failed", [&]() -> Result<DatedDocs> {
    auto matches = evaluate(query, *gen_);
    if (!matches) return std::move(matches).error();
    DatedDocs out;
    out.total = matches->size();
    auto column = gen_->load_column(date_field);
    std::vector<DatedDoc> all;
    all.reserve(matches->size());
    for (uint32_t doc : matches->docs)
      all.push_back(DatedDoc{column->first_date(doc), DocAddress{0, doc}});
    // Newest first, documents without a date last, ties by document id.
    auto newer = [](const DatedDoc& a, const DatedDoc& b) {
      if (a.date.has_value() != b.date.has_value()) return a.date.has_value();
      if (a.date && a.date->nanos != b.date->nanos) return a.date->nanos > b.date->nanos;
      return a.address.doc < b.address.doc;
    };
    size_t take = std::min(k, all.size());
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(take), all.end(),
                      newer);
    all.resize(take);
    out.docs = std::move(all);
    return out;
  });
}

Result<uint64_t> Searcher::count(const Query& query) const {
  return with_db(*gen_, "search failed", [&]() -> Result<uint64_t> {
    auto matches = evaluate(query, *gen_);
    if (!matches) return std::move(matches).error();
    return uint64_t{matches->size()};
  });
}

Result<std::vector<DocAddress>> Searcher::matching(const Query& query) const {
  return with_db(*gen_, "search failed", [&]() -> Result<std::vector<DocAddress>> {
    auto matches = evaluate(query, *gen_);
    if (!matches) return std::move(matches).error();
    std::vector<DocAddress> out;
    out.reserve(matches->size());
    for (uint32_t doc : matches->docs) out.push_back(DocAddress{0, doc});
    return out;
  });
}

Result<std::vector<DocAddress>> Searcher::live_documents() const {
  return with_db(*gen_, "cannot list documents", [&]() -> Result<std::vector<DocAddress>> {
    const std::vector<uint32_t>& live = gen_->load_live();
    std::vector<DocAddress> out;
    out.reserve(live.size());
    for (uint32_t doc : live) out.push_back(DocAddress{0, doc});
    return out;
  });
}

namespace {

// The stored values of document `address` of `db` (Xapian's errors other than a missing
// document are thrown on).
Result<StoredDocument> read_stored(const Xapian::Database& db, DocAddress address) {
  if (address.segment != 0 || address.doc == 0)
    return Error("no document " + std::to_string(address.doc));
  std::string data;
  try {
    data = db.get_document(address.doc).get_data();
  } catch (const Xapian::DocNotFoundError&) {
    return Error("no document " + std::to_string(address.doc));
  }
  auto doc = decode_stored(data);
  if (!doc)
    return make_error("cannot read document " + std::to_string(address.doc),
                      std::move(doc).error());
  return doc;
}

}  // namespace

Result<StoredDocument> Searcher::doc(DocAddress address) const {
  return with_db(*gen_, "cannot read document " + std::to_string(address.doc),
                 [&]() -> Result<StoredDocument> { return read_stored(gen_->db, address); });
}

Result<StoredDocument> Searcher::doc_apart(DocAddress address) const {
  std::filesystem::path folder;
  Xapian::rev revision = 0;
  {
    std::lock_guard lock(gen_->mutex);
    folder = gen_->folder;
    try {
      revision = gen_->db.get_revision();
    } catch (...) {
      folder.clear();
    }
  }
  if (!folder.empty() && check_version_file(folder)) {
    try {
      const Xapian::Database own(folder.string(), Xapian::DB_BACKEND_GLASS);
      if (own.get_revision() == revision) return read_stored(own, address);
    } catch (...) {
      // The folder went with a replaced database, or was changed under us: the shared handle
      // knows how to cope.
    }
  }
  return doc(address);
}

Result<uint64_t> Searcher::doc_length(DocAddress address) const {
  std::string context = "cannot read document " + std::to_string(address.doc);
  return with_db(*gen_, context, [&]() -> Result<uint64_t> {
    if (address.segment != 0 || address.doc == 0)
      return Error("no document " + std::to_string(address.doc));
    try {
      return uint64_t{gen_->db.get_doclength(address.doc)};
    } catch (const Xapian::DocNotFoundError&) {
      return Error("no document " + std::to_string(address.doc));
    }
  });
}

Result<std::shared_ptr<const FastColumn>> Searcher::fast_column(std::string_view field) const {
  auto handle = gen_->state->schema.field(field);
  if (!handle) return std::move(handle).error();
  return fast_column(*handle);
}

Result<std::shared_ptr<const FastColumn>> Searcher::fast_column(FieldHandle field) const {
  const auto& schema = gen_->state->schema;
  if (field >= schema.size()) return Error("no field with handle " + std::to_string(field));
  const auto& e = schema.entry(field);
  if (!e.fast || e.kind == FieldKind::kText)
    return Error("field " + e.name + " is not a fast field");
  return with_db(
      *gen_, "cannot read the column of " + e.name,
      [&]() -> Result<std::shared_ptr<const FastColumn>> { return gen_->load_column(field); });
}

Status Searcher::visit_terms(FieldHandle field, std::string_view from,
                             const std::function<bool(const TermInfo&)>& visit) const {
  return with_db(*gen_, "cannot read the term dictionary", [&]() -> Status {
    std::string prefix = field_prefix(field);
    auto it = gen_->db.allterms_begin(prefix);
    auto end = gen_->db.allterms_end(prefix);
    if (!from.empty()) it.skip_to(prefix + std::string(from));
    for (; it != end; ++it) {
      std::string term = *it;
      if (!visit(TermInfo{term.substr(prefix.size()), it.get_termfreq()})) break;
    }
    return Ok{};
  });
}

Result<std::vector<TermInfo>> Searcher::terms_with_prefix(FieldHandle field,
                                                          std::string_view prefix,
                                                          size_t limit) const {
  std::vector<TermInfo> out;
  if (limit == 0) return out;
  auto status = visit_terms(field, prefix, [&](const TermInfo& t) {
    if (std::string_view(t.text).substr(0, prefix.size()) != prefix) return false;
    out.push_back(t);
    return out.size() < limit;
  });
  if (!status) return std::move(status).error();
  return out;
}

Result<uint32_t> Searcher::doc_freq(const Term& term) const {
  return with_db(*gen_, "cannot read the term dictionary", [&]() -> Result<uint32_t> {
    return static_cast<uint32_t>(gen_->db.get_termfreq(xapian_term(term)));
  });
}

}  // namespace tamsel::engine
