/*
 * Tests app::Session, the state behind the search screen. It covers a query with a caret, result
 * rows with a selection, toggles that search again, threads that expand and collapse, a completion
 * dropdown with notices and hints, and hits that load on demand. Each fixture builds a mail
 * catalogue through AppTest, writes it as a profile and opens a session. Each test then drives
 * that session with the calls a user's keys would make, checking rows, selection, generation and
 * notice after every step. generation() counts searches, which lets a test tell a real search from
 * a caret move.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "tm/app/session.h"

namespace tamsel::testing {
namespace {

using app::Session;

// Six mails about "alpha": two conversations of three and two, and one alone.
class SessionTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    outlook::Catalogue c = base_catalogue();
    // Three folders are added beside those of base_catalogue; "Sent Items" holds a space, which
    // completion must quote, and "Projects" holds only mail 4, which the folder filters below rely
    // on.
    c.folders.push_back({12, "Sent Items", 8, 0, 1});
    c.folders.push_back({13, "Say \"hi\"", 0, 0, 1});
    c.folders.push_back({14, "Projects", 0, 10, 1});
    struct Plan {
      int64_t id, conversation, folder;
      const char* subject;
    };
    // Conversation 100 spans folders 10 and 12, and conversation 200 spans 14 and 10, so an
    // expanded thread can list mails from other folders. Mail 7 is the only one without "alpha" in
    // subject or body, so "alpha" finds six rows.
    const Plan plans[] = {
        {1, 100, 10, "alpha one"}, {2, 100, 12, "Re: alpha one"}, {3, 100, 10, "Re: alpha one"},
        {4, 200, 14, "alpha two"}, {5, 200, 10, "Re: alpha two"}, {6, 300, 13, "alpha alone"},
        {7, 400, 10, "beta"},
    };
    for (const Plan& p : plans) {
      std::string body =
          p.id == 7 ? "nothing to see" : "about the alpha plan, number " + std::to_string(p.id);
      // Larger ids get a larger third argument, which the by-date tests rely on: newest first
      // lists ids 6 down to 1.
      outlook::Mail m = mail(p.subject, body, 1700000000 + p.id * 100);
      m.id = p.id;
      m.conversation = p.conversation;
      m.folder = p.folder;
      // The senders of mails 5 and 7 both contain "an". Together with one address the catalogue
      // already holds, they give the three addresses the Tab case for "from:an" expects.
      if (p.id == 5) {
        m.from_name = "Andreas Bauer";
        m.from_addr = "andreas@bau.example";
      }
      if (p.id == 7) {
        m.from_name = "Dan Hansen";
        m.from_addr = "dan@hansen.example";
      }
      c.mails.push_back(std::move(m));
    }
    write_profile(std::move(c));
    open_session();
  }

  Session& s() { return *session_; }

  // The ids of the rows, in order.
  std::vector<uint64_t> ids() {
    std::vector<uint64_t> out;
    // found.id is known right after a search, so listing ids loads no hits.
    for (const app::Row& r : s().rows()) out.push_back(r.found.id);
    return out;
  }
  // Selects the row of mail `id`.
  void select(uint64_t id) {
    auto list = ids();
    auto at = std::find(list.begin(), list.end(), id);
    ASSERT_NE(at, list.end()) << "mail " << id << " is not listed";
    // move_by is relative, so the step is target minus current: a target at index 4 with the
    // selection at 1 moves by 3. The ASSERT above returns from this helper only; the calling test
    // goes on.
    s().move_by(static_cast<int64_t>(at - list.begin()) - static_cast<int64_t>(s().selected()));
  }
};

TEST_F(SessionTest, TypingSearchesOnceAndResetsTheSelectionCaretMovesDoNot) {
  s().set_query("alpha", 5);
  EXPECT_EQ(s().generation(), 1u);
  EXPECT_EQ(s().rows().size(), 6u);
  ASSERT_TRUE(s().move_by(3));
  // Adding a space is still an edit of the query, so it searches again and drops the selection
  // from 3 to 0, while the caret moves below leave generation at 2.
  s().set_query("alpha ", 6);
  EXPECT_EQ(s().generation(), 2u);
  EXPECT_EQ(s().selected(), 0u);
  s().move_caret(2);
  s().move_caret(0);
  EXPECT_EQ(s().generation(), 2u);
  EXPECT_EQ(s().cursor(), 0u);
}

TEST_F(SessionTest, CaretBeyondTheEndIsClampedInCharacters) {
  // A caret of 99 on a two-character line ends at 2; it counts characters, so "ä", two bytes in
  // UTF-8, counts once.
  s().set_query("äb", 99);
  EXPECT_EQ(s().cursor(), 2u);
}

TEST_F(SessionTest, TogglesKeepTheSelectionClamped) {
  s().set_query("alpha", 5);
  ASSERT_TRUE(s().move_by(4));
  uint64_t before = s().generation();
  // set_by_date returns true when the order changes and it searches again; with six rows the
  // selection at 4 still fits and stays.
  EXPECT_TRUE(s().set_by_date(true));
  EXPECT_EQ(s().generation(), before + 1);
  EXPECT_EQ(s().selected(), 4u);
  EXPECT_FALSE(s().set_by_date(true)) << "the same order searches nothing";
  EXPECT_EQ(s().generation(), before + 1);

  s().set_query("alpha two", 9);
  ASSERT_TRUE(s().move_by(1));
  // Setting the same query again still resets the selection to 0.
  s().set_query("alpha two", 9);
  EXPECT_EQ(s().selected(), 0u);
  ASSERT_TRUE(s().move_by(1));
  EXPECT_TRUE(s().set_with_quoted(true));
  // The quoted toggle may change how many rows there are, so the expected selection is 1 clamped
  // to the last row.
  EXPECT_EQ(s().selected(), std::min<size_t>(1, s().rows().size() - 1));

  s().set_query("nothingmatchesthis", 18);
  // On an empty result a toggle still reports a change, and the selection stays at 0.
  EXPECT_TRUE(s().set_with_deleted(true));
  EXPECT_TRUE(s().rows().empty());
  EXPECT_EQ(s().selected(), 0u);
}

TEST_F(SessionTest, MovingOnAnEmptyListOrPastTheEnds) {
  s().set_query("nothingmatchesthis", 18);
  // move_by returns false whenever the selection cannot change: on an empty list, at the top with
  // -1, and at the bottom with +1.
  EXPECT_FALSE(s().move_by(1));
  EXPECT_EQ(s().selected(), 0u);
  EXPECT_EQ(s().selection(), nullptr);
  s().set_query("alpha", 5);
  EXPECT_FALSE(s().move_by(-1));
  // The extreme steps are clamped to the ends: INT64_MAX lands on row 5, the last of six, and
  // INT64_MIN lands on row 0.
  EXPECT_TRUE(s().move_by(INT64_MAX));
  EXPECT_EQ(s().selected(), 5u);
  EXPECT_FALSE(s().move_by(1));
  EXPECT_TRUE(s().move_by(INT64_MIN));
  EXPECT_EQ(s().selected(), 0u);
}

TEST_F(SessionTest, HitsLoadOnDemandAndKnowTheirConversationSize) {
  s().set_query("alpha", 5);
  EXPECT_FALSE(s().rows()[0].hit.has_value()) << "a search reads no stored fields";
  // selection() loads the selected row's hit on demand, whereas the search above left every row's
  // hit empty.
  const Hit* hit = s().selection();
  ASSERT_NE(hit, nullptr);
  EXPECT_NE(hit->subject.find("alpha"), std::string::npos);
  EXPECT_EQ(s().hit_at(99), nullptr);
  // Mail 1 belongs to conversation 100, which holds mails 1, 2 and 3, hence the size of 3.
  select(1);
  // Both calls are made for their effect on the row; only size is read afterwards.
  s().hit_at(s().selected());
  s().size_at(s().selected());
  EXPECT_EQ(s().rows()[s().selected()].size, 3u);
}

// A long mail is read on a thread of its own: its row waits (loading) while short ones load at
// once; it arrives cut to what views show, knows its whole size, and a search that finds it
// again does not read it again, until an update installs another commit.
class LongMailTest : public AppTest {};

TEST_F(LongMailTest, IsReadApartCutAndKeptForTheCommit) {
  outlook::Catalogue c = base_catalogue();
  std::string body;
  // The body grows past kBodyBytes by 300,000 bytes, so the "alpha" appended after it lies beyond
  // the first kBodyBytes.
  for (int i = 0; body.size() < Session::kBodyBytes + 300'000; ++i)
    body += "word" + std::to_string(i % 977) + " ";
  body += "alpha at the end";
  outlook::Mail long_mail = mail("alpha long", body, 1700000100);
  long_mail.id = 1;
  outlook::Mail short_mail = mail("alpha short", "a short alpha", 1700000200);
  short_mail.id = 2;
  c.mails = {long_mail, short_mail};
  write_profile(std::move(c));
  Session& s = open_session();

  s.set_query("alpha", 5);
  ASSERT_EQ(s.rows().size(), 2u);
  // The test does not fix the order of the two rows, so it looks up where each mail landed.
  const size_t at_long = s.rows()[0].found.id == 1 ? 0 : 1;
  const size_t at_short = 1 - at_long;
  EXPECT_EQ(s.hit_at(at_long), nullptr);
  EXPECT_TRUE(s.loading_at(at_long));
  EXPECT_TRUE(s.loading());
  ASSERT_NE(s.hit_at(at_short), nullptr);
  EXPECT_FALSE(s.loading_at(at_short));

  bool arrived = false;
  // Polls up to 6000 times with 10 ms sleeps, about a minute, until poll_loads reports an arrival.
  for (int i = 0; i < 6000 && !arrived; ++i) {
    arrived = s.poll_loads();
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(arrived) << "the long mail was not read within a minute";
  EXPECT_FALSE(s.loading());
  EXPECT_FALSE(s.loading_at(at_long));
  const Hit* hit = s.hit_at(at_long);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->id, 1u);
  EXPECT_EQ(hit->subject, "alpha long");
  // Cut to what the preview shows: the part around "alpha", which lies past the first
  // kBodyBytes, with what is left out before it counted.
  EXPECT_LE(hit->body.size(), Session::kBodyBytes);
  EXPECT_EQ(hit->body_bytes, body.size());
  EXPECT_GT(hit->body_skipped, 0u);
  // The kept body is the exact slice of the full body that starts body_skipped bytes in.
  EXPECT_EQ(hit->body, body.substr(hit->body_skipped, hit->body.size()));
  EXPECT_NE(hit->body.find("alpha at the end"), std::string::npos);

  // Found again: at once, no thread.
  s.set_query("alpha ", 6);
  ASSERT_NE(s.hit_at(at_long), nullptr);
  EXPECT_FALSE(s.loading());

  // An update that changed nothing keeps it; one that wrote a commit reads it again.
  s.update(std::nullopt);
  finish_update(s);
  EXPECT_NE(s.hit_at(at_long), nullptr);
  // Adding a mail makes the next update write a commit, after which the long mail's row has to
  // load again.
  ASSERT_TRUE(sample_->add_mails({mail("gamma", "a new mail")}).ok());
  guard_.outlook_changed();
  s.update(std::nullopt);
  finish_update(s);
  EXPECT_EQ(s.hit_at(at_long), nullptr);
  EXPECT_TRUE(s.loading_at(at_long));
}

TEST_F(SessionTest, ExpandingAndCollapsingAThreadRestoresTheResult) {
  s().set_query("alpha", 5);
  // Mail 2 is in conversation 100 of three mails, so expanding adds its two other members: 6 + 2
  // rows.
  select(2);
  const app::Row before = s().rows()[s().selected()];
  size_t at = s().selected();
  // Loads the hit before expanding, so the test can check that the own row keeps it.
  s().hit_at(at);
  ASSERT_TRUE(s().expand());
  EXPECT_EQ(s().rows().size(), 6u + 2u);
  EXPECT_EQ(s().hit_count(), 6u) << "thread context rows are not results";
  const app::Row& own = s().rows()[s().selected()];
  EXPECT_TRUE(own.member && own.own);
  EXPECT_EQ(own.found, before.found) << "the expanded result keeps its score";
  EXPECT_TRUE(own.hit.has_value());
  EXPECT_EQ(own.size, 3u);
  EXPECT_FALSE(s().expand()) << "a member cannot be expanded again";

  // Moves off the own row to a neighbouring member, so collapse is tried from a row other than the
  // expanded result.
  ASSERT_TRUE(s().move_by(1) || s().move_by(-1));
  ASSERT_TRUE(s().collapse());
  EXPECT_EQ(s().rows().size(), 6u);
  // Collapsing puts the selection back on the result's row index, and that row keeps its score and
  // its loaded hit.
  EXPECT_EQ(s().selected(), at);
  const app::Row& back = s().rows()[at];
  EXPECT_FALSE(back.member);
  EXPECT_EQ(back.found, before.found);
  EXPECT_TRUE(back.hit.has_value());
  EXPECT_FALSE(s().collapse()) << "a plain row has nothing to collapse";
}

TEST_F(SessionTest, CollapsingTheSecondOfTwoAdjacentThreads) {
  s().set_query("alpha", 5);
  s().set_by_date(true);  // newest first
  ASSERT_EQ(ids(), (std::vector<uint64_t>{6, 5, 4, 3, 2, 1}));
  // Mail 4 sits at index 2. Expanding puts its thread members 5 and 4 in its place, so index 4
  // then holds result 3.
  select(4);
  ASSERT_TRUE(s().expand());  // conversation 200 (5, 4) in place of 4
  s().move_by(4 - static_cast<int64_t>(s().selected()));
  ASSERT_EQ(s().rows()[4].found.id, 3u);
  ASSERT_TRUE(s().expand());  // conversation 100 (3, 2, 1) right after it
  // Result 5 at index 1, then members 5 and 4 of thread 200 at 2 and 3, result 6 at 0, then
  // members 3, 2 and 1 of thread 100 at 4 to 6, then results 2 and 1.
  ASSERT_EQ(ids(), (std::vector<uint64_t>{6, 5, 5, 4, 3, 2, 1, 2, 1}));
  EXPECT_EQ(s().hit_count(), 6u);
  // Rows 3 and 4 are adjacent members of different threads, so collapse must tell them apart by
  // thread and not merely by membership.
  ASSERT_NE(s().rows()[3].thread, s().rows()[4].thread);
  // Selects index 5, member 2 of the second thread, not its own row.
  s().move_by(5 - static_cast<int64_t>(s().selected()));
  ASSERT_TRUE(s().collapse());
  EXPECT_EQ(ids(), (std::vector<uint64_t>{6, 5, 5, 4, 3, 2, 1}));
  // After collapsing, index 4 is result 3 again, the row that was expanded.
  EXPECT_EQ(s().selected(), 4u);
  EXPECT_FALSE(s().rows()[4].member);
  EXPECT_TRUE(s().rows()[2].member && s().rows()[3].member) << "the first thread stays open";
}

TEST_F(SessionTest, ExpandingAThreadOfOneMail) {
  // Mail 6 is the only mail of conversation 300.
  s().set_query("alpha alone", 11);
  ASSERT_EQ(ids(), (std::vector<uint64_t>{6}));
  EXPECT_FALSE(s().expand());
  EXPECT_EQ(s().notice(), "no other mails in this thread");
  EXPECT_EQ(s().rows().size(), 1u);
  EXPECT_EQ(s().rows()[0].size, 1u);
}

// Mails about "gamma" without a conversation id (Outlook's 0) beside a conversation of two.
class NoConversationTest : public AppTest {};

TEST_F(NoConversationTest, MailsWithoutAConversationIdAreEachAThreadOfTheirOwn) {
  outlook::Catalogue c = base_catalogue();
  for (int64_t id = 1; id <= 5; ++id) {
    outlook::Mail m = mail("gamma " + std::to_string(id), "unrelated", 1700000000 + id * 100);
    m.id = id;
    // Ids 1 to 3 share conversation id 0 and ids 4 and 5 share 500. The sizes below show that 0
    // groups nothing: each of the first three is a thread of one.
    m.conversation = id <= 3 ? 0 : 500;
    c.mails.push_back(std::move(m));
  }
  write_profile(std::move(c));
  Session& s = open_session();
  s.set_query("gamma", 5);
  ASSERT_EQ(s.rows().size(), 5u);
  for (size_t i = 0; i < s.rows().size(); ++i) {
    ASSERT_NE(s.hit_at(i), nullptr);
    s.size_at(i);
    const uint64_t id = s.rows()[i].found.id;
    SCOPED_TRACE(id);
    EXPECT_EQ(s.rows()[i].size, id <= 3 ? 1u : 2u);
  }
  for (size_t i = 0; i < s.rows().size(); ++i) {
    // Steps the selection to row i from wherever it is.
    s.move_by(static_cast<int64_t>(i) - static_cast<int64_t>(s.selected()));
    const uint64_t id = s.rows()[i].found.id;
    SCOPED_TRACE(id);
    if (id > 3) continue;
    EXPECT_FALSE(s.expand());
    EXPECT_EQ(s.notice(), "no other mails in this thread");
    EXPECT_EQ(s.rows().size(), 5u);
  }
}

// A conversation of 1,000 mails (ids 1 to 1000, oldest first) where two old ones mention
// "needle": both lie outside the newest 500.
class LongConversationTest : public AppTest {};

TEST_F(LongConversationTest, AnOldResultOpensWithItsNeighboursAndTheWholeCount) {
  outlook::Catalogue c = base_catalogue();
  for (int64_t id = 1; id <= 1000; ++id) {
    outlook::Mail m =
        mail("long thread", id == 1 || id == 300 ? "the needle" : "hay", 1700000000 + id * 100);
    m.id = id;
    m.conversation = 42;
    c.mails.push_back(std::move(m));
  }
  write_profile(std::move(c));
  Session& s = open_session();
  struct Case {
    uint64_t id;
    size_t position;  // of the result among the 500 members listed
  };
  // Ids 550 to 51 around id 300; the oldest 500 for id 1.
  for (const Case& c : {Case{300, 250}, Case{1, 499}}) {
    SCOPED_TRACE(c.id);
    // The new search replaces the expansion left by the previous case.
    s.set_query("needle", 6);
    ASSERT_EQ(s.rows().size(), 2u);
    const size_t at = s.rows()[0].found.id == c.id ? 0 : 1;
    s.move_by(static_cast<int64_t>(at) - static_cast<int64_t>(s.selected()));
    ASSERT_NE(s.selection(), nullptr);
    ASSERT_TRUE(s.expand()) << s.notice();
    EXPECT_EQ(s.notice(), "");
    // Two results, with one of them replaced by 500 members, give 1 + 500 = 501 rows.
    EXPECT_EQ(s.rows().size(), 501u);
    EXPECT_EQ(s.selected(), at + c.position);
    const app::Row& own = s.rows()[s.selected()];
    EXPECT_TRUE(own.own);
    EXPECT_EQ(own.found.id, c.id);
    EXPECT_EQ(s.rows()[s.selected() - 1].found.id, c.id + 1) << "the next newer mail sits above";
    if (c.id > 1) {
      EXPECT_EQ(s.rows()[s.selected() + 1].found.id, c.id - 1) << "the next older one below";
    }
    // Each member reports the whole conversation's 1000 mails, although only 500 are listed.
    for (const app::Row& r : s.rows()) {
      if (r.member) {
        EXPECT_EQ(r.size, 1000u) << "mail " << r.found.id;
      }
    }
  }
}

TEST_F(SessionTest, AFinishedUpdateKeepsTheSelectedMail) {
  s().set_query("alpha", 5);
  s().set_by_date(true);
  ASSERT_EQ(ids(), (std::vector<uint64_t>{6, 5, 4, 3, 2, 1}));
  // Mail 3 sits at index 3; deleting mail 5 at index 1 shifts it to index 2, and the selection
  // follows the mail.
  select(3);
  ASSERT_TRUE(sample_->delete_mails({5}).ok());
  guard_.outlook_changed();
  s().update(std::nullopt);
  finish_update(s());
  ASSERT_EQ(ids(), (std::vector<uint64_t>{6, 4, 3, 2, 1}));
  EXPECT_EQ(s().rows()[s().selected()].found.id, 3u) << "a mail removed above moves no selection";

  // The selected mail itself gone: the selection keeps its row.
  select(1);
  ASSERT_TRUE(sample_->delete_mails({1}).ok());
  guard_.outlook_changed();
  s().update(std::nullopt);
  finish_update(s());
  ASSERT_EQ(ids(), (std::vector<uint64_t>{6, 4, 3, 2}));
  EXPECT_EQ(s().selected(), 3u);
}

// Whatever made a notice, the next edit of the query ends it.
TEST_F(SessionTest, ANoticeEndsWithTheNextEditOfTheQuery) {
  struct Case {
    const char* cause;
    std::function<void(Session&)> make;
    const char* notice;
    std::function<void(Session&)> edit;
  };
  // Each case makes a notice one way and ends it with a different kind of edit: a longer query, an
  // empty query, a misspelt query, or a completion.
  const Case cases[] = {
      {"the address gate", [](Session& s) { s.set_query("from:a", 6), s.complete(); },
       "type at least 2 characters", [](Session& s) { s.set_query("from:an", 7); }},
      {"no match, then the home screen", [](Session& s) { s.set_query("zzz", 3), s.complete(); },
       "no match", [](Session& s) { s.set_query("", 0); }},
      {"a thread of one", [](Session& s) { s.set_query("alpha alone", 11), s.expand(); },
       "no other mails in this thread", [](Session& s) { s.set_query("alpah", 5); }},
      {"an opened mail, then a completion",
       [](Session& s) { s.set_query("fr", 2), s.set_notice("opened 6 in Outlook"); },
       "opened 6 in Outlook", [](Session& s) { s.complete(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    c.make(s());
    ASSERT_EQ(s().notice(), c.notice);
    c.edit(s());
    EXPECT_EQ(s().notice(), "");
  }
  // The last case's completion turned "fr" into "from:", as in the Tab cases.
  EXPECT_EQ(s().query(), "from:");
  s().set_query("alpah", 5);
  // near() reports a near match for the misspelt "alpah"; the test expects it once no notice is
  // shown.
  EXPECT_TRUE(s().near()) << "the near-match note is no longer hidden";
}

TEST_F(SessionTest, AnAcceptedFilterNameWaitsForItsValue) {
  s().set_query("alpha", 5);
  const std::vector<uint64_t> alpha = ids();
  ASSERT_EQ(alpha.size(), 6u);
  // The "f" at the caret completes to the keys from: and folder:, and index 1 picks folder:.
  s().set_query("alpha f", 7);
  s().complete();
  ASSERT_TRUE(s().dropdown().has_value());
  s().select_dropdown(1);
  s().accept();
  ASSERT_EQ(s().query(), "alpha folder:");
  // A key inserted without a value leaves the six alpha results as they were.
  EXPECT_EQ(ids(), alpha) << "the filter without its value is not searched as the word \"folder\"";
  s().set_query("alpha folder:Projects", 21);
  // Only mail 4 is in Projects.
  EXPECT_EQ(ids(), (std::vector<uint64_t>{4}));

  // The flags after an inserted "is:" offer themselves as when typed.
  s().set_query("i", 1);
  s().complete();
  ASSERT_EQ(s().query(), "is:");
  ASSERT_TRUE(s().dropdown().has_value());
  // Completing "i" inserts "is:" and, as typing "is:" does, opens the seven flags.
  EXPECT_EQ(s().dropdown()->items.size(), 7u);
}

// Tab and the dropdown: the query, the caret and what the session shows afterwards.
struct TabCase {
  const char* line;
  // Counted in characters, as the session's cursor is.
  size_t caret;  // characters
  const char* line_after;
  size_t caret_after;
  const char* notice;
  // Compared with the labels of the open dropdown in their order.
  std::vector<std::string> items;  // the dropdown's labels, empty when closed
};

TEST_F(SessionTest, Tab) {
  const TabCase cases[] = {
      {"fr", 2, "from:", 5, "", {}},
      {"f", 1, "f", 1, "", {"from:", "folder:"}},
      {"is:u", 4, "is:unread ", 10, "", {}},
      {"when:<", 6, "when:<2w ", 9, "", {}},
      {"from:a", 6, "from:a", 6, "type at least 2 characters", {}},
      {"from:an",
       7,
       "from:an",
       7,
       "",
       {"anna@corp.example", "andreas@bau.example", "dan@hansen.example"}},
      {"folder:sen", 10, "folder:\"Sent Items\" ", 20, "", {}},
      {"folder:\"se", 10, "folder:\"Sent Items\" ", 20, "", {}},
      {"folder:say", 10, "folder:say", 10, "no match", {}},
      {"folder:sen x", 10, "folder:\"Sent Items\" x", 19, "", {}},
      {"zzz", 3, "zzz", 3, "no match", {}},
      {"(", 1, "(", 1, "no match", {}},
  };
  for (const TabCase& c : cases) {
    SCOPED_TRACE(c.line);
    // Closing the dropdown and clearing the notice keeps each case from seeing what the previous
    // one left.
    s().close_dropdown();
    s().set_notice("");
    s().set_query(c.line, c.caret);
    s().complete();
    // Values get a trailing space and bare keys do not: "fr" becomes "from:" with the caret at 5.
    // For "folder:sen x" the name replaces only the word, and the caret lands at 19, just after
    // the closing quote and before the existing " x".
    EXPECT_EQ(s().query(), c.line_after);
    EXPECT_EQ(s().cursor(), c.caret_after);
    EXPECT_EQ(s().notice(), c.notice);
    std::vector<std::string> labels;
    if (s().dropdown()) {
      for (const auto& item : s().dropdown()->items) labels.push_back(item.label);
    }
    EXPECT_EQ(labels, c.items);
  }
}

TEST_F(SessionTest, InsertingAValueSearchesWithTheSelectionReset) {
  // The first search of this query runs before the selection is moved, so the completion below is
  // measured against a query already searched once.
  s().set_query("alpha folder:pro", 16);
  s().set_query("alpha", 5);
  ASSERT_TRUE(s().move_by(2));
  s().set_query("alpha folder:pro", 16);
  uint64_t before = s().generation();
  // Completing "pro" to Projects changes the query, so it searches exactly once more and resets
  // the selection moved to 2.
  s().complete();
  EXPECT_EQ(s().query(), "alpha folder:Projects ");
  EXPECT_EQ(s().generation(), before + 1);
  EXPECT_EQ(s().selected(), 0u);
  EXPECT_EQ(ids(), (std::vector<uint64_t>{4}));
}

TEST_F(SessionTest, TheDropdownOpensByItselfOnlyForFlagsAndDates) {
  s().set_notice("earlier");
  // Typing "is:" opens the flags by itself and ends the earlier notice.
  s().set_query("is:", 3);
  ASSERT_TRUE(s().dropdown().has_value());
  EXPECT_EQ(s().dropdown()->items.size(), 7u);
  EXPECT_EQ(s().notice(), "");
  s().close_dropdown();
  // An address key opens nothing until completion is asked for, while "when:" opens as "is:" does.
  s().set_query("from:an", 7);
  EXPECT_FALSE(s().dropdown().has_value());
  s().set_query("when:", 5);
  EXPECT_TRUE(s().dropdown().has_value());
}

TEST_F(SessionTest, TheDropdownFollowsEdits) {
  s().set_query("is:re", 5);
  ASSERT_TRUE(s().dropdown().has_value());
  ASSERT_EQ(s().dropdown()->items.size(), 2u);  // read, received
  // Asking to move five items down in a list of two stops on index 1.
  s().move_dropdown(5);
  EXPECT_EQ(s().dropdown()->selected, 1u) << "clamped to the last item";
  // A caret move that stays within the same word keeps the dropdown and its selection; editing the
  // word to "is:rea" reopens it at 0.
  s().move_caret(4);  // same value, same span
  ASSERT_TRUE(s().dropdown().has_value());
  EXPECT_EQ(s().dropdown()->selected, 1u);
  s().set_query("is:rea", 6);  // another span
  ASSERT_TRUE(s().dropdown().has_value());
  EXPECT_EQ(s().dropdown()->selected, 0u);
  s().set_query("is:rea ", 7);  // no word at the caret
  EXPECT_FALSE(s().dropdown().has_value());

  s().set_query("from:", 5);
  // "from:" is below the address gate, so completion opens no list.
  s().complete();  // below the address gate: nothing opens
  EXPECT_FALSE(s().dropdown().has_value());
  s().set_query("from:an", 7);
  s().complete();
  ASSERT_TRUE(s().dropdown().has_value());
  s().set_query("from:a", 6);
  EXPECT_FALSE(s().dropdown().has_value()) << "an open address list closes below the gate";
}

TEST_F(SessionTest, AcceptingTakesTheSelectedItem) {
  s().set_query("is:", 3);
  // Index 2 of the flag list is attach; accepting inserts it with a trailing space and closes the
  // list.
  s().move_dropdown(2);
  s().accept();
  EXPECT_EQ(s().query(), "is:attach ");
  EXPECT_FALSE(s().dropdown().has_value());
  s().accept();  // nothing open: nothing happens
  EXPECT_EQ(s().query(), "is:attach ");

  s().set_query("f", 1);
  s().complete();
  s().select_dropdown(1);
  // Tab on an open dropdown takes the selected item, folder:, leaving the caret right after it at
  // 7 with no space.
  s().complete();  // Tab with the dropdown open accepts
  EXPECT_EQ(s().query(), "folder:");
  EXPECT_EQ(s().cursor(), 7u);
}

TEST_F(SessionTest, TheStatusHintCountsWhatTabWouldOffer) {
  struct Case {
    const char* line;
    std::optional<complete::Hint> hint;
  };
  const Case cases[] = {
      {"in:", complete::Hint{4, "folders"}},  // the folders that hold mail
      {"is:", std::nullopt},
      {"is:r", complete::Hint{2, "flags"}},
      {"from:a", std::nullopt},
      {"from:an", complete::Hint{3, "senders"}},
      {"f", complete::Hint{2, "keys"}},
      {"folder:pro", complete::Hint{1, "folders"}},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A caret of 99 is clamped to the end of the line, so each hint describes the word at the
    // line's end.
    s().set_query(c.line, 99);
    EXPECT_EQ(s().candidate_hint(), c.hint);
  }
}

// A word only in the quoted part of a reply whose original is not in the mailbox.
class QuotedRetryTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    outlook::Catalogue c = base_catalogue();
    outlook::Mail reply =
        mail("Re: plans", "Agreed.</p><blockquote><p>the zeppelin lands at noon", 1700000100);
    reply.id = 1;
    outlook::Mail other = mail("lunch", "noon at the canteen", 1700000200);
    other.id = 2;
    c.mails = {reply, other};
    write_profile(std::move(c));
    open_session();
  }
};

TEST_F(QuotedRetryTest, TheSessionSaysWhenOnlyQuotedTextMatched) {
  Session& s = *session_;
  s.set_query("zeppelin", 8);
  ASSERT_EQ(s.rows().size(), 1u);
  EXPECT_EQ(s.rows().front().found.id, 1u);
  // Only quoted text matched, so the session reports a retry that counted quoted text, and near()
  // stays false.
  EXPECT_TRUE(s.quoted_retry());
  EXPECT_FALSE(s.near());
  // The whole body, quote included, is what the preview shows and marks.
  const Hit* hit = s.selection();
  ASSERT_NE(hit, nullptr);
  // The markup becomes plain text with a blank line before the quote, and the quoted words stay in
  // the body.
  EXPECT_EQ(hit->body, "Agreed.\n\nthe zeppelin lands at noon");
  ASSERT_TRUE(s.highlighter().has_value());
  EXPECT_FALSE(s.highlighter()->ranges(Part::Body, hit->body).empty());
  // A word in new text somewhere: quoted-only mail stays out, and no retry is announced.
  s.set_query("noon", 4);
  ASSERT_EQ(s.rows().size(), 1u);
  EXPECT_EQ(s.rows().front().found.id, 2u);
  // The lunch mail matched "noon" in new text, so quoted matches are left out and no retry is
  // reported.
  EXPECT_FALSE(s.quoted_retry());
  // The switch counts quoted text as found, not as a retry.
  s.set_with_quoted(true);
  EXPECT_EQ(s.rows().size(), 2u);
  // With quoted text switched on, both mails match as ordinary results, and quoted_retry stays
  // false.
  EXPECT_FALSE(s.quoted_retry());
}

}  // namespace
}  // namespace tamsel::testing
