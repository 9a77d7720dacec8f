// HTML pages: a small walk over libxml2's lenient HTML tree. Blocks and rows break lines, cells
// are separated by tabs, white space collapses outside <pre>, and <head> (but its title),
// <script>, <style> and comments give nothing. Nothing is fetched or run.

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string>

#include "charset.h"
#include "readers.h"

namespace tamsel::extract {
namespace {

constexpr std::array<std::string_view, 8> kSilent = {"script", "style",  "noscript", "template",
                                                     "head",   "object", "iframe",   "svg"};
constexpr std::array<std::string_view, 33> kBlocks = {
    "p",    "div",      "br",      "li",      "tr",     "h1",     "h2",  "h3",    "h4",
    "h5",   "h6",       "table",   "ul",      "ol",     "dl",     "dt",  "dd",    "blockquote",
    "pre",  "hr",       "section", "article", "header", "footer", "nav", "aside", "address",
    "form", "fieldset", "figure",  "main",    "title",  "caption"};

// Nested deeper than this, elements give no more text: libxml2 bounds depth too, this keeps
// the walk's own stack small whatever a parser version allows.
constexpr int kMaxDepth = 512;

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

std::string lower(const xmlChar* name) {
  std::string s = name ? reinterpret_cast<const char*>(name) : "";
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

template <size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

class Walk {
 public:
  explicit Walk(Sink& out) : out_(out) {}

  void node(xmlNode* n, int depth, bool pre) {
    for (; n != nullptr && !out_.full(); n = n->next) {
      if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
        text(reinterpret_cast<const char*>(n->content), pre);
      } else if (n->type == XML_ELEMENT_NODE && depth < kMaxDepth) {
        element(n, depth, pre);
      }
    }
  }

 private:
  void element(xmlNode* n, int depth, bool pre) {
    std::string name = lower(n->name);
    if (name == "head") {
      // The title is the one piece of the head that people read.
      for (xmlNode* c = n->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE && lower(c->name) == "title") element(c, depth + 1, pre);
      return;
    }
    if (among(kSilent, name)) return;
    bool block = among(kBlocks, name);
    if (block) out_.line();
    if (name == "td" || name == "th") out_.tab();
    node(n->children, depth + 1, pre || name == "pre");
    if (block) out_.line();
  }

  void text(const char* s, bool pre) {
    if (s == nullptr) return;
    if (pre) {
      out_.add(s);
      return;
    }
    std::string run;
    bool space = false;
    for (const char* p = s; *p != '\0'; ++p) {
      if (std::isspace(static_cast<unsigned char>(*p))) {
        space = true;
        continue;
      }
      if (space) run += ' ';
      space = false;
      run += *p;
    }
    if (space) run += ' ';
    out_.add(run);
  }

  Sink& out_;
};

// A charset named by a <meta> element near the start of a page, or "".
std::string meta_charset(std::string_view html) {
  std::string head(html.substr(0, 4096));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  size_t at = head.find("charset=");
  if (at == std::string::npos) return {};
  size_t pos = at + 8;
  while (pos < head.size() && (head[pos] == '"' || head[pos] == '\'' || head[pos] == ' ')) ++pos;
  size_t end = pos;
  while (end < head.size() && (std::isalnum(static_cast<unsigned char>(head[end])) ||
                               head[end] == '-' || head[end] == '_'))
    ++end;
  return head.substr(pos, end - pos);
}

}  // namespace

Outcome read_html(std::string_view bytes, Sink& out) {
  std::string text = decode_text(bytes, meta_charset(bytes), true);
  int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                HTML_PARSE_NOIMPLIED;
  std::unique_ptr<xmlDoc, DocFree> doc(
      htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", options));
  if (!doc) return unreadable("not a readable HTML document");
  Walk(out).node(doc->children, 0, false);
  return {};
}

}  // namespace tamsel::extract
