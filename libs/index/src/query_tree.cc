/*
 * Builds query tree nodes through the make_ functions and flattens them: single-child And and Or
 * junctions stand for their child, and junctions nested inside one of the same kind are spliced
 * into it. The remaining functions read a finished tree: whether it names a tag or holds free
 * text, whether a Folder filter sits under an even number of Nots, which text leaf comes last, and
 * a bracketed rendering for describe. Tag aliases, "@domain" values and regex escaping are mapped
 * here too.
 */
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query_text.h"
#include "tm/engine/analysis.h"
#include "tm/index/query.h"

namespace tamsel::query {

Node Node::make_text(bool phrase, std::string text) {
  Node node;
  node.kind = Kind::Text;
  node.phrase = phrase;
  node.text = std::move(text);
  return node;
}

Node Node::make_filter(Filter filter) {
  Node node;
  node.kind = Kind::Filter;
  node.filter = std::move(filter);
  return node;
}

Node Node::make_and(std::vector<Node> children) {
  Node node;
  node.kind = Kind::And;
  node.children = std::move(children);
  return node;
}

Node Node::make_or(std::vector<Node> children) {
  Node node;
  node.kind = Kind::Or;
  node.children = std::move(children);
  return node;
}

// A Not holds a single child.
Node Node::make_not(Node child) {
  Node node;
  node.kind = Kind::Not;
  node.children.push_back(std::move(child));
  return node;
}

namespace {

bool is_junction(const Node& node) {
  return node.kind == Node::Kind::And || node.kind == Node::Kind::Or;
}

// A junction of one child stands for that child; follows such chains down without moving.
Node& unwrap(Node& node) {
  Node* at = &node;
  while (is_junction(*at) && at->children.size() == 1) at = &at->children.front();
  return *at;
}

// Appends the flattened `children` of a junction of `kind` to `out`, splicing nested junctions
// of the same kind directly into `out`, so that every node moves a bounded number of times
// however deep the nesting.
void append_flat(Node::Kind kind, std::vector<Node>& children, std::vector<Node>& out) {
  for (Node& child : children) {
    Node& flat = unwrap(child);
    // Same-kind children are spliced: And[a, And[b, Or[c]]] fills out with a, b and c, since Or[c]
    // unwraps to c.
    if (flat.kind == kind) {
      append_flat(kind, flat.children, out);
    } else if (is_junction(flat)) {
      // A junction of the other kind is flattened on its own and kept as one child; Text, Filter
      // and Not nodes move as they are, without entering a Not.
      out.push_back(flatten(std::move(flat)));
    } else {
      out.push_back(std::move(flat));
    }
  }
}

}  // namespace

Node flatten(Node node) {
  Node& flat = unwrap(node);
  // Leaves and Nots return unchanged; Or[And[x]] returns x.
  if (!is_junction(flat)) return std::move(flat);
  std::vector<Node> children;
  // Reserves for the direct children; splicing may append more.
  children.reserve(flat.children.size());
  append_flat(flat.kind, flat.children, children);
  return flat.kind == Node::Kind::And ? Node::make_and(std::move(children))
                                      : Node::make_or(std::move(children));
}

// Visits in preorder, parents before children, including the child of each Not.
void walk_node(const Node& node, const std::function<void(const Node&)>& visit) {
  visit(node);
  for (const Node& child : node.children) walk_node(child, visit);
}

bool Query::mentions_tag(std::string_view tag) const {
  if (!root) return false;
  bool found = false;
  walk_node(*root, [&](const Node& node) {
    // The walk does not stop once found; it visits every node.
    found = found || (node.kind == Node::Kind::Filter && node.filter.kind == Filter::Kind::Tag &&
                      node.filter.text == tag);
  });
  return found;
}

bool Query::has_text() const {
  if (!root) return false;
  bool found = false;
  walk_node(*root, [&](const Node& node) { found = found || node.kind == Node::Kind::Text; });
  return found;
}

namespace {

// Each Not flips the polarity, so Not[Not[Folder]] counts while Not[Folder] and Not[And[Folder,
// x]] do not; Text never counts.
bool folder_with_polarity(const Node& node, bool positive) {
  switch (node.kind) {
    case Node::Kind::Filter:
      return positive && node.filter.kind == Filter::Kind::Folder;
    case Node::Kind::Not:
      return folder_with_polarity(node.child(), !positive);
    case Node::Kind::And:
    case Node::Kind::Or:
      for (const Node& child : node.children) {
        if (folder_with_polarity(child, positive)) return true;
      }
      return false;
    case Node::Kind::Text:
      return false;
  }
  return false;
}

}  // namespace

bool has_positive_folder(const Node& node) { return folder_with_polarity(node, true); }

// Searches children from the last, so in And[a, Not[b]] the leaf is b with true; the flag is true
// when any Not lies above, even two, and branches holding only filters give none.
std::optional<std::pair<const Node*, bool>> last_text_leaf_with_negation(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Text:
      return std::pair{&node, false};
    case Node::Kind::Filter:
      return std::nullopt;
    case Node::Kind::Not:
      if (auto leaf = last_text_leaf_with_negation(node.child())) {
        return std::pair{leaf->first, true};
      }
      return std::nullopt;
    case Node::Kind::And:
    case Node::Kind::Or:
      for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
        if (auto leaf = last_text_leaf_with_negation(*it)) return leaf;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> tag(std::string_view value) {
  struct Alias {
    std::string_view written;
    std::string_view canonical;
  };
  // written is compared with the lower-cased value; several spellings share one canonical tag.
  static constexpr Alias kAliases[] = {
      {"unread", "unread"},     {"new", "unread"},        {"read", "read"},
      {"sent", "sent"},         {"outgoing", "sent"},     {"received", "received"},
      {"incoming", "received"}, {"deleted", "deleted"},   {"trash", "deleted"},
      {"attach", "attach"},     {"attachment", "attach"}, {"attachments", "attach"},
      {"meeting", "meeting"},   {"invite", "meeting"},    {"invitation", "meeting"},
  };
  // The only non-ASCII character whose lower case is an ASCII letter is the Kelvin sign (k),
  // which no name uses, so ASCII lower-casing matches as full case mapping would.
  std::string lower = detail::ascii_lower(value);
  // Matching is exact after lower-casing: "Trash" gives "deleted", "trashed" gives none.
  for (const Alias& alias : kAliases) {
    if (alias.written == lower) return std::string(alias.canonical);
  }
  return std::nullopt;
}

std::optional<std::string> domain_of(std::string_view value) {
  // Only a value with a single "@", at its front, and something after it is a domain: "@", "a@b"
  // and "@a@b" give none.
  if (value.size() < 2 || value.front() != '@' || value.find('@', 1) != std::string_view::npos)
    return std::nullopt;
  // Lower-cased as the "exact" analyzer lower-cases the addresses it indexes.
  return engine::to_lower(value.substr(1));
}

std::string escape(std::string_view text) {
  // Checked byte by byte; bytes of multi-byte UTF-8 sequences are never in this set, so they pass
  // through: "a.b" becomes "a\.b".
  static constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

namespace {

std::string_view filter_name(Filter::Kind kind) {
  switch (kind) {
    case Filter::Kind::From:
      return "From";
    case Filter::Kind::To:
      return "To";
    case Filter::Kind::Cc:
      return "Cc";
    case Filter::Kind::Subject:
      return "Subject";
    case Filter::Kind::Folder:
      return "Folder";
    case Filter::Kind::Account:
      return "Account";
    case Filter::Kind::Tag:
      return "Tag";
    case Filter::Kind::Since:
      return "Since";
    case Filter::Kind::Before:
      return "Before";
    case Filter::Kind::Between:
      return "Between";
    case Filter::Kind::Size:
      return "Size";
  }
  return "?";
}

void describe_into(const Node& node, std::string& out) {
  switch (node.kind) {
    case Node::Kind::Text:
      out += node.phrase ? "Phrase(" : "Text(";
      out += node.text;
      out += ')';
      return;
    case Node::Kind::Filter: {
      const Filter& f = node.filter;
      out += filter_name(f.kind);
      out += '(';
      // A subject phrase shows as "Subject(phrase x)".
      if (f.kind == Filter::Kind::Subject && f.phrase) out += "phrase ";
      switch (f.kind) {
        case Filter::Kind::Since:
          out += std::to_string(f.start);
          break;
        case Filter::Kind::Before:
          out += std::to_string(f.end);
          break;
        case Filter::Kind::Between:
        case Filter::Kind::Size:
          // Between and Size print both bounds, as in "Size(0,1024)".
          out += std::to_string(f.start) + "," + std::to_string(f.end);
          break;
        default:
          out += f.text;
      }
      out += ')';
      return;
    }
    case Node::Kind::And:
    case Node::Kind::Or:
    case Node::Kind::Not: {
      // A Not prints its one child in brackets, e.g. "Not[Text(x)]".
      out += node.kind == Node::Kind::And ? "And[" : node.kind == Node::Kind::Or ? "Or[" : "Not[";
      for (size_t i = 0; i < node.children.size(); ++i) {
        if (i > 0) out += ", ";
        describe_into(node.children[i], out);
      }
      out += ']';
      return;
    }
  }
}

}  // namespace

std::string describe(const Node& node) {
  std::string out;
  describe_into(node, out);
  return out;
}

// A query without a root prints "Empty".
std::string describe(const Query& query) { return query.root ? describe(*query.root) : "Empty"; }

}  // namespace tamsel::query
