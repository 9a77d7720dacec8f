#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tm/index/complete.h"
#include "tm/index/query.h"

namespace tamsel::complete {
namespace {

// Full Unicode lower-casing, as the index applies to the values it stores.
std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

std::optional<Facet> facet_for_field(std::string_view field) {
  if (field == "folder" || field == "in") return Facet::Folder;
  if (field == "account") return Facet::Account;
  if (field == "from") return Facet::From;
  if (field == "to") return Facet::To;
  if (field == "cc") return Facet::Cc;
  return std::nullopt;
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
  for (const query::Tok& tok : query::tokens(line)) {
    if (tok.kind != query::Tok::Kind::Word) continue;
    const query::Token& t = tok.word;
    if (t.start > caret || caret > t.end) continue;
    if (t.quoted && caret > t.value_end) return std::nullopt;
    return Cursor{t.text, t.field, t.value_start, t.value_end, t.quoted};
  }
  return std::nullopt;
}

std::vector<Value> rank(std::string_view typed, std::vector<Value> values) {
  std::string needle = lower(typed);
  if (!needle.empty()) {
    std::erase_if(values, [&](const Value& v) { return v.text.find(needle) == std::string::npos; });
  }
  auto begins = [&](const Value& v) { return v.text.starts_with(needle); };
  std::sort(values.begin(), values.end(), [&](const Value& a, const Value& b) {
    bool a_begins = begins(a);
    bool b_begins = begins(b);
    if (a_begins != b_begins) return a_begins;
    if (a.count != b.count) return a.count > b.count;
    return a.text < b.text;
  });
  return values;
}

}  // namespace tamsel::complete
