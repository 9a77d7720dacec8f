#include <xapian.h>

#include <algorithm>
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
      try {
        gen.db.reopen();
        gen.columns.clear();
      } catch (...) {
        return current_exception_error(context);
      }
    } catch (...) {
      return current_exception_error(context);
    }
  }
}

struct Better {
  // The heap keeps its worst entry on top.
  bool operator()(const ScoredDoc& a, const ScoredDoc& b) const {
    if (a.score != b.score) return a.score > b.score;
    return a.address.doc < b.address.doc;
  }
};

// Sees every match with its weight and keeps the best `k` after the hook.
class TopSpy final : public Xapian::MatchSpy {
 public:
  TopSpy(size_t k, const ScoreHook& hook) : k_(k), hook_(hook) {}

  void operator()(const Xapian::Document& doc, double weight) override {
    ++total_;
    if (k_ == 0) return;
    auto id = static_cast<uint32_t>(doc.get_docid());
    double score = hook_ ? hook_(id, weight) : weight;
    ScoredDoc d{score, DocAddress{0, id}};
    if (heap_.size() < k_) {
      heap_.push(d);
    } else if (Better()(d, heap_.top())) {
      heap_.pop();
      heap_.push(d);
    }
  }

  std::vector<ScoredDoc> take() {
    std::vector<ScoredDoc> out;
    while (!heap_.empty()) {
      out.push_back(heap_.top());
      heap_.pop();
    }
    std::reverse(out.begin(), out.end());
    return out;
  }
  uint64_t total() const { return total_; }

 private:
  size_t k_;
  const ScoreHook& hook_;
  uint64_t total_ = 0;
  std::priority_queue<ScoredDoc, std::vector<ScoredDoc>, Better> heap_;
};

// Collects the ids of every match.
class IdSpy final : public Xapian::MatchSpy {
 public:
  void operator()(const Xapian::Document& doc, double) override {
    ids.push_back(DocAddress{0, static_cast<uint32_t>(doc.get_docid())});
  }
  std::vector<DocAddress> ids;
};

Xapian::doccount all_docs(const Xapian::Database& db) {
  return std::max<Xapian::doccount>(db.get_doccount(), 1);
}

}  // namespace

std::shared_ptr<const FastColumn> Generation::load_column(FieldHandle field) {
  auto found = columns.find(field);
  if (found != columns.end()) return found->second;
  auto column = std::make_shared<FastColumn>();
  column->kind_ = state->schema.entry(field).kind;
  size_t size = static_cast<size_t>(db.get_lastdocid()) + 1;
  column->values_.assign(size, 0);
  column->present_.assign(size, false);
  bool date = column->kind_ == FieldKind::kDate;
  for (auto it = db.valuestream_begin(field); it != db.valuestream_end(field); ++it) {
    Xapian::docid id = it.get_docid();
    if (id >= size) continue;
    std::string v = *it;
    column->values_[id] = date ? static_cast<uint64_t>(decode_date(v).nanos) : decode_u64(v);
    column->present_[id] = true;
  }
  columns.emplace(field, column);
  return column;
}

const Schema& Searcher::schema() const { return gen_->state->schema; }

uint64_t Searcher::num_docs() const {
  auto n = with_db(*gen_, "cannot count documents",
                   [&]() -> Result<uint64_t> { return uint64_t{gen_->db.get_doccount()}; });
  return n ? *n : 0;
}

Result<TopDocs> Searcher::top_by_score(const Query& query, size_t k, const ScoreHook& hook) const {
  return with_db(*gen_, "search failed", [&]() -> Result<TopDocs> {
    auto xq = compile(query, *gen_);
    if (!xq) return std::move(xq).error();
    Xapian::Enquire enquire(gen_->db);
    enquire.set_query(*xq);
    enquire.set_weighting_scheme(bm25());
    enquire.set_docid_order(Xapian::Enquire::ASCENDING);
    TopSpy spy(k, hook);
    enquire.add_matchspy(&spy);
    enquire.get_mset(0, 0, all_docs(gen_->db));
    enquire.clear_matchspies();
    return TopDocs{spy.take(), spy.total()};
  });
}

Result<DatedDocs> Searcher::top_by_date(const Query& query, size_t k, FieldHandle date_field) const {
  const auto& schema = gen_->state->schema;
  if (date_field >= schema.size() || schema.entry(date_field).kind != FieldKind::kDate ||
      !schema.entry(date_field).fast) {
    return make_error("search failed", Error("no fast date field with handle " + std::to_string(date_field)));
  }
  return with_db(*gen_, "search failed", [&]() -> Result<DatedDocs> {
    auto xq = compile(query, *gen_);
    if (!xq) return std::move(xq).error();
    Xapian::Enquire enquire(gen_->db);
    enquire.set_query(*xq);
    enquire.set_weighting_scheme(Xapian::BoolWeight());
    enquire.set_docid_order(Xapian::Enquire::ASCENDING);
    enquire.set_sort_by_value(date_field, true);
    Xapian::MSet mset = enquire.get_mset(0, static_cast<Xapian::doccount>(k), all_docs(gen_->db));
    DatedDocs out;
    out.total = mset.get_matches_estimated();
    for (auto it = mset.begin(); it != mset.end(); ++it) {
      std::string key = it.get_sort_key();
      DatedDoc d;
      if (!key.empty()) d.date = decode_date(key);
      d.address = DocAddress{0, static_cast<uint32_t>(*it)};
      out.docs.push_back(d);
    }
    return out;
  });
}

Result<uint64_t> Searcher::count(const Query& query) const {
  return with_db(*gen_, "search failed", [&]() -> Result<uint64_t> {
    auto xq = compile(query, *gen_);
    if (!xq) return std::move(xq).error();
    Xapian::Enquire enquire(gen_->db);
    enquire.set_query(*xq);
    enquire.set_weighting_scheme(Xapian::BoolWeight());
    Xapian::MSet mset = enquire.get_mset(0, 0, all_docs(gen_->db));
    return uint64_t{mset.get_matches_estimated()};
  });
}

Result<std::vector<DocAddress>> Searcher::matching(const Query& query) const {
  return with_db(*gen_, "search failed", [&]() -> Result<std::vector<DocAddress>> {
    auto xq = compile(query, *gen_);
    if (!xq) return std::move(xq).error();
    Xapian::Enquire enquire(gen_->db);
    enquire.set_query(*xq);
    enquire.set_weighting_scheme(Xapian::BoolWeight());
    IdSpy spy;
    enquire.add_matchspy(&spy);
    enquire.get_mset(0, 0, all_docs(gen_->db));
    enquire.clear_matchspies();
    std::sort(spy.ids.begin(), spy.ids.end());
    return std::move(spy.ids);
  });
}

Result<std::vector<DocAddress>> Searcher::live_documents() const {
  return with_db(*gen_, "cannot list documents", [&]() -> Result<std::vector<DocAddress>> {
    std::vector<DocAddress> out;
    for (auto it = gen_->db.postlist_begin(""); it != gen_->db.postlist_end(""); ++it) {
      out.push_back(DocAddress{0, static_cast<uint32_t>(*it)});
    }
    return out;
  });
}

Result<StoredDocument> Searcher::doc(DocAddress address) const {
  std::string context = "cannot read document " + std::to_string(address.doc);
  return with_db(*gen_, context, [&]() -> Result<StoredDocument> {
    if (address.segment != 0 || address.doc == 0) return Error("no document " + std::to_string(address.doc));
    std::string data;
    try {
      data = gen_->db.get_document(address.doc).get_data();
    } catch (const Xapian::DocNotFoundError&) {
      return Error("no document " + std::to_string(address.doc));
    }
    auto doc = decode_stored(data);
    if (!doc) return make_error(context, std::move(doc).error());
    return doc;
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
  if (!e.fast || e.kind == FieldKind::kText) return Error("field " + e.name + " is not a fast field");
  return with_db(*gen_, "cannot read the column of " + e.name,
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

Result<std::vector<TermInfo>> Searcher::terms_with_prefix(FieldHandle field, std::string_view prefix,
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
