/*
 * Tests the readers that turn mail on disk into a Catalogue: parse_mail for single MIME texts,
 * html_to_text, and read_mail_files for maildir trees, loose .eml files and mbox files. put writes
 * each test file atomically under a temporary directory. message builds a small LF-terminated mail
 * whose extra headers go just before the blank line. The tree test checks folder names, read and
 * outgoing flags, conversations and accounts. Later tests cover the source policies, whether
 * written profiles repeat exactly and the error for a missing path.
 */
#include "tm/outlook/mail_files.h"

#include <gtest/gtest.h>

#include "test_util.h"
#include "tm/outlook/writer.h"

namespace tamsel::outlook {
namespace {

using testing::temp_dir;

// Parent directories are created first. A failed write returns from this helper only, but gtest
// still records the failure against the test.
void put(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(write_file_atomic(path, text));
}

// A non-empty extra must end in a newline, since it is spliced in directly before the blank line
// that ends the headers; the body is always "Hello there.".
std::string message(const std::string& id, const std::string& subject,
                    const std::string& extra = "",
                    const std::string& from = "Ann <ann@example.com>") {
  return "From: " + from + "\nTo: me@example.org\nSubject: " + subject + "\nMessage-ID: <" + id +
         ">\nDate: Tue, 05 Mar 2019 14:03:22 +0100\n" + extra + "\nHello there.\n";
}

TEST(ParseMail, ReadsHeadersBodiesAndKinds) {
  struct Case {
    const char* name;
    std::string mime;
    const char* subject;
    const char* from_name;
    const char* from_addr;
    const char* to_addr;
    bool html;
    bool attachment;
    const char* message_class;
    const char* preview;
  };
  // Address lists are joined with ';' and group members are flattened. A nameless second sender
  // adds its address to from_name, and the plain part's double space collapses in the preview. A
  // calendar part with method CANCEL gives the Canceled class and an empty preview.
  const Case cases[] = {
      {"plain", message("a@x", "Hi"), "Hi", "Ann", "ann@example.com", "me@example.org", false,
       false, "IPM.Note", "Hello there."},
      {"encoded words and groups",
       "From: =?UTF-8?B?SsO2cmcgV2Vpw58=?= <j@example.de>\nTo: team: a@x.org, \"B; C\" <b@x.org>;\n"
       "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\n\nx\n",
       "Grüße", "Jörg Weiß", "j@example.de", "a@x.org;b@x.org", false, false, "IPM.Note", "x"},
      {"html alternative",
       "From: a@x.org\nSubject: h\nMIME-Version: 1.0\nContent-Type: multipart/alternative; "
       "boundary=b\n\n--b\n"
       "Content-Type: text/plain\n\nplain  text\n--b\nContent-Type: text/html; "
       "charset=iso-8859-1\n\n"
       "<p>gr\xfc\xdf</p>\n--b--\n",
       "h", "", "a@x.org", "", true, false, "IPM.Note", "plain text"},
      {"invite and attachment",
       "From: a@x.org\nSubject: m\nMIME-Version: 1.0\nContent-Type: multipart/mixed; "
       "boundary=b\n\n--b\n"
       "Content-Type: text/calendar; method=CANCEL\n\nBEGIN:VCALENDAR\n--b\nContent-Type: "
       "application/pdf\n"
       "Content-Disposition: attachment; filename=a.pdf\n\nxx\n--b--\n",
       "m", "", "a@x.org", "", false, true, "IPM.Schedule.Meeting.Canceled", ""},
      {"two senders", "From: Ann <a@x.org>, b@y.org\nSubject: s\n\nx\n", "s", "Ann;b@y.org",
       "a@x.org;b@y.org", "", false, false, "IPM.Note", "x"},
      {"no headers at all", "\n", "", "", "", "", false, false, "IPM.Note", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mail m = parse_mail(c.mime);
    EXPECT_EQ(m.subject, c.subject);
    EXPECT_EQ(m.from_name, c.from_name);
    EXPECT_EQ(m.from_addr, c.from_addr);
    EXPECT_EQ(m.to_addr, c.to_addr);
    EXPECT_EQ(m.html_body.has_value(), c.html);
    EXPECT_EQ(m.has_attachment, c.attachment);
    EXPECT_EQ(m.message_class, c.message_class);
    EXPECT_EQ(m.preview, c.preview);
    // The stored MIME text must equal the input byte for byte, whatever was decoded from it.
    EXPECT_EQ(m.mime, c.mime);
  }
  // The HTML part is declared as iso-8859-1, and its body comes back converted to UTF-8.
  EXPECT_EQ(parse_mail(cases[2].mime).html_body, "<p>grüß</p>");
  // time_sent is the Date header as Unix seconds, with its +0100 offset applied.
  EXPECT_EQ(parse_mail(cases[0].mime).time_sent, 1551791002);
}

TEST(ParseMail, HtmlToTextDropsMarkupAndDecodesEntities) {
  // The style contents vanish, p and br end lines, and both named and numeric entities are
  // decoded.
  EXPECT_EQ(html_to_text("<html><head><style>p{}</style></head><body><p>a&amp;b&nbsp;&#252;&#xdf;</"
                         "p>x<br>y</body>"),
            "a&b üß\nx\ny");
}

// A maildir with a maildir++ subfolder and a deleted-items folder, plus an mbox file.
TEST(ReadMailFiles, FoldersFlagsAndConversationsFromTheTree) {
  TempDir dir = temp_dir();
  auto root = dir.path() / "box";
  put(root / "cur" / "1:2,S", message("a@x", "Plan"));
  put(root / "cur" / "2:2,", message("b@x", "Re: Plan", "In-Reply-To: <a@x>\n"));
  put(root / "new" / "3", message("c@x", "Re: Plan"));  // no references: joined by subject
  put(root / ".Sent.Old" / "cur" / "4:2,", message("d@x", "Other", "", "me@example.org"));
  put(root / "deleted_items" / "5.eml", message("e@x", "Plan"));
  // README.md holds no mail and is skipped, so the box gives five mails and the mbox two, seven in
  // all.
  put(root / "README.md", "not mail");
  put(dir.path() / "list.mbox", "From a@x Tue Mar  5 14:03:22 2019\n" + message("f@x", "One") +
                                    "\nFrom b@x Tue Mar  5 14:03:22 2019\n" +
                                    message("g@x", "Re: One", "References: <f@x>\n") + "\n");
  auto c = read_mail_files({root, dir.path() / "list.mbox"});
  ASSERT_TRUE(c) << c.error().chain();
  ASSERT_EQ(c->mails.size(), 7u);
  std::vector<std::string> folders;
  // The expected order puts the ".Sent.Old" mail first and the mbox pair last. The indices below
  // rely on it: m[1] is the "S" file, m[2] the reply, m[3] the deleted-items mail and m[4] the one
  // in new.
  for (const auto& m : c->mails) folders.push_back(c->folder(m.folder)->name);
  EXPECT_EQ(folders, (std::vector<std::string>{"Sent/Old", "Inbox", "Inbox", "deleted_items",
                                               "Inbox", "Inbox", "Inbox"}));
  const auto& m = c->mails;
  EXPECT_EQ(c->folder(m[3].folder)->special_type, kDeletedItems);
  EXPECT_EQ(m[1].read, true);      // "S" flag
  EXPECT_EQ(m[2].read, false);     // maildir info without "S"
  EXPECT_EQ(m[0].outgoing, true);  // from the account's own address
  EXPECT_EQ(m[1].conversation, m[2].conversation);
  // m[4] has no reference headers and joins the thread only through its "Re: Plan" subject.
  EXPECT_EQ(m[1].conversation, m[4].conversation);
  EXPECT_NE(m[1].conversation, m[3].conversation);  // same subject without "Re:" starts its own
  EXPECT_EQ(m[5].conversation, m[6].conversation);
  EXPECT_NE(m[5].conversation, m[1].conversation);
  // Each input path becomes one account. The box takes its directory name and its own address, and
  // the mbox account is marked exchange.
  ASSERT_EQ(c->accounts.size(), 2u);
  EXPECT_EQ(c->accounts[0].name, "box");
  EXPECT_EQ(c->accounts[0].address, "me@example.org");
  EXPECT_FALSE(c->accounts[0].exchange);
  EXPECT_TRUE(c->accounts[1].exchange);
  // accounts[1] holds the mbox, and its mails carry account id 2, so account ids count from 1.
  EXPECT_EQ(m[5].account, 2);
  // The mbox "From " separator line and the blank line before the next message are not part of the
  // stored MIME.
  EXPECT_EQ(m[5].mime, message("f@x", "One"));
  // With the default options every mail keeps its source.
  for (const auto& mail : m) EXPECT_TRUE(mail.with_source);
}

TEST(ReadMailFiles, SourcePolicyKeepsSourcesForMailWithoutHtml) {
  TempDir dir = temp_dir();
  put(dir.path() / "a.eml", message("a@x", "plain"));
  put(dir.path() / "b.eml", "Subject: h\nContent-Type: text/html\n\n<p>x</p>\n");
  // kWithoutHtml keeps a source only for mail that has no HTML body.
  auto c = read_mail_files({dir.path()}, {.sources = Sources::kWithoutHtml});
  ASSERT_TRUE(c) << c.error().chain();
  ASSERT_EQ(c->mails.size(), 2u);
  EXPECT_TRUE(c->mails[0].with_source);
  EXPECT_FALSE(c->mails[1].with_source);
}

TEST(ReadMailFiles, OutlookMixWrapsPlainMailAndKeepsABodyForEveryMail) {
  TempDir dir = temp_dir();
  const int n = 400;
  // Every fourth file is HTML only, 100 of the 400. The rest are plain mails with an extra body
  // line of characters that HTML must escape.
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    if (i % 4 == 0) {
      put(dir.path() / (id + ".eml"),
          "Subject: h" + id + "\nContent-Type: text/html\n\n<p>x" + id + "</p>\n");
    } else {
      put(dir.path() / (id + ".eml"),
          message(id + "@x", "s" + id, "", "Ann <ann@example.com>") + "a<b & c>d\n");
    }
  }
  auto c = read_mail_files({dir.path()}, {.sources = Sources::kOutlookMix});
  ASSERT_TRUE(c) << c.error().chain();
  ASSERT_EQ(c->mails.size(), size_t(n));
  int html = 0, as_98 = 0, source = 0;
  for (const auto& m : c->mails) {
    // A mail without an HTML body in its data file would have no body but its preview.
    EXPECT_TRUE(m.html_body || m.with_source) << m.subject;
    if (m.with_source) ++source;
    if (!m.html_body) continue;
    ++html;
    if (m.html_as_98) ++as_98;
    if (m.subject.starts_with("h")) {
      EXPECT_NE(m.html_body->find("<p>x"), std::string::npos) << m.subject;
    } else {
      // Plain mail is wrapped in a pre element, with <, & and > escaped.
      EXPECT_NE(m.html_body->find("<pre>Hello there.\na&lt;b &amp; c&gt;d\n</pre>"),
                std::string::npos)
          << *m.html_body;
    }
  }
  // 60 in 100 with an HTML body, a fifth of those under 0x62, about half with a source block.
  EXPECT_NEAR(html, n * 60 / 100, n / 10);
  EXPECT_NEAR(as_98, html / 5, n / 20);
  EXPECT_NEAR(source, n / 2, n / 10);
}

TEST(ReadMailFiles, SameFilesGiveIdenticalProfiles) {
  TempDir in = temp_dir(), a = temp_dir(), b = temp_dir();
  put(in.path() / "cur" / "1:2,S", message("a@x", "Plan"));
  put(in.path() / "sent" / "2.eml", message("b@x", "Re: Plan", "References: <a@x>\n"));
  // The same input is read and written twice into two directories, and std::move hands each
  // catalogue over to write_profile.
  for (const auto* out : {&a, &b}) {
    auto c = read_mail_files({in.path()});
    ASSERT_TRUE(c) << c.error().chain();
    ASSERT_TRUE(write_profile(out->path(), std::move(*c), {.wal_tail = 1}));
  }
  EXPECT_EQ(testing::tree(a.path()), testing::tree(b.path()));
}

TEST(ReadMailFiles, MissingPathIsAnError) {
  TempDir dir = temp_dir();
  auto c = read_mail_files({dir.path() / "nope"});
  ASSERT_FALSE(c);
  // The error chain names the path followed by the system's message.
  EXPECT_EQ(c.error().chain(),
            "cannot read " + (dir.path() / "nope").string() + ": No such file or directory");
}

}  // namespace
}  // namespace tamsel::outlook
