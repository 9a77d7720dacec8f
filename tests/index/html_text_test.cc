/*
 * Checks the HTML-to-text converter through tables of named cases, each run in one loop with the
 * case name traced so a failure shows which input broke. Most cases go through `rendered`, so the
 * expected text is the tidied one, while the NUL and robustness tests call `html_to_text`
 * directly. The cases cover structure turned into lines, malformed markup given one reading,
 * charset declarations that are ignored, control bytes, and input built to exhaust the parser,
 * where only valid UTF-8 output and a bounded size are required.
 */
#include <gtest/gtest.h>

#include <string>

#include "tm/base/utf8.h"
#include "tm/index/mail_text.h"

namespace tamsel::text {
namespace {

// The converter's output as the index receives it, tidied.
std::string rendered(std::string_view html) { return tidy(html_to_text(html)); }

TEST(HtmlToText, RendersStructureAsLines) {
  struct Case {
    const char* name;
    const char* html;
    const char* text;
  };
  // Paragraphs and headings leave a blank line but divisions only a line break. An ordered list
  // whose start does not fit numbers from 1. Each nested list level indents by two spaces, as in "
  // • b".
  const Case cases[] = {
      {"paragraphs", "<p>Hello</p><p>World</p>", "Hello\n\nWorld"},
      {"line breaks", "a<br>b<br><br>c<br/>d", "a\nb\n\nc\nd"},
      {"divisions", "<div>a</div><div>b<div>c</div></div>", "a\nb\nc"},
      {"headings", "<h1>Title</h1>text", "Title\n\ntext"},
      {"bullets", "<ul><li>one</li><li>two</li></ul>after", "\u2022 one\n\u2022 two\n\nafter"},
      {"numbers", "<ol start=3><li>x<li>y</ol>", "3. x\n4. y"},
      {"absurd start", "<ol start=99999999999999999999><li>x</ol>", "1. x"},
      {"nested list", "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>",
       "\u2022 a\n  \u2022 b\n\u2022 c"},
      {"table cells", "<table><tr><td>a</td><td>b</td></tr><tr><th>c</th><td>d</td></tr></table>",
       "a\tb\nc\td"},
      {"white space collapses", "  a \n\n  b\t c <b> d </b> e", "a b c d e"},
      {"inline elements join", "in<b>line</b> <i>words</i>", "inline words"},
      {"preformatted", "<pre>  x\n    y</pre>z", "  x\n    y\n\nz"},
      {"link keeps its text", "See <a href=\"https://example.com/x\">the site</a>.",
       "See the site."},
      {"image gives nothing", "a <img src=\"cid:image001.png\" alt=\"logo\"> b", "a b"},
      {"entities", "Gr&uuml;&szlig;e &amp; &lt;tags&gt; &#8364; &euro; &#x263A; &quot;q&quot;",
       "Gr\u00FC\u00DFe & <tags> \u20AC \u20AC \u263A \"q\""},
      {"no-break spaces stay", "a&nbsp;&nbsp;b", "a  b"},
      {"head, style, script, title",
       "<html><head><title>T</title><style>p{color:red}</style></head>"
       "<body><script>var x = 1;</script>Body</body></html>",
       "Body"},
      {"comment", "a<!-- hidden -->b", "ab"},
      {"Outlook conditional comment",
       "<!--[if gte mso 9]><xml><o:OfficeDocumentSettings><o:AllowPNG/>"
       "</o:OfficeDocumentSettings></xml><![endif]-->Text",
       "Text"},
      {"Word list bullet between downlevel markers",
       "<p class=MsoListParagraph><![if !supportLists]><span>\u00B7<span>&nbsp;&nbsp;</span>"
       "</span><![endif]>Item</p>",
       "\u00B7  Item"},
      {"Outlook paragraphs have no gap",
       "<p class=MsoNormal>One<o:p></o:p></p><p class=MsoNormal>Two<o:p>&nbsp;</o:p></p>"
       "<p class=MsoNormal><o:p>&nbsp;</o:p></p><p class=MsoNormal>Three<o:p></o:p></p>",
       "One\nTwo\n\nThree"},
      {"plain text", "just text", "just text"},
      {"empty", "", ""},
      {"only markup", "<p>&nbsp;</p><div><br></div>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rendered(c.html), c.text);
  }
}

// Malformed markup that libxml2 2.9 (Debian 12) and 2.14 on (HTML5 tokenizing, macOS builds)
// read apart unless the renderer settles it first: the text is the HTML5 one on either version,
// so that a mail's text, and what finds it, do not depend on the platform.
TEST(HtmlToText, MalformedMarkupReadsAsHtml5OnEveryLibxml2) {
  struct Case {
    const char* name;
    const char* html;
    const char* text;
  };
  // The entity cases split on whether a name is known: "&amp chips" and "&ltb" still decode, while
  // "&chips" and "&;" stay as written.
  const Case cases[] = {
      {"entity without semicolon", "fish &amp chips", "fish & chips"},
      {"entity running into a word", "&copy2024 Contoso &ltb &AMP", "\u00A92024 Contoso <b &"},
      {"numeric references without semicolons", "&#65x &#x42y", "Ax By"},
      {"no entity at all", "fish &chips &amp; &;", "fish &chips & &;"},
      {"junk angle brackets", "<<<>>>", "<<<>>>"},
      {"comparisons", "a < b and c > d, 1<2", "a < b and c > d, 1<2"},
      {"comment", "<!-- gone -->x<!---->y<!-->z", "xyz"},
      {"bogus comments", "<!foo>a<?php echo 1 ?>b</ c>d<![CDATA[e]]>f", "abdf"},
      {"empty end tag", "a</>b", "ab"},
      {"downlevel-revealed", "<![if !vml]>v<![endif]>x", "vx"},
      {"downlevel-hidden", "<!--[if mso]><p>m</p><![endif]-->x", "x"},
      {"textarea holds text", "<p><textarea><b>t</b> &amp; </p></textarea>x</p>",
       "<b>t</b> & </p>x"},
      {"title in the body", "<p>a<title>T <i>i</i></p></title>b</p>", "ab"},
      {"unclosed textarea", "a<textarea>b <i>c", "ab <i>c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rendered(c.html), c.text);
  }
}

// Re-decoding as ISO-8859-1 would turn each two-byte UTF-8 letter here, such as ü, into two
// separate characters.
TEST(HtmlToText, ReadsTheTextAsUtf8WhateverTheDocumentDeclares) {
  // The caller has already decoded the text: a stale charset declaration must not re-decode it.
  EXPECT_EQ(
      rendered("<html><head><meta http-equiv=\"Content-Type\" "
               "content=\"text/html; charset=iso-8859-1\"></head><body>Gr\u00FC\u00DFe</body>"),
      "Gr\u00FC\u00DFe");
}

// A NUL is a control character like any other: it gives nothing, and the text after it stays.
TEST(HtmlToText, KeepsTheTextAfterANul) {
  using std::string_literals::operator""s;
  // The `s` suffix keeps the embedded NUL. A plain char pointer would end the string at it and
  // drop "after" and the second paragraph.
  EXPECT_EQ(html_to_text("<p>before\0after</p><p>next</p>"s), "beforeafter\n\nnext");
  // The `"\x01" "after"` split ends the hex escape: written as one literal, `\x01af` would be read
  // as a single longer escape, since a and f are hex digits.
  EXPECT_EQ(html_to_text("<p>before\0after</p><p>next</p>"s), html_to_text("<p>before\x01"
                                                                           "after</p><p>next</p>"));
  // Leading NULs before any markup yield nothing, and the text that follows is kept.
  EXPECT_EQ(html_to_text("\0\0<b>x</b>"s), "x");
}

// Each input only has to convert without failing and give valid UTF-8. Two outputs are then
// checked for content.
TEST(HtmlToText, SurvivesMalformedInput) {
  // 100,000 stray '<' come before one real tag, so the tokenizer must step over a long run of
  // bytes that open nothing.
  const std::string deep = std::string(100000, '<').append("div>") + "x";
  std::string nested;
  // 20,000 unclosed div and span pairs leave 40,000 elements open at once.
  for (int i = 0; i < 20000; ++i) nested += "<div><span>";
  nested += "deep";
  // The NUL case needs its explicit length of 8, or the string would end at the NUL. The invalid
  // UTF-8 case holds a lone \xFF, a cut-off \xC3 and an encoded surrogate.
  const std::string cases[] = {
      "<p>unclosed <b>bold <i>both</p> after",
      "</p></div></table>stray closers",
      "<<<>>>&&&;;;&#xFFFFFFFF;&#0;&bogus;",
      std::string("nul\0byte", 8),
      "\xFF\xFE invalid \xC3 utf-8 \xED\xA0\x80",
      "<![if unterminated",
      "<!-- unterminated comment",
      "<script>never closed",
      deep,
      nested,
  };
  for (const std::string& html : cases) {
    SCOPED_TRACE(html.substr(0, 40));
    std::string text = html_to_text(html);
    EXPECT_TRUE(utf8::valid(text));
  }
  // The unclosed <b> and <i> end at </p>, so " after" begins a new paragraph.
  EXPECT_EQ(rendered("<p>unclosed <b>bold <i>both</p> after"), "unclosed bold both\n\nafter");
  // The text at the bottom of the 40,000 open elements must still come out.
  EXPECT_NE(rendered(nested).find("deep"), std::string::npos);

  // Deeply nested lists indent only so far.
  std::string lists;
  for (int i = 0; i < 20000; ++i) lists += "<ul><li>x";
  // Indenting two spaces for every one of 20,000 levels would add about 400 million bytes. The
  // bound of 30 bytes per level allows only a capped indent.
  EXPECT_LT(html_to_text(lists).size(), 20000u * 30);
}

}  // namespace
}  // namespace tamsel::text
