#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query_text.h"
#include "tm/base/utf8.h"
#include "tm/index/complete.h"
#include "tm/index/query.h"

namespace tamsel::complete {

std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

namespace {

// A fixed table and the field prefix its values carry ("when:" for the dates), which is set
// aside for matching and inserting; `typed_only` entries join once something is typed.
struct Table {
  std::span<const Candidate> entries;
  std::string_view prefix;
  std::span<const Candidate> typed_only = {};

  // Calls `visit` with each entry's value (prefix set aside) and description that begins with
  // the lower-cased `typed`.
  template <typename F>
  void each_match(const std::string& typed, F&& visit) const;
};

std::string_view without_prefix(std::string_view value, std::string_view prefix) {
  if (!prefix.empty() && value.starts_with(prefix)) value.remove_prefix(prefix.size());
  return value;
}

template <typename F>
void Table::each_match(const std::string& typed, F&& visit) const {
  for (const Candidate& c : entries) {
    std::string_view value = without_prefix(c.value, prefix);
    if (lower(value).starts_with(typed)) visit(value, c.description);
  }
  if (typed.empty()) return;
  for (const Candidate& c : typed_only) {
    if (lower(c.value).starts_with(typed)) visit(c.value, c.description);
  }
}

// The fixed table serving a cursor; none for the facet fields.
std::optional<Table> table_for(const Cursor& cursor) {
  if (!cursor.field) return Table{kFilterNames, ""};
  const std::string& f = *cursor.field;
  if (f == "is" || f == "has") return Table{kFlags, ""};
  if (f == "when") return Table{kDates, "when:", kDateNames};
  if (f == "size") return Table{kSizes, "size:"};
  if (facet_for_field(f)) return std::nullopt;
  // Any other field is completed as a word without one.
  return Table{kFilterNames, ""};
}

// Text the lexer would not read back as one unquoted value.
bool needs_quotes(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = utf8::next(text, pos);
    if (c == '(' || c == ')' || query::detail::is_white_space(c)) return true;
  }
  return false;
}

}  // namespace

bool below_address_gate(const Cursor& cursor) {
  if (!cursor.field) return false;
  const std::string& f = *cursor.field;
  return (f == "from" || f == "to" || f == "cc") && utf8::char_count(cursor.text) < 2 &&
         cursor.text != "@";
}

bool is_domain_cursor(const Cursor& cursor) {
  if (!cursor.field || !cursor.text.starts_with('@')) return false;
  const std::string& f = *cursor.field;
  return f == "from" || f == "to" || f == "cc";
}

namespace {

// "co.uk", "com.au", "ac.jp": the second-level names under which countries hand out domains,
// which no one's mail comes from as such.
bool is_country_second_level(std::string_view domain) {
  static constexpr std::string_view kSecond[] = {"co",  "com", "org", "net", "ac",  "gov",
                                                 "edu", "ne",  "or",  "go",  "ltd", "plc"};
  const size_t dot = domain.find('.');
  if (dot == std::string_view::npos || domain.size() - dot - 1 != 2) return false;
  return std::find(std::begin(kSecond), std::end(kSecond), domain.substr(0, dot)) !=
         std::end(kSecond);
}

}  // namespace

std::vector<std::string_view> domains_of_address(std::string_view address) {
  std::vector<std::string_view> out;
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos || at + 1 == address.size()) return out;
  std::string_view domain = address.substr(at + 1);
  out.push_back(domain);
  // Parents down to two labels: "com" alone would head every list and narrow nothing.
  for (size_t dot = domain.find('.'); dot != std::string_view::npos; dot = domain.find('.')) {
    domain.remove_prefix(dot + 1);
    if (domain.find('.') == std::string_view::npos || is_country_second_level(domain)) break;
    out.push_back(domain);
  }
  return out;
}

std::vector<Item> domain_items(const Cursor& cursor, const std::vector<Value>& domains) {
  Cursor after_at = cursor;
  after_at.text.erase(0, after_at.text.starts_with('@') ? 1 : 0);
  std::vector<Item> items = facet_items(after_at, domains, {});
  for (Item& item : items) item.label.insert(0, 1, '@');
  return items;
}

std::vector<Item> table_items(const Cursor& cursor) {
  std::vector<Item> items;
  auto table = table_for(cursor);
  if (!table) return items;
  table->each_match(lower(cursor.text), [&](std::string_view value, std::string_view description) {
    items.push_back(Item{std::string(value), std::string(description), 0});
  });
  return items;
}

std::vector<Item> facet_items(const Cursor& cursor, const std::vector<Value>& values,
                              const DisplayMap& display) {
  // Copy only the matching values: the address lists run to tens of thousands.
  std::vector<Value> matching;
  std::string typed = lower(cursor.text);
  for (const Value& v : values) {
    if (v.text.find(typed) != std::string::npos) matching.push_back(v);
  }
  std::vector<Item> items;
  for (Value& v : rank(typed, std::move(matching))) {
    // Address facets have no display names: skip hashing tens of thousands of values.
    auto shown = display.empty() ? display.end() : display.find(v.text);
    std::string text = shown != display.end() ? shown->second : std::move(v.text);
    // The query language has no escapes: such a value cannot be written back.
    if (text.empty() || text.find('"') != std::string::npos) continue;
    std::string label;
    if (cursor.quoted) {
      label = text + '"';
    } else if (needs_quotes(text)) {
      label = '"' + text + '"';
    } else {
      label = std::move(text);
    }
    items.push_back(Item{std::move(label), "", v.count});
  }
  return items;
}

std::optional<Dropdown> dropdown_of(const Cursor& cursor, std::vector<Item> items) {
  if (items.empty()) return std::nullopt;
  return Dropdown{std::move(items), 0, Span{cursor.value_start, cursor.value_end}};
}

Dropdown keep_selection(const Dropdown* previous, Dropdown next) {
  if (previous && previous->span == next.span && !next.items.empty()) {
    next.selected = std::min(previous->selected, next.items.size() - 1);
  }
  return next;
}

size_t moved_selection(const Dropdown& dropdown, int64_t delta) {
  if (dropdown.items.empty()) return dropdown.selected;
  const int64_t last = static_cast<int64_t>(dropdown.items.size()) - 1;
  const int64_t current =
      static_cast<int64_t>(std::min<size_t>(dropdown.selected, dropdown.items.size() - 1));
  // Saturate rather than overflow for the huge deltas used for "first" and "last".
  int64_t target = delta > last - current ? last : delta < -current ? 0 : current + delta;
  return static_cast<size_t>(std::clamp<int64_t>(target, 0, last));
}

uint64_t facet_hint(const Cursor& cursor, const std::vector<Value>& values) {
  if (below_address_gate(cursor)) return 0;
  std::string typed = lower(cursor.text);
  if (typed.empty()) return values.size();
  return static_cast<uint64_t>(std::count_if(values.begin(), values.end(), [&](const Value& v) {
    return v.text.find(typed) != std::string::npos;
  }));
}

std::string_view hint_noun(const Cursor& cursor) {
  const std::string f = cursor.field.value_or("");
  if (f == "is" || f == "has") return "flags";
  if (f == "when") return "when";
  if (f == "size") return "sizes";
  if (f == "in" || f == "folder") return "folders";
  if (is_domain_cursor(cursor)) return "domains";
  if (f == "from") return "senders";
  if (f == "to" || f == "cc") return "recipients";
  if (f == "account") return "accounts";
  return "keys";
}

std::optional<Hint> table_hint(const Cursor& cursor) {
  auto table = table_for(cursor);
  if (!table) return std::nullopt;
  std::string typed = lower(cursor.text);
  if (typed.empty()) return std::nullopt;
  uint64_t n = 0;
  table->each_match(typed, [&](std::string_view, std::string_view) { ++n; });
  if (n == 0) return std::nullopt;
  return Hint{n, hint_noun(cursor)};
}

Edit insert_value(std::string_view line, size_t start, size_t end, std::string_view text) {
  start = std::min(start, line.size());
  end = std::clamp(end, start, line.size());
  Edit e;
  e.line.reserve(line.size() + text.size() + 1);
  e.line.append(line.substr(0, start)).append(text).append(line.substr(end));
  size_t p = start + text.size();
  // A quoted value's label brings its closing quote; one already closing the value would
  // otherwise open a new phrase.
  if (text.ends_with('"') && p < e.line.size() && e.line[p] == '"') e.line.erase(p, 1);
  if (text.ends_with(':') || (p < e.line.size() && e.line[p] == ' ')) {
    e.caret = p;
  } else {
    e.line.insert(p, 1, ' ');
    e.caret = p + 1;
  }
  return e;
}

std::optional<Facet> facet_for_field(std::string_view field) {
  if (field == "folder" || field == "in") return Facet::Folder;
  if (field == "account") return Facet::Account;
  if (field == "from") return Facet::From;
  if (field == "to") return Facet::To;
  if (field == "cc") return Facet::Cc;
  return std::nullopt;
}

bool takes_value(std::string_view field) {
  return facet_for_field(field) || field == "subject" || field == "subj" || field == "is" ||
         field == "has" || field == "when" || field == "size";
}

std::string_view index_field(Facet facet) {
  switch (facet) {
    case Facet::Folder:
      return "folder";
    case Facet::Account:
      return "account";
    case Facet::From:
      return "from_exact";
    case Facet::To:
      return "to_exact";
    case Facet::Cc:
      return "cc_exact";
  }
  return "";
}

std::optional<Cursor> cursor_at(std::string_view line, size_t caret) {
  caret = std::min(caret, line.size());
  std::optional<Cursor> found;
  // Tokens come in line order: once one starts after the caret, none later can hold it.
  query::each_token(line, [&](const query::Tok& tok) {
    if (tok.kind != query::Tok::Kind::Word) return true;
    const query::Token& t = tok.word;
    if (t.start > caret) return false;
    if (caret > t.end) return true;
    if (!(t.quoted && caret > t.value_end))
      found = Cursor{t.text, t.field, t.value_start, t.value_end, t.quoted};
    return false;
  });
  return found;
}

std::string without_open_filter(std::string_view line, size_t caret) {
  caret = std::min(caret, line.size());
  std::optional<std::pair<size_t, size_t>> cut;
  query::each_token(line, [&](const query::Tok& tok) {
    if (tok.kind != query::Tok::Kind::Word) return true;
    const query::Token& t = tok.word;
    if (t.start > caret) return false;
    if (caret > t.end) return true;
    if (caret == t.end && t.field && t.text.empty() && takes_value(*t.field))
      cut.emplace(t.start, t.end);
    return false;
  });
  if (!cut) return std::string(line);
  std::string out(line.substr(0, cut->first));
  out += line.substr(cut->second);
  return out;
}

std::vector<Value> rank(std::string_view typed, std::vector<Value> values) {
  std::string needle = lower(typed);
  if (!needle.empty()) {
    std::erase_if(values, [&](const Value& v) { return v.text.find(needle) == std::string::npos; });
  }
  auto begins = [&](const Value& v) { return v.text.starts_with(needle); };
  auto by_count = [](const Value& a, const Value& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.text < b.text;
  };
  // Value lists come from the index already in count order: then moving the values that begin
  // with the text to the front is enough, and far cheaper than sorting on every keystroke.
  if (std::is_sorted(values.begin(), values.end(), by_count)) {
    std::stable_partition(values.begin(), values.end(), begins);
    return values;
  }
  std::sort(values.begin(), values.end(), [&](const Value& a, const Value& b) {
    bool a_begins = begins(a);
    bool b_begins = begins(b);
    if (a_begins != b_begins) return a_begins;
    return by_count(a, b);
  });
  return values;
}

}  // namespace tamsel::complete
