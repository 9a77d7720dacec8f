// End-to-end runs of `tm complete`.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run.h"
#include "tm/base/temp_dir.h"
#include "tm/outlook/sample_profile.h"

namespace tamsel::testing {
namespace {

// One profile and index shared by all tests of the suite: built once in SetUpTestSuite, deleted in
// TearDownTestSuite, and reached through the static root_.
class TmComplete : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto d = TempDir::create("tm-complete-test");
    ASSERT_TRUE(d.ok());
    // The TempDir moves to the heap so it lives past this function, until TearDownTestSuite
    // deletes it.
    root_ = new TempDir(std::move(*d));
    outlook::Catalogue c;
    c.accounts.push_back({1, "Work", "me@corp.example", false});
    c.folders.push_back({10, "Inbox", 0, 0, 1});
    c.folders.push_back({11, "Sent Items", 0, 0, 1});
    // Mail 1 lands in Sent Items and mails 2 and 3 in Inbox; mails 1 and 2 come from anna, mail 3
    // from bob. These are the counts 2 and 1 that the completions below show.
    for (int64_t id : {1, 2, 3}) {
      outlook::Mail m;
      m.id = id;
      m.account = 1;
      m.folder = id == 1 ? 11 : 10;
      m.subject = "mail";
      m.from_addr = id == 3 ? "bob@x.org" : "anna@x.org";
      m.time_received = 1700000000 + id;
      m.html_body = "<p>hello</p>";
      c.mails.push_back(m);
    }
    ASSERT_TRUE(outlook::write_profile(root_->path() / "profile", c).ok());
    // Every completion reads this index, so it must be built before any test runs.
    Outcome indexed = run_tm(args({"index"}));
    ASSERT_EQ(indexed.status, 0) << indexed.err;
  }
  static void TearDownTestSuite() { delete root_; }
  static std::vector<std::string> args(std::vector<std::string> extra) {
    return tm_args(root_->path(), std::move(extra));
  }
  static TempDir* root_;
};
TempDir* TmComplete::root_ = nullptr;

TEST_F(TmComplete, TextOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Each row holds label, detail and count separated by tabs, and a last line starting with ⇥
  // gives how many rows there are and their noun; "from:a" gets a notice instead because its word
  // has a single character.
  const Case cases[] = {
      {{"f"}, "from:\tsender address or name\t0\nfolder:\tfolder, exact\t0\n\u21e5 2 keys\n"},
      {{"in:"}, "Inbox\t\t2\n\"Sent Items\"\t\t1\n\u21e5 2 folders\n"},
      // The caret (a byte offset) picks the word: here "fr", not "is:".
      {{"fr is:", "1"}, "from:\tsender address or name\t0\n\u21e5 1 keys\n"},
      {{"from:a"}, "type at least 2 characters\n"},
      {{"zz"}, "no match\n"},
      {{"a  b", "2"}, "no match\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    // Each case's words follow the complete subcommand, and args() hands them with the fixture's
    // root to tm_args.
    std::vector<std::string> a{"complete"};
    a.insert(a.end(), c.args.begin(), c.args.end());
    Outcome o = run_tm(args(a));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.out);
  }
}

TEST_F(TmComplete, Json) {
  Outcome o = run_tm(args({"complete", "--json", "x from:x.o"}));
  ASSERT_EQ(o.status, 0) << o.err;
  // With exceptions off, output that is not JSON parses to a discarded value, which fails the
  // comparison below instead of throwing.
  auto doc = nlohmann::json::parse(o.out, nullptr, false);
  // In "x from:x.o" the bytes 0 to 6 hold "x from:", so the span 7 to 10 covers "x.o", which both
  // senders' addresses contain.
  EXPECT_EQ(doc, nlohmann::json::parse(R"({
      "items": [{"label": "anna@x.org", "detail": "", "count": 2},
                {"label": "bob@x.org", "detail": "", "count": 1}],
      "span": {"start": 7, "end": 10},
      "notice": null,
      "hint": {"count": 2, "noun": "senders"}})"));
}

TEST_F(TmComplete, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"complete"}, "Error: usage: tm complete [--json] LINE [CARET]\n"},
      {{"complete", "a", "b", "c"}, "Error: usage: tm complete [--json] LINE [CARET]\n"},
      {{"complete", "a", "-1"},
       "Error: the caret must be a byte offset, not -1 (usage: tm complete [--json] LINE "
       "[CARET])\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    Outcome o = run_tm(args(c.args));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
  // A missing index must be reported and not created: the last check shows that the failed run
  // left nothing at that path.
  const std::string missing = (root_->path() / "none").string();
  Outcome o = run_tm({"--index", missing, "complete", "a"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error: no index at " + missing + ", build it with `tm index`\n");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace tamsel::testing
