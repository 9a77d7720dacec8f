// End-to-end runs of `tm search` and `tm thread`.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run.h"
#include "sample_catalogue.h"
#include "tm/base/temp_dir.h"
#include "tm/index/search.h"
#include "tm/outlook/sample_profile.h"

namespace tamsel::testing {
namespace {

namespace fs = std::filesystem;

// A mail from Anna Schmidt in the inbox, received at 1700000000 + id, its body one HTML paragraph.
outlook::Mail mail(int64_t id, std::string subject, const std::string& body, int64_t conversation) {
  // The receive time grows with the id, so a higher id always means a newer mail: 1700000000 + 2
  // for mail 2.
  outlook::Mail m = mail_from_anna(std::move(subject), paragraph(body), 1700000000 + id);
  m.id = id;
  m.from_name = "Anna Schmidt";
  m.from_addr = "anna@x.org";
  m.conversation = conversation;
  return m;
}

// One profile and one index serve every test of the suite. They are built once in SetUpTestSuite
// and read-only afterwards, since each run_tm checks that the profile stays as it was.
class TmSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto d = TempDir::create("tm-search-test");
    ASSERT_TRUE(d.ok());
    // The directory lives in a static raw pointer so it outlasts the tests; TearDownTestSuite
    // deletes it, and that removes the files.
    root_ = new TempDir(std::move(*d));
    outlook::Catalogue c = sample_catalogue();
    c.mails = {mail(1, "Quarterly report", "the numbers for the quarter", 5),
               mail(2, "Re: Quarterly report", "thanks for the numbers", 5),
               mail(3, "Lunch", "shall we receive guests", 6)};
    ASSERT_TRUE(outlook::write_profile(root_->path() / "profile", c).ok());
    // Indexing must succeed here, or every search below would report a missing index instead.
    ASSERT_EQ(run_tm(args({"index"})).status, 0);
  }
  static void TearDownTestSuite() { delete root_; }
  static std::vector<std::string> args(std::vector<std::string> extra) {
    return tm_args(root_->path(), std::move(extra));
  }
  // Passing false stops parse from throwing on bad output: it returns a discarded value, so the
  // later field checks fail on their own.
  static nlohmann::json json_of(const Outcome& o) {
    EXPECT_EQ(o.status, 0) << o.err;
    return nlohmann::json::parse(o.out, nullptr, false);
  }
  static TempDir* root_;
};
TempDir* TmSearch::root_ = nullptr;

TEST_F(TmSearch, JsonHitsWithMarks) {
  // Both words must match. "num" is a prefix of "numbers", which mails 1 and 2 hold; mail 3 has
  // neither word.
  auto doc = json_of(run_tm(args({"search", "--json", "quarterly", "num"})));
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["near"], false);
  // Mails 1 and 2 both match, and mail 3 holds neither "quarterly" nor "num".
  ASSERT_EQ(doc["hits"].size(), 2u);
  const auto& first = doc["hits"][0];
  EXPECT_EQ(first["id"], 2);  // the newer of two equal matches
  EXPECT_EQ(first["subject"], "Quarterly report");
  EXPECT_EQ(first["from_name"], "Anna Schmidt");
  EXPECT_EQ(first["folder"], "Inbox");
  EXPECT_EQ(first["conversation"], 5);
  // Mail 2 was received at 1700000000 + 2.
  EXPECT_EQ(first["date"], 1700000002);
  // Marks are byte ranges with an exclusive end: [0, 9] covers the 9 bytes of "Quarterly".
  EXPECT_EQ(first["marks"]["subject"], nlohmann::json::parse("[[0, 9]]"));
  EXPECT_EQ(first["snippet"], "…for the numbers");  // starts two words before the mark
  // The ellipsis takes 3 bytes and "for the " 8, so "numbers" starts at byte 11 and ends at 11 + 7
  // = 18.
  EXPECT_EQ(first["marks"]["snippet"], nlohmann::json::parse("[[11, 18]]"));
}

TEST_F(TmSearch, NearMatchesAndPeopleOutput) {
  // "recieve" matches no word exactly, so the near match "receive" in mail 3 is shown and "near"
  // is true.
  auto near = json_of(run_tm(args({"search", "--json", "recieve"})));
  EXPECT_EQ(near["near"], true);
  ASSERT_EQ(near["hits"].size(), 1u);
  EXPECT_EQ(near["hits"][0]["id"], 3);

  // TZ=UTC fixes the printed time: 1700000003 is 2023-11-14 22:13 UTC.
  auto o = run_tm(args({"search", "recieve"}), {{"TZ", "UTC"}});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "2023-11-14 22:13  Anna Schmidt\n  Lunch\n  shall we receive guests\n\n1 mail\n"
            "No exact matches; showing near matches\n");
}

// The mails arrived on 2023-11-14 at 22:13 UTC, which is already the 15th at UTC+14.
TEST_F(TmSearch, WhenValuesFollowTheSystemZone) {
  // Each case gives the zone, the words after `search --json` and the expected number of hits.
  struct Case {
    const char* tz;
    std::vector<std::string> line;
    size_t hits;
  } cases[] = {
      {"UTC", {"when:2023-11-14"}, 3},
      {"UTC", {"when:2023-11-15"}, 0},
      {"Pacific/Kiritimati", {"when:2023-11-14"}, 0},
      {"Pacific/Kiritimati", {"when:2023-11-15"}, 3},
      {"Pacific/Kiritimati", {"quarterly", "WHEN:2023-11-15"}, 2},
      {"Pacific/Kiritimati", {"(lunch", "OR", "-when:2023-11-15)"}, 1},
      // The same offset as a POSIX rule, which names no zone of the tz database.
      {"LINT-14", {"when:2023-11-14"}, 0},
      {"LINT-14", {"when:2023-11-15"}, 3},
  };
  // Uppercase WHEN is accepted. At UTC+14 every mail falls on the 15th, so "-when:2023-11-15"
  // keeps none and only "lunch" matches, giving 1 hit. In a POSIX TZ rule the sign is inverted, so
  // "LINT-14" means 14 hours ahead of UTC.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.line.back());
    std::vector<std::string> a{"search", "--json"};
    a.insert(a.end(), c.line.begin(), c.line.end());
    auto doc = json_of(run_tm(args(a), {{"TZ", c.tz}}));
    EXPECT_EQ(doc["hits"].size(), c.hits);
  }
}

TEST_F(TmSearch, ThreadListsTheConversationNewestFirst) {
  // Mail 1 belongs to conversation 5, so the thread also holds mail 2, and the newer mail 2 comes
  // first.
  auto doc = json_of(run_tm(args({"thread", "--json", "1"})));
  ASSERT_EQ(doc["hits"].size(), 2u);
  EXPECT_EQ(doc["hits"][0]["id"], 2);
  EXPECT_EQ(doc["hits"][1]["id"], 1);
  // An unknown id ends with status 1 and a one-line error on standard error.
  auto missing = run_tm(args({"thread", "99"}));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: no mail with id 99\n");
}

// A text line is cut after 4 KB with an ellipsis, --json keeps it whole; a snippet looks at
// the first megabyte of a body, as the window's rows do.
TEST(TmSearchLong, SubjectsAndBodies) {
  auto root = TempDir::create("tm-search-long");
  ASSERT_TRUE(root.ok());
  std::string huge_subject = "hugesubject";
  while (huge_subject.size() < 10'000) huge_subject += " filler";
  std::string far_body = "starts plainly";
  while (far_body.size() < kShownBodyBytes + 1000) far_body += " filler words here";
  // The only match lies after the first kShownBodyBytes bytes of the body.
  far_body += " farword";
  outlook::Catalogue c = sample_catalogue();
  c.mails = {mail(1, huge_subject, "short", 1), mail(2, "Far", far_body, 2)};
  ASSERT_TRUE(outlook::write_profile(root->path() / "profile", c).ok());
  auto run = [&](std::vector<std::string> extra) {
    return run_tm(tm_args(root->path(), std::move(extra)));
  };
  ASSERT_EQ(run({"index"}).status, 0);

  auto text = run({"search", "hugesubject"});
  ASSERT_EQ(text.status, 0) << text.err;
  // In text output the subject follows a newline and two spaces of indentation; adding 3 skips
  // those to reach the subject itself.
  const size_t subject_line = text.out.find("\n  hugesubject");
  ASSERT_NE(subject_line, std::string::npos) << text.out.substr(0, 200);
  const std::string line =
      text.out.substr(subject_line + 3, text.out.find('\n', subject_line + 1) - subject_line - 3);
  // At most 4096 bytes of text, plus the 3 bytes of the ellipsis.
  EXPECT_LE(line.size(), 4096u + 3u);
  EXPECT_TRUE(line.ends_with("\u2026")) << line.substr(line.size() - 20);
  auto doc = nlohmann::json::parse(run({"search", "--json", "hugesubject"}).out, nullptr, false);
  ASSERT_EQ(doc["hits"].size(), 1u);
  // --json keeps the full subject of more than 10,000 bytes.
  EXPECT_EQ(doc["hits"][0]["subject"].get<std::string>(), huge_subject);

  doc = nlohmann::json::parse(run({"search", "--json", "farword"}).out, nullptr, false);
  ASSERT_EQ(doc["hits"].size(), 1u);
  EXPECT_TRUE(doc["hits"][0]["snippet"].get<std::string>().starts_with("starts plainly"));
  // The mail is found because the whole body is indexed, but its snippet comes from the start of
  // the shown window and so has no marks.
  EXPECT_TRUE(doc["hits"][0]["marks"]["snippet"].empty());
}

// --json writes each hit as the JSON library would dump it (keys in order, its number forms, its
// escapes and its replacement of invalid UTF-8), whatever bytes the mail's texts hold.
TEST(TmSearchJson, HitsAreWhatTheLibraryWouldWrite) {
  auto root = TempDir::create("tm-search-json");
  ASSERT_TRUE(root.ok());
  // Each text is used in a mail's subject, body, sender name and recipient, so every field meets
  // quotes, control characters, valid multibyte text and invalid byte sequences.
  const std::string texts[] = {
      "plain words",
      "quote \" and backslash \\ and slash /",
      "tab\tnew line\ncarriage\rbell\x07 unit\x1F delete\x7F",
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x93\xA7",
      "cut \xC3 short \xE2\x82 and \xFF\xFE bytes",
      "overlong \xC0\xAF and surrogate \xED\xA0\x80 and beyond \xF4\x90\x80\x80",
      "ends cut \xF0\x9F\x93",
  };
  outlook::Catalogue c = sample_catalogue();
  int64_t id = 0;
  for (const std::string& t : texts) {
    ++id;
    // "token" appears in every subject and body, so one search returns all seven mails.
    outlook::Mail m = mail(id, "token " + t, "token body " + t, id);
    m.from_name = "Name " + t;
    m.to_addr = "to " + t;
    c.mails.push_back(std::move(m));
  }
  ASSERT_TRUE(outlook::write_profile(root->path() / "profile", c).ok());
  ASSERT_EQ(run_tm(tm_args(root->path(), {"index"})).status, 0);
  const Outcome o = run_tm(tm_args(root->path(), {"search", "--json", "token"}));
  ASSERT_EQ(o.status, 0) << o.err;
  const auto doc = nlohmann::json::parse(o.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << o.out;
  ASSERT_EQ(doc["hits"].size(), std::size(texts));
  // Compact dump with no indent, non-ASCII left unescaped and invalid UTF-8 replaced, followed by
  // tm's final newline. The output must match this byte for byte.
  EXPECT_EQ(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", o.out);
  bool replaced = false;
  for (const auto& hit : doc["hits"]) {
    // These are the UTF-8 bytes of the replacement character.
    replaced =
        replaced || hit["subject"].get<std::string>().find("\xEF\xBF\xBD") != std::string::npos;
  }
  // Ensures the comparison above really covered a replacement, so it did not pass only on valid
  // text.
  EXPECT_TRUE(replaced) << "no subject kept an invalid byte to replace";
}

TEST_F(TmSearch, BadArguments) {
  // A value that is not a number ends with status 1 before any search runs.
  auto o = run_tm(args({"search", "--limit", "x"}));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error: --limit needs a number, not x\n");
  // Only --index is given, at a path inside the test directory that was never created.
  o = run_tm({"--index", (root_->path() / "none").string(), "search", "a"});
  EXPECT_EQ(o.err, "Error: no index at " + (root_->path() / "none").string() +
                       ", build it with `tm index`\n");
}

}  // namespace
}  // namespace tamsel::testing
