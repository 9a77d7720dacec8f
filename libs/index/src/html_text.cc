// HTML to plain text on libxml2's lenient HTML parser; the rendering rules are ours.

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "tm/base/utf8.h"
#include "tm/index/mail_text.h"
#include "tm/index/quote_split.h"
#include "html_settle.h"

namespace tamsel::text {
namespace {

using detail::is_html_space;

enum class Kind { Inline, Skip, Block, Paragraph, Break, Cell, List, Item, Pre };

constexpr size_t kMaxIndent = 8;

struct Element {
  std::string_view name;
  Kind kind;
};

// Elements that shape the text; every other element is inline and gives its text.
constexpr std::array kElements = std::to_array<Element>({
    {"address", Kind::Paragraph}, {"article", Kind::Block},
    {"aside", Kind::Block},       {"blockquote", Kind::Paragraph},
    {"br", Kind::Break},          {"caption", Kind::Block},
    {"center", Kind::Block},      {"dd", Kind::Block},
    {"details", Kind::Block},     {"dir", Kind::List},
    {"div", Kind::Block},         {"dl", Kind::Paragraph},
    {"dt", Kind::Block},          {"fieldset", Kind::Paragraph},
    {"figcaption", Kind::Block},  {"figure", Kind::Paragraph},
    {"footer", Kind::Block},      {"form", Kind::Block},
    {"h1", Kind::Paragraph},      {"h2", Kind::Paragraph},
    {"h3", Kind::Paragraph},      {"h4", Kind::Paragraph},
    {"h5", Kind::Paragraph},      {"h6", Kind::Paragraph},
    {"head", Kind::Skip},         {"header", Kind::Block},
    {"hgroup", Kind::Block},      {"hr", Kind::Paragraph},
    {"legend", Kind::Block},      {"li", Kind::Item},
    {"link", Kind::Skip},         {"listing", Kind::Pre},
    {"main", Kind::Block},        {"menu", Kind::List},
    {"meta", Kind::Skip},         {"nav", Kind::Block},
    {"ol", Kind::List},           {"p", Kind::Paragraph},
    {"plaintext", Kind::Pre},     {"pre", Kind::Pre},
    {"script", Kind::Skip},       {"section", Kind::Block},
    {"style", Kind::Skip},        {"summary", Kind::Block},
    {"table", Kind::Paragraph},   {"tbody", Kind::Block},
    {"td", Kind::Cell},           {"template", Kind::Skip},
    {"tfoot", Kind::Block},       {"th", Kind::Cell},
    {"thead", Kind::Block},       {"title", Kind::Skip},
    {"tr", Kind::Block},          {"ul", Kind::List},
    {"xml", Kind::Skip},          {"xmp", Kind::Pre},
});

static_assert(std::is_sorted(kElements.begin(), kElements.end(),
                             [](const Element& a, const Element& b) { return a.name < b.name; }));

// What an element does to the text; `in_p` tells whether it opens inside a <p>.
Kind kind_of(std::string_view name, bool in_p) {
  auto it = std::lower_bound(kElements.begin(), kElements.end(), name,
                             [](const Element& e, std::string_view n) { return e.name < n; });
  if (it == kElements.end() || it->name != name) return Kind::Inline;
  // Office's <o:p> loses its prefix and then sits inside a paragraph; a real <p> would have
  // closed the paragraph instead.
  if (it->kind == Kind::Paragraph && name == "p" && in_p) return Kind::Inline;
  return it->kind;
}

// The element name without a namespace prefix ("o:p" is "p"), as libxml2 names tree nodes.
std::string_view local_name(std::string_view name) {
  size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return name;
  return name.substr(colon + 1);
}

// The value of attribute `name` in libxml2's NULL-terminated name/value list, or "".
std::string_view attribute(const xmlChar** atts, std::string_view name) {
  if (atts == nullptr) return {};
  for (size_t i = 0; atts[i] != nullptr; i += 2) {
    if (name == reinterpret_cast<const char*>(atts[i])) {
      return atts[i + 1] ? reinterpret_cast<const char*>(atts[i + 1]) : "";
    }
  }
  return {};
}

// Collects text with HTML's white-space collapsing and the line breaks that blocks ask for.
class Renderer {
 public:
  // With `marks`, the lines inside quoting elements get kQuoteMark (see quote()).
  explicit Renderer(bool marks) : marks_(marks) {}

  // Enters (+1) or leaves (-1) an element whose content is quoted text.
  void quote(int delta) { quoting_ += delta; }
  // Everything from here on is quoted text.
  void quote_rest() { quote_rest_ = true; }

  // `mso` tells whether the element's class starts with "Mso"; `name` and `start` matter for
  // lists only.
  void enter(Kind kind, bool mso, std::string_view name, std::string_view start) {
    switch (kind) {
      case Kind::Block:
        request_breaks(1);
        break;
      case Kind::Paragraph:
        request_breaks(paragraph_breaks(mso));
        break;
      case Kind::Pre:
        request_breaks(2);
        ++pre_;
        break;
      case Kind::Break:
        flush();
        newline(1);
        break;
      case Kind::Cell:
        if (breaks_ == 0 && !out_.empty() && out_.back() != '\n') space_ = '\t';
        break;
      case Kind::List: {
        request_breaks(lists_.empty() ? 2 : 1);
        bool ordered = name.starts_with('o');
        lists_.push_back({ordered, ordered ? list_start(start) : 1});
        break;
      }
      case Kind::Item:
        request_breaks(1);
        flush();
        // Indentation stops deepening so that hostile nesting cannot blow the text up.
        out_.append(2 * std::min<size_t>(lists_.empty() ? 0 : lists_.size() - 1, kMaxIndent), ' ');
        mark();
        if (!lists_.empty() && lists_.back().ordered) {
          out_ += std::to_string(lists_.back().next++) + ". ";
        } else {
          out_ += "\u2022 ";
        }
        break;
      case Kind::Inline:
      case Kind::Skip:
        break;
    }
  }

  void leave(Kind kind, bool mso) {
    switch (kind) {
      case Kind::Block:
      case Kind::Item:
        request_breaks(1);
        break;
      case Kind::Paragraph:
        request_breaks(paragraph_breaks(mso));
        break;
      case Kind::Pre:
        --pre_;
        request_breaks(2);
        break;
      case Kind::List:
        lists_.pop_back();
        request_breaks(lists_.empty() ? 2 : 1);
        break;
      default:
        break;
    }
  }

  void text(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (c == kQuoteMark[0] && s.substr(i, kQuoteMark.size()) == kQuoteMark) {
        // Mail never means it; here it would read as a mark.
        i += kQuoteMark.size() - 1;
        continue;
      }
      if (pre_ > 0) {
        if (c == '\r') continue;
        flush();
        if (c == '\n') {
          newline(1);
          continue;
        }
        if (!is_html_space(c)) mark();
        out_ += c;
      } else if (is_html_space(c)) {
        if (!space_) space_ = ' ';
      } else if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
        // A no-break space is kept as a plain space that does not collapse.
        flush();
        out_ += ' ';
        ++i;
      } else {
        flush();
        mark();
        out_ += c;
      }
    }
  }

  std::string finish() && { return std::move(out_); }

 private:
  struct List {
    bool ordered;
    int64_t next;
  };

  // Outlook marks its paragraphs "MsoNormal" (and the like) and draws them without a gap; it
  // writes an explicit empty paragraph where it wants one.
  static int paragraph_breaks(bool mso) { return mso ? 1 : 2; }

  // The number of an ordered list's first item; a bad or absurd "start" counts from 1.
  static int64_t list_start(std::string_view value) {
    int64_t n = 1;
    auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (err != std::errc() || n < -1000000000 || n > 1000000000) return 1;
    return n;
  }

  void request_breaks(int n) {
    breaks_ = std::max(breaks_, n);
    space_ = 0;
  }

  // Writes the line breaks or the space owed before the next character.
  void flush() {
    if (breaks_ > 0) {
      if (!out_.empty()) {
        int have = 0;
        for (auto it = out_.rbegin(); it != out_.rend() && *it == '\n' && have < breaks_; ++it)
          ++have;
        newline(breaks_ - have);
      }
      breaks_ = 0;
      space_ = 0;
    } else if (space_) {
      if (!out_.empty() && !is_html_space(out_.back())) out_ += space_;
      space_ = 0;
    }
  }

  void newline(int n) {
    out_.append(static_cast<size_t>(n), '\n');
    line_ += static_cast<size_t>(n);
  }

  // Puts kQuoteMark before the first visible character of a quoted line.
  void mark() {
    if (!marks_ || (quoting_ <= 0 && !quote_rest_) || marked_line_ == line_) return;
    out_ += kQuoteMark;
    marked_line_ = line_;
  }

  std::string out_;
  bool marks_;
  int quoting_ = 0;
  bool quote_rest_ = false;
  size_t line_ = 0;                // line feeds written so far
  size_t marked_line_ = SIZE_MAX;  // the last line that got a mark
  int breaks_ = 0;                 // line feeds owed before the next text
  char space_ = 0;                 // the separator owed before the next text on the same line
  int pre_ = 0;
  std::vector<List> lists_;
};

// Turns libxml2's parse events into text: no tree is built, since the text is all we keep.
class SaxRenderer {
 public:
  static xmlSAXHandler handler() {
    xmlSAXHandler h{};
    h.initialized = 1;  // SAX1 callbacks: the HTML parser reports its elements through them
    h.startElement = [](void* self, const xmlChar* name, const xmlChar** atts) {
      static_cast<SaxRenderer*>(self)->start(reinterpret_cast<const char*>(name), atts);
    };
    h.endElement = [](void* self, const xmlChar*) { static_cast<SaxRenderer*>(self)->end(); };
    h.characters = [](void* self, const xmlChar* text, int len) {
      static_cast<SaxRenderer*>(self)->text(reinterpret_cast<const char*>(text), len);
    };
    h.ignorableWhitespace = h.characters;
    h.cdataBlock = h.characters;
    return h;
  }

  explicit SaxRenderer(bool marks) : out_(marks) {}

  std::string finish() && { return std::move(out_).finish(); }

 private:
  struct Open {
    Kind kind;
    bool mso;
    bool is_p;
    bool quote;
  };

  // Whether an element holds quoted text: <blockquote>, and the divs in which Gmail and
  // Thunderbird put the quote and its "On … wrote:" line.
  static bool quotes(std::string_view name, const xmlChar** atts) {
    if (name == "blockquote") return true;
    if (name != "div") return false;
    const std::string_view cls = attribute(atts, "class");
    return cls.find("gmail_quote") != std::string_view::npos ||
           cls.find("gmail_attr") != std::string_view::npos ||
           cls.find("moz-cite-prefix") != std::string_view::npos;
  }

  void start(std::string_view qname, const xmlChar** atts) {
    const std::string_view name = local_name(qname);
    const bool in_p = !open_.empty() && open_.back().is_p;
    if (skipping_ > 0 || kind_of(name, in_p) == Kind::Skip) {
      ++skipping_;
      return;
    }
    const Kind kind = kind_of(name, in_p);
    const bool mso = kind == Kind::Paragraph && attribute(atts, "class").starts_with("Mso");
    // Outlook puts the header of the mail it quotes into a div "divRplyFwdMsg", and a reply
    // begins its quoted part with an empty div "appendonsend": what follows is quoted.
    const std::string_view id = attribute(atts, "id");
    if (id == "divRplyFwdMsg" || id == "appendonsend") out_.quote_rest();
    const bool quote = quotes(name, atts);
    if (quote) out_.quote(1);
    open_.push_back({kind, mso, name == "p", quote});
    out_.enter(kind, mso, name, kind == Kind::List ? attribute(atts, "start") : std::string_view{});
  }

  void end() {
    if (skipping_ > 0) {
      --skipping_;
      return;
    }
    if (open_.empty()) return;
    const Open o = open_.back();
    open_.pop_back();
    out_.leave(o.kind, o.mso);
    if (o.quote) out_.quote(-1);
  }

  void text(const char* s, int len) {
    if (skipping_ == 0 && len > 0) out_.text(std::string_view(s, static_cast<size_t>(len)));
  }

  Renderer out_;
  std::vector<Open> open_;  // the open elements that give text
  size_t skipping_ = 0;     // depth inside an element whose content gives nothing
};

// The text of `html`, with kQuoteMark on its quoted lines when `marks` is set.
std::string render(std::string_view html, bool marks) {
  init();
  std::string source = utf8::lossy(html);
  // libxml2 ends the document at a NUL; like the other control characters it gives no text.
  std::erase(source, '\0');
  if (source.find("<![") != std::string::npos) source = detail::without_conditional_markers(source);
  source = detail::settle_html5(source);
  if (source.size() > INT_MAX) source.resize(INT_MAX);
  if (source.empty()) return {};
  // Without XML_PARSE_HUGE the parser drops everything below 256 open elements, and long reply
  // chains nest that deep; it parses deep trees without recursion, and we keep no tree.
  constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                           HTML_PARSE_NOWARNING | HTML_PARSE_NODEFDTD | HTML_PARSE_IGNORE_ENC |
                           XML_PARSE_HUGE;
  htmlParserCtxtPtr ctxt =
      htmlCreateMemoryParserCtxt(source.data(), static_cast<int>(source.size()));
  if (ctxt == nullptr) return {};
  htmlCtxtUseOptions(ctxt, kOptions);
  // The input is UTF-8 whatever a <meta> in it claims (HTML_PARSE_IGNORE_ENC).
  if (xmlCharEncodingHandlerPtr utf8 = xmlFindCharEncodingHandler("UTF-8"))
    xmlSwitchToEncoding(ctxt, utf8);
  static xmlSAXHandler handler = SaxRenderer::handler();
  SaxRenderer renderer(marks);
  xmlSAXHandlerPtr own = ctxt->sax;
  ctxt->sax = &handler;
  ctxt->userData = &renderer;
  htmlParseDocument(ctxt);
  // The context frees its handler: give it back its own.
  ctxt->sax = own;
  ctxt->userData = nullptr;
  if (ctxt->myDoc != nullptr) xmlFreeDoc(ctxt->myDoc);
  htmlFreeParserCtxt(ctxt);
  return std::move(renderer).finish();
}

}  // namespace

std::string html_to_text(std::string_view html) { return render(html, false); }

std::string html_to_marked_text(std::string_view html) { return render(html, true); }

}  // namespace tamsel::text
