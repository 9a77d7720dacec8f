// What `tm search --limit 200` does inside the process, phase by phase: open the index, parse and
// search, build the highlighter, read the hits, mark subjects and senders, cut the body snippets.
// Every round opens the index anew, as each `tm search` does (the file system's cache stays
// warm). Prints the median of each phase per line, wall clock and process CPU time.
//
// usage: search_hits --index DIR [--rounds N] [--limit N] [LINE…]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "percentile.h"
#include "tm/index/mail_index.h"
#include "tm/index/query.h"

namespace tamsel {
namespace {

using tamsel::bench::percentile;

const std::vector<std::string> kDefaultLines = {
    "report", "quarterly report", "meeting", "subject:budget", "gas price california", "re",
};

double cpu_now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double wall_now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

enum Phase { kOpen, kSearch, kRead, kMark, kSnippet, kPhases };

struct Round {
  double wall[kPhases] = {};
  double cpu[kPhases] = {};
  size_t found = 0;
};

// One `tm search` without its process start and output; `sink` keeps the work observable.
Result<Round> round(const std::string& dir, const std::string& line, size_t limit, size_t& sink) {
  Round r;
  double wall = wall_now_ms(), cpu = cpu_now_ms();
  auto lap = [&](Phase p) {
    const double w = wall_now_ms(), c = cpu_now_ms();
    r.wall[p] += w - wall;
    r.cpu[p] += c - cpu;
    wall = w;
    cpu = c;
  };
  auto index = MailIndex::open(dir);
  if (!index) return std::move(index).error();
  lap(kOpen);
  const query::Query q = query::parse(line);
  const SearchOptions options{
      .limit = limit, .flags = {.typing = true}, .by_date = false, .near_fallback = true};
  auto results = index->search(q, options);
  if (!results) return results.error().wrap("search for '" + line + "'");
  query::QueryFlags marks = options.flags;
  marks.typing = !results->near;
  marks.near = results->near;
  auto highlighter = index->highlighter(q, marks);
  if (!highlighter) return highlighter.error().wrap("highlighter for '" + line + "'");
  r.found = results->found.size();
  lap(kSearch);
  // In the index's order, as `tm search` reads them.
  std::vector<Found> order = results->found;
  std::sort(order.begin(), order.end(), [](const Found& a, const Found& b) {
    return std::tie(a.segment, a.doc) < std::tie(b.segment, b.doc);
  });
  for (const Found& f : order) {
    auto hit = index->hit(f, kShownBodyBytes);
    if (!hit) return hit.error().wrap("hit of '" + line + "'");
    lap(kRead);
    const auto& sender = hit->from_name.empty() ? hit->from_addr : hit->from_name;
    sink += highlighter->ranges(Part::Subject, hit->subject).size() +
            highlighter->ranges(Part::From, sender).size();
    lap(kMark);
    const text::Snippet snippet = highlighter->body_snippet(hit->body, 160);
    sink += snippet.text.size() + snippet.ranges.size();
    lap(kSnippet);
  }
  return r;
}

int run(int argc, char** argv) {
  std::string dir;
  size_t rounds = 15, limit = 200;
  std::vector<std::string> lines;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--index" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--limit" && i + 1 < argc) {
      limit = std::max(1, std::atoi(argv[++i]));
    } else {
      lines.push_back(a);
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: search_hits --index DIR [--rounds N] [--limit N] [LINE…]\n");
    return 2;
  }
  if (lines.empty()) lines = kDefaultLines;
  std::printf("medians of %zu rounds, ms (wall / CPU); limit %zu\n", rounds, limit);
  std::printf("| line | hits | open | search | read | mark | snippet | total |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
  size_t sink = 0;
  for (const std::string& line : lines) {
    std::vector<double> wall[kPhases + 1], cpu[kPhases + 1];
    size_t found = 0;
    for (size_t k = 0; k < rounds; ++k) {
      auto r = round(dir, line, limit, sink);
      if (!r) {
        std::fprintf(stderr, "%s\n", r.error().chain().c_str());
        return 1;
      }
      found = r->found;
      double tw = 0, tc = 0;
      for (int p = 0; p < kPhases; ++p) {
        wall[p].push_back(r->wall[p]);
        cpu[p].push_back(r->cpu[p]);
        tw += r->wall[p];
        tc += r->cpu[p];
      }
      wall[kPhases].push_back(tw);
      cpu[kPhases].push_back(tc);
    }
    std::printf("| `%s` | %zu |", line.c_str(), found);
    for (int p = 0; p <= kPhases; ++p)
      std::printf(" %.2f / %.2f |", percentile(wall[p], 0.5), percentile(cpu[p], 0.5));
    std::printf("\n");
  }
  std::fprintf(stderr, "(%zu)\n", sink);
  return 0;
}

}  // namespace
}  // namespace tamsel

int main(int argc, char** argv) { return tamsel::run(argc, argv); }
