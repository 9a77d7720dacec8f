#include "build_document.h"

#include <map>
#include <string>
#include <vector>

namespace tamsel::engine {
namespace {

const char* kind_text(FieldKind k) {
  switch (k) {
    case FieldKind::kU64:
      return "unsigned 64-bit";
    case FieldKind::kDate:
      return "date";
    case FieldKind::kText:
      return "text";
  }
  return "text";
}

// Turns our document into a Xapian document: terms, values of fast fields, stored data.
class DocumentBuilder {
 public:
  // With `pairs`, fields with positions also get the terms of neighbouring words (pair_term).
  DocumentBuilder(const IndexState& state, bool pairs) : state_(state), pairs_(pairs) {}

  Result<Xapian::Document> build(const Document& doc) {
    Xapian::Document out;
    std::vector<FieldValue> stored;
    std::map<FieldHandle, uint32_t> next_position;
    std::vector<bool> has_value(state_.schema.size(), false);
    for (const auto& fv : doc.values()) {
      if (fv.field >= state_.schema.size()) {
        return Error("no field with handle " + std::to_string(fv.field));
      }
      const FieldEntry& e = state_.schema.entry(fv.field);
      if (kind_of(fv.value) != e.kind) {
        return Error("field " + e.name + " takes " + kind_text(e.kind) + " values");
      }
      if (e.stored) stored.push_back(fv);
      if (const auto* text = std::get_if<std::string>(&fv.value)) {
        if (!e.indexed) continue;
        auto analyzer = state_.analyzers.get(e.analyzer);
        if (!analyzer) return std::move(analyzer).error();
        add_tokens(out, fv.field, e.postings, (*analyzer)->analyze(*text), next_position[fv.field],
                   pairs_ && e.postings == Postings::kPositions);
        continue;
      }
      std::string bytes = std::holds_alternative<uint64_t>(fv.value)
                              ? encode_u64(std::get<uint64_t>(fv.value))
                              : encode_date(std::get<Date>(fv.value));
      if (e.indexed) out.add_boolean_term(xapian_term(fv.field, bytes));
      if (e.fast && !has_value[fv.field]) {
        out.add_value(fv.field, bytes);
        has_value[fv.field] = true;
      }
    }
    out.set_data(encode_stored(stored));
    return out;
  }

 private:
  // Positions continue over the values of one field with a gap of one, so that no phrase
  // matches across two values.
  static void add_tokens(Xapian::Document& out, FieldHandle field, Postings postings,
                         const std::vector<Token>& tokens, uint32_t& base, bool pairs) {
    uint32_t last = 0;
    if (pairs) add_pairs(out, field, tokens);
    for (const auto& t : tokens) {
      std::string term = xapian_term(field, t.text);
      switch (postings) {
        case Postings::kPositions:
          out.add_posting(term, base + t.position + 1);
          break;
        case Postings::kFrequencies:
          out.add_term(term);
          break;
        case Postings::kDocuments:
          out.add_boolean_term(term);
          break;
      }
      last = std::max(last, t.position + 1);
    }
    base += last + 1;
  }

  // The pair terms of the short words followed by another word at the next position.
  static void add_pairs(Xapian::Document& out, FieldHandle field,
                        const std::vector<Token>& tokens) {
    for (size_t i = 0; i < tokens.size(); ++i) {
      const Token& a = tokens[i];
      if (a.text.size() > kPairFirstBytes) continue;
      // Tokens come in the order of their positions; some may share one.
      for (size_t j = i + 1; j < tokens.size() && tokens[j].position <= a.position + 1; ++j) {
        if (tokens[j].position != a.position + 1) continue;
        if (std::string term = pair_term(field, a.text, tokens[j].text); !term.empty())
          out.add_boolean_term(term);
      }
    }
  }

  const IndexState& state_;
  const bool pairs_;
};

}  // namespace

Result<Xapian::Document> build_document(const IndexState& state, bool pairs, const Document& doc) {
  return DocumentBuilder(state, pairs).build(doc);
}

}  // namespace tamsel::engine
