// Sender and recipient domains, mail sizes and date words, from the query line to the hits and
// the completion offers, on one small profile with a fixed clock and zone.

#include <date/date.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "index_fixture.h"
#include "tm/index/complete_values.h"
#include "tm/index/search.h"

namespace tamsel::testing {
namespace {

using complete::Facet;
using complete::Value;
using outlook::Mail;

// The instant of a UTC civil time, computed independently of the code under test.
int64_t utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0) {
  auto days = date::sys_days{date::year{y} / date::month{m} / date::day{d}};
  return days.time_since_epoch().count() * 86'400 + hh * 3600 + mm * 60;
}

// Saturday, 15 June 2024, 14:00 in Berlin.
const int64_t kNow = utc(2024, 6, 15, 12);

Mail mail(int64_t id, int64_t received, std::string from) {
  Mail m;
  m.id = id;
  m.account = 1;
  m.folder = 10;
  m.subject = "mail " + std::to_string(id);
  m.from_name = "Someone";
  m.from_addr = std::move(from);
  m.to_addr = "me@corp.example";
  m.time_received = received;
  m.html_body = "<p>hello</p>";
  return m;
}

// A body of about `bytes` bytes of words.
std::string body_of(size_t bytes) {
  std::string text = "<p>";
  while (text.size() < bytes) text += "filler words of a long mail ";
  return text + "</p>";
}

class FilterForms : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    auto c = base_catalogue();
    Mail eu = mail(2, utc(2024, 6, 14, 21), "ann@eu.acme.com");  // Friday 23:00 in Berlin
    eu.cc_addr = "x@notacme.com";
    Mail to_acme = mail(5, utc(2024, 5, 20, 10), "dan@other.org");
    to_acme.to_addr = "team@acme.com; lead@eu.acme.com";
    Mail large = mail(6, utc(2024, 3, 10, 10), "anna@x.org");
    large.html_body = body_of(300 * 1024);
    Mail huge = mail(7, utc(2023, 3, 10, 10), "anna@x.org");
    huge.html_body = body_of(1536 * 1024);
    c.mails = {mail(1, utc(2024, 6, 15, 8), "ann@acme.com"),
               eu,
               mail(3, utc(2024, 6, 10, 9), "bob@notacme.com"),         // Monday this week
               mail(4, utc(2024, 6, 5, 9), "carol@acme.com.evil.org"),  // last week
               to_acme,                                                 // last month
               large,                                                   // March 2024
               huge,                                                    // March 2023
               mail(8, utc(2024, 6, 14, 22, 30), "anna@x.org")};        // Saturday 00:30 in Berlin
    write_profile(c);
    sync();
  }

  std::set<uint64_t> ids(const std::string& line) {
    auto found = index_->run(query::parse_at(line, kNow, berlin_), {}, 200, false);
    EXPECT_TRUE(found.ok()) << found.error().chain();
    std::set<uint64_t> out;
    if (found) {
      for (const auto& f : *found) out.insert(f.id);
    }
    return out;
  }

  struct Case {
    const char* line;
    std::set<uint64_t> ids;
  };
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      EXPECT_EQ(ids(c.line), c.ids);
    }
  }

  query::Zone berlin_ = query::find_zone("Europe/Berlin").value_or(nullptr);
};

TEST_F(FilterForms, DomainsFindEveryAddressAtOrBelowThem) {
  check({
      {"from:@acme.com", {1, 2}},
      {"from:@ACME.Com", {1, 2}},
      {"from:@eu.acme.com", {2}},
      {"from:@cme.com", {}},  // a domain matches whole labels only
      {"from:@com.evil.org", {4}},
      {"from:@evil", {}},
      {"to:@acme.com", {5}},
      {"cc:@notacme.com", {2}},
      {"cc:@acme.com", {}},
      {"from:@acme.com OR from:@other.org", {1, 2, 5}},
      {"from:@acme.com OR from:dan@other.org", {1, 2, 5}},
      {"-from:@acme.com from:@x.org", {6, 7, 8}},
      // Whole addresses stay exact, and a lone "@" is no domain.
      {"from:ann@acme.com", {1}},
      {"from:ann@acme.com OR from:bob@notacme.com", {1, 3}},
      {"from:@", {}},
  });
}

TEST_F(FilterForms, SizesCompareTheDataFilesBytes) {
  // The forms below assume these sizes: the two long mails and the short ones apart.
  auto size_of = [&](int64_t id) {
    return stored(id).first_u64(index_->fields().size).value_or(0);
  };
  ASSERT_LT(size_of(1), 100u * 1024);
  ASSERT_GT(size_of(6), 300u * 1024);
  ASSERT_LT(size_of(6), 1024u * 1024);
  ASSERT_GT(size_of(7), 2048u * 1024);
  ASSERT_LT(size_of(7), 4096u * 1024);
  check({
      {"size:>1M", {7}},
      {"size:>1.5m", {7}},
      {"size:<100k", {1, 2, 3, 4, 5, 8}},
      {"size:200k..1M", {6}},
      {"size:200KB..4MB", {6, 7}},
      {"size:2M", {7}},  // a bare amount: at least that much
      {"size:4M", {}},
      {"size:300k", {6, 7}},
      {"size:>=0", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"size:<0", {}},
      {"size:1M..200k", {}},
      {"-size:>1M", {1, 2, 3, 4, 5, 6, 8}},
      {"size:>1M OR size:<100k", {1, 2, 3, 4, 5, 7, 8}},
      {"size:>1M when:2023", {7}},
      {"size:big", {}},  // unreadable: the words "size" and "big", which no mail has
  });
}

TEST_F(FilterForms, DateWordsReadTheDayInTheUsersZone) {
  check({
      {"when:today", {1, 8}},
      {"when:yesterday", {2}},
      {"when:saturday", {1, 8}},  // today is a Saturday
      {"when:friday", {2}},
      {"when:Freitag", {2}},
      {"when:monday", {3}},
      {"when:wednesday", {}},  // the 5th lies beyond the last seven days
      {"when:this-week", {1, 2, 3, 8}},
      {"when:last-week", {4}},
      {"when:this-month", {1, 2, 3, 4, 8}},
      {"when:last-month", {5}},
      {"when:march", {6}},
      {"when:MÄRZ", {6}},
      {"when:march-2023", {7}},
      {"when:mar-2023..may", {5, 6, 7}},
      {"when:>march", {1, 2, 3, 4, 5, 6, 8}},
      {"when:<march", {7}},
      {"when:2024-06", {1, 2, 3, 4, 8}},  // the existing forms stay
      {"when:smarch", {}},
  });
}

TEST_F(FilterForms, DomainCompletionCountsEachMailOnce) {
  auto domains = [&](Facet facet) {
    auto listed = complete::domain_values(*index_, facet,
                                          index_->values(facet, "", complete::kValueLimit).value());
    EXPECT_TRUE(listed.ok()) << listed.error().chain();
    return listed ? std::move(*listed) : std::vector<Value>{};
  };
  EXPECT_EQ(domains(Facet::From), (std::vector<Value>{{"x.org", 3},
                                                      {"acme.com", 2},
                                                      {"acme.com.evil.org", 1},
                                                      {"com.evil.org", 1},
                                                      {"eu.acme.com", 1},
                                                      {"evil.org", 1},
                                                      {"notacme.com", 1},
                                                      {"other.org", 1}}));
  // Mail 5 goes to two addresses at acme.com: one mail.
  EXPECT_EQ(domains(Facet::To),
            (std::vector<Value>{{"corp.example", 7}, {"acme.com", 1}, {"eu.acme.com", 1}}));

  complete::FacetCache cache;
  auto offered = [&](const std::string& line) {
    std::vector<std::string> labels;
    auto cursor = complete::cursor_at(line, line.size());
    EXPECT_TRUE(cursor) << line;
    if (!cursor) return labels;
    EXPECT_FALSE(complete::below_address_gate(*cursor)) << line;
    if (auto d = complete::candidates(*cursor, *index_, cache)) {
      for (const auto& item : d->items)
        labels.push_back(item.label + " " + std::to_string(item.count));
    }
    return labels;
  };
  EXPECT_EQ(offered("from:@"),
            (std::vector<std::string>{"@x.org 3", "@acme.com 2", "@acme.com.evil.org 1",
                                      "@com.evil.org 1", "@eu.acme.com 1", "@evil.org 1",
                                      "@notacme.com 1", "@other.org 1"}));
  EXPECT_EQ(offered("from:@ac"), (std::vector<std::string>{"@acme.com 2", "@acme.com.evil.org 1",
                                                           "@eu.acme.com 1", "@notacme.com 1"}));
  EXPECT_EQ(offered("to:\"@acme"), (std::vector<std::string>{"@acme.com\" 1", "@eu.acme.com\" 1"}));
  auto cursor = complete::cursor_at("cc:@not", 7);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(complete::candidate_hint(*cursor, *index_, cache), (complete::Hint{1, "domains"}));
}

}  // namespace
}  // namespace tamsel::testing
