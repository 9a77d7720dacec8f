#include "charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>

#include "tm/base/utf8.h"

namespace tamsel::extract {
namespace {

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
struct DetectorClose {
  void operator()(UCharsetDetector* d) const { ucsdet_close(d); }
};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Labels that name a subset of what their writers put in: read as the superset, as browsers do.
std::string converter_name(std::string_view label) {
  std::string l = lower(label);
  if (l == "iso-8859-1" || l == "latin1" || l == "us-ascii" || l == "ascii") return "windows-1252";
  if (l == "gb2312" || l == "gbk" || l == "cp936") return "gb18030";
  if (l == "euc-kr" || l == "ks_c_5601-1987" || l == "cp949") return "windows-949";
  if (l == "shift_jis" || l == "sjis" || l == "cp932") return "windows-31j";
  return l;
}

}  // namespace

std::string to_utf8(std::string_view bytes, std::string_view label) {
  std::string name = converter_name(label);
  if (name == "utf-8" || name == "utf8") return utf8::lossy(bytes);
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterClose> cnv;
  if (!name.empty() && name.size() <= 64) cnv.reset(ucnv_open(name.c_str(), &err));
  if (!cnv || U_FAILURE(err)) {
    if (utf8::valid(bytes)) return std::string(bytes);
    err = U_ZERO_ERROR;
    cnv.reset(ucnv_open("windows-1252", &err));
    if (U_FAILURE(err)) return utf8::lossy(bytes);
  }
  auto len = static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX));
  icu::UnicodeString text(bytes.data(), len, cnv.get(), err);
  if (U_FAILURE(err)) return utf8::lossy(bytes);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string decode_text(std::string_view bytes, std::string_view hint, bool markup) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8::lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return utf8::from_utf16le(bytes.substr(2));
  if (bytes.starts_with("\xFE\xFF")) return to_utf8(bytes.substr(2), "utf-16be");
  if (utf8::valid(bytes)) return std::string(bytes);
  if (!hint.empty()) {
    UErrorCode err = U_ZERO_ERROR;
    std::string name = converter_name(hint);
    UConverter* probe = name.size() <= 64 ? ucnv_open(name.c_str(), &err) : nullptr;
    if (probe != nullptr) ucnv_close(probe);
    if (probe != nullptr && U_SUCCESS(err)) return to_utf8(bytes, hint);
  }
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, DetectorClose> det(ucsdet_open(&err));
  if (U_SUCCESS(err)) {
    // The detector reads a sample; a few hundred kilobytes decide as well as the whole file.
    auto len = static_cast<int32_t>(std::min<size_t>(bytes.size(), 256 << 10));
    ucsdet_enableInputFilter(det.get(), markup);
    ucsdet_setText(det.get(), bytes.data(), len, &err);
    const UCharsetMatch* match = ucsdet_detect(det.get(), &err);
    const char* name = match != nullptr && U_SUCCESS(err) ? ucsdet_getName(match, &err) : nullptr;
    if (name != nullptr && U_SUCCESS(err)) return to_utf8(bytes, name);
  }
  return to_utf8(bytes, "windows-1252");
}

}  // namespace tamsel::extract
