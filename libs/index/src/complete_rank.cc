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
// aside for matching and inserting.
struct Table {
  std::span<const Candidate> entries;
  std::string_view prefix;
};

// The fixed table serving a cursor; none for the facet fields.
std::optional<Table> table_for(const Cursor& cursor) {
  if (!cursor.field) return Table{kFilterNames, ""};
  const std::string& f = *cursor.field;
  if (f == "is" || f == "has") return Table{kFlags, ""};
  if (f == "when") return Table{kDates, "when:"};
  if (facet_for_field(f)) return std::nullopt;
  // Any other field is completed as a word without one.
  return Table{kFilterNames, ""};
}

std::string_view without_prefix(std::string_view value, std::string_view prefix) {
  if (!prefix.empty() && value.starts_with(prefix)) value.remove_prefix(prefix.size());
  return value;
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
  return (f == "from" || f == "to" || f == "cc") && utf8::char_count(cursor.text) < 2;
}

std::vector<Item> table_items(const Cursor& cursor) {
  std::vector<Item> items;
  auto table = table_for(cursor);
  if (!table) return items;
  std::string typed = lower(cursor.text);
  for (const Candidate& c : table->entries) {
    std::string_view value = without_prefix(c.value, table->prefix);
    if (!lower(value).starts_with(typed)) continue;
    items.push_back(Item{std::string(value), std::string(c.description), 0});
  }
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
  const int64_t current = static_cast<int64_t>(std::min<size_t>(dropdown.selected, dropdown.items.size() - 1));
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
  if (f == "in" || f == "folder") return "folders";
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
  for (const Candidate& c : table->entries) {
    n += lower(without_prefix(c.value, table->prefix)).starts_with(typed);
  }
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
  return facet_for_field(field) || field == "subject" || field == "subj" || field == "is" || field == "has" ||
         field == "when";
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
    if (!(t.quoted && caret > t.value_end)) found = Cursor{t.text, t.field, t.value_start, t.value_end, t.quoted};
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
    if (caret == t.end && t.field && t.text.empty() && takes_value(*t.field)) cut.emplace(t.start, t.end);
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
