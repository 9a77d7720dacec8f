/*
 * Checks the mail generator: a seed fully fixes the profile written to disk, and streaming through
 * Generator writes the same files as writing a finished Catalogue. A default-sized sample must
 * also cover every kind of mail the reader and the index must handle. sample() builds one
 * 2000-mail catalogue and shares it between tests. The last test feeds each generated MIME text to
 * parse_mail and compares the result with the catalogue entry it came from.
 */
#include "tm/outlook/generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "test_util.h"
#include "tm/outlook/mail_files.h"

namespace tamsel::outlook {
namespace {

using testing::temp_dir;
using testing::tree;

// The function-local static is generated on first use and reused by every test that calls
// sample(), so its cost is paid once per run.
const Catalogue& sample() {
  static const Catalogue c = generate({.count = 2000, .seed = 1});
  return c;
}

// Two runs with seed 9 must give identical trees and seed 10 a different one. A wal_tail of 20
// also makes the writer leave a WAL file beside the database.
TEST(Generator, SameSeedSameFilesDifferentSeedDifferentMail) {
  TempDir a = temp_dir(), b = temp_dir(), c = temp_dir();
  ASSERT_TRUE(write_generated(a.path(), Generator({.count = 300, .seed = 9}), {.wal_tail = 20}));
  ASSERT_TRUE(write_generated(b.path(), Generator({.count = 300, .seed = 9}), {.wal_tail = 20}));
  ASSERT_TRUE(write_generated(c.path(), Generator({.count = 300, .seed = 10}), {.wal_tail = 20}));
  auto ta = tree(a.path());
  EXPECT_EQ(ta, tree(b.path()));
  EXPECT_NE(ta, tree(c.path()));
  EXPECT_TRUE(ta.count("Data/Outlook.sqlite-wal"));
}

// With the same options and salt, writing while generating and writing a finished catalogue must
// give byte-identical trees.
TEST(Generator, StreamedAndInMemoryProfilesAreTheSame) {
  TempDir a = temp_dir(), b = temp_dir();
  GenerateOptions options{.count = 200, .seed = 3};
  ASSERT_TRUE(write_generated(a.path(), Generator(options), {.salt = 77}));
  ASSERT_TRUE(write_profile(b.path(), generate(options), {.salt = 77}));
  EXPECT_EQ(tree(a.path()), tree(b.path()));
}

TEST(Generator, CountAndIdsFollowTheDates) {
  const auto& mails = sample().mails;
  ASSERT_EQ(mails.size(), 2000u);
  // Ids rise strictly with position, while send times may step back by up to 90 seconds: a time of
  // 1000 may follow 1060 but not 1100.
  for (size_t i = 1; i < mails.size(); ++i) {
    EXPECT_LT(mails[i - 1].id, mails[i].id);
    EXPECT_LE(mails[i - 1].time_sent - 90, mails[i].time_sent);
  }
  // Counts of zero and one must still be honoured exactly.
  EXPECT_EQ(generate({.count = 0}).mails.size(), 0u);
  EXPECT_EQ(generate({.count = 1}).mails.size(), 1u);
}

TEST(Generator, AccountsAndFoldersLookLikeOutlooks) {
  const auto& c = sample();
  ASSERT_EQ(c.accounts.size(), 3u);
  EXPECT_EQ(std::count_if(c.accounts.begin(), c.accounts.end(),
                          [](const Account& a) { return a.exchange; }),
            1);
  EXPECT_EQ(c.folders.size(), 12u);
  EXPECT_EQ(std::count_if(c.folders.begin(), c.folders.end(),
                          [](const Folder& f) { return f.special_type == kDeletedItems; }),
            1);
  // The sets collect the distinct folder and account ids. All 12 folders and all 3 accounts must
  // be used, and each id must resolve through folder() or account().
  std::set<int64_t> used_folders, used_accounts;
  for (const auto& m : c.mails) {
    used_folders.insert(m.folder);
    used_accounts.insert(m.account);
    EXPECT_NE(c.folder(m.folder), nullptr);
    EXPECT_NE(c.account(m.account), nullptr);
  }
  EXPECT_EQ(used_folders.size(), 12u);
  EXPECT_EQ(used_accounts.size(), 3u);
}

// Each feature that the reader and the index must cope with occurs in a default-sized sample.
TEST(Generator, SampleHoldsEveryKindOfMail) {
  const auto& c = sample();
  std::map<std::string, int> seen;
  std::map<int64_t, int> thread_sizes;
  int64_t first = INT64_MAX, last = 0;
  for (const auto& m : c.mails) {
    // A true bool adds 1 and a false one adds 0, so each key counts the mails with that feature; a
    // false result still creates the key at zero.
    auto count = [&](const char* what, bool yes) { seen[what] += yes; };
    count("html", m.html_body.has_value());
    count("html under 98", m.html_as_98);
    count("plain with source", !m.html_body && m.with_source);
    count("plain without source", !m.html_body && !m.with_source);
    count("attachment", m.has_attachment);
    count("invite", m.message_class.starts_with("IPM.Schedule.Meeting."));
    count("no subject", m.subject.empty());
    count("no display name", m.from_name.empty());
    count("missing file", m.file_state == FileState::kMissing);
    count("corrupt file", m.file_state == FileState::kCorrupt);
    count("unread", !m.read);
    count("outgoing", m.outgoing);
    // A time_received of 0 is what counts as a draft here.
    count("draft", m.time_received == 0);
    count("german",
          m.preview.find("ü") != std::string::npos || m.preview.find("ß") != std::string::npos);
    // A quote is recognised by a "> " line, an "Original Message" separator or the German
    // separator in quoted-printable form.
    count("quoted reply", m.mime.find("\n> ") != std::string::npos ||
                              m.mime.find("Original Message") != std::string::npos ||
                              m.mime.find("Urspr=C3=BCngliche") != std::string::npos);
    count("reply", !m.in_reply_to.empty());
    count("long address", m.cc_addr.size() > 300);
    ++thread_sizes[m.conversation];
    first = std::min(first, m.time_sent);
    last = std::max(last, m.time_sent);
  }
  for (const char* what :
       {"html", "html under 98", "plain with source", "attachment", "invite", "no subject",
        "no display name", "missing file", "corrupt file", "unread", "outgoing", "draft", "german",
        "quoted reply", "reply", "long address"})
    EXPECT_GT(seen[what], 0) << what;
  // No mail may lack both an HTML body and a source, so this key must stay at zero.
  EXPECT_EQ(seen["plain without source"], 0);
  int longest = 0;
  for (auto& [conv, n] : thread_sizes) longest = std::max(longest, n);
  // At least one conversation must hold 9 or more mails, and more than 500 distinct conversations
  // must exist.
  EXPECT_GE(longest, 9);
  EXPECT_GT(thread_sizes.size(), 500u);
  // 4 · 365 · 86400 = 126,144,000 seconds, so the send times must span just over four years.
  EXPECT_GT(last - first, 4 * 365 * 86400);
}

// The MIME message says what the catalogue says: GMime reads the same subject, people, body kind
// and attachments back from every generated mail.
TEST(Generator, MimeAgreesWithTheCatalogue) {
  Catalogue c = generate({.count = 400, .seed = 5});
  for (const auto& m : c.mails) {
    SCOPED_TRACE(m.id);
    Mail back = parse_mail(m.mime);
    EXPECT_EQ(back.subject, m.subject);
    EXPECT_EQ(back.from_addr, m.from_addr);
    EXPECT_EQ(back.from_name, m.from_name);
    EXPECT_EQ(back.to_addr, m.to_addr);
    EXPECT_EQ(back.cc_addr, m.cc_addr);
    EXPECT_EQ(back.message_id, m.message_id);
    EXPECT_EQ(back.in_reply_to, m.in_reply_to);
    EXPECT_EQ(back.time_sent, m.time_sent);
    EXPECT_EQ(back.has_attachment, m.has_attachment);
    EXPECT_EQ(back.html_body.has_value(), m.html_body.has_value());
    if (back.html_body && m.html_body) {
      // Where a part ends, the line break before the boundary may or may not count as content.
      auto trimmed = [](std::string s) { return s.erase(s.find_last_not_of('\n') + 1); };
      EXPECT_EQ(trimmed(*back.html_body), trimmed(*m.html_body));
    }
    // The parsed class need only start with the Request name, and it must do so exactly when the
    // catalogue holds that exact class.
    EXPECT_EQ(back.message_class.starts_with("IPM.Schedule.Meeting.Request"),
              m.message_class == "IPM.Schedule.Meeting.Request");
  }
}

}  // namespace
}  // namespace tamsel::outlook
