#pragma once
// What the HTML reader does to markup before libxml2 parses it. Pure and thread-safe.

#include <string>
#include <string_view>

namespace tamsel::text::detail {

// HTML's white space: space, tab, line feed, carriage return, form feed.
inline bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Word writes list bullets between the markers <![if !supportLists]> and <![endif]>, meant for
// every renderer but old Internet Explorer. The parser would keep the markers as text, so they
// go; what lies between them stays.
std::string without_conditional_markers(std::string_view html);

// Settles the malformed markup that libxml2's HTML parser reads one way up to 2.13 and as HTML5
// does from 2.14 on, in the HTML5 way: references without their semicolon, a "<" that starts no
// tag, comments (also "<!-->"), bogus comments ("<!x>", "<?x>", "</ x>", "<![CDATA[x]]>"),
// "</>", the text of a <textarea>, which holds no markup, and <title>, which gives no text. What
// is left parses alike on every version. Tags are copied as they stand; the contents of <script>
// and <style> too.
std::string settle_html5(std::string_view html);

}  // namespace tamsel::text::detail
