// The markup settled before libxml2 reads it: see html_settle.h.

#include "html_settle.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace tamsel::text::detail {
namespace {

bool starts_with_word(std::string_view s, size_t pos, std::string_view word) {
  if (s.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if ((s[pos + i] | 0x20) != word[i]) return false;
  }
  size_t after = pos + word.size();
  return after == s.size() || !std::isalnum(static_cast<unsigned char>(s[after]));
}

// The character references that HTML5 recognises without their semicolon (its legacy set), in
// byte order.
constexpr std::array kLegacyReferences = std::to_array<std::string_view>({
    "AElig",  "AMP",    "Aacute", "Acirc",  "Agrave", "Aring",  "Atilde", "Auml",   "COPY",
    "Ccedil", "ETH",    "Eacute", "Ecirc",  "Egrave", "Euml",   "GT",     "Iacute", "Icirc",
    "Igrave", "Iuml",   "LT",     "Ntilde", "Oacute", "Ocirc",  "Ograve", "Oslash", "Otilde",
    "Ouml",   "QUOT",   "REG",    "THORN",  "Uacute", "Ucirc",  "Ugrave", "Uuml",   "Yacute",
    "aacute", "acirc",  "acute",  "aelig",  "agrave", "amp",    "aring",  "atilde", "auml",
    "brvbar", "ccedil", "cedil",  "cent",   "copy",   "curren", "deg",    "divide", "eacute",
    "ecirc",  "egrave", "eth",    "euml",   "frac12", "frac14", "frac34", "gt",     "iacute",
    "icirc",  "iexcl",  "igrave", "iquest", "iuml",   "laquo",  "lt",     "macr",   "micro",
    "middot", "nbsp",   "not",    "ntilde", "oacute", "ocirc",  "ograve", "ordf",   "ordm",
    "oslash", "otilde", "ouml",   "para",   "plusmn", "pound",  "quot",   "raquo",  "reg",
    "sect",   "shy",    "sup1",   "sup2",   "sup3",   "szlig",  "thorn",  "times",  "uacute",
    "ucirc",  "ugrave", "uml",    "uuml",   "yacute", "yen",    "yuml",
});

static_assert(std::is_sorted(kLegacyReferences.begin(), kLegacyReferences.end()));

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

// Settles, before libxml2 reads it, the malformed markup that its HTML parser reads one way up
// to 2.13 and as HTML5 does from 2.14 on, in the HTML5 way: references without their semicolon,
// a "<" that starts no tag, comments (also "<!-->"), bogus comments ("<!x>", "<?x>", "</ x>",
// "<![CDATA[x]]>"), "</>", the text of a <textarea>, which holds no markup, and <title>, which
// gives no text. What is left parses alike on every version. Tags are copied as they stand; the
// contents of <script> and <style> too.
class Html5Settler {
 public:
  explicit Html5Settler(std::string_view html) : in_(html) {
    out_.reserve(html.size() + html.size() / 16);
  }

  std::string run() && {
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == '&') {
        reference();
      } else if (c == '<') {
        markup();
      } else {
        out_ += c;
        ++pos_;
      }
    }
    return std::move(out_);
  }

 private:
  // A character reference in text: one without its semicolon gets it, as HTML5 reads it.
  void reference() {
    out_ += '&';
    ++pos_;
    size_t end = pos_;
    if (end < in_.size() && in_[end] == '#') {
      ++end;
      const bool hex = end < in_.size() && (in_[end] | 0x20) == 'x';
      if (hex) ++end;
      const size_t digits = end;
      while (end < in_.size() && (hex ? std::isxdigit(static_cast<unsigned char>(in_[end])) != 0
                                      : std::isdigit(static_cast<unsigned char>(in_[end])) != 0)) {
        ++end;
      }
      out_.append(in_.substr(pos_, end - pos_));
      if (end > digits && (end == in_.size() || in_[end] != ';')) out_ += ';';
      pos_ = end;
      return;
    }
    while (end < in_.size() && is_ascii_alnum(in_[end])) ++end;
    if (end == pos_ || (end < in_.size() && in_[end] == ';')) return;
    // The longest legacy name that the word starts with.
    const std::string_view word = in_.substr(pos_, end - pos_);
    for (size_t len = std::min<size_t>(word.size(), 6); len > 0; --len) {
      const std::string_view name = word.substr(0, len);
      if (std::binary_search(kLegacyReferences.begin(), kLegacyReferences.end(), name)) {
        // HTML4's table, which libxml2 knew before HTML5, has the upper-case ones in lower case.
        const bool upper =
            std::all_of(name.begin(), name.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; });
        for (char ch : name) out_ += upper ? static_cast<char>(ch - 'A' + 'a') : ch;
        out_ += ';';
        pos_ += len;
        return;
      }
    }
  }

  void markup() {
    const char next = pos_ + 1 < in_.size() ? in_[pos_ + 1] : '\0';
    if (is_ascii_letter(next)) return start_tag();
    if (next == '/') {
      const char after = pos_ + 2 < in_.size() ? in_[pos_ + 2] : '\0';
      if (is_ascii_letter(after)) {
        copy_tag();
      } else if (after == '>') {
        pos_ += 3;
      } else {
        drop_to_gt();
      }
      return;
    }
    if (next == '!') {
      if (in_.substr(pos_ + 2, 2) == "--") return comment();
      if (starts_with_word(in_, pos_ + 2, "doctype")) return copy_tag();
      return drop_to_gt();
    }
    if (next == '?') return drop_to_gt();
    out_ += "&lt;";
    ++pos_;
  }

  void start_tag() {
    size_t end = pos_ + 1;
    while (end < in_.size() && !is_html_space(in_[end]) && in_[end] != '/' && in_[end] != '>')
      ++end;
    std::string name(in_.substr(pos_ + 1, end - pos_ - 1));
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (name == "title") {
      // It gives no text, and up to 2.13 a title in the body also closed the paragraph around it.
      pos_ = end_tag(name);
      if (pos_ < in_.size()) drop_to_gt();
      return;
    }
    copy_tag();
    if (name == "textarea") {
      text_until_end_tag(name);
    } else if (name == "script" || name == "style") {
      copy_until_end_tag(name);
    }
  }

  // Copies a tag through its ">" (quoted attribute values may hold one), or to the end.
  void copy_tag() {
    size_t end = pos_ + 1;
    while (end < in_.size() && in_[end] != '>') {
      if (in_[end] == '=') {
        size_t value = end + 1;
        while (value < in_.size() && is_html_space(in_[value])) ++value;
        if (value < in_.size() && (in_[value] == '"' || in_[value] == '\'')) {
          const size_t close = in_.find(in_[value], value + 1);
          end = close == std::string_view::npos ? in_.size() : close + 1;
          continue;
        }
      }
      ++end;
    }
    end = std::min(end + 1, in_.size());
    out_.append(in_.substr(pos_, end - pos_));
    pos_ = end;
  }

  // Where the end tag of `name` starts from pos_ on, or the end of the input.
  size_t end_tag(std::string_view name) const {
    for (size_t at = in_.find("</", pos_); at != std::string_view::npos;
         at = in_.find("</", at + 2)) {
      const size_t after = at + 2 + name.size();
      if (after > in_.size()) break;
      bool same = true;
      for (size_t i = 0; i < name.size() && same; ++i) same = (in_[at + 2 + i] | 0x20) == name[i];
      if (same && (after == in_.size() || is_html_space(in_[after]) || in_[after] == '/' ||
                   in_[after] == '>')) {
        return at;
      }
    }
    return in_.size();
  }

  // Text that holds no markup, up to the end tag of `name`: its "<" are escaped.
  void text_until_end_tag(std::string_view name) {
    const size_t end = end_tag(name);
    while (pos_ < end) {
      if (in_[pos_] == '&') {
        reference();
      } else {
        if (in_[pos_] == '<') {
          out_ += "&lt;";
        } else {
          out_ += in_[pos_];
        }
        ++pos_;
      }
    }
  }

  void copy_until_end_tag(std::string_view name) {
    const size_t end = end_tag(name);
    out_.append(in_.substr(pos_, end - pos_));
    pos_ = end;
  }

  // A comment gives no text: "<!-->" and "<!--->" end at once, others at "-->" or "--!>".
  void comment() {
    const size_t body = pos_ + 4;
    if (in_.substr(body, 1) == ">") {
      pos_ = body + 1;
    } else if (in_.substr(body, 2) == "->") {
      pos_ = body + 2;
    } else {
      const size_t a = in_.find("-->", body), b = in_.find("--!>", body);
      const size_t end = std::min(a == std::string_view::npos ? in_.size() : a + 3,
                                  b == std::string_view::npos ? in_.size() : b + 4);
      pos_ = end;
    }
  }

  void drop_to_gt() {
    const size_t gt = in_.find('>', pos_);
    pos_ = gt == std::string_view::npos ? in_.size() : gt + 1;
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string out_;
};

}  // namespace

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

std::string settle_html5(std::string_view html) { return Html5Settler(html).run(); }

}  // namespace tamsel::text::detail
