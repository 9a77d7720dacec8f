// The ASCII folding table: built once from Unicode's compatibility decompositions (marks
// removed), plus the letters, ligatures and punctuation that have no decomposition to ASCII.

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>
#include <unordered_map>

#include "tm/base/utf8.h"
#include "tm/engine/analysis.h"

namespace tamsel::engine {
namespace {

// One entry of kSpecials: a code point and the ASCII text that replaces it, which may run to more
// than one byte ("AE", "!!").
struct Special {
  char32_t from;
  const char* to;
};

// Characters without a decomposition to ASCII that still have a plain-ASCII reading.
constexpr Special kSpecials[] = {
    // Latin-1 and Latin Extended-A
    {U'Æ', "AE"},
    {U'æ', "ae"},
    {U'Ð', "D"},
    {U'ð', "d"},
    {U'Ø', "O"},
    {U'ø', "o"},
    {U'Þ', "TH"},
    {U'þ', "th"},
    {U'ß', "ss"},
    {U'Đ', "D"},
    {U'đ', "d"},
    {U'Ħ', "H"},
    {U'ħ', "h"},
    {U'ı', "i"},
    {U'ĸ', "q"},
    {U'Ŀ', "L"},
    {U'ŀ', "l"},
    {U'Ł', "L"},
    {U'ł', "l"},
    {U'ŉ', "'n"},
    {U'Ŋ', "N"},
    {U'ŋ', "n"},
    {U'Œ', "OE"},
    {U'œ', "oe"},
    {U'Ŧ', "T"},
    {U'ŧ', "t"},
    // Latin Extended-B
    {U'ƀ', "b"},
    {U'Ɓ', "B"},
    {U'Ƃ', "B"},
    {U'ƃ', "b"},
    {U'Ɔ', "O"},
    {U'Ƈ', "C"},
    {U'ƈ', "c"},
    {U'Ɖ', "D"},
    {U'Ɗ', "D"},
    {U'Ƌ', "D"},
    {U'ƌ', "d"},
    {U'Ǝ', "E"},
    {U'Ə', "E"},
    {U'Ɛ', "E"},
    {U'Ƒ', "F"},
    {U'ƒ', "f"},
    {U'Ɠ', "G"},
    {U'ƕ', "hv"},
    {U'Ɩ', "I"},
    {U'Ɨ', "I"},
    {U'Ƙ', "K"},
    {U'ƙ', "k"},
    {U'ƚ', "l"},
    {U'Ɯ', "M"},
    {U'Ɲ', "N"},
    {U'ƞ', "n"},
    {U'Ɵ', "O"},
    {U'Ƥ', "P"},
    {U'ƥ', "p"},
    {U'ƫ', "t"},
    {U'Ƭ', "T"},
    {U'ƭ', "t"},
    {U'Ʈ', "T"},
    {U'Ʋ', "V"},
    {U'Ƴ', "Y"},
    {U'ƴ', "y"},
    {U'Ƶ', "Z"},
    {U'ƶ', "z"},
    {U'ǝ', "e"},
    {U'Ǥ', "G"},
    {U'ǥ', "g"},
    {U'ȡ', "d"},
    {U'Ȥ', "Z"},
    {U'ȥ', "z"},
    {U'ȴ', "l"},
    {U'ȵ', "n"},
    {U'ȶ', "t"},
    {U'ȷ', "j"},
    {U'ȸ', "db"},
    {U'ȹ', "qp"},
    {U'Ⱥ', "A"},
    {U'Ȼ', "C"},
    {U'ȼ', "c"},
    {U'Ƚ', "L"},
    {U'Ⱦ', "T"},
    {U'ȿ', "s"},
    {U'ɀ', "z"},
    {U'Ƀ', "B"},
    {U'Ʉ', "U"},
    {U'Ɇ', "E"},
    {U'ɇ', "e"},
    {U'Ɉ', "J"},
    {U'ɉ', "j"},
    {U'Ɋ', "Q"},
    {U'ɋ', "q"},
    {U'Ɍ', "R"},
    {U'ɍ', "r"},
    {U'Ɏ', "Y"},
    {U'ɏ', "y"},
    // IPA letters read as their Latin base
    {U'ɐ', "a"},
    {U'ɓ', "b"},
    {U'ɔ', "o"},
    {U'ɕ', "c"},
    {U'ɖ', "d"},
    {U'ɗ', "d"},
    {U'ɘ', "e"},
    {U'ə', "e"},
    {U'ɚ', "e"},
    {U'ɛ', "e"},
    {U'ɜ', "e"},
    {U'ɝ', "e"},
    {U'ɞ', "e"},
    {U'ɟ', "j"},
    {U'ɠ', "g"},
    {U'ɡ', "g"},
    {U'ɢ', "G"},
    {U'ɥ', "h"},
    {U'ɦ', "h"},
    {U'ɨ', "i"},
    {U'ɪ', "I"},
    {U'ɫ', "l"},
    {U'ɬ', "l"},
    {U'ɭ', "l"},
    {U'ɯ', "m"},
    {U'ɰ', "m"},
    {U'ɱ', "m"},
    {U'ɲ', "n"},
    {U'ɳ', "n"},
    {U'ɴ', "N"},
    {U'ɵ', "o"},
    {U'ɶ', "OE"},
    {U'ɼ', "r"},
    {U'ɽ', "r"},
    {U'ɾ', "r"},
    {U'ɿ', "r"},
    {U'ʀ', "R"},
    {U'ʁ', "R"},
    {U'ʂ', "s"},
    {U'ʄ', "j"},
    {U'ʇ', "t"},
    {U'ʈ', "t"},
    {U'ʉ', "u"},
    {U'ʋ', "v"},
    {U'ʌ', "v"},
    {U'ʍ', "w"},
    {U'ʎ', "y"},
    {U'ʏ', "Y"},
    {U'ʐ', "z"},
    {U'ʑ', "z"},
    {U'ʗ', "C"},
    {U'ʙ', "B"},
    {U'ʚ', "e"},
    {U'ʛ', "G"},
    {U'ʜ', "H"},
    {U'ʝ', "j"},
    {U'ʞ', "k"},
    {U'ʟ', "L"},
    {U'ʠ', "q"},
    {U'ʣ', "dz"},
    {U'ʥ', "dz"},
    {U'ʦ', "ts"},
    {U'ʨ', "tc"},
    {U'ʪ', "ls"},
    {U'ʫ', "lz"},
    {U'ʮ', "h"},
    {U'ʯ', "h"},
    // small capitals
    {U'ᴀ', "A"},
    {U'ᴁ', "AE"},
    {U'ᴃ', "B"},
    {U'ᴄ', "C"},
    {U'ᴅ', "D"},
    {U'ᴆ', "D"},
    {U'ᴇ', "E"},
    {U'ᴉ', "i"},
    {U'ᴊ', "J"},
    {U'ᴋ', "K"},
    {U'ᴌ', "L"},
    {U'ᴍ', "M"},
    {U'ᴏ', "O"},
    {U'ᴘ', "P"},
    {U'ᴛ', "T"},
    {U'ᴜ', "U"},
    {U'ᴠ', "V"},
    {U'ᴡ', "W"},
    {U'ᴢ', "Z"},
    {U'ᵫ', "ue"},
    // Latin Extended Additional, -C and -D
    {U'ẜ', "s"},
    {U'ẝ', "s"},
    {U'ẞ', "SS"},
    {U'Ỻ', "LL"},
    {U'ỻ', "ll"},
    {U'Ỽ', "V"},
    {U'ỽ', "v"},
    {U'Ỿ', "Y"},
    {U'ỿ', "y"},
    {U'Ⱡ', "L"},
    {U'ⱡ', "l"},
    {U'Ɫ', "L"},
    {U'Ᵽ', "P"},
    {U'Ɽ', "R"},
    {U'ⱥ', "a"},
    {U'ⱦ', "t"},
    {U'Ⱨ', "H"},
    {U'ⱨ', "h"},
    {U'Ⱪ', "K"},
    {U'ⱪ', "k"},
    {U'Ⱬ', "Z"},
    {U'ⱬ', "z"},
    {U'Ɱ', "M"},
    {U'ⱱ', "v"},
    {U'Ⱳ', "W"},
    {U'ⱳ', "w"},
    {U'ⱴ', "v"},
    {U'ⱸ', "e"},
    {U'ⱺ', "o"},
    {U'Ꜳ', "AA"},
    {U'ꜳ', "aa"},
    {U'Ꜵ', "AO"},
    {U'ꜵ', "ao"},
    {U'Ꜷ', "AU"},
    {U'ꜷ', "au"},
    {U'Ꜹ', "AV"},
    {U'ꜹ', "av"},
    {U'Ꜽ', "AY"},
    {U'ꜽ', "ay"},
    {U'Ꝏ', "OO"},
    {U'ꝏ', "oo"},
    {U'Ꜩ', "TZ"},
    {U'ꜩ', "tz"},
    {U'Ꝡ', "VY"},
    {U'ꝡ', "vy"},
    // punctuation
    {U'‘', "'"},
    {U'’', "'"},
    {U'‚', "'"},
    {U'‛', "'"},
    {U'′', "'"},
    {U'‵', "'"},
    {U'‹', "'"},
    {U'›', "'"},
    {U'❛', "'"},
    {U'❜', "'"},
    {U'“', "\""},
    {U'”', "\""},
    {U'„', "\""},
    {U'‟', "\""},
    {U'″', "\""},
    {U'‶', "\""},
    {U'«', "\""},
    {U'»', "\""},
    {U'❝', "\""},
    {U'❞', "\""},
    {U'‐', "-"},
    {U'‑', "-"},
    {U'‒', "-"},
    {U'–', "-"},
    {U'—', "-"},
    {U'−', "-"},
    {U'⁅', "["},
    {U'⁆', "]"},
    {U'⁄', "/"},
    {U'⁎', "*"},
    {U'‼', "!!"},
    {U'⁇', "??"},
    {U'⁈', "?!"},
    {U'⁉', "!?"},
    {U'❨', "("},
    {U'❪', "("},
    {U'❩', ")"},
    {U'❫', ")"},
    {U'❬', "<"},
    {U'❰', "<"},
    {U'❭', ">"},
    {U'❱', ">"},
    {U'❴', "{"},
    {U'❵', "}"},
};

// Blocks whose decompositions are read whatever the character's category: super- and
// subscripts, enclosed alphanumerics, full-width forms.
bool any_category_block(char32_t c) {
  // Bounds are inclusive, and these blocks skip the letter-or-number test in reading_of. The
  // full-width range stops at 0xFF5E, so it covers only the forms of printable ASCII 0x21–0x7E.
  return (c >= 0x2070 && c <= 0x209F) || (c >= 0x2460 && c <= 0x24FF) ||
         (c >= 0xFF01 && c <= 0xFF5E) || (c >= 0x1F100 && c <= 0x1F1FF);
}

// U_GET_GC_MASK yields one bit for the general category, so any letter category (Lu, Ll, Lt, Lm,
// Lo) or number category (Nd, Nl, No) passes. That lets digits and Roman numerals through.
bool letter_or_number(char32_t c) {
  auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// The ASCII reading of `c` from its compatibility decomposition with marks removed, or "".
std::string decomposed_ascii(const icu::Normalizer2& nfkd, char32_t c) {
  // Non-spacing marks are dropped and any other non-ASCII unit rejects the whole character, so a
  // partial reading is never returned. For example, 'é' decomposes to 'e' plus U+0301, giving "e".
  // '½' decomposes to "1⁄2", and the fraction slash U+2044 makes it "". A character that
  // decomposes to marks only also gives "", which callers read as no reading.
  UErrorCode err = U_ZERO_ERROR;
  icu::UnicodeString out = nfkd.normalize(icu::UnicodeString(static_cast<UChar32>(c)), err);
  if (U_FAILURE(err)) return "";
  std::string ascii;
  for (int32_t i = 0; i < out.length();) {
    UChar32 d = out.char32At(i);
    // Advances by the UTF-16 length of `d`: two units for a supplementary character, one
    // otherwise.
    i += U16_LENGTH(d);
    if (u_charType(d) == U_NON_SPACING_MARK) continue;
    if (d < 0x20 || d > 0x7E) return "";
    ascii.push_back(static_cast<char>(d));
  }
  return ascii;
}

// Built on the first call. C++ static initialisation makes concurrent first calls wait for one
// build. If a code point appeared twice in kSpecials, the later entry would win, because `t[...]
// =` assigns.
const std::unordered_map<char32_t, std::string>& specials() {
  static const auto table = [] {
    std::unordered_map<char32_t, std::string> t;
    for (const auto& s : kSpecials) t[s.from] = s.to;
    return t;
  }();
  return table;
}

// The ASCII reading of `c` (not ASCII itself), or "" when it has none.
std::string reading_of(char32_t c) {
  // kSpecials is consulted before any decomposition, so an entry there overrides whatever NFKD
  // would give.
  if (auto it = specials().find(c); it != specials().end()) return it->second;
  // Code points from plane 2 upward and surrogate values get no reading without consulting ICU.
  if (c >= 0x20000 || (c >= 0xD800 && c <= 0xDFFF)) return "";
  // Symbols outside the listed blocks get no reading even when they decompose to ASCII. For
  // example, '™' is a symbol (So) whose NFKD is "TM", but it stays unfolded.
  if (!letter_or_number(c) && !any_category_block(c)) return "";
  UErrorCode err = U_ZERO_ERROR;
  // ICU owns the returned singleton, so it is not deleted here. If ICU fails to load it, the
  // character simply has no reading.
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(err);
  if (U_FAILURE(err)) return "";
  return decomposed_ascii(*nfkd, c);
}

// The reading of `c`, or null. Worked out on first use and kept per thread: a table of every
// character up front costs 45 M instructions (about 15 ms), more than a whole `tm search`.
const std::string* folded(char32_t c) {
  // Each thread fills its own map, so no lock is needed. Entries are never removed. Pointers to
  // unordered_map elements stay valid across rehashing, so a returned pointer lasts as long as the
  // thread.
  thread_local std::unordered_map<char32_t, std::string> cache;  // "" when there is none
  // try_emplace inserts an empty string only when `c` is new. A character without a reading is
  // therefore cached as "" and not worked out again.
  auto [it, fresh] = cache.try_emplace(c);
  if (fresh) it->second = reading_of(c);
  return it->second.empty() ? nullptr : &it->second;
}

// True for empty input too, so fold_to_ascii returns an empty string unchanged.
bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string fold_to_ascii(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    // ASCII bytes are copied as they are, without decoding.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      out.push_back(text[pos++]);
      continue;
    }
    size_t start = pos;
    char32_t c = utf8::next(text, pos);
    // For example, "Straße" copies "Stra", replaces 'ß' through kSpecials with "ss", then copies
    // 'e', giving "Strasse".
    if (const std::string* reading = folded(c)) {
      out += *reading;
    } else if (c == utf8::kReplacement) {
      // A kReplacement result is written encoded by utf8::append rather than by copying the source
      // bytes from `start` to `pos`.
      utf8::append(out, c);
    } else {
      // Characters with no reading keep their original bytes, so 'あ' passes through unchanged.
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace tamsel::engine
