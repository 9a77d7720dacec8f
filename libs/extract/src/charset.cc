#include "charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <optional>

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

// The jamo index of a 5-bit Johab code (initial, medial, final), or -1 for none.
int johab_initial(int code) { return code >= 2 && code <= 20 ? code - 2 : -1; }
int johab_medial(int code) {
  static constexpr int kIndex[32] = {-1, -1, -1, 0,  1,  2,  3,  4,  -1, -1, 5,
                                     6,  7,  8,  9,  10, -1, -1, 11, 12, 13, 14,
                                     15, 16, -1, -1, 17, 18, 19, 20, -1, -1};
  return kIndex[code];
}
int johab_final(int code) {
  if (code >= 1 && code <= 17) return code - 1;
  if (code >= 19 && code <= 29) return code - 2;
  return -1;
}

std::string to_utf8_icu(std::string_view bytes, const char* name);

// The KS X 1001 character (as EUC-KR bytes) of a Johab symbol or Hanja, or "" for none.
std::string johab_to_euc(unsigned char lead, unsigned char trail) {
  int row;
  if (lead >= 0xD9 && lead <= 0xDE)
    row = (lead - 0xD9) * 2 + 0x21;
  else if (lead >= 0xE0 && lead <= 0xF9)
    row = (lead - 0xE0) * 2 + 0x4A;
  else
    return {};
  int t;
  if (trail >= 0x31 && trail <= 0x7E)
    t = trail - 0x31;
  else if (trail >= 0x91 && trail <= 0xFE)
    t = trail - 0x91 + 78;
  else
    return {};
  if (t >= 94) {
    ++row;
    t -= 94;
  }
  return {static_cast<char>(row | 0x80), static_cast<char>((t + 0x21) | 0x80)};
}

// Korean text in Johab, which ICU does not convert. Hangul syllables are computed from their
// jamo bits, symbols and Hanja go through their KS X 1001 codes. nullopt when more than one
// double-byte pair in fifty is neither: then the text is not Johab.
std::optional<std::string> from_johab(std::string_view bytes) {
  std::string out, euc;
  size_t pairs = 0, bad = 0;
  auto flush = [&] {
    if (!euc.empty()) out += to_utf8_icu(euc, "windows-949");
    euc.clear();
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      flush();
      out += static_cast<char>(b);
      continue;
    }
    ++pairs;
    if (i + 1 >= bytes.size()) {
      ++bad;
      break;
    }
    auto trail = static_cast<unsigned char>(bytes[++i]);
    unsigned code = (unsigned{b} << 8) | trail;
    int ini = johab_initial((code >> 10) & 31), med = johab_medial((code >> 5) & 31);
    int fin = johab_final(code & 31);
    if (b >= 0x84 && b <= 0xD3 && ini >= 0 && med >= 0 && fin >= 0) {
      flush();
      utf8::append(out, static_cast<char32_t>(0xAC00 + (ini * 21 + med) * 28 + fin));
    } else if (std::string k = johab_to_euc(b, trail); !k.empty()) {
      euc += k;
    } else {
      ++bad;
      flush();
      utf8::append(out, utf8::kReplacement);
    }
  }
  flush();
  if (pairs == 0 || bad * 50 > pairs) return std::nullopt;
  return out;
}

// `bytes` through ICU's converter `name`, which must exist; U+FFFD where it fails.
std::string to_utf8_icu(std::string_view bytes, const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterClose> cnv(ucnv_open(name, &err));
  if (U_FAILURE(err)) return utf8::lossy(bytes);
  auto len = static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX));
  icu::UnicodeString text(bytes.data(), len, cnv.get(), err);
  if (U_FAILURE(err)) return utf8::lossy(bytes);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string to_utf8(std::string_view bytes, std::string_view label) {
  std::string name = converter_name(label);
  if (name == "utf-8" || name == "utf8") return utf8::lossy(bytes);
  if (name == "johab" || name == "x-johab") {
    if (auto text = from_johab(bytes)) return *text;
  }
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
    // ICU knows no Johab and calls it some other double-byte set, without conviction.
    if (name != nullptr && U_SUCCESS(err) && ucsdet_getConfidence(match, &err) < 90) {
      if (auto text = from_johab(bytes)) return *text;
    }
    if (name != nullptr && U_SUCCESS(err)) return to_utf8(bytes, name);
  }
  return to_utf8(bytes, "windows-1252");
}

}  // namespace tamsel::extract
