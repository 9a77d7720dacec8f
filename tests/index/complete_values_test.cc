/*
 * Tests completion against a real index that IndexTest builds from a small Outlook catalogue. They
 * cover counted values per facet, display spellings, dropdown candidates for the word at the
 * line's end, and the fixed tables for filter names, is:, when: and size:. They also cover hints
 * with counts and a FacetCache that stays stale until cleared. The last tests exercise the pure
 * helpers for quoting, ranking, inserting a value and moving the selection. Each fixture test
 * writes the profile and syncs the same nine mails in SetUp.
 */
#include "tm/index/complete_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "index_fixture.h"

namespace tamsel::testing {
namespace {

using complete::Cursor;
using complete::Dropdown;
using complete::Facet;
using complete::Hint;
using complete::Item;
using complete::Span;
using complete::Value;
using outlook::Mail;

Mail mail(int64_t id, int64_t folder, std::string from, int64_t account = 1) {
  Mail m;
  m.id = id;
  m.account = account;
  m.folder = folder;
  m.subject = "mail " + std::to_string(id);
  m.from_name = "Someone";
  m.from_addr = std::move(from);
  m.to_addr = "me@corp.example";
  m.time_received = 1700000000 + id;
  m.mod_date = 1700000000 + id;
  m.html_body = "<p>Hello</p>";
  return m;
}

class CompleteValues : public IndexTest {
 protected:
  // Folders with three, two and one mails (one of them holding a double quote), an empty one,
  // two accounts, a mail in neither, and sender addresses written in several cases and lists.
  static outlook::Catalogue catalogue();

  // Mail 9 has folder 0 and account 0 and adds exactly one empty value to each of these fields.
  // The expectations below rely on that empty value never being offered.
  void SetUp() override {
    IndexTest::SetUp();
    write_profile(catalogue());
    ASSERT_EQ(sync().indexed, 9u);
    // The mail without folder and account indexes empty values, which are never offered.
    ASSERT_EQ(count(index_->fields().folder, ""), 1u);
    ASSERT_EQ(count(index_->fields().account, ""), 1u);
  }

  // A line without a cursor is reported as a test failure. An expected nullopt therefore always
  // means the completer itself offered nothing.
  std::optional<Dropdown> candidates(const std::string& line) {
    auto cursor = complete::cursor_at(line, line.size());
    if (!cursor) {
      ADD_FAILURE() << "no cursor in " << line;
      return std::nullopt;
    }
    return complete::candidates(*cursor, *index_, cache_);
  }

  // Shared by candidates and candidate_hint for the whole test; CacheKeepsListsUntilCleared
  // depends on it keeping lists between calls.
  complete::FacetCache cache_;
};

outlook::Catalogue CompleteValues::catalogue() {
  outlook::Catalogue c = base_catalogue();
  c.accounts.push_back({2, "Boss", "Boss@Corp.Example", false});
  c.folders.push_back({12, "Sent Items", 0, 0, 1});
  c.folders.push_back({13, "Projects (old)", 0, 0, 1});
  c.folders.push_back({14, "Say \"hi\"", 0, 0, 1});
  c.folders.push_back({15, "Archive", 0, 0, 2});
  c.folders.push_back({16, "Empty", 0, 0, 1});
  c.mails = {
      mail(1, 10, "Ann@Example.org"),   mail(2, 10, "ann@example.org"),
      mail(3, 10, "joan@corp.example"), mail(4, 12, "bob@x.org; andy@y.org"),
      mail(5, 12, "ANN@EXAMPLE.ORG"),   mail(6, 13, "bob@x.org"),
      mail(7, 14, "zed@q.org"),         mail(8, 15, "zed@q.org", 2),
      mail(9, 0, "zed@q.org", 0),  // no folder, no account
  };
  // Carla is written in two cases on two mails: she counts 2 and dan counts 1 in the Cc facet.
  c.mails[0].cc_addr = "carla@x.org";
  c.mails[1].cc_addr = "Carla@X.org; dan@x.org";
  return c;
}

// Counts are mails per lower-cased value. Ann counts 3 from mails 1, 2 and 5 in three spellings,
// and zed counts 3 including mail 9, which has no folder. Bob counts 2 from mail 4's list and mail
// 6. Equal counts go by byte order, so ann comes before zed. A limit of 0 gives nothing, and
// "nbox" finds nothing because the prefix must begin the value.
TEST_F(CompleteValues, ValuesByCountThenTextWithPrefixAndLimit) {
  struct Case {
    Facet facet;
    std::string prefix;
    size_t limit;
    std::vector<Value> expected;
  };
  const Case cases[] = {
      // The empty folder has no mail and is not listed; ties go by text in byte order.
      {Facet::Folder,
       "",
       complete::kValueLimit,
       {{"inbox", 3}, {"sent items", 2}, {"archive", 1}, {"projects (old)", 1}, {"say \"hi\"", 1}}},
      {Facet::Folder, "", 2, {{"inbox", 3}, {"sent items", 2}}},
      {Facet::Folder, "", 0, {}},
      // The prefix is lower-cased like the values; it must begin the value.
      {Facet::Folder, "S", complete::kValueLimit, {{"sent items", 2}, {"say \"hi\"", 1}}},
      {Facet::Folder, "nbox", complete::kValueLimit, {}},
      {Facet::Folder, "zzz", complete::kValueLimit, {}},
      {Facet::Account,
       "",
       complete::kValueLimit,
       {{"me@corp.example", 7}, {"boss@corp.example", 1}}},
      // Addresses written in any case count as one; a list gives one value per address.
      {Facet::From,
       "",
       complete::kValueLimit,
       {{"ann@example.org", 3},
        {"zed@q.org", 3},
        {"bob@x.org", 2},
        {"andy@y.org", 1},
        {"joan@corp.example", 1}}},
      {Facet::To, "", complete::kValueLimit, {{"me@corp.example", 9}}},
      {Facet::Cc, "", complete::kValueLimit, {{"carla@x.org", 2}, {"dan@x.org", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(complete::index_field(c.facet)) + " '" + c.prefix + "' " +
                 std::to_string(c.limit));
    auto got = complete::values(*index_, c.facet, c.prefix, c.limit);
    ASSERT_TRUE(got.ok()) << got.error().chain();
    EXPECT_EQ(*got, c.expected);
  }
}

// Maps each lower-cased folder or account value to its catalogue spelling; the empty folder
// "Empty" has no mail and no entry.
TEST_F(CompleteValues, DisplayNamesAsOutlookSpellsThem) {
  auto folders = complete::display_values(*index_, Facet::Folder);
  ASSERT_TRUE(folders.ok()) << folders.error().chain();
  EXPECT_EQ(*folders, (complete::DisplayMap{{"inbox", "Inbox"},
                                            {"sent items", "Sent Items"},
                                            {"projects (old)", "Projects (old)"},
                                            {"say \"hi\"", "Say \"hi\""},
                                            {"archive", "Archive"}}));
  auto accounts = complete::display_values(*index_, Facet::Account);
  ASSERT_TRUE(accounts.ok()) << accounts.error().chain();
  EXPECT_EQ(*accounts, (complete::DisplayMap{{"me@corp.example", "me@corp.example"},
                                             {"boss@corp.example", "Boss@Corp.Example"}}));
  // Addresses are not stored: they are shown as indexed.
  for (Facet f : {Facet::From, Facet::To, Facet::Cc}) {
    auto map = complete::display_values(*index_, f);
    ASSERT_TRUE(map.ok()) << map.error().chain();
    EXPECT_TRUE(map->empty());
  }
}

// Index-backed items carry an empty detail and the value's count.
std::vector<Item> facet(std::vector<std::pair<std::string, uint64_t>> labels) {
  std::vector<Item> out;
  for (auto& [label, count] : labels) out.push_back(Item{label, "", count});
  return out;
}

// "folder:say" gives nothing because its only match holds a double quote. Each expected span
// equals the cursor's value span, so choosing an item replaces only the value. The selection
// always starts at the first item.
TEST_F(CompleteValues, CandidatesForTheWordAtTheEnd) {
  struct Case {
    std::string line;
    std::optional<std::vector<Item>> items;
  };
  const Case cases[] = {
      {"folder:in", facet({{"Inbox", 3}})},
      {"in:INB", facet({{"Inbox", 3}})},
      // Names the lexer would split are quoted; after an opening quote only the closing one is
      // added. The folder holding a double quote cannot be written back and is never offered.
      {"folder:",
       facet({{"Inbox", 3}, {"\"Sent Items\"", 2}, {"Archive", 1}, {"\"Projects (old)\"", 1}})},
      {"folder:se", facet({{"\"Sent Items\"", 2}})},
      {"folder:\"se", facet({{"Sent Items\"", 2}})},
      {"folder:say", std::nullopt},
      {"account:boss", facet({{"Boss@Corp.Example", 1}})},
      // Values beginning with the text first, then by count.
      {"from:an", facet({{"ann@example.org", 3}, {"andy@y.org", 1}, {"joan@corp.example", 1}})},
      {"from:x.org", facet({{"bob@x.org", 2}})},
      {"cc:X.ORG", facet({{"carla@x.org", 2}, {"dan@x.org", 1}})},
      {"to:nobody", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = candidates(c.line);
    if (!c.items) {
      EXPECT_EQ(got, std::nullopt);
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->items, *c.items);
    EXPECT_EQ(got->selected, 0u);
    auto cursor = complete::cursor_at(c.line, c.line.size());
    EXPECT_EQ(got->span, (Span{cursor->value_start, cursor->value_end}));
  }
}

// Fixed-table items carry count 0 and a non-empty detail. Matching ignores case, and "F" lists
// from: before folder:, so the order is not alphabetical. A value with no match, such as "is:x",
// yields no labels.
TEST_F(CompleteValues, FixedTablesNeedNoIndexValues) {
  struct Case {
    std::string line;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"fr", {"from:"}},
      {"F", {"from:", "folder:"}},
      {"-fr", {"from:"}},
      {"is:", {"unread", "read", "attach", "sent", "received", "meeting", "deleted"}},
      {"has:U", {"unread"}},
      {"is:re", {"read", "received"}},
      {"when:<", {"<2w"}},
      {"when:2024-0", {"2024-06", "2024-06-15", "2024-01..2024-03"}},
      {"when:t", {"today", "this-week", "this-month", "tuesday", "thursday"}},
      {"when:L", {"last-week", "last-month"}},
      // Month and weekday names join once a letter is typed, English and German alike.
      {"when:ma", {"march", "may", "mai"}},
      {"when:fr", {"friday", "freitag"}},
      {"when:MÄ", {"märz"}},
      {"si", {"size:"}},
      {"size:", {">5M", "<100k", "1M..10M"}},
      {"size:<", {"<100k"}},
      {"size:1", {"1M..10M"}},
      // Any other field offers the filter names, matched as a word without field.
      {"subject:a", {"account:"}},
      {"x:is", {"is:"}},
      {"is:x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = candidates(c.line);
    std::vector<std::string> labels;
    if (got) {
      for (const Item& i : got->items) {
        EXPECT_EQ(i.count, 0u);
        EXPECT_FALSE(i.detail.empty());
        labels.push_back(i.label);
      }
    }
    EXPECT_EQ(labels, c.labels);
  }
  // The span 3..4 covers only "u", so inserting "unread" leaves "is:" in place.
  auto flags = candidates("is:u");
  ASSERT_TRUE(flags.has_value());
  EXPECT_EQ(flags->items, (std::vector<Item>{{"unread", "not read yet", 0}}));
  EXPECT_EQ(flags->span, (Span{3, 4}));
}

// A hint is a match count and a category name. "folder:s" counts 3 because projects (old) is
// counted too, so folder counts include values that merely contain the text. An address value
// shorter than the gate gets no hint.
TEST_F(CompleteValues, CandidateHint) {
  struct Case {
    std::string line;
    std::optional<Hint> hint;
  };
  const Case cases[] = {
      {"in:", Hint{5, "folders"}},
      {"folder:s", Hint{3, "folders"}},  // sent items, projects (old), say "hi"
      {"account:", Hint{2, "accounts"}},
      {"from:a", std::nullopt},  // below the address gate
      {"from:an", Hint{3, "senders"}},
      {"to:me", Hint{1, "recipients"}},
      {"cc:x.", Hint{2, "recipients"}},
      {"cc:zz", std::nullopt},
      {"is:", std::nullopt},  // an empty text counts nothing for the fixed tables
      {"is:re", Hint{2, "flags"}},
      {"when:2024", Hint{4, "when"}},
      {"when:<", Hint{1, "when"}},
      {"when:ma", Hint{3, "when"}},
      {"size:>", Hint{1, "sizes"}},
      {"f", Hint{2, "keys"}},
      {"subj:s", Hint{2, "keys"}},  // subject:, size:
      {"q", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto cursor = complete::cursor_at(c.line, c.line.size());
    ASSERT_TRUE(cursor.has_value());
    EXPECT_EQ(complete::candidate_hint(*cursor, *index_, cache_), c.hint);
  }
}

// Both lists are filled with 5 folders first. The new mail in "Empty" is then indexed, yet
// "folder:emp" still finds nothing from the cached list. Only after clear() does the folder appear
// with count 1, making 6 values.
TEST_F(CompleteValues, CacheKeepsListsUntilCleared) {
  ASSERT_EQ(cache_.values(*index_, Facet::Folder).size(), 5u);
  ASSERT_EQ(cache_.display(*index_, Facet::Folder).size(), 5u);
  auto added = sample_->add_mails({mail(0, 16, "new@x.org")});
  ASSERT_TRUE(added.ok()) << added.error().chain();
  guard_.outlook_changed();
  ASSERT_EQ(sync().indexed, 1u);
  EXPECT_EQ(candidates("folder:emp"), std::nullopt);
  cache_.clear();
  auto got = candidates("folder:emp");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->items, facet({{"Empty", 1}}));
  EXPECT_EQ(cache_.values(*index_, Facet::Folder).size(), 6u);
}

// For from:, to: and cc:, a value shorter than two characters is below the gate. An opening quote
// is not counted, and é counts as one character though it takes two bytes. A value starting with @
// is never below the gate, and neither is any other field.
TEST(CompleteAddressGate, FromTheSecondCharacter) {
  struct Case {
    std::string line;
    bool below;
  };
  const Case cases[] = {
      {"from:", true},    {"from:a", true},  {"to:é", true},     {"cc:\"x", true},
      {"from:an", false}, {"to:éa", false},  {"folder:", false}, {"a", false},
      {"from:@", false},  {"to:\"@", false}, {"cc:@a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto cursor = complete::cursor_at(c.line, c.line.size());
    ASSERT_TRUE(cursor.has_value());
    EXPECT_EQ(complete::below_address_gate(*cursor), c.below);
  }
}

// A label is the display spelling when the map has one, else the value. It is quoted when it holds
// whitespace (space, tab, no-break space) or a parenthesis. Values whose label would hold a double
// quote ("say \"hi\"" and "mapped") are dropped. Equal counts come out in label byte order, nbsp
// before tab, whatever the input order.
TEST(CompleteFacetItems, LabelsByDisplayTextAndQuoting) {
  const std::vector<Value> values = {{"a b", 4},   {"tab\tname", 3}, {"nbsp\u00a0name", 3},
                                     {"plain", 2}, {"x(y", 1},       {"say \"hi\"", 1},
                                     {"mapped", 1}};
  const complete::DisplayMap display = {{"plain", "Plain"}, {"mapped", "Has \"quote\""}};
  Cursor open{"", "folder", 7, 7, false};
  EXPECT_EQ(complete::facet_items(open, values, display),
            (std::vector<Item>{{"\"a b\"", "", 4},
                               {"\"nbsp\u00a0name\"", "", 3},
                               {"\"tab\tname\"", "", 3},
                               {"Plain", "", 2},
                               {"\"x(y\"", "", 1}}));
  // After an opening quote no quote is added in front; only the closing one is appended.
  Cursor quoted{"", "folder", 8, 8, true};
  EXPECT_EQ(complete::facet_items(quoted, values, display),
            (std::vector<Item>{{"a b\"", "", 4},
                               {"nbsp\u00a0name\"", "", 3},
                               {"tab\tname\"", "", 3},
                               {"Plain\"", "", 2},
                               {"x(y\"", "", 1}}));
}

TEST(CompleteRankOrder, SameForListsInCountOrderAndOthers) {
  // Lists from the index arrive in count order, which ranking takes a shortcut for.
  const std::vector<Value> in_order = {{"zed@q.org", 9},  {"anna@x.org", 5}, {"bob@an.org", 5},
                                       {"andy@y.org", 2}, {"dan@x.org", 2},  {"ann@b.org", 1}};
  std::vector<Value> reversed(in_order.rbegin(), in_order.rend());
  for (const char* typed : {"", "an", "AN", "x.org", "q", "none"}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(complete::rank(typed, in_order), complete::rank(typed, reversed));
  }
  EXPECT_EQ(complete::rank("an", in_order), (std::vector<Value>{{"anna@x.org", 5},
                                                                {"andy@y.org", 2},
                                                                {"ann@b.org", 1},
                                                                {"bob@an.org", 5},
                                                                {"dan@x.org", 2}}));
}

// The text replaces [start, end), and a space is appended unless one follows or the text ends in a
// colon. The caret goes past an added space but stays before an existing one. So "is:u" becomes
// "is:unread " with the caret at 10, while "is:u x" gives caret 9.
TEST(CompleteInsertValue, CaretAndSpaces) {
  struct Case {
    std::string line;
    size_t start, end;
    std::string text;
    std::string expected;
    size_t caret;
  };
  const Case cases[] = {
      // A filter name: the value follows directly.
      {"fr", 0, 2, "from:", "from:", 5},
      {"is:u", 3, 4, "unread", "is:unread ", 10},
      // A space already following is kept and the caret stays before it.
      {"is:u x", 3, 4, "unread", "is:unread x", 9},
      {"a fr b", 2, 4, "from:", "a from: b", 7},
      {"folder:se", 7, 9, "\"Sent Items\"", "folder:\"Sent Items\" ", 20},
      // After an opening quote the label closes it; a closing quote already there is replaced.
      {"folder:\"se", 8, 10, "Sent Items\"", "folder:\"Sent Items\" ", 20},
      {"folder:\"se\" x", 8, 10, "Sent Items\"", "folder:\"Sent Items\" x", 19},
      // An end before the start inserts; offsets past the line are clamped.
      {"ab", 1, 0, "X", "aX b", 3},
      {"ab", 9, 12, "c", "abc ", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " <- " + c.text);
    EXPECT_EQ(complete::insert_value(c.line, c.start, c.end, c.text),
              (complete::Edit{c.expected, c.caret}));
  }
}

// When the span is the same, keep_selection keeps the old index, clamped to the new list: 2
// becomes 1. A different span or no old dropdown starts again at 0.
TEST(CompleteDropdown, SelectionAcrossEditsAndMoves) {
  Dropdown old{{{"a", "", 0}, {"b", "", 0}, {"c", "", 0}}, 2, Span{3, 4}};
  Dropdown same_span{{{"a", "", 0}, {"b", "", 0}}, 0, Span{3, 4}};
  EXPECT_EQ(complete::keep_selection(&old, same_span).selected, 1u);  // clamped to the last
  Dropdown elsewhere{{{"a", "", 0}, {"b", "", 0}}, 0, Span{3, 5}};
  EXPECT_EQ(complete::keep_selection(&old, elsewhere).selected, 0u);
  EXPECT_EQ(complete::keep_selection(nullptr, same_span).selected, 0u);

  struct Case {
    size_t selected;
    int64_t delta;
    size_t expected;
  };
  // moved_selection clamps to the list without wrapping, and INT64_MAX or INT64_MIN reach the ends
  // without overflow. An out-of-range selection is first clamped (7 to 2) and then moved, so 7
  // with -1 gives 1.
  const Case cases[] = {{0, 1, 1},         {2, 1, 2},         {1, -5, 0},
                        {0, INT64_MAX, 2}, {2, INT64_MIN, 0}, {7, -1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.selected) + " " + std::to_string(c.delta));
    Dropdown d = old;
    d.selected = c.selected;
    EXPECT_EQ(complete::moved_selection(d, c.delta), c.expected);
  }
}

}  // namespace
}  // namespace tamsel::testing
