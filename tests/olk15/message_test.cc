/*
 * Builds message data files byte by byte and checks how Message::parse, its property accessors,
 * source_message and normalize_newlines handle them. message_file lays out filler, the magic, a
 * 12-byte header (property count, value offset D, a zero word), one 8-byte table entry per
 * property and then the values in table order. put32 writes each little-endian word and grows the
 * buffer with zeros. The tests move the magic, bend D, cut the file short or overwrite counts and
 * lengths to reach each ParseError. A fuzz loop checks that every parsed property's data stays
 * inside the input, and source_block builds source blocks whose text starts at offset 40.
 */
#include "tm/olk15/message.h"

#include <gtest/gtest.h>

#include <random>

#include "tm/base/utf8.h"

namespace tamsel::olk15 {
namespace {

// One property as the table describes it: id and kind go into its entry, and data becomes its
// value bytes and sets its length.
struct Prop {
  uint16_t id;
  uint8_t kind;
  std::string data;
};

// Writes v little-endian at at..at+3, first growing b with zero bytes so the write stays inside
// it; b is never shrunk. For example, v = 0x01020304 gives the bytes 04 03 02 01.
void put32(std::string& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4, '\0');
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// A message data file with the magic at `magic_at` and the given properties. `value_offset`
// overrides D (relative to the header); by default the values follow the table.
std::string message_file(const std::vector<Prop>& props, size_t magic_at = 32,
                         std::optional<uint32_t> value_offset = std::nullopt) {
  std::string b(magic_at, 'x');
  put32(b, magic_at, kMessageMagic);
  // The four bytes between the magic and the header stay zero because put32 pads with '\0'. With
  // the default magic_at of 32 the header starts at 40, so the count is at 40, D at 44 and the
  // first entry at 52; later tests overwrite these offsets directly.
  const size_t h = magic_at + 8;
  put32(b, h, static_cast<uint32_t>(props.size()));
  // The default D is 12 + 8·n, the header plus the table. For two properties that is 28, so the
  // values start 28 bytes after the header.
  put32(b, h + 4, value_offset.value_or(static_cast<uint32_t>(12 + 8 * props.size())));
  put32(b, h + 8, 0);
  for (size_t i = 0; i < props.size(); ++i) {
    // Entry i holds the id as two little-endian bytes, leaves byte e+2 zero, puts the kind at e+3
    // and the value length at e+4.
    size_t e = h + 12 + 8 * i;
    b.resize(e + 8, '\0');
    b[e] = static_cast<char>(props[i].id & 0xFF);
    b[e + 1] = static_cast<char>(props[i].id >> 8);
    b[e + 3] = static_cast<char>(props[i].kind);
    put32(b, e + 4, static_cast<uint32_t>(props[i].data.size()));
  }
  // Values are appended in table order with no padding, so each one starts where the previous one
  // ended.
  for (const auto& p : props) b += p.data;
  return b;
}

// Kind-31 values are read as UTF-16LE, so strings meant for them pass through this.
std::string u16(std::string_view s) { return utf8::to_utf16le(s); }

// Ids 64, 39 and 30 carry the class, the preview and the HTML body. Kind 30 bytes are read as
// UTF-8 and kind 31 as UTF-16LE, and utf8 yields nullopt for id 7, whose kind is 3.
TEST(Message, ReadsClassPreviewAndHtml) {
  std::string file = message_file({{64, 30, "IPM.Schedule.Meeting.Request"},
                                   {39, 31, u16("Grüße aus Köln")},
                                   {30, 31, u16("<p>hi</p>")},
                                   {7, 3, "\x01\x02"}});
  auto m = Message::parse(file);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.value->properties().size(), 4u);
  EXPECT_EQ(m.value->message_class(), "IPM.Schedule.Meeting.Request");
  EXPECT_EQ(m.value->preview(), "Grüße aus Köln");
  EXPECT_EQ(m.value->html_body(), "<p>hi</p>");
  EXPECT_EQ(m.value->utf8(7), std::nullopt);
}

// html_body passes over id 30 because its kind is 30 rather than 31 and takes id 98 instead, while
// utf8(30) still decodes the kind-30 value.
TEST(Message, HtmlFallsBackToId98AndSkipsWrongKinds) {
  auto file = message_file({{30, 30, "not utf16"}, {98, 31, u16("<b>x</b>")}});
  auto m = Message::parse(file);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.value->html_body(), "<b>x</b>");
  EXPECT_EQ(m.value->utf8(30), "not utf16");
}

// An empty table still parses, and every lookup on it returns nullopt.
TEST(Message, EmptyAndOddLayouts) {
  const std::string empty_file = message_file({});
  auto empty = Message::parse(empty_file);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value->properties().empty());
  EXPECT_EQ(empty.value->html_body(), std::nullopt);
  EXPECT_EQ(empty.value->preview(), std::nullopt);

  // Magic at 0: the header starts at 8.
  const std::string at0_file = message_file({{39, 31, u16("ab")}}, 0);
  auto at0 = Message::parse(at0_file);
  ASSERT_TRUE(at0.ok());
  EXPECT_EQ(at0.value->preview(), "ab");

  // D pointing into the table: values start right after it.
  const std::string into_table_file = message_file({{39, 31, u16("ab")}}, 32, 4);
  auto into_table = Message::parse(into_table_file);
  ASSERT_TRUE(into_table.ok());
  EXPECT_EQ(into_table.value->preview(), "ab");

  // D past the end of the file: values start after the table as well.
  const std::string past_end_file = message_file({{39, 31, u16("cd")}}, 32, 100000);
  auto past_end = Message::parse(past_end_file);
  ASSERT_TRUE(past_end.ok());
  EXPECT_EQ(past_end.value->preview(), "cd");

  // A kind-31 value of 5 bytes decodes its first 4.
  const std::string odd_file = message_file({{39, 31, u16("ab") + "c"}});
  auto odd = Message::parse(odd_file);
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd.value->preview(), "ab");

  // Invalid UTF-8 and a lone surrogate become U+FFFD.
  const std::string bad_file =
      message_file({{64, 30, "a\xFF"}, {39, 31, std::string("\x00\xD8", 2)}});
  auto bad = Message::parse(bad_file);
  ASSERT_TRUE(bad.ok());
  // The 0xFF byte and the single unpaired 0xD800 unit each come back as the three UTF-8 bytes of
  // U+FFFD.
  EXPECT_EQ(bad.value->message_class(), "a\xEF\xBF\xBD");
  EXPECT_EQ(bad.value->preview(), "\xEF\xBF\xBD");
}

TEST(Message, ParseErrors) {
  // A magic at offset 253 of a 400-byte file must still give NoMagic, so the parser's search for
  // the magic stops before that offset.
  std::string magic_at_253(253, 'x');
  put32(magic_at_253, 253, kMessageMagic);
  magic_at_253.resize(400, '\0');
  // The two entries would end at 68 (52 + 16); cutting the file at 60 leaves the second entry half
  // there.
  std::string table_truncated = message_file({{1, 30, "a"}, {2, 30, "b"}}).substr(0, 60);
  // Dropping the last byte leaves the six-byte value one byte short of its declared length.
  std::string value_out_of_range = message_file({{1, 30, "abcdef"}});
  value_out_of_range.pop_back();

  // An empty-table file is 52 bytes long, so cutting it to 45 ends inside the 12-byte header; that
  // gives Truncated rather than TableTruncated.
  struct Case {
    const char* name;
    std::string bytes;
    ParseError error;
  } cases[] = {
      {"three bytes", "abc", ParseError::NoMagic},
      {"no magic", std::string(300, 'y'), ParseError::NoMagic},
      {"magic at 253", magic_at_253, ParseError::NoMagic},
      {"ends at 45", message_file({}).substr(0, 45), ParseError::Truncated},
      {"table truncated", table_truncated, ParseError::TableTruncated},
      {"value out of range", value_out_of_range, ParseError::ValueOutOfRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Message::parse(c.bytes);
    EXPECT_FALSE(m.ok());
    EXPECT_EQ(m.error, c.error);
  }
}

TEST(Message, HugeCountsAndLengthsNeverReadOutOfBounds) {
  std::string b = message_file({{1, 30, "a"}});
  // A count of 0xFFFFFFFF at offset 40 claims far more entries than the file holds and must be
  // reported as TableTruncated.
  put32(b, 40, 0xFFFFFFFF);
  EXPECT_EQ(Message::parse(b).error, ParseError::TableTruncated);
  b = message_file({{1, 30, "a"}});
  // Offset 56 is the first entry's length word, so its single value now claims 0xFFFFFFFF bytes.
  put32(b, 52 + 4, 0xFFFFFFFF);
  EXPECT_EQ(Message::parse(b).error, ParseError::ValueOutOfRange);
}

// Every prefix of a valid file and random mutations of it parse or fail cleanly; run under the
// sanitizers this catches any read outside the bytes.
TEST(Message, TruncatedAndRandomInputsAreSafe) {
  std::string file =
      message_file({{64, 30, "IPM.Note"}, {39, 31, u16("preview")}, {30, 31, u16("<p>x</p>")}});
  // n runs up to and including the full size, so both the empty string and the complete file are
  // tried.
  for (size_t n = 0; n <= file.size(); ++n) {
    // Copy to an exact-size heap buffer so that a read past the end is caught.
    std::string prefix = file.substr(0, n);
    auto m = Message::parse(prefix);
    // Accessors are exercised only on messages that parsed, while source_message gets every
    // prefix, parsed or not.
    if (m.ok()) (void)m.value->html_body();
    (void)source_message(prefix);
  }
  // The fixed seed makes the 20000 mutated inputs the same on every run, so a failure can be
  // reproduced.
  std::mt19937 gen(42);
  for (int round = 0; round < 20000; ++round) {
    std::string mutated = file;
    int edits = 1 + static_cast<int>(gen() % 4);
    // Edit positions use the size before the resize, so each index falls within the full-length
    // copy.
    for (int e = 0; e < edits; ++e) mutated[gen() % mutated.size()] = static_cast<char>(gen());
    // The copy is then cut to a random length from 0 up to its full size.
    mutated.resize(gen() % (mutated.size() + 1));
    auto m = Message::parse(mutated);
    if (!m.ok()) continue;
    for (const auto& p : m.value->properties()) {
      // Each property's data must start and end within mutated itself, which shows that values are
      // views into the input bytes.
      ASSERT_GE(p.data.data(), mutated.data());
      ASSERT_LE(p.data.data() + p.data.size(), mutated.data() + mutated.size());
    }
    (void)m.value->preview();
    (void)m.value->html_body();
  }
}

// The block is 32 zero bytes, kSourceTag at 32, the word 7 at 36, and then the MIME text from
// offset 40.
std::string source_block(std::string_view mime) {
  std::string b(32, '\0');
  put32(b, 32, kSourceTag);
  put32(b, 36, 7);
  return b + std::string(mime);
}

TEST(SourceMessage, LoneCarriageReturnsGainLineFeeds) {
  struct Case {
    std::string mime, out;
  } cases[] = {
      {"a\rb\r", "a\r\nb\r\n"},
      {"a\r\nb", "a\r\nb"},
      {"", ""},
      {"x\r\r\n", "x\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mime);
    // In "x\r\r\n" only the first CR is lone and gains an LF, while an existing CR LF is left
    // alone.
    auto r = source_message(source_block(c.mime));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r.value, c.out);
  }
  // 39 bytes stop one short of where the text begins, so even an empty source needs the full 40
  // bytes.
  EXPECT_EQ(source_message(std::string(39, '\0')).error, ParseError::Truncated);
  std::string wrong = source_block("x");
  // Overwriting the tag's first byte turns the result into NoMagic.
  wrong[32] = 'Z';
  EXPECT_EQ(source_message(wrong).error, ParseError::NoMagic);
}

TEST(NormalizeNewlines, AllLineEndsBecomeLineFeeds) {
  // A CR LF pair and a lone CR each become one LF, so "\r\r\n" yields two line feeds.
  EXPECT_EQ(normalize_newlines("a\r\r\nb"), "a\n\nb");
  EXPECT_EQ(normalize_newlines("\r"), "\n");
  EXPECT_EQ(normalize_newlines("a\nb\r\n"), "a\nb\n");
}

}  // namespace
}  // namespace tamsel::olk15
