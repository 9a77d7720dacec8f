/*
 * Checks how mail text is extracted: tidy's line clean-up, body's choice among a parsed message's
 * properties, select_body's fallback from data file to source block to preview, read_mail_file's
 * file checks, and body_from_mime's walk over MIME parts and charsets. The helpers build synthetic
 * files in memory: a data file is 32 zero bytes, a five-word little-endian header, an 8-byte table
 * entry per property and then every value back to back, while a source block is 32 zero bytes, a
 * tag, a zero word and the raw MIME. The SelectBody fixture writes these bytes into a fresh
 * temporary directory for each test. The threaded test must call init before any worker starts,
 * and the corpus test reads a directory outside the tree or skips.
 */
#include "tm/index/mail_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tm/base/paths.h"
#include "tm/base/temp_dir.h"
#include "tm/base/utf8.h"

namespace tamsel::text {
namespace {

namespace fs = std::filesystem;

// Appends the value low byte first, so 0x01020304 adds the bytes 04 03 02 01.
void put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One property for data_file: a 16-bit id, a one-byte kind and the raw value bytes that follow the
// table.
struct Prop {
  uint16_t id;
  uint8_t kind;
  std::string data;
};

// The HTML and preview values are stored as UTF-16LE under kind 0x1F, while class_prop keeps its
// text as given under kind 0x1E.
Prop html_prop(std::string_view text) { return {30, 0x1F, utf8::to_utf16le(text)}; }
Prop preview_prop(std::string_view text) { return {39, 0x1F, utf8::to_utf16le(text)}; }
Prop class_prop(std::string_view text) { return {64, 0x1E, std::string(text)}; }

// A message data file with the magic at 32 and the values right after the property table.
std::string data_file(const std::vector<Prop>& props) {
  // The magic lands at offset 32, the count at 40 and the fourth word at 44; the table starts at
  // 52, so for two properties the values begin at 52 + 16 = 68.
  std::string b(32, '\0');
  put32(b, olk15::kMessageMagic);
  put32(b, 0);
  put32(b, static_cast<uint32_t>(props.size()));
  // Equals the distance from the count word to the first value byte: for two properties 12 + 16 =
  // 28, and 40 + 28 = 68.
  put32(b, static_cast<uint32_t>(12 + 8 * props.size()));
  put32(b, 0);
  for (const Prop& p : props) {
    // The table entry is the id low byte first, a zero byte, the kind and the value length, 8
    // bytes in all.
    b += static_cast<char>(p.id & 0xFF);
    b += static_cast<char>(p.id >> 8);
    b += '\0';
    b += static_cast<char>(p.kind);
    put32(b, static_cast<uint32_t>(p.data.size()));
  }
  for (const Prop& p : props) b += p.data;
  return b;
}

// A message-source block holding `mime`.
std::string source_block(std::string_view mime) {
  // The MIME text starts at offset 40, after the 32 zero bytes, the tag and a zero word.
  std::string b(32, '\0');
  put32(b, olk15::kSourceTag);
  put32(b, 0);
  b += mime;
  return b;
}

// A CRLF text/plain message whose body line lets the tests tell when the source block supplied the
// text.
const char kPlainMime[] =
    "From: a@example.com\r\n"
    "Subject: hi\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "From the source block\r\n";

TEST(Tidy, CleansLinesAndBlankRuns) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The first case traces every rule: the leading blank lines go, "  Hello  " loses only its
  // trailing spaces, three CRLF breaks leave one blank line, and the trailing breaks go.
  const Case cases[] = {
      {"\n\n  Hello  \r\n\r\n\r\nWorld\n\n", "  Hello\n\nWorld"},
      {"  \r\n \t\n\r   \n", ""},
      {"", ""},
      {"one line", "one line"},
      {"a\r\rb", "a\n\nb"},                            // lone CRs are line breaks
      {"a\n\n\n\n\nb\n\n\nc", "a\n\nb\n\nc"},          // one blank line at most
      {"a \u00A0\u3000\t\nb\u2003", "a\nb"},           // trailing Unicode white space
      {"\u00A0lead\n\tstays", "\u00A0lead\n\tstays"},  // leading white space stays
      {"x\n\u00A0\u2002\ny", "x\n\ny"},                // a line of spaces is blank
  };
  for (const Case& c : cases) {
    // Labels a failure with the input, since all cases share one EXPECT.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tidy(c.text), c.expected);
  }
}

TEST(Body, PrefersHtmlThenPreview) {
  struct Case {
    const char* name;
    std::vector<Prop> props;
    Body expected;
  };
  // The order shown is the HTML property rendered and tidied, then the tidied preview when the
  // HTML gives nothing visible, then Origin::None with an empty body.
  const Case cases[] = {
      {"html",
       {html_prop("<p>Hello</p>\r\n<p>World &amp; co</p>"), preview_prop("Preview")},
       {"Hello\n\nWorld & co", Origin::Html, {}}},
      {"html renders to nothing",
       {html_prop("<p>&nbsp;</p><img src=x>"), preview_prop(" Pre \r\n")},
       {" Pre", Origin::Preview, {}}},
      {"html only white space",
       {html_prop(" \r\n "), preview_prop("Preview")},
       {"Preview", Origin::Preview, {}}},
      {"alternative html id",
       {{98, 0x1F, utf8::to_utf16le("<b>bold</b>")}},
       {"bold", Origin::Html, {}}},
      {"preview only white space", {preview_prop("\u00A0 \n")}, {"", Origin::None, {}}},
      {"nothing", {class_prop("IPM.Note")}, {"", Origin::None, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = data_file(c.props);
    auto message = olk15::Message::parse(bytes);
    // An ASSERT inside the loop ends the whole test, so a parse failure skips the remaining cases.
    ASSERT_TRUE(message.ok());
    EXPECT_EQ(body(*message.value), c.expected);
  }
}

// Gives each test its own temporary directory, removed when dir_ goes away with the fixture.
class SelectBody : public ::testing::Test {
 protected:
  void SetUp() override {
    // create returns a result, so dir_ is optional and filled only once creation succeeds.
    auto dir = TempDir::create();
    ASSERT_TRUE(dir.ok()) << dir.error().chain();
    dir_.emplace(std::move(*dir));
  }

  fs::path write(const char* name, std::string_view bytes) {
    fs::path path = dir_->path() / name;
    // EXPECT and not ASSERT, because gtest's ASSERT macros only work in functions returning void;
    // the path comes back even if the write failed.
    EXPECT_TRUE(write_file_atomic(path, bytes).ok());
    return path;
  }

  std::optional<TempDir> dir_;
};

TEST_F(SelectBody, TriesDataFileSourceBlockAndPreviewInTurn) {
  const std::string html_file = data_file({class_prop("IPM.Note"), html_prop("<p>From HTML</p>"),
                                           preview_prop("From the data file's preview")});
  const std::string preview_file =
      data_file({class_prop("IPM.Schedule.Meeting.Request"), html_prop("<p>&nbsp;</p>"),
                 preview_prop("From the data file's preview")});
  const std::string empty_file = data_file({class_prop("IPM.Note")});
  struct Case {
    const char* name;
    std::optional<std::string> data;    // nullopt: no such file
    std::optional<std::string> source;  // nullopt: the mail has no source block
    const char* preview;
    MailText expected;
  };
  // The chain shown is data-file HTML, then source-block MIME text, then the data file's preview,
  // then the preview argument; unreadable is set only when the data file is missing or does not
  // parse, and message_class is then nullopt.
  const Case cases[] = {
      {"html wins over the source block",
       html_file,
       source_block(kPlainMime),
       "db",
       {"From HTML", Origin::Html, false, "IPM.Note", {}, false}},
      {"source block wins over the preview",
       preview_file,
       source_block(kPlainMime),
       "db",
       {"From the source block", Origin::Mime, false, "IPM.Schedule.Meeting.Request", {}, false}},
      {"preview without a source block",
       preview_file,
       std::nullopt,
       "db",
       {"From the data file's preview",
        Origin::Preview,
        false,
        "IPM.Schedule.Meeting.Request",
        {},
        false}},
      {"source block with a wrong tag",
       preview_file,
       std::string(48, 'x'),
       "db",
       {"From the data file's preview",
        Origin::Preview,
        false,
        "IPM.Schedule.Meeting.Request",
        {},
        false}},
      {"source block without text",
       preview_file,
       source_block("Content-Type: image/png\r\n\r\nPNG"),
       "db",
       {"From the data file's preview",
        Origin::Preview,
        false,
        "IPM.Schedule.Meeting.Request",
        {},
        false}},
      {"missing data file, database preview",
       std::nullopt,
       std::nullopt,
       " word \r\n",
       {" word", Origin::Preview, true, std::nullopt, {}, false}},
      {"malformed data file, source block",
       std::string("garbage"),
       source_block(kPlainMime),
       "db",
       {"From the source block", Origin::Mime, true, std::nullopt, {}, false}},
      {"empty data file, database preview",
       empty_file,
       std::nullopt,
       "db",
       {"db", Origin::Preview, false, "IPM.Note", {}, false}},
      {"nothing anywhere",
       empty_file,
       std::nullopt,
       "",
       {"", Origin::None, false, "IPM.Note", {}, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The missing case points at a name never written in the directory.
    fs::path data = c.data ? write("data.olk15Message", *c.data) : dir_->path() / "missing";
    std::optional<fs::path> source;
    if (c.source) source = write("source.olk15MsgSource", *c.source);
    // Only the first four MailText fields are compared here; the later ones are covered by
    // KeepsQuotedLinesAndForwards.
    MailText got = select_body(data, source, c.preview);
    EXPECT_EQ(got.body, c.expected.body);
    EXPECT_EQ(got.origin, c.expected.origin);
    EXPECT_EQ(got.unreadable, c.expected.unreadable);
    EXPECT_EQ(got.message_class, c.expected.message_class);
    // Clears the data file before the next case; the source file is left, but it is read only when
    // a case passes its path.
    fs::remove(data);
  }
}

// The lines that the HTML quotes travel with the body from each source; the data file's full
// subject tells a forward.
TEST_F(SelectBody, KeepsQuotedLinesAndForwards) {
  // The paragraphs and the quote render as five lines with blank separators, so only index 2, "The
  // plan.", is marked cited.
  const char kReplyHtml[] = "<p>Thanks.</p><blockquote><p>The plan.</p></blockquote><p>Bye</p>";
  const std::vector<bool> kReplyLines = {false, false, true, false,
                                         false};  // Thanks, "", The plan., "", Bye
  const std::string mime =
      std::string("Subject: Re: plan\r\nContent-Type: text/html; charset=utf-8\r\n\r\n") +
      kReplyHtml + "\r\n";
  // Property id 1 carries the subject; the "FW:" prefix marks a forward, while the "RE:" reply
  // does not.
  const Prop reply_subject{1, 0x1F, utf8::to_utf16le("RE: plan")};
  const Prop forward_subject{1, 0x1F, utf8::to_utf16le("FW: plan")};
  struct Case {
    const char* name;
    std::string data;
    std::optional<std::string> source;
    std::vector<bool> cited;
    bool forward;
  };
  const Case cases[] = {
      {"html of the data file", data_file({reply_subject, html_prop(kReplyHtml)}), std::nullopt,
       kReplyLines, false},
      {"html of the source block", data_file({reply_subject, preview_prop("p")}),
       source_block(mime), kReplyLines, false},
      {"a forward", data_file({forward_subject, html_prop(kReplyHtml)}), std::nullopt, kReplyLines,
       true},
      {"plain text marks nothing",
       data_file({html_prop("<p>&gt; quoted</p>")}),
       std::nullopt,
       {},
       false},
      {"the preview marks nothing", data_file({preview_prop("p")}), std::nullopt, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path data = write("data.olk15Message", c.data);
    std::optional<fs::path> source;
    if (c.source) source = write("source.olk15MsgSource", *c.source);
    MailText got = select_body(data, source, "");
    EXPECT_EQ(got.cited, c.cited) << got.body;
    EXPECT_EQ(got.forward, c.forward);
    // Checked in every case, forwards included.
    EXPECT_EQ(got.body.find("\uFDD0"), std::string::npos);
  }
}

// A source-block path that does not exist is ignored, and unreadable stays false because it
// describes only the data file.
TEST_F(SelectBody, UnreadableSourceBlockKeepsTheDataFileBody) {
  fs::path data = write("data", data_file({preview_prop("kept")}));
  MailText got = select_body(data, dir_->path() / "no-such-block", "db");
  EXPECT_EQ(got.body, "kept");
  EXPECT_EQ(got.origin, Origin::Preview);
  EXPECT_FALSE(got.unreadable);
}

// Only regular files up to the size limit are read: a FIFO or a device would block or never end,
// and a file of gigabytes would take the memory. Such a data file counts as unreadable.
TEST_F(SelectBody, OnlyRegularFilesWithinTheLimitAreRead) {
  const fs::path fifo = dir_->path() / "fifo";
  // mkfifo is POSIX; 0600 makes the FIFO readable and writable by the owner only.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = dir_->path() / "folder";
  fs::create_directory(folder);
  const fs::path huge = dir_->path() / "huge";
  { std::ofstream touch(huge); }
  // One byte over kMaxFileBytes is the smallest size that must be refused.
  fs::resize_file(huge, kMaxFileBytes + 1);  // sparse: no disk used
  const fs::path good_data = write("good", data_file({preview_prop("from the data file")}));
  struct Case {
    const char* name;
    fs::path path;
  } cases[] = {
      {"fifo", fifo}, {"directory", folder}, {"device", "/dev/zero"}, {"over the limit", huge}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_mail_file(c.path), std::nullopt);
    // Each refused path used as the data file leaves only the preview argument, and the mail
    // counts as unreadable.
    MailText as_data = select_body(c.path, std::nullopt, "db");
    EXPECT_EQ(as_data.body, "db");
    EXPECT_TRUE(as_data.unreadable);
    // Each refused path used as the source block is skipped, and the good data file's preview
    // remains.
    MailText as_source = select_body(good_data, c.path, "db");
    EXPECT_EQ(as_source.body, "from the data file");
    EXPECT_FALSE(as_source.unreadable);
  }
  // A regular file within the limit reads back byte for byte.
  EXPECT_EQ(read_mail_file(good_data), data_file({preview_prop("from the data file")}));
}

TEST(BodyFromMime, TakesTheDisplayParts) {
  struct Case {
    const char* name;
    std::string mime;
    std::optional<std::string> expected;
  };
  // The rules shown: alternative takes its HTML part or else its plain part, mixed joins every
  // displayable text part with a blank line, and attachments, non-text parts and attached messages
  // give nothing.
  const Case cases[] = {
      {"alternative gives its html part only",
       "Content-Type: multipart/alternative; boundary=b\n\n"
       "--b\nContent-Type: text/plain\n\nplain version\n"
       "--b\nContent-Type: text/html\n\n<p>html <b>version</b></p>\n--b--\n",
       "html version"},
      {"alternative with html first still gives html",
       "Content-Type: multipart/alternative; boundary=b\n\n"
       "--b\nContent-Type: text/html\n\n<i>html</i>\n"
       "--b\nContent-Type: text/plain\n\nplain\n--b--\n",
       "html"},
      {"mixed gives every plain part",
       "Content-Type: multipart/mixed; boundary=b\n\n"
       "--b\nContent-Type: text/plain\n\nfirst\n\n\n"
       "--b\nContent-Type: text/plain\n\n  second  \n--b--\n",
       "first\n\n  second"},
      {"attachments give nothing",
       "Content-Type: multipart/mixed; boundary=b\n\n"
       "--b\nContent-Type: text/plain\n\nbody\n"
       "--b\nContent-Type: text/plain; name=notes.txt\nContent-Disposition: attachment; "
       "filename=notes.txt\n\nattached notes\n"
       "--b\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n\nJVBERi0=\n"
       "--b\nContent-Type: message/rfc822\n\nSubject: inner\n\ninner text\n--b--\n",
       "body"},
      {"related html inside alternative inside mixed",
       "Content-Type: multipart/mixed; boundary=m\n\n"
       "--m\nContent-Type: multipart/alternative; boundary=a\n\n"
       "--a\nContent-Type: text/plain\n\nplain\n"
       "--a\nContent-Type: multipart/related; boundary=r\n\n"
       "--r\nContent-Type: text/html\n\n<div>rich <img src=cid:x></div>\n"
       "--r\nContent-Type: image/png\nContent-ID: <x>\n\nPNG\n--r--\n"
       "--a--\n"
       "--m\nContent-Type: text/plain\n\nlist footer\n--m--\n",
       "rich\n\nlist footer"},
      {"alternative without html gives its plain part",
       "Content-Type: multipart/alternative; boundary=b\n\n"
       "--b\nContent-Type: text/plain\n\nthe text\n"
       "--b\nContent-Type: text/calendar\n\nBEGIN:VCALENDAR\n--b--\n",
       "the text"},
      {"signed gives its content",
       "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=b\n\n"
       "--b\nContent-Type: text/plain\n\nsigned text\n"
       "--b\nContent-Type: application/pkcs7-signature\n\nMIAGCSqG\n--b--\n",
       "signed text"},
      {"single html part", "Content-Type: text/html\n\n<html><body>Hi<br>there</body></html>",
       "Hi\nthere"},
      {"no content type is plain text", "Subject: x\n\nplain\n", "plain"},
      {"empty parts are dropped",
       "Content-Type: multipart/mixed; boundary=b\n\n"
       "--b\nContent-Type: text/plain\n\n \n\n"
       "--b\nContent-Type: text/html\n\n<p>only</p>\n--b--\n",
       "only"},
      {"no text part", "Content-Type: image/png\n\nPNG", std::nullopt},
      {"empty body", "Subject: x\n\n", std::nullopt},
      {"empty input", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(body_from_mime(c.mime), c.expected);
  }
}

TEST(BodyFromMime, DecodesTransferEncodingsAndCharsets) {
  struct Case {
    const char* name;
    std::string headers;
    std::string content;
    const char* expected;
  };
  // The rules shown: a quoted-printable soft break "=\n" joins lines, Latin-1 and ISO-8859-1
  // labels decode as Windows-1252, gb2312 as GBK and ks_c_5601-1987 as Windows-949, valid UTF-8
  // beats an ASCII or Latin-1 label, and an unlabelled invalid UTF-8 or unknown charset falls back
  // so that 0xE9 gives é.
  const Case cases[] = {
      {"quoted-printable Latin-1",
       "text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: "
       "quoted-printable",
       "Gr=FC=DFe, sch=F6n=\n ist es", "Gr\u00FC\u00DFe, sch\u00F6n ist es"},
      {"base64 UTF-8 html", "text/html; charset=utf-8\nContent-Transfer-Encoding: base64",
       "PHA+R3LDvMOfZTwvcD4=", "Gr\u00FC\u00DFe"},
      {"Windows-1252 quotes", "text/plain; charset=windows-1252", "\x93quoted\x94 \x80",
       "\u201Cquoted\u201D \u20AC"},
      {"Latin-1 label with Windows-1252 bytes", "text/plain; charset=\"ISO-8859-1\"",
       "5 \x80 \x96 caf\xE9", "5 \u20AC \u2013 caf\u00E9"},
      {"ISO-8859-15", "text/plain; charset=iso-8859-15", "\xA4", "\u20AC"},
      {"Windows-1251", "text/plain; charset=windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2",
       "\u041F\u0440\u0438\u0432\u0435\u0442"},
      {"GB2312", "text/plain; charset=gb2312", "\xD6\xD0\xCE\xC4", "\u4E2D\u6587"},
      {"GBK beyond GB2312 under a GB2312 label", "text/plain; charset=gb2312", "\x81\x40",
       "\u4E02"},
      {"GBK", "text/plain; charset=GBK", "\xD6\xD0\xCE\xC4", "\u4E2D\u6587"},
      {"Outlook's Korean label", "text/plain; charset=\"ks_c_5601-1987\"", "\xC7\xD1\xB1\xB9",
       "\uD55C\uAD6D"},
      {"Windows-949 beyond EUC-KR", "text/plain; charset=ks_c_5601-1987", "\x81\x41", "\uAC02"},
      {"ASCII label over UTF-8", "text/plain; charset=us-ascii",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\u00FC\u00DFe"},
      {"ANSI_X3.4-1968 label over Latin-1", "text/plain; charset=ANSI_X3.4-1968", "caf\xE9",
       "caf\u00E9"},
      {"Latin-1 label over UTF-8", "text/plain; charset=iso-8859-1", "caf\xC3\xA9", "caf\u00E9"},
      {"no charset, UTF-8", "text/plain", "caf\xC3\xA9", "caf\u00E9"},
      {"no charset, not UTF-8", "text/plain", "caf\xE9", "caf\u00E9"},
      {"unknown charset", "text/plain; charset=x-no-such-charset", "caf\xE9", "caf\u00E9"},
      {"invalid UTF-8 under a UTF-8 label", "text/plain; charset=utf-8",
       "a\xFF"
       "b",
       "a\uFFFDb"},
      {"html charset from its meta element", "text/html",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">\xF0\xD2\xC9",
       "\u041F\u0440\u0438"},
      {"byte order mark", "text/plain; charset=utf-8", "\xEF\xBB\xBFtext", "text"},
      {"UTF-16 is not sniffed as UTF-8", "text/plain; charset=utf-16le", std::string("h\0i\0", 4),
       "hi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // headers may hold a newline, which adds the transfer-encoding line as a second header.
    std::string mime = "Content-Type: " + c.headers + "\n\n" + c.content;
    EXPECT_EQ(body_from_mime(mime), std::optional<std::string>(c.expected));
  }
}

TEST(BodyFromMime, KeepsTheTextAfterANulInHtml) {
  // The NUL is dropped without breaking the text, and the words on each side join with no space.
  EXPECT_EQ(body_from_mime("Content-Type: text/html\nContent-Transfer-Encoding: base64\n\n"
                           "PHA+YmVmb3JlAGFmdGVyPC9wPg==\n"),  // <p>before NUL after</p>
            "beforeafter");
}

TEST(BodyFromMime, SurvivesMalformedMessages) {
  // Builds 200 nested multipart levels: each iteration opens a part of boundary b(i-1) that
  // declares boundary b(i), and only the part under b199 holds text.
  std::string nested = "Content-Type: multipart/mixed; boundary=b0\n\n";
  for (int i = 1; i < 200; ++i) {
    nested += "--b" + std::to_string(i - 1) + "\nContent-Type: multipart/mixed; boundary=b" +
              std::to_string(i) + "\n\n";
  }
  nested += "--b199\nContent-Type: text/plain\n\ndeepest\n";
  // Most cases only need no crash and valid UTF-8 in any text returned; cases 0 and 3 have their
  // results pinned below.
  const std::string cases[] = {
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nno end",
      "Content-Type: multipart/mixed\n\nno boundary at all",
      "Content-Type: text/plain; charset=\"\n\nunterminated quote",
      "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n!!!not base64***",
      "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n=ZZ=\n=",
      "Content-Type: text/plain; charset=" + std::string(500, 'x') + "\n\ntext",
      std::string("\0\0\0\xFF\xFE", 5),
      "::::\n\n\n",
      nested,
  };
  for (const std::string& mime : cases) {
    SCOPED_TRACE(mime.substr(0, 60));
    auto text = body_from_mime(mime);
    if (text) {
      EXPECT_TRUE(utf8::valid(*text));
    }
  }
  // A multipart with no closing boundary still gives its one part's text.
  EXPECT_EQ(body_from_mime(cases[0]), "no end");
  // Base64 that does not decode still yields some text, not nullopt.
  EXPECT_EQ(body_from_mime(cases[3]).has_value(), true);
}

// Workers convert mail side by side once `init` has run on the main thread; no converter may
// keep state between calls or threads.
TEST(BodyFromMime, GivesTheSameTextOnManyThreads) {
  // Also runs before the expected values are computed on this thread.
  init();
  const std::string mimes[] = {
      "Content-Type: multipart/alternative; boundary=b\n\n"
      "--b\nContent-Type: text/plain\n\nplain\n"
      "--b\nContent-Type: text/html; charset=iso-8859-1\n\n<ul><li>caf\xE9<li>b</ul>\n--b--\n",
      "Content-Type: text/plain; charset=ks_c_5601-1987\n\n\xC7\xD1\xB1\xB9",
      "Content-Type: text/plain; charset=gb2312\nContent-Transfer-Encoding: base64\n\n1tDOxA==",
      "Content-Type: text/html\n\n<table><tr><td>a<td>b</table><p>c&amp;d",
  };
  std::vector<std::optional<std::string>> expected;
  // The reference results come from one thread, so any state shared between calls would show up as
  // a mismatch.
  for (const std::string& m : mimes) expected.push_back(body_from_mime(m));
  // Atomic because four threads may increment it at once; 4 threads x 50 rounds x 4 messages make
  // 800 compared calls.
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        for (size_t i = 0; i < std::size(mimes); ++i) {
          if (body_from_mime(mimes[i]) != expected[i]) ++mismatches;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(expected[0], "\u2022 caf\u00E9\n\u2022 b");
  EXPECT_EQ(expected[1], "\uD55C\uAD6D");
  EXPECT_EQ(expected[2], "\u4E2D\u6587");
  // Table cells are joined by a tab, and the paragraph after the table follows a blank line.
  EXPECT_EQ(expected[3], "a\tb\n\nc&d");
}

// Every message of the shared corpus of real mail gives valid UTF-8, and known ones their text.
TEST(BodyFromMime, ReadsTheRealMailCorpus) {
  const char* env = std::getenv("TM_CORPUS");
  // An empty TM_CORPUS counts as unset, so the compiled-in TM_CORPUS_DIR is used.
  fs::path root = env && *env ? env : TM_CORPUS_DIR;
  if (!fs::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
  size_t files = 0, with_text = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = entry.path().filename().string();
    // The corpus's README.md and MANIFEST.tsv are not mail and are skipped.
    if (!entry.is_regular_file() || name == "README.md" || name == "MANIFEST.tsv") continue;
    auto bytes = read_file(entry.path());
    ASSERT_TRUE(bytes.ok()) << bytes.error().chain();
    ++files;
    auto text = body_from_mime(*bytes);
    if (!text) continue;
    ++with_text;
    EXPECT_TRUE(utf8::valid(*text)) << entry.path();
    // The returned text must already be tidy, so running tidy on it again changes nothing.
    EXPECT_EQ(*text, tidy(*text)) << entry.path();
  }
  EXPECT_GT(files, 11000u);
  // Only encrypted, attachment-only and header-only test messages have no text.
  EXPECT_GT(with_text, files - 40);

  struct Spot {
    const char* file;
    const char* has;
    const char* lacks;
  };
  // Each spot file must contain its has text and must not contain its lacks string, markup or
  // escape text that should not survive conversion.
  const Spot spots[] = {
      {"usrp-users/04725.eml", "\uBCF4\uB0B8 \uC0AC\uB78C", "<div"},  // ks_c_5601-1987
      {"usrp-users/04272.eml", "\u53D1\u4EF6\u4EBA", "{"},            // gb2312
      {"usrp-users/05750.eml", "\u043E\u043A\u0442.", "&gt;"},        // windows-1251
      {"froide/foirequest-test_mail_08.eml", "ich best\u00E4tige Ihnen den Eingang",
       "MsoNormal"},  // Latin-1 quoted-printable html from Outlook, a forwarded message attached
      {"notmuch/html/embedded-image", "Malm\u00F6 2016-07-09", "cid:"},
  };
  for (const Spot& s : spots) {
    SCOPED_TRACE(s.file);
    auto bytes = read_file(root / s.file);
    ASSERT_TRUE(bytes.ok()) << bytes.error().chain();
    auto text = body_from_mime(*bytes);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find(s.has), std::string::npos);
    EXPECT_EQ(text->find(s.lacks), std::string::npos);
  }
}

}  // namespace
}  // namespace tamsel::text
