/*
 * Table-driven tests for the completion helpers that need no index. They cover finding the word
 * under the caret, dropping a half-typed filter name before searching, ranking values against
 * typed text, listing an address's domain and its parents, and mapping field names to facets. Each
 * test runs its table through one function and names the failing case with SCOPED_TRACE.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tm/index/complete.h"

namespace tamsel::complete {
namespace {

// A Cursor holds the value text, the lower-cased field, the value's start and end offsets and
// whether it opened with a quote. A caret inside "IS" of "IS:u" still selects the value at 3..4,
// and a caret of 99 acts like the line's end. Between two spaces, on OR or "(", or on a blank line
// there is no word.
TEST(CompleteCursor, FindsTheWordUnderTheCaret) {
  struct Case {
    std::string line;
    size_t caret;
    std::optional<Cursor> expected;
  };
  const Case cases[] = {
      {"fr", 2, Cursor{"fr", std::nullopt, 0, 2, false}},
      {"fr", 0, Cursor{"fr", std::nullopt, 0, 2, false}},
      {"fr", 99, Cursor{"fr", std::nullopt, 0, 2, false}},
      // Touching both words: the first one wins.
      {"a b", 1, Cursor{"a", std::nullopt, 0, 1, false}},
      {"a b", 2, Cursor{"b", std::nullopt, 2, 3, false}},
      {"a  b", 2, std::nullopt},
      {"is:u", 4, Cursor{"u", "is", 3, 4, false}},
      {"IS:u", 2, Cursor{"u", "is", 3, 4, false}},
      {"from:", 5, Cursor{"", "from", 5, 5, false}},
      {"-fr", 3, Cursor{"fr", std::nullopt, 1, 3, false}},
      {"x -", 3, Cursor{"", std::nullopt, 3, 3, false}},
      {"(fr", 3, Cursor{"fr", std::nullopt, 1, 3, false}},
      {"folder:\"se", 10, Cursor{"se", "folder", 8, 10, true}},
      {"folder:\"Sent\" x", 12, Cursor{"Sent", "folder", 8, 12, true}},
      // After the closing quote the caret is outside the value.
      {"folder:\"Sent\" x", 13, std::nullopt},
      {"a OR b", 3, std::nullopt},
      {"a ( b", 3, std::nullopt},
      {"", 0, std::nullopt},
      {"   ", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " @" + std::to_string(c.caret));
    EXPECT_EQ(cursor_at(c.line, c.caret), c.expected);
  }
}

// A filter name ending in a colon, with the caret right after it, is removed and the rest is kept
// as typed. "alpha folder: beta" at 13 becomes "alpha  beta" with both spaces left in.
TEST(CompleteOpenFilter, AFilterNameAtTheCaretWaitsForItsValue) {
  struct Case {
    std::string line;
    size_t caret;
    std::string searched;
  };
  const Case cases[] = {
      {"folder:", 7, ""},
      {"alpha folder:", 13, "alpha "},
      {"alpha folder: beta", 13, "alpha  beta"},
      {"-from:", 6, ""},
      {"is:\"", 4, ""},
      {"IN:", 3, ""},
      {"when:", 5, ""},
      {"subject:", 8, ""},
      // With a value, elsewhere than at the caret, or not a filter: searched as typed.
      {"folder:in", 9, "folder:in"},
      {"folder: alpha", 13, "folder: alpha"},
      {"folder:", 3, "folder:"},
      {"re:", 3, "re:"},
      {"http:", 5, "http:"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " @" + std::to_string(c.caret));
    EXPECT_EQ(without_open_filter(c.line, c.caret), c.searched);
  }
}

// Reduces ranked Values to their texts, so each order reads as a list of strings.
std::vector<std::string> texts(const std::vector<Value>& values) {
  std::vector<std::string> out;
  for (const Value& v : values) out.push_back(v.text);
  return out;
}

// With text typed, values that begin with it come first, then values that only contain it. Within
// each group order goes by count, then by byte order. For "an": andy, ann and anna (all count 2,
// in byte order), and only then joan (count 9). Matching ignores case, including É against é.
TEST(CompleteRank, OrdersMatchingValues) {
  const std::vector<Value> values = {
      {"bob@x.org", 5},  {"anna@x.org", 2}, {"joan@y.org", 9}, {"andy@z.org", 2},
      {"zed@q.org", 50}, {"ann@b.org", 2},  {"éa@x.org", 3},
  };
  struct Case {
    std::string typed;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // Nothing typed: all, by count, then by text in byte order.
      {"",
       {"zed@q.org", "joan@y.org", "bob@x.org", "éa@x.org", "andy@z.org", "ann@b.org",
        "anna@x.org"}},
      // Values beginning with the text come first, whatever their counts.
      {"an", {"andy@z.org", "ann@b.org", "anna@x.org", "joan@y.org"}},
      {"AN", {"andy@z.org", "ann@b.org", "anna@x.org", "joan@y.org"}},
      {"x.org", {"bob@x.org", "éa@x.org", "anna@x.org"}},
      {"É", {"éa@x.org"}},
      {"nobody", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(texts(rank(c.typed, values)), c.expected);
  }
}

TEST(CompleteDomains, AnAddressGivesItsDomainAndParents) {
  struct Case {
    std::string address;
    std::vector<std::string_view> domains;
  };
  const Case cases[] = {
      {"ann@acme.com", {"acme.com"}},
      {"ann@eu.west.acme.com", {"eu.west.acme.com", "west.acme.com", "acme.com"}},
      {"ann@localhost", {"localhost"}},
      {"ann@northwind.co.uk", {"northwind.co.uk"}},  // "co.uk" is no one's domain
      {"ann@mail.shop.com.au", {"mail.shop.com.au", "shop.com.au"}},
      {"ann@co.uk", {"co.uk"}},
      {"ann@hp.de", {"hp.de"}},
      {"\"a@b\"@x.org", {"x.org"}},
      {"ann@", {}},
      {"ann", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(domains_of_address(c.address), c.domains);
  }
}

// "in" is another name for folder; "is" and "subject" have no value list.
TEST(CompleteFacets, FieldsMapToFacets) {
  struct Case {
    std::string field;
    std::optional<Facet> facet;
  };
  const Case cases[] = {
      {"folder", Facet::Folder}, {"in", Facet::Folder},     {"account", Facet::Account},
      {"from", Facet::From},     {"to", Facet::To},         {"cc", Facet::Cc},
      {"is", std::nullopt},      {"subject", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(facet_for_field(c.field), c.facet);
  }
}

}  // namespace
}  // namespace tamsel::complete
