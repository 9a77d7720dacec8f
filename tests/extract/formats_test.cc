// Reading each format in this process: kinds, probes from real files, encryption, the bounds
// that the readers keep themselves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "attachments.h"
#include "tm/base/utf8.h"
#include "tm/extract/extract.h"

namespace tamsel::extract {
namespace {

using testing::has_probe;
using testing::read_attachment;

// Extracts a file from the shared attachment folder, passing its file name but no MIME type. A
// failed extract is recorded as a test failure, and a default Extracted comes back so that the
// caller's own checks still run and fail on their own.
Extracted read_file(const std::string& path, const Limits& limits = {}) {
  auto got =
      extract(read_attachment(path), std::filesystem::path(path).filename().string(), "", limits);
  EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error().chain());
  return got.ok() ? *got : Extracted{};
}

TEST(Sniff, TellsTheKindFromBytesBeforeNameAndType) {
  struct Case {
    std::string bytes, name, mime;
    Kind kind;
  };
  // Each row sets the bytes against a misleading name or type. A signature in the bytes wins: a
  // PNG named scan.pdf is an Image, and a PDF marker after blank lines still counts. A PDF marker
  // inside RTF or a zip does not make the file a PDF. For the repeated eight-byte header, the name
  // decides, and .doc stays Unknown. With no signature, the name or type decides, so a broken
  // .xlsx is still Xlsx.
  const Case cases[] = {
      {"%PDF-1.7\n", "report.bin", "", Kind::Pdf},
      {"\n\n%PDF-1.4", "", "application/octet-stream", Kind::Pdf},
      {"{\\rtf1 {\\pict %PDF-1.4}}", "", "", Kind::Rtf},
      {"{\\rtf1\\ansi hello}", "notes.txt", "", Kind::Rtf},
      {"\x89PNG\r\n\x1a\n", "scan.pdf", "", Kind::Image},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), "secret.docx", "", Kind::Docx},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), "mail.msg", "", Kind::Mail},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), "old.doc", "", Kind::Unknown},
      {"<!DOCTYPE html><p>hi", "page", "", Kind::Html},
      {"BEGIN:VCALENDAR\r\n", "", "", Kind::Calendar},
      {"BEGIN:VCARD\r\n", "", "", Kind::Contact},
      {"a,b,c\n1,2,3\n", "table.CSV", "", Kind::Csv},
      {"plain words", "", "text/plain", Kind::Text},
      {"plain words", "readme", "", Kind::Text},
      {"plain words", "invite.ics", "", Kind::Calendar},
      {"From: a@b\r\n\r\nbody", "", "message/rfc822", Kind::Mail},
      {std::string("\x01\x02\0\x03", 4), "blob", "", Kind::Unknown},
      {"not a zip", "broken.xlsx", "", Kind::Xlsx},
      {"PK\x03\x04 %PDF-1.4 inside a zip", "files.zip", "", Kind::Unknown},
  };
  for (const Case& c : cases) {
    // The trace names each case by its name and type because the bytes may not print.
    SCOPED_TRACE(c.name + " " + c.mime);
    EXPECT_EQ(sniff(c.bytes, c.name, c.mime), c.kind);
  }
  // A real docx with no name or type must be recognised from its bytes alone.
  EXPECT_EQ(sniff(read_attachment("docx/60329.docx"), "", ""), Kind::Docx);
}

// One or two real files per format, each with a probe of the MANIFEST.
TEST(Formats, RealFilesGiveTheirText) {
  struct Case {
    std::string path;
    Kind kind;
    std::string probe;
  };
  // An empty probe checks only the kind, the status and valid UTF-8. The other probes are mostly
  // in non-Latin scripts or carry accents, so they match only if the reader turned the file's own
  // encoding into UTF-8.
  const Case cases[] = {
      {"pdf/issue9972-1.pdf", Kind::Pdf, ""},
      {"docx/60329.docx", Kind::Docx, "sitagliptin"},
      {"docx/45690.docm", Kind::Docx, "световых"},
      {"docx/stress019.docx", Kind::Docx, "する業務"},
      {"rtf/testRTF-ms932.rtf", Kind::Rtf, "こんにち"},
      {"rtf/testRTFWindowsCodepage1250.rtf", Kind::Rtf, "zażółć"},
      {"rtf/testRTFWord2010CzechCharacters.rtf", Kind::Rtf, "židovské"},
      {"rtf/testRTFWithCurlyBraces.rtf", Kind::Rtf, "some text inside"},
      {"text/windows-1250-romanian-ude_1.txt", Kind::Text, "României"},
      {"text/Johab-mdir-doc.txt", Kind::Text, "가능하다"},
      {"text/Big5-chromium_Big5_with_no_encoding_specified.html", Kind::Html, "台北看守"},
      {"text/windows-1251-russian-chromium_windows-1251_with_no_encoding_specified.html",
       Kind::Html, "механизма"},
      {"text/country-th.csv", Kind::Csv, "สาธารณ"},
      {"text/alarm_etar_future.ics", Kind::Calendar, "sufficientlysecure"},
      {"text/outlook-2007.vcf", Kind::Contact, "Angstadt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Extracted e = read_file(c.path);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.status, Status::Ok) << e.reason;
    EXPECT_TRUE(utf8::valid(e.text));
    if (!c.probe.empty()) {
      // On failure, the first 2,000 bytes of the text show what was read instead.
      EXPECT_TRUE(has_probe(e.text, c.probe)) << e.text.substr(0, 2000);
    }
  }
}

// Every folder's files by the MANIFEST's own probes, so that a table of the formats stays short.
TEST(Formats, EachOfficeFolderGivesItsProbes) {
  // Only MANIFEST rows under xlsx, pptx or odf that have at least one probe are read, and only
  // their first probe is checked.
  for (const auto& row : testing::manifest()) {
    // The folder is the path up to its first slash; a path with no slash is taken whole.
    std::string folder = row.path.substr(0, row.path.find('/'));
    if (folder != "xlsx" && folder != "pptx" && folder != "odf") continue;
    if (row.probes.empty()) continue;
    SCOPED_TRACE(row.path);
    Extracted e = read_file(row.path);
    EXPECT_EQ(e.status, Status::Ok) << e.reason;
    EXPECT_TRUE(has_probe(e.text, row.probes.front()));
  }
}

TEST(Formats, PasswordsToOpenAreEncryptedOwnerPasswordsAreRead) {
  struct Case {
    std::string path;
    Status status;
  };
  // Going by the test's name, an owner password still lets the text be read, so that PDF is Ok,
  // while files that need a password to open come back Encrypted.
  const Case cases[] = {
      {"pdf/pr-138-example.pdf", Status::Ok},
      {"hostile/encryption_openpassword.pdf", Status::Encrypted},
      {"hostile/testUnicodePassword.pdf", Status::Encrypted},
      {"hostile/protected_agile.docx", Status::Encrypted},
      {"hostile/extenxls_pwd123.xlsx", Status::Encrypted},
      {"hostile/testPPT_protected_passtika.pptx", Status::Encrypted},
      {"hostile/testODTEncrypted.odt", Status::Encrypted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Extracted e = read_file(c.path);
    EXPECT_EQ(e.status, c.status) << e.reason;
    // An encrypted file must give no text at all, not a partial text.
    if (c.status == Status::Encrypted) {
      EXPECT_EQ(e.text, "");
    }
  }
}

TEST(Formats, BrokenFilesAreUnreadableWithAReason) {
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {"hostile/invalid.xlsx", "no entry [Content_Types].xml"},  // an empty archive
      {"hostile/testODTnotaZipFile.odt", "not a zip archive"},
      {"hostile/minimal_test.pdf", "not a readable PDF document"},
  };
  // Unreadable is the status of a successful extract, not an error, so read_file reports no
  // failure here; each reason is compared word for word.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Extracted e = read_file(c.path);
    EXPECT_EQ(e.status, Status::Unreadable);
    EXPECT_EQ(e.reason, c.reason);
  }
}

TEST(Formats, ImagesMailsAndUnknownTypesAreUnsupported) {
  // A PNG signature followed by filler is enough for the Image kind. Images come back Unsupported
  // with a fixed reason rather than as an error.
  auto got = extract("\x89PNG\r\n\x1a\n....", "photo.png", "image/png", {});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->status, Status::Unsupported);
  EXPECT_EQ(got->reason, "images carry no text we read");
  // A real .eml is recognised as Mail but is still Unsupported.
  got = extract(read_attachment("mail/issue84.eml"), "issue84.eml", "", {});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->kind, Kind::Mail);
  EXPECT_EQ(got->status, Status::Unsupported);
}

TEST(Bounds, TextIsCutAtTheLimitBetweenCharacters) {
  Limits limits;
  limits.max_text_bytes = 101;  // odd, so that a two-byte Cyrillic letter straddles it
  // Each of these files holds more than 101 bytes of text, so each must be marked cut and end up
  // between 91 and 101 bytes of valid UTF-8. The cut may drop only a few bytes to land between
  // characters, such as the three bytes of a Thai letter.
  for (const char* path : {"docx/bug65649.docx", "text/country-th.csv", "pdf/issue9972-1.pdf"}) {
    SCOPED_TRACE(path);
    Extracted e = read_file(path, limits);
    EXPECT_EQ(e.status, Status::Ok);
    EXPECT_TRUE(e.cut);
    EXPECT_LE(e.text.size(), 101u);
    EXPECT_GT(e.text.size(), 90u);
    EXPECT_TRUE(utf8::valid(e.text));
  }
  // A file that fits the default limits is not marked cut.
  EXPECT_FALSE(read_file("rtf/testRTFNewlines.rtf").cut);
}

TEST(Bounds, AZipThatInflatesPastTheBoundIsUnreadable) {
  Limits limits;
  // 4 << 20 is 4,194,304 bytes, the number the reason quotes.
  limits.max_inflated_bytes = 4 << 20;
  Extracted e = read_file("hostile/spreadsheet1.ods", limits);
  // The kind is still reported as Ods even though the file is unreadable.
  EXPECT_EQ(e.kind, Kind::Ods);
  EXPECT_EQ(e.status, Status::Unreadable);
  EXPECT_EQ(e.reason, "more than 4194304 bytes uncompressed");
}

TEST(Bounds, TooManyZipEntriesAreUnreadable) {
  Limits limits;
  // This docx has more than five entries, so that limit alone makes it unreadable.
  limits.max_zip_entries = 5;
  Extracted e = read_file("docx/60329.docx", limits);
  EXPECT_EQ(e.status, Status::Unreadable);
  EXPECT_EQ(e.reason, "more than 5 entries");
}

TEST(Bounds, InputLargerThanTheLimitIsNotRead) {
  Limits limits;
  limits.max_input_bytes = 1000;
  Extracted e = read_file("docx/60329.docx", limits);
  EXPECT_EQ(e.status, Status::Unreadable);
  EXPECT_EQ(e.reason, "larger than 1000 bytes");
  // An input over the limit gives no text at all, not a cut prefix.
  EXPECT_EQ(e.text, "");
}

TEST(Bounds, PagesPastTheLimitAreNotRead) {
  Limits limits;
  limits.max_pages = 1;
  // With one page allowed, the status stays Ok and the text is a strict prefix of the full text,
  // so the limit stops the reading instead of failing it.
  Extracted one = read_file("pdf/050734.pdf", limits);
  Extracted all = read_file("pdf/050734.pdf");
  EXPECT_EQ(one.status, Status::Ok);
  EXPECT_LT(one.text.size(), all.text.size());
  EXPECT_TRUE(all.text.starts_with(one.text));
}

TEST(Rtf, NestingDeeperThanTheLimitIsUnreadable) {
  Limits limits;
  limits.max_depth = 16;
  // The forty nested groups go past the depth of 16. The text read before them, "before", is kept,
  // and the nested "deep" is lost.
  std::string deep = "{\\rtf1 before" + std::string(40, '{') + "deep" + std::string(40, '}') + "}";
  auto got = extract(deep, "deep.rtf", "", limits);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->status, Status::Unreadable);
  EXPECT_EQ(got->reason, "groups nested deeper than 16");
  EXPECT_EQ(got->text, "before");
}

TEST(Rtf, SkipsTablesFieldsAndFallbacks) {
  struct Case {
    std::string rtf, text;
  };
  const Case cases[] = {
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0;}Hello\\par World}", "Hello\nWorld"},
      {"{\\rtf1 caf\\'e9 \\u8364?5}", "café €5"},
      {"{\\rtf1\\uc2 a\\u8364\\'80\\'80b}", "a€b"},
      {"{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt Link}}}", "Link"},
      {"{\\rtf1 a\\{b\\}c\\\\d}", "a{b}c\\d"},
      {"{\\rtf1 x{\\*\\unknowndest secret}y\\tab z}", "xy\tz"},
      {"{\\rtf1 \\bin4 \x01{}\x02rest}", "rest"},
      {"{\\rtf1\\ansicpg1251 \\'cf\\'f0\\'e8}", "При"},
      {"{\\rtf1{\\fonttbl{\\f1\\fcharset128 MS;}}\\f1 \\'82\\'b1}", "こ"},
      {"{\\rtf1 \\u-10179?\\u-8704?}", "\U0001F600"},
      // Wrapped HTML: the tags are skipped, RTF's rendering of them gives only its breaks.
      {"{\\rtf1 {\\*\\htmltag <b>}\\htmlrtf{\\htmlrtf0 a{\\*\\htmltag <br>}\\htmlrtf \\line "
       "x\\htmlrtf0 b}}",
       "a\nb"},
  };
  // Each snippet has no name or type, so the RTF kind comes from the bytes alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rtf);
    auto got = extract(c.rtf, "", "", {});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->status, Status::Ok);
    EXPECT_EQ(got->text, c.text);
  }
}

TEST(Html, KeepsTextDropsScriptsStylesAndTheHead) {
  std::string html =
      "<html><head><title>Plan</title><style>p{}</style><script>var x=1;</script></head>"
      "<body><p>Dear  team,</p><table><tr><td>a</td><td>b&amp;c</td></tr></table>"
      "<!-- hidden --><pre>x  y</pre></body></html>";
  auto got = extract(html, "page.html", "", {});
  ASSERT_TRUE(got.ok());
  // The title is kept, but the style, the script and the comment go. Paragraphs and rows end in
  // newlines, table cells are joined by a tab, and &amp; is decoded. Space runs collapse
  // everywhere except inside pre.
  EXPECT_EQ(got->text, "Plan\nDear team,\na\tb&c\nx  y");
}

TEST(Calendar, FoldedLinesAreJoinedAndEscapesRestored) {
  auto got =
      extract("BEGIN:VEVENT\r\nSUMMARY:Board meet\r\n ing\\, room 4\\nfloor 2\r\nEND:VEVENT\r\n",
              "invite.ics", "", {});
  ASSERT_TRUE(got.ok());
  // The line that starts with a space continues the one before, so "meet" and "ing" join. \,
  // becomes a comma and \n a line break. CRLF endings become LF, with no newline at the end.
  EXPECT_EQ(got->text, "BEGIN:VEVENT\nSUMMARY:Board meeting, room 4\nfloor 2\nEND:VEVENT");
}

}  // namespace
}  // namespace tamsel::extract
