#include "hits.h"

#include <algorithm>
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

nlohmann::json ranges_json(const std::vector<text::Range>& ranges) {
  auto a = nlohmann::json::array();
  for (const auto& r : ranges) a.push_back({r.start, r.end});
  return a;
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
                  const Highlighter& highlighter, bool near, const HitOutput& out) {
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
      const nlohmann::json object = {{"id", hit->id},
                                     {"date", hit->date},
                                     {"from_name", std::move(hit->from_name)},
                                     {"from_addr", std::move(hit->from_addr)},
                                     {"to", std::move(hit->to)},
                                     {"cc", std::move(hit->cc)},
                                     {"subject", std::move(hit->subject)},
                                     {"folder", std::move(hit->folder)},
                                     {"account", std::move(hit->account)},
                                     {"flags", hit->flags},
                                     {"conversation", hit->conversation},
                                     {"score", hit->score},
                                     {"snippet", snippet.text},
                                     {"marks",
                                      {{"subject", ranges_json(subject_marks)},
                                       {"from", ranges_json(from_marks)},
                                       {"snippet", ranges_json(snippet.ranges)}}}};
      // Invalid UTF-8 in stored text is replaced rather than failing the whole output.
      blocks[i] = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
    // As one object {"hits": […], "near": …} with its keys in order.
    std::fputs("{\"hits\":[", stdout);
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (i > 0) std::fputc(',', stdout);
      std::fwrite(blocks[i].data(), 1, blocks[i].size(), stdout);
    }
    std::printf("],\"near\":%s}\n", near ? "true" : "false");
    return Ok{};
  }
  for (const std::string& block : blocks) std::fwrite(block.data(), 1, block.size(), stdout);
  std::printf("%zu %s\n", found.size(), found.size() == 1 ? "mail" : "mails");
  if (near) std::printf("No exact matches; showing near matches\n");
  return Ok{};
}

}  // namespace tamsel::cli
