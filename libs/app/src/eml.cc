// The plain-text copy of a hit that is handed to Outlook when it cannot be scripted: a message
// whose header fields any mail reader parses as meant, whatever the names and subjects hold.

#include <date/date.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tm/app/open.h"
#include "tm/base/utf8.h"

namespace tamsel::app {
namespace {

// Header lines are folded before this width where a break is allowed (the limit for lines with
// encoded words).
constexpr size_t kLineWidth = 76;
// An encoded word may be 75 characters long; "=?utf-8?Q?" and "?=" take 12 of them.
constexpr size_t kEncodedWordLength = 75;
constexpr size_t kEncodedWordFrame = 12;

// The hit's date in RFC 2822 form in UTC; none outside the years -9999 to 9999.
std::optional<std::string> rfc2822(int64_t seconds) {
  constexpr int64_t kFirst = -377705116800;  // -9999-01-01 00:00:00
  constexpr int64_t kLast = 253402300799;    // 9999-12-31 23:59:59
  if (seconds < kFirst || seconds > kLast) return std::nullopt;
  std::ostringstream out;
  out << date::format("%a, %d %b %Y %H:%M:%S +0000",
                      date::sys_seconds{std::chrono::seconds(seconds)});
  if (!out) return std::nullopt;
  return out.str();
}

bool is_ascii_printable(char c) { return c >= 0x20 && c < 0x7f; }

// RFC 5322 atext: the characters of a word that needs no quotes.
bool is_atext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool all_printable_ascii(std::string_view text) {
  for (char c : text) {
    if (!is_ascii_printable(c) && c != '\t') return false;
  }
  return true;
}

// "=?" in plain text would be taken for the start of an encoded word by a reader.
bool looks_encoded(std::string_view text) { return text.find("=?") != std::string_view::npos; }

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

std::string_view trimmed(std::string_view s) {
  const char* space = " \t";
  size_t b = s.find_first_not_of(space);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(space) - b + 1);
}

// RFC 2047 encoded words ("Q" form, restricted to the characters allowed in a display name, so
// the words serve in every header field) for UTF-8 `text`; no word splits a character. The
// first word is at most `first_room` long where that leaves room for a character.
std::vector<std::string> encoded_words(std::string_view text, size_t first_room) {
  size_t room = std::min(first_room, kEncodedWordLength);
  if (room < kEncodedWordFrame + 12) room = kEncodedWordLength;  // the word goes on a new line
  const std::string valid = utf8::lossy(text);
  std::vector<std::string> words;
  std::string payload;
  for (size_t pos = 0; pos < valid.size();) {
    size_t start = pos;
    utf8::next(valid, pos);
    std::string encoded;
    for (size_t i = start; i < pos; ++i) {
      char c = valid[i];
      if (c == ' ') {
        encoded += '_';
      } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '!' || c == '*' || c == '+' || c == '-' || c == '/') {
        encoded += c;
      } else {
        constexpr char kHex[] = "0123456789ABCDEF";
        auto byte = static_cast<unsigned char>(c);
        encoded += '=';
        encoded += kHex[byte >> 4];
        encoded += kHex[byte & 0xf];
      }
    }
    if (!payload.empty() && kEncodedWordFrame + payload.size() + encoded.size() > room) {
      words.push_back("=?utf-8?Q?" + payload + "?=");
      payload.clear();
      room = kEncodedWordLength;
    }
    payload += encoded;
  }
  if (!payload.empty() || words.empty()) words.push_back("=?utf-8?Q?" + payload + "?=");
  return words;
}

// `text` as an RFC 5322 quoted string.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A dot-atom: atoms of atext (or characters beyond ASCII, for internationalised addresses)
// joined by single dots.
bool is_dot_atom(std::string_view text) {
  bool ok = !text.empty() && text.front() != '.' && text.back() != '.' &&
            text.find("..") == std::string_view::npos;
  for (char c : text) ok = ok && (is_atext(c) || c == '.' || (c & 0x80) != 0);
  return ok;
}

// A display name as RFC 5322 wants it: bare words when they are plain atoms, a quoted string
// when plain ASCII holds specials (the comma of "Smith, Anna"), encoded words otherwise.
std::vector<std::string> phrase(std::string_view name, size_t room) {
  if (!all_printable_ascii(name) || looks_encoded(name)) return encoded_words(name, room);
  bool atoms = !name.empty() && name.front() != ' ' && name.back() != ' ' &&
               name.find("  ") == std::string_view::npos;
  for (char c : name) atoms = atoms && (c == ' ' || is_atext(c));
  if (atoms) return {std::string(name)};
  return {quoted(name)};
}

// An address of Outlook's list as an addr-spec: a local part that is no dot-atom is quoted, so
// that spaces, commas or brackets in it cannot split or end the list. An entry without a
// usable domain (an Exchange directory name has no "@") is quoted whole. Characters beyond
// ASCII stay as they are (internationalised addresses).
std::string addr_spec(std::string_view address) {
  size_t at = address.rfind('@');
  if (at == std::string_view::npos || !is_dot_atom(address.substr(at + 1))) return quoted(address);
  std::string_view local = address.substr(0, at);
  return (is_dot_atom(local) ? std::string(local) : quoted(local)) +
         std::string(address.substr(at));
}

// Outlook's ";"-separated address list, each entry trimmed, empty ones dropped.
std::vector<std::string_view> addresses(std::string_view list) {
  std::vector<std::string_view> out;
  for (std::string_view piece : split(list, ';')) {
    if (piece = trimmed(piece); !piece.empty()) out.push_back(piece);
  }
  return out;
}

// One header field, folded between its tokens where a line would grow past kLineWidth. A token
// is never broken, and the folding keeps the field's value as it unfolds.
class Field {
 public:
  explicit Field(std::string_view name) : text_(std::string(name) + ":"), line_(text_.size()) {}

  // Appends `token` after one space, or on a continuation line when this line is full.
  void add(std::string_view token) {
    if (line_ > 1 && line_ + 1 + token.size() > kLineWidth && !token.empty()) {
      text_ += "\n ";
      line_ = 1;
    } else {
      text_ += ' ';
      ++line_;
    }
    text_ += token;
    line_ += token.size();
    first_ = false;
  }
  // The room left on this line for a token after its space.
  size_t room() const { return line_ + 1 < kLineWidth ? kLineWidth - line_ - 1 : 0; }
  void add(const std::vector<std::string>& tokens) {
    for (const std::string& token : tokens) add(token);
  }
  // The field with its line end; a field without tokens keeps the space after its colon.
  std::string line() && { return std::move(text_) + (first_ ? " \n" : "\n"); }

 private:
  std::string text_;
  size_t line_;
  bool first_ = true;
};

// `from_name` with `from_addr`: the names are paired with the addresses when there are as many
// of each; otherwise the whole name goes with the first address.
std::string from_field(const Hit& hit) {
  Field field("From");
  const std::string addrs_text = fold(hit.from_addr);
  std::vector<std::string_view> addrs = addresses(addrs_text);
  const std::string names_text = fold(hit.from_name);
  std::vector<std::string_view> names = addresses(names_text);
  if (names.size() != addrs.size()) names.assign(1, trimmed(names_text));
  if (addrs.empty()) addrs.emplace_back();
  for (size_t i = 0; i < addrs.size(); ++i) {
    std::string_view name = i < names.size() ? names[i] : std::string_view();
    std::string spec = addrs[i].empty() ? std::string() : addr_spec(addrs[i]);
    std::string separator = i + 1 < addrs.size() ? "," : "";
    if (name.empty()) {
      if (!spec.empty()) field.add(spec + separator);
      continue;
    }
    field.add(phrase(name, field.room()));
    field.add("<" + spec + ">" + separator);
  }
  return std::move(field).line();
}

std::string address_field(std::string_view name, std::string_view list) {
  Field field(name);
  std::vector<std::string_view> addrs = addresses(list);
  for (size_t i = 0; i < addrs.size(); ++i)
    field.add(addr_spec(addrs[i]) + (i + 1 < addrs.size() ? "," : ""));
  return std::move(field).line();
}

// Unstructured text: as it is when it is plain ASCII that folds at its spaces, else encoded.
std::string text_field(std::string_view name, std::string_view text) {
  Field field(name);
  std::vector<std::string_view> words = split(text, ' ');
  bool plain = all_printable_ascii(text) && !looks_encoded(text);
  for (std::string_view word : words) plain = plain && word.size() + 1 < kLineWidth;
  if (!plain) {
    field.add(encoded_words(text, field.room()));
  } else if (!text.empty()) {
    // Folding happens only in front of a word, so runs of spaces survive unfolding.
    for (std::string_view word : words) field.add(word);
  }
  return std::move(field).line();
}

}  // namespace

std::string fold(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

std::string eml(const Hit& hit) {
  std::string out = "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n";
  if (auto date = rfc2822(hit.date)) out += "Date: " + *date + "\n";
  out += from_field(hit);
  out += address_field("To", fold(hit.to));
  if (const std::string cc = fold(hit.cc); !addresses(cc).empty()) out += address_field("Cc", cc);
  out += text_field("Subject", fold(hit.subject));
  out += "\n";
  out += hit.body;
  out += "\n";
  return out;
}

}  // namespace tamsel::app
