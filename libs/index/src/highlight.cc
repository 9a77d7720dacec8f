#include "tm/index/highlight.h"

#include <algorithm>

namespace tamsel {
namespace highlight {
namespace {

using query::Filter;
using query::Node;

Status add_pattern(const engine::Index& index, engine::FieldHandle field, std::string_view text, Part part,
                   bool prefix, bool near, std::vector<std::pair<Part, Pattern>>& out) {
  auto terms = query::analyze(index, field, text);
  if (!terms) return std::move(terms).error();
  if (!terms->empty()) out.emplace_back(part, Pattern{std::move(*terms), prefix, near});
  return Ok{};
}

}  // namespace

Status collect(const engine::Index& index, const Fields& f, const Node& node, const Node* last_leaf, bool near,
               std::vector<std::pair<Part, Pattern>>& out) {
  switch (node.kind) {
    case Node::Kind::And:
    case Node::Kind::Or:
      for (const Node& child : node.children) TM_TRY(collect(index, f, child, last_leaf, near, out));
      return Ok{};
    case Node::Kind::Not:
      return Ok{};
    case Node::Kind::Text: {
      const bool prefix = &node == last_leaf;
      TM_TRY(add_pattern(index, f.subject, node.text, Part::Subject, prefix, near, out));
      TM_TRY(add_pattern(index, f.from_name, node.text, Part::From, prefix, near, out));
      return add_pattern(index, f.body_new, node.text, Part::Body, prefix, near, out);
    }
    case Node::Kind::Filter: {
      const Filter& filter = node.filter;
      const bool address = filter.text.find('@') != std::string::npos;
      switch (filter.kind) {
        case Filter::Kind::From:
          return address ? Status(Ok{}) : add_pattern(index, f.from_name, filter.text, Part::From, true, false, out);
        case Filter::Kind::To:
          return address ? Status(Ok{}) : add_pattern(index, f.to_addr, filter.text, Part::To, true, false, out);
        case Filter::Kind::Cc:
          return address ? Status(Ok{}) : add_pattern(index, f.cc_addr, filter.text, Part::Cc, true, false, out);
        case Filter::Kind::Subject:
          return add_pattern(index, f.subject, filter.text, Part::Subject, true, false, out);
        default:
          return Ok{};
      }
    }
  }
  return Ok{};
}

}  // namespace highlight

Result<Highlighter> Highlighter::make(const engine::Index& index, const Fields& fields, const query::Query& q,
                                      const query::QueryFlags& flags) {
  Highlighter h(index, fields);
  if (q.empty()) return h;
  const query::Node* last_leaf = nullptr;
  if (flags.typing) {
    if (auto leaf = query::last_text_leaf_with_negation(*q.root); leaf && !leaf->second) last_leaf = leaf->first;
  }
  TM_TRY(highlight::collect(index, fields, *q.root, last_leaf, flags.near, h.patterns_));
  return h;
}

engine::FieldHandle Highlighter::field_of(Part part) const {
  switch (part) {
    case Part::Subject:
      return fields_.subject;
    case Part::Body:
      return fields_.body_new;
    case Part::From:
      return fields_.from_name;
    case Part::To:
      return fields_.to_addr;
    case Part::Cc:
      return fields_.cc_addr;
  }
  return fields_.body_new;
}

std::vector<text::Range> Highlighter::ranges(Part part, std::string_view text) const {
  std::vector<const Pattern*> mine;
  for (const auto& [p, pattern] : patterns_) {
    if (p == part) mine.push_back(&pattern);
  }
  if (mine.empty() || !index_) return {};
  auto analyzer = index_->analyzer_for(field_of(part));
  if (!analyzer) return {};
  const std::vector<engine::Token> tokens = (*analyzer)->analyze(text);

  std::vector<text::Range> found;
  for (const Pattern* p : mine) {
    const size_t n = p->terms.size();
    if (n == 0 || n > tokens.size()) continue;
    for (size_t i = 0; i + n <= tokens.size(); ++i) {
      bool match = true;
      for (size_t k = 0; k < n && match; ++k) {
        const std::string& term = p->terms[k];
        const std::string& word = tokens[i + k].text;
        if (p->near) {
          match = text::within_one_edit(term, word);
        } else if (p->prefix && k + 1 == n) {
          match = word.starts_with(term);
        } else {
          match = word == term;
        }
      }
      if (match) found.push_back({tokens[i].begin, tokens[i + n - 1].end});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  std::vector<text::Range> merged;
  for (const auto& r : found) {
    if (!merged.empty() && r.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

}  // namespace tamsel
