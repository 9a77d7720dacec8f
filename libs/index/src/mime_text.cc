// The displayable text of a raw MIME message, on GMime for the structure and transfer encodings
// and on ICU for the character sets.

#include <gmime/gmime.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "tm/base/utf8.h"
#include "tm/index/mail_text.h"
#include "tm/index/quote_split.h"

namespace tamsel::text {
namespace {

// Deeper structures are hostile or broken; their deeper parts give no text.
constexpr int kMaxDepth = 32;

struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The converter name for a MIME charset label. Mail clients write some labels for a superset
// of what the label names (as browsers read them too): ASCII and Latin-1 text holds
// Windows-1252's quotes and dashes, GB2312 text holds GBK, and Korean mail from Outlook is
// Windows-949.
std::string converter_name(std::string_view label) {
  std::string l = lower(label);
  if (l == "iso-8859-1" || l == "iso_8859-1" || l == "latin1" || l == "l1" || l == "cp819" ||
      l == "us-ascii" || l == "ascii" || l == "ansi_x3.4-1968" || l == "us_ascii")
    return "windows-1252";
  if (l == "gb2312" || l == "gbk" || l == "x-gbk" || l == "cp936" || l == "csgb2312" ||
      l == "chinese")
    return "gb18030";
  if (l == "ks_c_5601-1987" || l == "ks_c_5601-1989" || l == "ksc5601" || l == "ksc_5601" ||
      l == "euc-kr" || l == "korean" || l == "csksc56011987" || l == "cp949")
    return "windows-949";
  return l;
}

// A charset named by a <meta> element near the start of an HTML text, or "".
std::string meta_charset(std::string_view html) {
  std::string head = lower(html.substr(0, 4096));
  size_t at = head.find("charset=");
  if (at == std::string::npos) return {};
  size_t pos = at + 8;
  while (pos < head.size() && (head[pos] == '"' || head[pos] == '\'' || head[pos] == ' ')) ++pos;
  size_t end = pos;
  while (end < head.size() &&
         (std::isalnum(static_cast<unsigned char>(head[end])) || head[end] == '-' ||
          head[end] == '_' || head[end] == '.' || head[end] == ':'))
    ++end;
  return head.substr(pos, end - pos);
}

// `bytes` in the character set `label` as UTF-8. Text in a single-byte character set that is
// valid UTF-8 is read as UTF-8: mail labelled Latin-1 or ASCII that is really UTF-8 is far more
// common than Latin-1 text that happens to be valid UTF-8. A missing or unknown label reads
// UTF-8 when the bytes are valid UTF-8, otherwise Windows-1252. Never fails.
std::string to_utf8(std::string_view bytes, std::string_view label) {
  std::string name = converter_name(label);
  if (name == "utf-8" || name == "utf8") return utf8::lossy(bytes);
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterClose> cnv;
  if (!name.empty() && name.size() <= 64) cnv.reset(ucnv_open(name.c_str(), &err));
  if (!cnv || U_FAILURE(err) || ucnv_getMaxCharSize(cnv.get()) == 1) {
    if (utf8::valid(bytes)) return std::string(bytes);
    if (!cnv || U_FAILURE(err)) {
      err = U_ZERO_ERROR;
      cnv.reset(ucnv_open("windows-1252", &err));
      if (U_FAILURE(err)) return utf8::lossy(bytes);
    }
  }
  auto len = static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX));
  icu::UnicodeString text(bytes.data(), len, cnv.get(), err);
  if (U_FAILURE(err)) return utf8::lossy(bytes);
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool is_text(GMimeObject* object, const char* subtype) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  return type != nullptr && g_mime_content_type_is_type(type, "text", subtype);
}

bool is_attachment(GMimeObject* object) {
  return GMIME_IS_PART(object) && g_mime_part_is_attachment(GMIME_PART(object));
}

// True when `object` holds an HTML part for display.
bool has_html(GMimeObject* object, int depth) {
  if (depth > kMaxDepth) return false;
  if (GMIME_IS_MULTIPART(object)) {
    auto* multipart = GMIME_MULTIPART(object);
    for (int i = 0, n = g_mime_multipart_get_count(multipart); i < n; ++i) {
      if (has_html(g_mime_multipart_get_part(multipart, i), depth + 1)) return true;
    }
    return false;
  }
  return GMIME_IS_PART(object) && !is_attachment(object) && is_text(object, "html");
}

// The decoded content of a text part as UTF-8.
std::string part_text(GMimePart* part, bool html) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return {};
  Ref<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, stream.get());
  GByteArray* data = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  std::string_view bytes(reinterpret_cast<const char*>(data->data), data->len);
  const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
  std::string label = charset ? charset : "";
  if (label.empty() && html && !utf8::valid(bytes)) label = meta_charset(bytes);
  std::string text = to_utf8(bytes, label);
  if (text.starts_with("\uFEFF")) text.erase(0, 3);
  return text;
}

// Appends the tidied texts of the parts of `object` meant for display, in message order; with
// `marks`, HTML parts mark their quoted lines (html_to_marked_text).
void collect(GMimeObject* object, int depth, bool marks, std::vector<std::string>& pieces) {
  if (depth > kMaxDepth || object == nullptr) return;
  if (GMIME_IS_MULTIPART(object)) {
    auto* multipart = GMIME_MULTIPART(object);
    int n = g_mime_multipart_get_count(multipart);
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (type != nullptr && g_mime_content_type_is_type(type, "multipart", "alternative")) {
      // The last alternative is the richest: take the last one with HTML, else the last one
      // that gives text.
      for (int i = n - 1; i >= 0; --i) {
        GMimeObject* part = g_mime_multipart_get_part(multipart, i);
        if (has_html(part, depth + 1)) return collect(part, depth + 1, marks, pieces);
      }
      for (int i = n - 1; i >= 0; --i) {
        size_t before = pieces.size();
        collect(g_mime_multipart_get_part(multipart, i), depth + 1, marks, pieces);
        if (pieces.size() > before) return;
      }
      return;
    }
    for (int i = 0; i < n; ++i)
      collect(g_mime_multipart_get_part(multipart, i), depth + 1, marks, pieces);
    return;
  }
  // Attached messages (message/rfc822) and non-text parts give nothing.
  if (!GMIME_IS_PART(object) || is_attachment(object)) return;
  bool html = is_text(object, "html");
  if (!html && !is_text(object, "plain")) return;
  std::string text = part_text(GMIME_PART(object), html);
  if (html) {
    text = marks ? html_to_marked_text(text) : html_to_text(text);
  } else if (marks) {
    // Plain text quotes by its own means (">"); a mark in it means nothing.
    for (size_t at = text.find(kQuoteMark); at != std::string::npos;
         at = text.find(kQuoteMark, at)) {
      text.erase(at, kQuoteMark.size());
    }
  }
  text = tidy(text);
  if (!text.empty()) pieces.push_back(std::move(text));
}

std::optional<std::string> text_from_mime(std::string_view bytes, bool marks) {
  init();
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) return std::nullopt;
  std::vector<std::string> pieces;
  collect(g_mime_message_get_mime_part(message.get()), 0, marks, pieces);
  if (pieces.empty()) return std::nullopt;
  std::string out = std::move(pieces.front());
  for (size_t i = 1; i < pieces.size(); ++i) {
    out += "\n\n";
    out += pieces[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> body_from_mime(std::string_view bytes) {
  return text_from_mime(bytes, false);
}

std::optional<std::string> marked_text_from_mime(std::string_view bytes) {
  return text_from_mime(bytes, true);
}

}  // namespace tamsel::text
