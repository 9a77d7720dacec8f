// Word, Excel and PowerPoint files: the parts that [Content_Types].xml names as carrying text,
// and in them the character data of text elements (w:t, a:t, t of shared and inline strings)
// and of sheet cells that hold their own value.

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "readers.h"
#include "zip_walk.h"

namespace tamsel::extract {
namespace {

// Content types (by their ending) of parts with text, in the order they are read.
constexpr std::string_view kTextTypes[] = {
    ".main+xml",  // the document body (presentation.xml and workbook.xml carry none, harmlessly)
    "sharedStrings+xml", "worksheet+xml", "slide+xml",  "notesSlide+xml", "footnotes+xml",
    "endnotes+xml",      "header+xml",    "footer+xml", "comments+xml",   "drawing+xml",
};

// Part names of [Content_Types].xml's overrides whose type carries text, in kTextTypes order.
class ContentTypes final : public XmlVisitor {
 public:
  std::vector<std::pair<size_t, std::string>> parts;
  void open(std::string_view name, const XmlAttributes& a) override {
    if (name != "Override") return;
    std::string type = a.attribute("ContentType");
    std::string part = a.attribute("PartName");
    if (part.starts_with("/")) part.erase(0, 1);
    for (size_t i = 0; i < std::size(kTextTypes); ++i) {
      if (std::string_view(type).ends_with(kTextTypes[i])) {
        parts.emplace_back(i, part);
        break;
      }
    }
  }
  void close(std::string_view) override {}
  void text(std::string_view) override {}
  bool done() const override { return false; }
};

// Numbers in part names sort as numbers: slide2 before slide10.
bool natural_less(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string_view da(a.data() + i, ei - i), db(b.data() + j, ej - j);
      while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
      while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

// The text of one part: runs of text elements, paragraphs and rows as lines, cells by tabs.
class PartText final : public XmlVisitor {
 public:
  explicit PartText(Sink& out) : out_(out) {}
  void open(std::string_view name, const XmlAttributes& a) override {
    if (name == "t") {
      ++in_text_;
    } else if (name == "v") {
      if (!shared_cell_) ++in_text_;
    } else if (name == "c") {
      // A cell's value of type "s" is an index into the shared strings, read on their own.
      shared_cell_ = a.attribute("t") == "s";
    } else if (name == "tab") {
      if (in_text_ == 0) out_.tab();
    } else if (name == "br" || name == "cr") {
      out_.line();
    }
  }
  void close(std::string_view name) override {
    if ((name == "t" || (name == "v" && !shared_cell_)) && in_text_ > 0) {
      --in_text_;
    } else if (name == "p" || name == "si" || name == "row") {
      out_.line();
    } else if (name == "c" || name == "tc") {
      out_.tab();
    }
  }
  void text(std::string_view text) override {
    if (in_text_ > 0) out_.add(text);
  }
  bool done() const override { return out_.full(); }

 private:
  Sink& out_;
  int in_text_ = 0;
  bool shared_cell_ = false;
};

// Parts with text by their usual names, for packages whose content types name none.
std::vector<std::string> usual_parts(const ZipWalk& zip) {
  std::vector<std::string> parts;
  for (const std::string& name : zip.names()) {
    if (name == "word/document.xml" || name == "xl/sharedStrings.xml" ||
        (name.starts_with("xl/worksheets/") && name.ends_with(".xml")) ||
        (name.starts_with("ppt/slides/") && name.ends_with(".xml")))
      parts.push_back(name);
  }
  return parts;
}

}  // namespace

Outcome read_ooxml(std::string_view bytes, const Limits& limits, Sink& out) {
  auto zip = ZipWalk::open(bytes, limits);
  if (!zip) return unreadable(zip.error().what());
  ZipWalk& walk = **zip;
  if (walk.encrypted()) return {Status::Encrypted, {}};
  ContentTypes types;
  if (Result<void> s = walk.walk("[Content_Types].xml", types); !s)
    return unreadable(s.error().what());
  std::stable_sort(types.parts.begin(), types.parts.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : natural_less(a.second, b.second);
  });
  std::vector<std::string> parts;
  for (auto& [order, part] : types.parts) parts.push_back(std::move(part));
  if (parts.empty()) parts = usual_parts(walk);
  if (parts.empty()) return unreadable("no part with text");
  for (const std::string& part : parts) {
    if (!walk.has(part)) continue;  // a listed part that the package lacks holds no text
    PartText visitor(out);
    if (Result<void> s = walk.walk(part, visitor); !s) return unreadable(s.error().what());
    out.line();
    if (out.full()) break;
  }
  return {};
}

}  // namespace tamsel::extract
