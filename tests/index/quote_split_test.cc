/*
 * Tests how a mail body is split into new text and the text it quotes, on its own and through the
 * index. A plain body is only tidied. An HTML body is rendered with quote marks, and unmark turns
 * it into text plus one cited flag per line. split_quotes takes the text, the flags and the
 * subject's forward check, and returns alternating runs. QuotedIndex checks that quoted words are
 * searched only with the quoted switch or the retry, while a hit still returns the whole body.
 */
#include "tm/index/quote_split.h"

#include <gtest/gtest.h>

#include <set>

#include "index_fixture.h"
#include "tm/index/mail_text.h"

namespace tamsel::testing {
namespace {

using text::Piece;

// The new and the quoted runs of a split, each joined with line feeds.
struct Split {
  // fresh gathers the new runs and quoted the quoted ones; the defaulted equality and the printer
  // let EXPECT_EQ compare whole splits and show both halves.
  std::string fresh, quoted;
  friend bool operator==(const Split&, const Split&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Split& s) {
    return os << "new {" << s.fresh << "} quoted {" << s.quoted << "}";
  }
};

// Line feeds go only between pieces of the same half, so run order across halves is lost but each
// half keeps its own order.
Split join(const std::vector<Piece>& pieces) {
  Split s;
  for (const Piece& p : pieces) {
    std::string& to = p.quoted ? s.quoted : s.fresh;
    if (!to.empty()) to += '\n';
    to += p.text;
  }
  return s;
}

// Reply shapes as the corpus holds them (shortened): plain text is tidied as a body is, HTML
// rendered with its quote marks.
struct Case {
  const char* name;
  // True runs the body through html_to_marked_text, tidy and unmark; false runs it only through
  // tidy, with no cited flags.
  bool html;
  // Used only for is_forward, whose answer can keep quoted-looking text in the new half.
  const char* subject;
  const char* body;
  // What join gives for the pieces; an empty quoted half means the whole body stayed new.
  Split expected;
};

// A blank line between runs stays at the end of the earlier piece, which is why some halves end in
// a line feed. Attributions and header blocks under a rule start a quote. A mbox-escaped From
// line, or a line ending in wrote: with no quote below, is no quote. A forward marker in a reply,
// or a forward subject, keeps what follows new.
const Case kCases[] = {
    {"mailing list reply under a wrapped attribution",
     false,
     "Re: [USRP-users] B210 firmware",
     "On Tue, Mar 16, 2021 at 10:12 AM Marcus D. Leech <patchvonbraun@gmail.com>\n"
     "wrote:\n\n"
     "> On 03/16/2021 09:59 AM, Rob Kossler wrote:\n"
     "> > Hi Marcus,\n"
     "> > is the B210 firmware loaded at start?\n"
     "> Yes, at the first open.\n\n"
     "Thanks, that fixed it.",
     {"Thanks, that fixed it.",
      "On Tue, Mar 16, 2021 at 10:12 AM Marcus D. Leech <patchvonbraun@gmail.com>\nwrote:\n\n"
      "> On 03/16/2021 09:59 AM, Rob Kossler wrote:\n> > Hi Marcus,\n> > is the B210 firmware "
      "loaded at start?\n"
      "> Yes, at the first open.\n"}},
    {"inline answers between quoted lines",
     false,
     "Re: timeout",
     "Rob Kossler wrote:\n> Which version?\nUHD 4.0.\n> And the FPGA image?\nThe one it shipped "
     "with.",
     {"UHD 4.0.\nThe one it shipped with.",
      "Rob Kossler wrote:\n> Which version?\n> And the FPGA image?"}},
    {"outlook plain text top post",
     false,
     "RE: gas prices",
     "I agree.  Let's discuss at 2.\n\n"
     " -----Original Message-----\n"
     "From: \tAllen, Phillip K.\n"
     "Sent:\tMonday, October 16, 2000 1:42 PM\n"
     "To:\tLay, Kenneth\n"
     "Subject:\tRE: gas prices\n\n"
     "What is the latest on the gas curve?",
     {"I agree.  Let's discuss at 2.\n",
      " -----Original Message-----\nFrom: \tAllen, Phillip K.\nSent:\tMonday, October 16, 2000 "
      "1:42 PM\n"
      "To:\tLay, Kenneth\nSubject:\tRE: gas prices\n\nWhat is the latest on the gas curve?"}},
    {"header block under Outlook's rule, no separator",
     false,
     "AW: Antrag",
     "Danke, erledigt.\n________________________________\nVon: Amt <post@amt.de>\nGesendet: "
     "Montag, 1. "
     "M\u00e4rz 2021 09:00\nAn: Anna\nBetreff: Antrag\n\nIhr Antrag liegt vor.",
     {"Danke, erledigt.",
      "________________________________\nVon: Amt <post@amt.de>\nGesendet: Montag, 1. M\u00e4rz "
      "2021 09:00\n"
      "An: Anna\nBetreff: Antrag\n\nIhr Antrag liegt vor."}},
    {"lotus notes reply header",
     false,
     "Re: curve",
     "Sounds good.\n\nTim Belden\n10/16/2000 02:08 PM\nTo: Phillip K Allen/HOU/ECT@ECT\ncc:\n"
     "Subject: Re: curve\n\nCan you send the curve?",
     {"Sounds good.\n",
      "Tim Belden\n10/16/2000 02:08 PM\nTo: Phillip K Allen/HOU/ECT@ECT\ncc:\nSubject: Re: "
      "curve\n\n"
      "Can you send the curve?"}},
    {"lotus notes forward stays new",
     false,
     "Good News",
     "FYI\n\n----- Forwarded by Calvin Eakins/Corp/Enron on 09/20/2000 07:07 AM -----\n\n"
     "Limas Jefferson <lj@jefferson-usa.com>\n08/15/2000 10:51 AM\nTo: Calvin Eakins\ncc:\n"
     "Subject: Good News\n\nWe won the bid.",
     {"FYI\n\n----- Forwarded by Calvin Eakins/Corp/Enron on 09/20/2000 07:07 AM -----\n\n"
      "Limas Jefferson <lj@jefferson-usa.com>\n08/15/2000 10:51 AM\nTo: Calvin Eakins\ncc:\n"
      "Subject: Good News\n\nWe won the bid.",
      ""}},
    {"a forward by its subject keeps its quoted header block",
     false,
     "FW: Soul food dinner",
     "See below.\n-----Original Message-----\nFrom: Linda Lay\nSent: Monday, August 27, 2001 6:01 "
     "PM\n"
     "To: Kenneth Lay\nSubject: Soul food dinner\n\n> dinner at eight",
     {"See below.\n-----Original Message-----\nFrom: Linda Lay\nSent: Monday, August 27, 2001 6:01 "
      "PM\n"
      "To: Kenneth Lay\nSubject: Soul food dinner\n\n> dinner at eight",
      ""}},
    {"a forward marker in a reply keeps what follows new",
     false,
     "Re: board",
     "> Can you send it?\nHere it is.\n---------- Forwarded message ---------\nFrom: Board "
     "<b@x.org>\n"
     "Date: Mon, Mar 1, 2021\nSubject: minutes\nTo: me\n\nMinutes of the board.",
     {"Here it is.\n---------- Forwarded message ---------\nFrom: Board <b@x.org>\nDate: Mon, Mar "
      "1, 2021\n"
      "Subject: minutes\nTo: me\n\nMinutes of the board.",
      "> Can you send it?"}},
    {"an mbox-escaped From line is no quote",
     false,
     "schedule",
     "The meeting moved.\n>From now on we meet at 3.\nBye",
     {"The meeting moved.\n>From now on we meet at 3.\nBye", ""}},
    {"a sentence ending in wrote: without a quote is new",
     false,
     "notes",
     "This is what the board wrote:\nthe plan stands.",
     {"This is what the board wrote:\nthe plan stands.", ""}},
    {"an unprefixed quote below On ... wrote:",
     false,
     "Re: plan",
     "Fine by me.\n\nOn Mon, Mar 1, 2021, Ann <ann@x.org> wrote:\nShall we meet on Monday?",
     {"Fine by me.\n", "On Mon, Mar 1, 2021, Ann <ann@x.org> wrote:\nShall we meet on Monday?"}},
    {"no quote at all",
     false,
     "hello",
     "Just new text.\n\nTwo paragraphs.",
     {"Just new text.\n\nTwo paragraphs.", ""}},
    {"outlook html reply div",
     true,
     "RE: [USRP-users] RFNoC error",
     "<div><p>Did you rebuild the FPGA image?</p></div><hr style=\"display:inline-block\">"
     "<div id=\"divRplyFwdMsg\" dir=\"ltr\"><font><b>From:</b> jc@gmail.com<br><b>Sent:</b> 18 "
     "March 2021 "
     "19:27:46<br><b>To:</b> usrp-users@lists.ettus.com<br><b>Subject:</b> RFNoC error</font>"
     "<div>&nbsp;</div></div><div><p>Hi all,</p><p>I get the following error.</p></div>",
     {"Did you rebuild the FPGA image?\n",
      "From: jc@gmail.com\nSent: 18 March 2021 19:27:46\nTo: usrp-users@lists.ettus.com\nSubject: "
      "RFNoC error\n"
      "\nHi all,\n\nI get the following error."}},
    {"outlook html appendonsend",
     true,
     "RE: timing",
     "<div>Yes, use a timed command.</div><div id=\"appendonsend\"></div><div>How do I align the "
     "streams?</div>",
     {"Yes, use a timed command.", "How do I align the streams?"}},
    {"gmail html quote with attribution",
     true,
     "Re: [USRP-users] X310 DPDK",
     "<div dir=\"ltr\">Try the 10G image.</div><br><div class=\"gmail_quote\"><div dir=\"ltr\" "
     "class=\"gmail_attr\">On Wed, Dec 22, 2021 at 2:37 AM sp h &lt;sp@x.org&gt; wrote:<br></div>"
     "<blockquote class=\"gmail_quote\">DPDK does not find the X310.</blockquote></div>",
     {"Try the 10G image.\n",
      "On Wed, Dec 22, 2021 at 2:37 AM sp h <sp@x.org> wrote:\n\nDPDK does not find the X310."}},
    {"nested html blockquotes between answers",
     true,
     "Re: clocks",
     "<p>Marcus Leech wrote:</p><blockquote type=\"cite\"><p>Which reference?</p><blockquote "
     "type=\"cite\">"
     "<p>The clock drifts.</p></blockquote></blockquote><p>The internal one.</p><blockquote "
     "type=\"cite\">"
     "<p>Use the GPSDO.</p></blockquote><p>Will do.</p>",
     {"The internal one.\n\nWill do.",
      "Marcus Leech wrote:\n\nWhich reference?\n\nThe clock drifts.\n\nUse the GPSDO.\n"}},
    {"apple mail html forward stays new",
     true,
     "Fwd: minutes",
     "<div>For you.</div><div><br><blockquote type=\"cite\"><div>Begin forwarded message:</div>"
     "<div>Minutes of the board.</div></blockquote></div>",
     {"For you.\n\nBegin forwarded message:\nMinutes of the board.", ""}},
};

// Plain bodies carry no cited flags, so split_quotes must find their quotes from the text alone.
TEST(QuoteSplit, TellsRepliesFromWhatTheyQuote) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    text::Unmarked body = c.html ? text::unmark(text::tidy(text::html_to_marked_text(c.body)))
                                 : text::Unmarked{text::tidy(c.body), {}};
    // Any difference in the split then comes from the flags, not from a different rendering.
    if (c.html) {
      // The marks change nothing of the text.
      EXPECT_EQ(body.text, text::tidy(text::html_to_text(c.body)));
    }
    const std::vector<Piece> pieces =
        text::split_quotes(body.text, body.cited, text::is_forward(c.subject));
    EXPECT_EQ(join(pieces), c.expected);
    // The pieces, joined in order, are the body again; none is empty and runs alternate.
    std::string whole;
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_FALSE(pieces[i].text.empty());
      if (i > 0) {
        EXPECT_NE(pieces[i].quoted, pieces[i - 1].quoted);
      }
      // Rejoining with line feeds must give the body byte for byte, so each cut falls at a line
      // break and no line is lost or added.
      whole += (i ? "\n" : "") + std::string(pieces[i].text);
    }
    EXPECT_EQ(whole, body.text);
  }
}

// No piece at all rather than one empty piece, in line with the no-empty-piece rule above.
TEST(QuoteSplit, EmptyBodyGivesNoPiece) { EXPECT_TRUE(text::split_quotes("", {}, false).empty()); }

// The mark is removed also after leading spaces, which stay. There is one flag per line, and with
// no mark anywhere the vector stays empty rather than all false.
TEST(QuoteSplit, UnmarkFindsTheMarkedLines) {
  const std::string m = "new\n" + std::string(text::kQuoteMark) + "quoted\n  " +
                        std::string(text::kQuoteMark) + "\u2022 item\nnew again";
  const text::Unmarked u = text::unmark(m);
  EXPECT_EQ(u.text, "new\nquoted\n  \u2022 item\nnew again");
  EXPECT_EQ(u.cited, (std::vector<bool>{false, true, true, false}));
  EXPECT_TRUE(text::unmark("no marks\nat all").cited.empty());
}

// The character is dropped, the spaces around it collapse to one, and the marked rendering yields
// no cited line from it.
TEST(QuoteSplit, HtmlDropsMarksThatTheMailHolds) {
  // A noncharacter in the mail itself must not read as a quote.
  const std::string html = "<p>odd \uFDD0 char</p>";
  EXPECT_EQ(text::html_to_text(html), "odd char");
  EXPECT_TRUE(text::unmark(text::html_to_marked_text(html)).cited.empty());
}

// After a bracketed list tag, a forward prefix in any case counts, even with a space before the
// colon. A reply prefix in front, a bare word like Forward, or an unclosed bracket gives false.
TEST(QuoteSplit, ForwardSubjects) {
  const std::pair<const char*, bool> cases[] = {
      {"FW: report", true},
      {"Fwd: report", true},
      {"[USRP-users] Fwd: x310", true},
      {"WG: Antrag", true},
      {"fw : lower case", true},
      {"Re: Fwd: report", false},
      {"RE: FW: report", false},
      {"Forward planning", false},
      {"", false},
      {"[unclosed tag Fwd: x", false},
  };
  for (const auto& [subject, forward] : cases)
    EXPECT_EQ(text::is_forward(subject), forward) << subject;
}

// The split as the index keeps it: searched apart, read back whole.
class QuotedIndex : public IndexTest {
 protected:
  // Each id gets its own time, a thousand seconds apart in id order. The message class is set only
  // when given, so the helper's default stays otherwise.
  static outlook::Mail mail(int64_t id, std::string subject, std::string html,
                            std::string message_class = "") {
    outlook::Mail m = mail_from_anna(std::move(subject), std::move(html), 1700000000 + id * 1000);
    m.id = id;
    if (!message_class.empty()) m.message_class = std::move(message_class);
    return m;
  }

  // All five mails are written before sync. Mail 3's quoted words appear as new text only in the
  // meeting request, mail 4.
  void SetUp() override {
    IndexTest::SetUp();
    auto c = base_catalogue();
    c.mails = {
        mail(1, "budget", "<p>The alpha budget is ready.</p>"),
        mail(2, "Re: budget",
             "<p>Thanks, approved.</p><blockquote><p>The alpha budget is ready.</p></blockquote>"),
        // Its original is not in the mailbox.
        mail(3, "Re: plans",
             "<p>Agreed.</p><p>On Mon, Ann wrote:</p><blockquote><p>zebra "
             "crossing</p></blockquote>"),
        mail(4, "review", "<p>zebra crossing</p>", "IPM.Schedule.Meeting.Request"),
        mail(5, "FW: budget", "<p>FYI</p><blockquote><p>forwarded gamma figures</p></blockquote>"),
    };
    write_profile(c);
    sync();
  }

  // A set, so comparisons ignore ranking order.
  std::set<uint64_t> ids(const Results& r) {
    std::set<uint64_t> out;
    for (const Found& f : r.found) out.insert(f.id);
    return out;
  }

  // The near fallback stays on in every row. A failed search records a failure and returns empty
  // results, so the row checks still run.
  Results search(const std::string& line, bool quoted, bool fallback) {
    SearchOptions o{.limit = 200,
                    .flags = {.quoted = quoted},
                    .by_date = false,
                    .near_fallback = true,
                    .quoted_fallback = fallback};
    auto r = index_->search(query::parse(line), o);
    EXPECT_TRUE(r.ok()) << r.error().chain();
    return r.ok() ? *r : Results{};
  }
};

// The retry runs only when the new text gives nothing and then marks the results as quoted. The
// invite comes in only with the switch or an is:invite filter.
TEST_F(QuotedIndex, QuotedWordsCountOnlyWithTheSwitchOrTheRetry) {
  struct Row {
    const char* line;
    bool quoted, fallback;
    std::set<uint64_t> expected;
    bool from_retry;
  };
  const Row rows[] = {
      {"alpha", false, true, {1}, false},     // the reply quoting it is left out
      {"alpha", true, true, {1, 2}, false},   // quoted text counts with the switch
      {"approved", false, true, {2}, false},  // new text as before
      {"zebra", false, false, {}, false},  // only quoted (and an invite): nothing without the retry
      {"zebra", false, true, {3}, true},   // the retry finds the quote, not the invite
      {"zebra", true, true, {3, 4}, false},  // the switch brings invites too
      {"zebra is:invite", false, true, {4}, false},
      {"gamma", false, true, {5}, false},  // a forward is new text
      {"nosuchword", false, true, {}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line + std::string(r.quoted ? " quoted" : ""));
    const Results got = search(r.line, r.quoted, r.fallback);
    EXPECT_EQ(ids(got), r.expected);
    EXPECT_EQ(got.quoted, r.from_retry);
    EXPECT_FALSE(got.near);
  }
}

// The hit rejoins the runs in body order; body_bytes keeps the full length.
TEST_F(QuotedIndex, HitsShowTheWholeBodyInOrder) {
  const Results r = search("approved", false, true);
  ASSERT_EQ(r.found.size(), 1u);
  auto hit = index_->hit(r.found.front());
  ASSERT_TRUE(hit.ok()) << hit.error().chain();
  EXPECT_EQ(hit->body, "Thanks, approved.\n\nThe alpha budget is ready.");
  EXPECT_EQ(hit->body_bytes, hit->body.size());
  // Cut where the preview asks, still from the start.
  auto cut = index_->hit(r.found.front(), 9);
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->body, "Thanks, a");
  EXPECT_EQ(cut->body_bytes, hit->body.size());
  // Stored as a new and a quoted run.
  const engine::StoredDocument doc = stored(2);
  EXPECT_EQ(doc.texts(index_->fields().body_new),
            (std::vector<std::string_view>{"Thanks, approved.\n"}));
  EXPECT_EQ(doc.texts(index_->fields().body_quoted),
            (std::vector<std::string_view>{"The alpha budget is ready."}));
}

}  // namespace
}  // namespace tamsel::testing
