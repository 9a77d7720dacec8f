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

namespace tamsel::text {
namespace {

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

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool starts_with_word(std::string_view s, size_t pos, std::string_view word) {
  if (s.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if ((s[pos + i] | 0x20) != word[i]) return false;
  }
  size_t after = pos + word.size();
  return after == s.size() || !std::isalnum(static_cast<unsigned char>(s[after]));
}

// Word writes list bullets between the markers <![if !supportLists]> and <![endif]>, meant for
// every renderer but old Internet Explorer. The parser would keep the markers as text, so they
// go; what lies between them stays.
std::string without_conditional_markers(std::string_view html) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t open = html.find("<![", pos);
    if (open == std::string_view::npos) break;
    size_t word = open + 3;
    while (word < html.size() && is_html_space(html[word])) ++word;
    // A marker ends at its first ">", right after "]"; "<![endif]-->" closes a comment instead.
    size_t close = html.find_first_of("<>", word);
    bool marker = close != std::string_view::npos && html[close] == '>' && html[close - 1] == ']' &&
                  (starts_with_word(html, word, "if") || starts_with_word(html, word, "endif"));
    if (!marker) {
      out.append(html.substr(pos, word - pos));
      pos = word;
      continue;
    }
    out.append(html.substr(pos, open - pos));
    pos = close + 1;
  }
  out.append(html.substr(pos));
  return out;
}

// Collects text with HTML's white-space collapsing and the line breaks that blocks ask for.
class Renderer {
 public:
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
        out_ += '\n';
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
      if (pre_ > 0) {
        if (c == '\r') continue;
        flush();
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
        out_.append(breaks_ - have, '\n');
      }
      breaks_ = 0;
      space_ = 0;
    } else if (space_) {
      if (!out_.empty() && !is_html_space(out_.back())) out_ += space_;
      space_ = 0;
    }
  }

  std::string out_;
  int breaks_ = 0;  // line feeds owed before the next text
  char space_ = 0;  // the separator owed before the next text on the same line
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

  std::string finish() && { return std::move(out_).finish(); }

 private:
  struct Open {
    Kind kind;
    bool mso;
    bool is_p;
  };

  void start(std::string_view qname, const xmlChar** atts) {
    const std::string_view name = local_name(qname);
    const bool in_p = !open_.empty() && open_.back().is_p;
    if (skipping_ > 0 || kind_of(name, in_p) == Kind::Skip) {
      ++skipping_;
      return;
    }
    const Kind kind = kind_of(name, in_p);
    const bool mso = kind == Kind::Paragraph && attribute(atts, "class").starts_with("Mso");
    open_.push_back({kind, mso, name == "p"});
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
  }

  void text(const char* s, int len) {
    if (skipping_ == 0 && len > 0) out_.text(std::string_view(s, static_cast<size_t>(len)));
  }

  Renderer out_;
  std::vector<Open> open_;  // the open elements that give text
  size_t skipping_ = 0;     // depth inside an element whose content gives nothing
};

}  // namespace

std::string html_to_text(std::string_view html) {
  init();
  std::string source = utf8::lossy(html);
  // libxml2 ends the document at a NUL; like the other control characters it gives no text.
  std::erase(source, '\0');
  if (source.find("<![") != std::string::npos) source = without_conditional_markers(source);
  if (source.size() > INT_MAX) source.resize(INT_MAX);
  if (source.empty()) return {};
  // Without XML_PARSE_HUGE the parser drops everything below 256 open elements, and long reply
  // chains nest that deep; it parses deep trees without recursion, and we keep no tree.
  constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                           HTML_PARSE_NOWARNING | HTML_PARSE_NODEFDTD | XML_PARSE_HUGE;
  htmlParserCtxtPtr ctxt = htmlCreateMemoryParserCtxt(source.data(), static_cast<int>(source.size()));
  if (ctxt == nullptr) return {};
  htmlCtxtUseOptions(ctxt, kOptions);
  // The input is UTF-8 whatever a <meta> in it claims, as htmlReadMemory does it.
  if (xmlCharEncodingHandlerPtr utf8 = xmlFindCharEncodingHandler("UTF-8")) {
    xmlSwitchToEncoding(ctxt, utf8);
    if (ctxt->input->encoding != nullptr) xmlFree(const_cast<xmlChar*>(ctxt->input->encoding));
    ctxt->input->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
  }
  static xmlSAXHandler handler = SaxRenderer::handler();
  SaxRenderer renderer;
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

}  // namespace tamsel::text
