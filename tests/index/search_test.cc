/*
 * Tests how the mail index runs queries, ranks hits, lists conversations and highlights matches,
 * each against a small catalogue that is written as a profile and then synced. Each fixture calls
 * write_profile and then sync before it queries, so the index holds exactly the mails that fixture
 * built. Search builds eight mails and a Projects folder. Its ids() helper runs a parsed line and
 * reduces the hits to their ids. Ranking and Conversations build their own catalogues, and
 * Highlight reuses Search's catalogue to check byte ranges.
 */
#include "tm/index/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "index_fixture.h"

namespace tamsel::testing {
namespace {

using outlook::Mail;

// Real clock time in whole seconds, so the ranking test can date mails relative to the present
// that the index scores against.
int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Dates follow from the id as 1700000000 + id * 1000, so mail 8 gets 1700008000, the date
// HitReadsStoredFields expects. An empty body falls back to "nothing special". Every mail is from
// Anna Schmidt unless a test changes it, which is why the from: cases list ids 1 to 5.
Mail mail(int64_t id, std::string subject, const std::string& body = "", int64_t folder = 10) {
  Mail m = mail_from_anna(std::move(subject), paragraph(body.empty() ? "nothing special" : body),
                          1700000000 + id * 1000);
  m.id = id;
  m.folder = folder;
  m.from_name = "Anna Schmidt";
  m.from_addr = "anna@x.org";
  return m;
}

class Search : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    // The when: cases count day boundaries in UTC. Mail 5 (1700005000) falls at 23:36:40 on
    // 2023-11-14, and mail 8 (1700008000) falls at 00:26:40 on the 15th, so only mail 8 is later
    // than 2023-11-15.
    setenv("TZ", "UTC", 1);
    auto c = base_catalogue();
    c.folders.push_back({12, "Projects", 0, 0, 1});
    // Mail 7 carries the meeting-request class. The cases show it only under is:invite or the
    // quoted flag.
    Mail invite = mail(7, "report meeting");
    invite.message_class = "IPM.Schedule.Meeting.Request";
    Mail other_sender = mail(8, "lunch", "see you");
    other_sender.from_name = "Bob";
    other_sender.from_addr = "bob@y.org";
    // Mail 5 sits in Projects (12) and mail 6 in folder 11. The cases show mail 6 only under the
    // deleted flag or a deleted filter.
    c.mails = {mail(1, "report"),
               mail(2, "reporting lines"),
               mail(3, "support ticket", "the service desk"),
               mail(4, "uysal", "we will receive it"),
               mail(5, "quarterly report", "", 12),
               mail(6, "old report", "", 11),
               invite,
               other_sender};
    write_profile(c);
    sync();
  }
  // Runs with a limit of 200, in score order. A failed run is reported and yields an empty set, so
  // the comparison fails as well instead of dereferencing an error.
  std::set<uint64_t> ids(const std::string& line, query::QueryFlags flags = {}) {
    auto found = index_->run(query::parse(line), flags, 200, false);
    EXPECT_TRUE(found.ok()) << found.error().chain();
    std::set<uint64_t> out;
    if (found)
      for (const auto& f : *found) out.insert(f.id);
    return out;
  }
};

// Each row pairs a query line and its flags with the exact set of ids it must find.
TEST_F(Search, WhatEachQueryFinds) {
  const query::QueryFlags typing{.typing = true}, plain{}, quoted{.quoted = true},
      deleted{.deleted = true};
  struct Case {
    const char* line;
    query::QueryFlags flags;
    std::set<uint64_t> ids;
  } cases[] = {
      {"report", typing, {1, 2, 5}},
      {"report", plain, {1, 5}},
      {"rep", typing, {1, 2, 5}},
      {"subject:rep", plain, {1, 2, 5}},
      {"*port", typing, {}},
      {"*port", plain, {1, 3, 5}},
      {"serv*c", plain, {3}},
      {"serv*ice", plain, {}},  // the indexed term is the stem "servic"
      {"uys?l", plain, {4}},
      {"from:ANNA@X.ORG", plain, {1, 2, 3, 4, 5}},
      {"from:anna@x.org", plain, {1, 2, 3, 4, 5}},
      {"from:bo", plain, {8}},
      {"from:schm", plain, {1, 2, 3, 4, 5}},
      {"report", deleted, {1, 5, 6}},
      {"in:\"Deleted Items\"", plain, {6}},
      {"is:deleted", plain, {6}},
      {"report -is:deleted", deleted, {1, 5}},
      {"is:invite", plain, {7}},
      {"report", quoted, {1, 5, 7}},
      {"-report", plain, {2, 3, 4, 8}},
      {"folder:projects OR folder:inbox", plain, {1, 2, 3, 4, 5, 8}},
      {"folder:projects OR from:bob", plain, {5, 8}},
      {"\"quarterly report\"", plain, {5}},
      {"\"report quarterly\"", plain, {}},
      {"report OR lunch", plain, {1, 5, 8}},
      {"(report OR lunch) -quarterly", plain, {1, 8}},
      {"when:2023", plain, {1, 2, 3, 4, 5, 8}},
      {"when:2023 quarterly", plain, {5}},
      {"when:>2023-11-15", plain, {8}},  // mail 8 arrived at 00:26 UTC on the 15th
      {"when:<2023-11-15", plain, {1, 2, 3, 4, 5}},
      {"when:<2000", plain, {}},
      {"", plain, {}},
  };
  // SCOPED_TRACE labels any failure with the query line that produced it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ids(c.line, c.flags), c.ids);
  }
}

// A line expands at most kMaxPatternWords words against the dictionary: later wildcard words
// contribute nothing and later prefixes match whole words, but the word being typed keeps its
// prefix. Four distinct wildcard words spend the budget here.
TEST_F(Search, BoundsTheWordsOneLineExpands) {
  // Pins the budget at four, so the four wildcard words in spent use it up exactly.
  ASSERT_EQ(query::kMaxPatternWords, 4u);
  const query::QueryFlags typing{.typing = true}, plain{};
  const std::string spent = "r* re* rep* repo* ";
  std::string repeated;
  // A thousand repetitions push the trailing "OR lunch" past the parser's word cap, so lunch adds
  // nothing to the result.
  for (int i = 0; i < 1000; ++i) repeated += "report ";
  struct Case {
    std::string line;
    query::QueryFlags flags;
    std::set<uint64_t> ids;
  } cases[] = {
      {"repo* zzz*", plain, {}},
      {spent + "zzz*", plain, {1, 2, 5}},  // ignored
      {spent + "subject:rep", plain, {}},  // the whole word "rep"
      {spent + "subject:reporting", plain, {2}},
      {spent + "from:schm", plain, {}},
      {spent + "from:schmidt", plain, {1, 2, 5}},
      {spent + "report", typing, {1, 2, 5}},  // typed: still a prefix
      {spent + "report lunch", typing, {}},
      {repeated, plain, {1, 5}},
      {repeated + "OR lunch", plain, {1, 5}},  // past the first kMaxWords words
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    EXPECT_EQ(ids(c.line, c.flags), c.ids);
  }
}

TEST_F(Search, NearMatchRetryOnlyForWords) {
  // near_fallback allows a retry with near matches when the exact search finds nothing. "recieve"
  // is one edit from "receive" in mail 4's body.
  SearchOptions o{.limit = 200, .flags = {.typing = true}, .by_date = false, .near_fallback = true};
  auto near = index_->search(query::parse("recieve"), o);
  ASSERT_TRUE(near.ok()) << near.error().chain();
  EXPECT_TRUE(near->near);
  ASSERT_EQ(near->found.size(), 1u);
  EXPECT_EQ(near->found[0].id, 4u);

  // A query made only of filters is not retried, even though it finds nothing.
  auto filters = index_->search(query::parse("folder:nosuchfolder"), o);
  ASSERT_TRUE(filters.ok());
  EXPECT_TRUE(filters->found.empty());
  EXPECT_FALSE(filters->near);

  auto exact = index_->search(query::parse("lunch"), o);
  EXPECT_FALSE(exact->near);
  EXPECT_EQ(exact->found.size(), 1u);
}

TEST_F(Search, ByDateAndLimits) {
  // Negating a word no mail has matches every listable mail. Sorted by date, newest first, mail 8
  // comes before 5 and 4, and mails 7 and 6 are left out as they are in the plain cases.
  auto by_date = index_->run(query::parse("-nothingatall"), {}, 3, true);
  ASSERT_TRUE(by_date.ok());
  ASSERT_EQ(by_date->size(), 3u);
  EXPECT_EQ((*by_date)[0].id, 8u);
  EXPECT_EQ((*by_date)[1].id, 5u);
  EXPECT_EQ((*by_date)[2].id, 4u);
  for (const auto& f : *by_date) EXPECT_EQ(f.score, 0.0f);
  // Per this expectation, a limit of 0 still returns one hit for "report".
  EXPECT_EQ(index_->run(query::parse("report"), {}, 0, false)->size(), 1u);
}

// hit() reads the stored fields of a Found. The to and account values come from base_catalogue.
TEST_F(Search, HitReadsStoredFields) {
  auto found = index_->run(query::parse("lunch"), {}, 5, false);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  auto hit = index_->hit(found->front());
  ASSERT_TRUE(hit.ok()) << hit.error().chain();
  EXPECT_EQ(hit->subject, "lunch");
  EXPECT_EQ(hit->from_name, "Bob");
  EXPECT_EQ(hit->from_addr, "bob@y.org");
  EXPECT_EQ(hit->to, "me@corp.example");
  EXPECT_EQ(hit->folder, "Inbox");
  EXPECT_EQ(hit->account, "me@corp.example");
  EXPECT_EQ(hit->body, "see you");
  EXPECT_EQ(hit->id, 8u);
  EXPECT_EQ(hit->date, 1700008000);
  EXPECT_EQ(hit->score, found->front().score);
}

// 31536000 seconds is 365 days. A gap of that size halves the score, while an equal or larger
// third argument leaves it unchanged.
TEST(Decay, HalvesPerYearAndIgnoresTheFuture) {
  EXPECT_DOUBLE_EQ(decayed(2.0, 31536000, 0), 1.0);
  EXPECT_DOUBLE_EQ(decayed(2.0, 100, 100), 2.0);
  EXPECT_DOUBLE_EQ(decayed(2.0, 100, 5000), 2.0);
}

class Ranking : public IndexTest {};

TEST_F(Ranking, OlderEqualMatchScoresHalfAndFutureIsNotBoosted) {
  auto c = base_catalogue();
  const int64_t t = now();
  // All three subjects are identical, so only the received time can make their scores differ.
  Mail today = mail(1, "budget"), year_ago = mail(2, "budget"), future = mail(3, "budget");
  today.time_received = t;
  year_ago.time_received = t - 31536000;
  future.time_received = t + 10 * 31536000;
  c.mails = {today, year_ago, future};
  write_profile(c);
  sync();
  auto found = index_->run(query::parse("budget"), {}, 10, false);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 3u);
  std::map<uint64_t, float> score;
  for (const auto& f : *found) score[f.id] = f.score;
  // A year's gap gives half the score within 0.1%, and a date ten years ahead scores the same as
  // today rather than more.
  EXPECT_NEAR(score[2] / score[1], 0.5, 1e-3);
  EXPECT_NEAR(score[3], score[1], score[1] * 1e-3);
}

// A conversation of 1,000 mails (ids 1 to 1000, oldest first), one of another conversation, and
// three without one (id 0, which Outlook gives every mail outside a conversation).
class Conversations : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    auto c = base_catalogue();
    // Ids and dates both rise together, so "newest first" is the same as descending id.
    for (int64_t i = 1; i <= 1000; ++i) {
      Mail m = mail(i, "thread");
      m.conversation = 42;
      c.mails.push_back(m);
    }
    Mail outsider = mail(1001, "other");
    outsider.conversation = 43;
    c.mails.push_back(outsider);
    // These three mails keep the default conversation id of 0.
    for (int64_t i = 1002; i <= 1004; ++i) c.mails.push_back(mail(i, "alone"));
    write_profile(c);
    sync();
  }
  // The Found of mail `id`.
  Found of(uint64_t id) {
    // Finds the single document whose id field equals the given id, and builds its Found with
    // score 0, the score conversation listings carry.
    const engine::Searcher searcher = index_->searcher();
    auto docs =
        searcher.matching(engine::Query::term(engine::Term::u64(index_->fields().id, id), false));
    EXPECT_TRUE(docs.ok() && docs->size() == 1) << "mail " << id;
    if (!docs.ok() || docs->empty()) return Found{};
    auto f = found(searcher, docs->front().segment, docs->front().doc, 0);
    EXPECT_TRUE(f.ok());
    return f.ok() ? *f : Found{};
  }
};

// At most 500 mails are listed. A mail among the newest 500 gets the newest 500. An older mail
// gets a window of 500 centred on it, so 500 gives 750 to 251 and 300 gives 550 to 51. The window
// is clamped at the oldest mail, so 1 gives 500 to 1.
TEST_F(Conversations, ListTheNewest500OrTheWindowAroundAnOlderMail) {
  struct Case {
    uint64_t mail;
    uint64_t newest, oldest;  // the ids listed first and last
  } cases[] = {
      {1000, 1000, 501},               // the newest
      {700, 1000, 501},                // among the newest 500
      {500, 750, 251},                 // just outside: in the middle of its window
      {300, 550, 51},    {1, 500, 1},  // the window stops at the oldest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mail);
    auto list = index_->conversation(42, of(c.mail));
    ASSERT_TRUE(list.ok()) << list.error().chain();
    // size counts the whole conversation, even though found holds at most 500 of its mails.
    EXPECT_EQ(list->size, 1000u);
    ASSERT_EQ(list->found.size(), 500u);
    EXPECT_EQ(list->found.front().id, c.newest);
    EXPECT_EQ(list->found.back().id, c.oldest);
    EXPECT_TRUE(std::is_sorted(list->found.begin(), list->found.end(),
                               [](const Found& a, const Found& b) { return a.id > b.id; }))
        << "newest first";
    EXPECT_TRUE(std::all_of(list->found.begin(), list->found.end(),
                            [](const Found& f) { return f.score == 0; }));
  }
  EXPECT_EQ(*index_->conversation_size(42), 1000u);
  auto other = index_->conversation(43, of(1001));
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->size, 1u);
  ASSERT_EQ(other->found.size(), 1u);
  EXPECT_EQ(other->found[0].id, 1001u);
}

TEST_F(Conversations, AMailWithoutAConversationIdIsOneOfItsOwn) {
  const Found alone = of(1003);
  // Conversation 0 lists only the given mail, not every mail that lacks an id.
  auto list = index_->conversation(0, alone);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->size, 1u);
  EXPECT_EQ(list->found, (std::vector<Found>{Found{1003, alone.segment, alone.doc, 0}}));
  EXPECT_EQ(*index_->conversation_size(0), 1u) << "not the three mails that have no id";
}

class Highlight : public Search {
 protected:
  // Highlighting defaults to the typing flag, which makes the last word a prefix.
  std::vector<text::Range> marks(const std::string& line, Part part, const std::string& text,
                                 query::QueryFlags flags = {.typing = true}) {
    auto h = index_->highlighter(query::parse(line), flags);
    EXPECT_TRUE(h.ok());
    return h ? h->ranges(part, text) : std::vector<text::Range>{};
  }
};

TEST_F(Highlight, MarksWhatMatched) {
  using R = std::vector<text::Range>;
  // Ranges are byte offsets into the text. With typing, "report" marks "Reports" (0 to 7) and
  // "reporting" (12 to 21); without typing it marks only "Reports".
  EXPECT_EQ(marks("report", Part::Subject, "Reports and reporting"), (R{{0, 7}, {12, 21}}));
  EXPECT_EQ(marks("report", Part::Subject, "Reports and reporting", {}), (R{{0, 7}}));
  // A phrase gives one range that spans both words and the space between them.
  EXPECT_EQ(marks("\"quarterly report\"", Part::Body, "the quarterly report is"), (R{{4, 20}}));
  // Negated words and filters such as folder: and is: (below) mark nothing.
  EXPECT_EQ(marks("-report", Part::Subject, "report"), R{});
  EXPECT_EQ(marks("from:anna", Part::From, "Anna Schmidt"), (R{{0, 4}}));
  // A full address in from: marks nothing in the From text, while a name prefix does.
  EXPECT_EQ(marks("from:anna@x.org", Part::From, "anna@x.org"), R{});
  EXPECT_EQ(marks("recieve", Part::Body, "we will receive it", {.near = true}), (R{{8, 15}}));
  EXPECT_EQ(marks("folder:inbox is:unread", Part::Subject, "inbox unread"), R{});
  // subject:rep acts as a prefix, marking "reply" at bytes 2 to 7.
  EXPECT_EQ(marks("subject:rep", Part::Subject, "a reply"), (R{{2, 7}}));
  // A repeated query word still marks each occurrence once.
  EXPECT_EQ(marks("a a", Part::Body, "a a"), (R{{0, 1}, {2, 3}}));
}

}  // namespace
}  // namespace tamsel::testing
