#include "hits.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <tuple>

#include "tm/base/utf8.h"

namespace tamsel::cli {
namespace {

// `text` with the ranges in bold (ANSI) when `bold`, else unchanged.
std::string marked(const std::string& text, const std::vector<text::Range>& ranges, bool bold) {
  if (!bold || ranges.empty()) return text;
  std::string out;
  size_t at = 0;
  for (const auto& r : ranges) {
    if (r.start < at || r.end > text.size()) continue;
    out.append(text, at, r.start - at);
    out += "\x1b[1m";
    out.append(text, r.start, r.end - r.start);
    out += "\x1b[0m";
    at = r.end;
  }
  out.append(text, at);
  return out;
}

// A line of the text output: `text` marked, and cut after kLineBytes with "…" (a megabyte
// subject is a line nobody reads whole in a terminal; --json keeps it whole).
constexpr size_t kLineBytes = 4096;
std::string line(const std::string& text, const std::vector<text::Range>& ranges, bool bold) {
  if (text.size() <= kLineBytes) return marked(text, ranges, bold);
  const std::string cut(utf8::prefix(text, kLineBytes));
  std::vector<text::Range> inside;
  for (const auto& r : ranges) {
    if (r.end <= cut.size()) inside.push_back(r);
  }
  return marked(cut, inside, bold) + "\u2026";
}

// A hit's JSON object is written straight into its text, with the keys in the order a JSON
// object of the library would give them (sorted) and its number and string forms, so the output
// is what dumping such an object gives, without building one per hit.

// Appends `text` as a JSON string. Valid UTF-8 without characters that need escaping is copied
// as it is; anything else is left to the library, which also replaces invalid UTF-8.
void append_string(std::string& out, std::string_view text) {
  const bool plain =
      std::none_of(
          text.begin(), text.end(),
          [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\'; }) &&
      utf8::valid(text);
  if (!plain) {
    out += nlohmann::json(std::string(text))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

template <typename Number>
void append_number(std::string& out, Number n) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

void append_ranges(std::string& out, const std::vector<text::Range>& ranges) {
  out += '[';
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    append_number(out, ranges[i].start);
    out += ',';
    append_number(out, ranges[i].end);
    out += ']';
  }
  out += ']';
}

// One hit as a JSON object.
std::string hit_json(const Hit& hit, const std::vector<text::Range>& subject_marks,
                     const std::vector<text::Range>& from_marks, const text::Snippet& snippet) {
  std::string out;
  out.reserve(256 + hit.subject.size() + hit.to.size() + hit.cc.size() + snippet.text.size());
  auto key = [&out](std::string_view name) {
    out += out.empty() ? '{' : ',';
    out += '"';
    out += name;
    out += "\":";
  };
  key("account"), append_string(out, hit.account);
  key("cc"), append_string(out, hit.cc);
  key("conversation"), append_number(out, hit.conversation);
  key("date"), append_number(out, hit.date);
  key("flags"), append_number(out, hit.flags);
  key("folder"), append_string(out, hit.folder);
  key("from_addr"), append_string(out, hit.from_addr);
  key("from_name"), append_string(out, hit.from_name);
  key("id"), append_number(out, hit.id);
  key("marks");
  out += "{\"from\":";
  append_ranges(out, from_marks);
  out += ",\"snippet\":";
  append_ranges(out, snippet.ranges);
  out += ",\"subject\":";
  append_ranges(out, subject_marks);
  out += '}';
  // The library's shortest form of the score (as a double, like a float put into its objects).
  key("score"), out += nlohmann::json(static_cast<double>(hit.score)).dump();
  key("snippet"), append_string(out, snippet.text);
  key("subject"), append_string(out, hit.subject);
  key("to"), append_string(out, hit.to);
  out += '}';
  return out;
}

// The sender as shown: the name, else the address.
const std::string& sender(const Hit& h) { return h.from_name.empty() ? h.from_addr : h.from_name; }

}  // namespace

std::string local_time(int64_t seconds, const char* format) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::to_string(seconds);
  char buf[64];
  if (std::strftime(buf, sizeof buf, format, &tm) == 0) return std::to_string(seconds);
  return buf;
}

Status print_hits(const MailIndex& index, const std::vector<Found>& found,
                  const Highlighter& highlighter, bool near, const HitOutput& out, bool quoted) {
  // The hits are read in the index's order, where neighbours share the blocks read for them,
  // and printed in the order found; only their printed text is kept meanwhile.
  std::vector<size_t> order(found.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::tie(found[a].segment, found[a].doc) < std::tie(found[b].segment, found[b].doc);
  });
  std::vector<std::string> blocks(found.size());
  for (size_t i : order) {
    auto hit = index.hit(found[i], kShownBodyBytes);
    if (!hit) return std::move(hit).error();
    const auto subject_marks = highlighter.ranges(Part::Subject, hit->subject);
    const auto from_marks = highlighter.ranges(Part::From, sender(*hit));
    const text::Snippet snippet = highlighter.body_snippet(hit->body, out.snippet_width);
    if (out.json) {
      blocks[i] = hit_json(*hit, subject_marks, from_marks, snippet);
      continue;
    }
    std::string& block = blocks[i];
    block =
        local_time(hit->date, "%Y-%m-%d %H:%M") + "  " +
        line(sender(*hit), from_marks, out.terminal) + "\n  " +
        line(hit->subject.empty() ? "(no subject)" : hit->subject, subject_marks, out.terminal) +
        "\n";
    if (!snippet.text.empty())
      block += "  " + marked(snippet.text, snippet.ranges, out.terminal) + "\n";
    block += "\n";
  }
  if (out.json) {
    // As one object {"hits": […], "near": …, "quoted": …} with its keys in order.
    std::fputs("{\"hits\":[", stdout);
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (i > 0) std::fputc(',', stdout);
      std::fwrite(blocks[i].data(), 1, blocks[i].size(), stdout);
    }
    std::printf("],\"near\":%s,\"quoted\":%s}\n", near ? "true" : "false",
                quoted ? "true" : "false");
    return Ok{};
  }
  for (const std::string& block : blocks) std::fwrite(block.data(), 1, block.size(), stdout);
  std::printf("%zu %s\n", found.size(), found.size() == 1 ? "mail" : "mails");
  if (near) std::printf("No exact matches; showing near matches\n");
  if (quoted) std::printf("No matches in new text; showing matches in quoted text\n");
  return Ok{};
}

}  // namespace tamsel::cli
