// HTML to plain text on libxml2's lenient HTML parser; the rendering rules are ours.

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <memory>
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

Kind kind_of(const xmlNode* node) {
  if (node->name == nullptr) return Kind::Inline;
  std::string_view name(reinterpret_cast<const char*>(node->name));
  auto it = std::lower_bound(kElements.begin(), kElements.end(), name,
                             [](const Element& e, std::string_view n) { return e.name < n; });
  if (it == kElements.end() || it->name != name) return Kind::Inline;
  // The parser drops the prefix of Office's <o:p>, which then sits inside a paragraph; a real
  // <p> would have closed the paragraph instead.
  if (it->kind == Kind::Paragraph && name == "p" && node->parent != nullptr &&
      node->parent->type == XML_ELEMENT_NODE && node->parent->name != nullptr &&
      std::string_view(reinterpret_cast<const char*>(node->parent->name)) == "p")
    return Kind::Inline;
  return it->kind;
}

std::string attribute(const xmlNode* node, const char* name) {
  std::string value;
  if (xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name))) {
    value = reinterpret_cast<const char*>(v);
    xmlFree(v);
  }
  return value;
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
  void enter(const xmlNode* node, Kind kind) {
    switch (kind) {
      case Kind::Block:
        request_breaks(1);
        break;
      case Kind::Paragraph:
        request_breaks(paragraph_breaks(node));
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
        bool ordered = node->name[0] == 'o';
        lists_.push_back({ordered, ordered ? list_start(attribute(node, "start")) : 1});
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

  void leave(const xmlNode* node, Kind kind) {
    switch (kind) {
      case Kind::Block:
      case Kind::Item:
        request_breaks(1);
        break;
      case Kind::Paragraph:
        request_breaks(paragraph_breaks(node));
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
  static int paragraph_breaks(const xmlNode* node) {
    return attribute(node, "class").starts_with("Mso") ? 1 : 2;
  }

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

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// Walks the tree without recursion, so that deep nesting cannot exhaust the stack.
void render(const xmlNode* first, Renderer& out) {
  const xmlNode* node = first;
  while (node != nullptr) {
    bool descend = false;
    if (node->type == XML_ELEMENT_NODE) {
      Kind kind = kind_of(node);
      if (kind != Kind::Skip) {
        out.enter(node, kind);
        descend = true;
      }
    } else if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content) out.text(reinterpret_cast<const char*>(node->content));
    }
    if (descend && node->children) {
      node = node->children;
      continue;
    }
    if (descend) out.leave(node, kind_of(node));
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      if (node == nullptr || node->type != XML_ELEMENT_NODE) return;
      out.leave(node, kind_of(node));
    }
    if (node) node = node->next;
  }
}

}  // namespace

std::string html_to_text(std::string_view html) {
  init();
  std::string source = utf8::lossy(html);
  if (source.find("<![") != std::string::npos) source = without_conditional_markers(source);
  if (source.size() > INT_MAX) source.resize(INT_MAX);
  if (source.empty()) return {};
  // Without XML_PARSE_HUGE the parser drops everything below 256 open elements, and long reply
  // chains nest that deep; it parses deep trees without recursion, as does our walk.
  constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                           HTML_PARSE_NOWARNING | HTML_PARSE_NODEFDTD | HTML_PARSE_COMPACT |
                           XML_PARSE_HUGE;
  std::unique_ptr<xmlDoc, DocFree> doc(
      htmlReadMemory(source.data(), static_cast<int>(source.size()), nullptr, "UTF-8", kOptions));
  if (!doc) return {};
  Renderer out;
  render(doc->children, out);
  return std::move(out).finish();
}

}  // namespace tamsel::text
