// RTF: a reader of its own for the document text. Groups keep their state on a bounded stack;
// destinations that hold no document text (font and colour tables, style sheets, document
// information, pictures, embedded objects' data, field instructions, anything behind \*) are
// skipped; bytes are decoded with the code page of the current font (\fcharset) or of the
// document (\ansicpg), Unicode escapes (\u with \uc fallbacks) are honoured.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "charset.h"
#include "readers.h"
#include "tm/base/utf8.h"

namespace tamsel::extract {
namespace {

// Destinations whose text is not document text.
constexpr std::array<std::string_view, 28> kSkipped = {"fonttbl",
                                                       "colortbl",
                                                       "stylesheet",
                                                       "info",
                                                       "pict",
                                                       "objdata",
                                                       "fldinst",
                                                       "themedata",
                                                       "colorschememapping",
                                                       "datastore",
                                                       "latentstyles",
                                                       "listtable",
                                                       "listoverridetable",
                                                       "rsidtbl",
                                                       "xmlnstbl",
                                                       "generator",
                                                       "filetbl",
                                                       "revtbl",
                                                       "pgdsctbl",
                                                       "listtext",
                                                       "pntext",
                                                       "pntxta",
                                                       "pntxtb",
                                                       "sp",
                                                       "nonshppict",
                                                       "bkmkstart",
                                                       "bkmkend",
                                                       "mmathPr"};

// The Windows code page of an RTF \fcharset, or 0 for the document's.
int code_page_of_charset(int charset) {
  switch (charset) {
    case 77:
      return 10000;
    case 128:
      return 932;
    case 129:
      return 949;
    case 130:
      return 1361;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    case 255:
      return 437;
    default:
      return 0;
  }
}

std::string code_page_label(int cp) {
  switch (cp) {
    case 10000:
      return "macintosh";
    case 932:
      return "windows-31j";
    case 949:
      return "windows-949";
    case 936:
      return "gb18030";
    case 950:
      return "windows-950";
    case 1361:
      return "johab";
    case 437:
      return "ibm-437";
    case 65001:
      return "utf-8";
    default:
      return "windows-" + std::to_string(cp);
  }
}

struct Group {
  bool skip = false;      // inside a destination without document text
  bool html_rtf = false;  // RTF's own rendering of wrapped HTML: its text repeats the HTML's
  bool font_table = false;
  int uc = 1;  // characters that stand for the last \u
  int font = -1;
};

class Reader {
 public:
  Reader(std::string_view in, const Limits& limits, Sink& out)
      : in_(in), limits_(limits), out_(out) {}

  Outcome run() {
    stack_.push_back(Group{});
    while (pos_ < in_.size() && !out_.full()) {
      char c = in_[pos_++];
      if (c == '{') {
        flush();
        if (stack_.size() > limits_.max_depth)
          return unreadable("groups nested deeper than " + std::to_string(limits_.max_depth));
        stack_.push_back(stack_.back());
      } else if (c == '}') {
        flush();
        if (stack_.size() > 1) stack_.pop_back();
      } else if (c == '\\') {
        control();
      } else if (c != '\r' && c != '\n') {
        byte(static_cast<unsigned char>(c));
      }
    }
    flush();
    return {};
  }

 private:
  Group& group() { return stack_.back(); }

  void byte(unsigned char b) {
    if (skip_ > 0) {
      --skip_;
      return;
    }
    if (group().skip || group().html_rtf) return;
    int cp = code_page();
    if (cp != pending_cp_) flush();
    pending_cp_ = cp;
    pending_ += static_cast<char>(b);
  }

  int code_page() {
    auto it = fonts_.find(stack_.back().font);
    return it != fonts_.end() && it->second != 0 ? it->second : ansi_cp_;
  }

  void flush() {
    if (pending_.empty()) return;
    out_.add(to_utf8(pending_, code_page_label(pending_cp_)));
    pending_.clear();
  }

  void emit(std::string_view text) {
    if (group().skip || group().html_rtf) return;
    flush();
    out_.add(text);
  }

  void code_point(long value) {
    if (value < 0) value += 65536;
    auto u = static_cast<char32_t>(value);
    if (u >= 0xD800 && u < 0xDC00) {
      high_ = u;
      return;
    }
    if (u >= 0xDC00 && u < 0xE000 && high_ != 0)
      u = 0x10000 + ((high_ - 0xD800) << 10) + (u - 0xDC00);
    high_ = 0;
    std::string s;
    utf8::append(s, u);
    emit(s);
  }

  void control() {
    if (pos_ >= in_.size()) return;
    char c = in_[pos_];
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      ++pos_;
      symbol(c);
      return;
    }
    size_t start = pos_;
    while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])) &&
           pos_ - start < 32)
      ++pos_;
    std::string_view word = in_.substr(start, pos_ - start);
    bool has_param = false;
    long param = 0;
    size_t num = pos_;
    if (num < in_.size() && in_[num] == '-') ++num;
    size_t digits = num;
    while (digits < in_.size() && std::isdigit(static_cast<unsigned char>(in_[digits])) &&
           digits - num < 10)
      ++digits;
    if (digits > num) {
      has_param = true;
      param = std::strtol(std::string(in_.substr(pos_, digits - pos_)).c_str(), nullptr, 10);
      pos_ = digits;
    }
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    word_(word, has_param, param);
  }

  void symbol(char c) {
    switch (c) {
      case '\'': {
        if (pos_ + 2 > in_.size()) return;
        char hex[3] = {in_[pos_], in_[pos_ + 1], 0};
        pos_ += 2;
        char* end = nullptr;
        long b = std::strtol(hex, &end, 16);
        if (end == hex + 2) byte(static_cast<unsigned char>(b));
        return;
      }
      case '\\':
      case '{':
      case '}':
        if (skip_ > 0) {
          --skip_;
          return;
        }
        emit(std::string(1, c));
        return;
      case '~':
        emit("\u00A0");
        return;
      case '_':
        emit("-");
        return;
      case '*':
        group().skip = true;
        return;
      case '\r':
      case '\n':
        flush();
        if (!group().skip) out_.line();
        return;
      case '\t':
        emit("\t");
        return;
      default:
        return;  // \- optional hyphen, \| and others without text
    }
  }

  void word_(std::string_view word, bool has_param, long param) {
    if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
      flush();
      if (!group().skip) out_.line();
    } else if (word == "tab" || word == "cell") {
      flush();
      if (!group().skip) out_.tab();
    } else if (word == "u" && has_param) {
      flush();
      code_point(param);
      skip_ = group().uc;
      return;
    } else if (word == "uc" && has_param) {
      group().uc = static_cast<int>(std::clamp(param, 0L, 8L));
    } else if (word == "ansicpg" && has_param) {
      flush();
      ansi_cp_ = static_cast<int>(param);
    } else if (word == "f" && has_param) {
      flush();
      group().font = static_cast<int>(param);
    } else if (word == "fcharset" && has_param && group().font_table) {
      fonts_[group().font] = code_page_of_charset(static_cast<int>(param));
    } else if (word == "cpg" && has_param && group().font_table) {
      fonts_[group().font] = static_cast<int>(param);
    } else if (word == "bin" && has_param) {
      flush();
      // Binary data of a picture or an object: never text.
      pos_ += static_cast<size_t>(std::clamp(param, 0L, static_cast<long>(in_.size() - pos_)));
    } else if (word == "htmlrtf") {
      // RTF that wraps HTML marks its own rendering of the markup: its text is not the mail's,
      // but its breaks stand for the HTML's <br> and <p>, which are skipped as \*\htmltag.
      group().html_rtf = !has_param || param != 0;
    } else if (std::find(kSkipped.begin(), kSkipped.end(), word) != kSkipped.end()) {
      flush();
      group().skip = true;
      if (word == "fonttbl") group().font_table = true;
    }
    skip_ = 0;
  }

  std::string_view in_;
  size_t pos_ = 0;
  const Limits& limits_;
  Sink& out_;
  std::vector<Group> stack_;
  std::map<int, int> fonts_;  // font number → code page
  int ansi_cp_ = 1252;
  std::string pending_;  // undecoded bytes in `pending_cp_`
  int pending_cp_ = 1252;
  int skip_ = 0;       // fallback characters of a \u still to skip
  char32_t high_ = 0;  // a high surrogate waiting for its partner
};

}  // namespace

Outcome read_rtf(std::string_view bytes, const Limits& limits, Sink& out) {
  if (!bytes.starts_with("{\\rtf")) return unreadable("not an RTF document");
  return Reader(bytes, limits, out).run();
}

}  // namespace tamsel::extract
