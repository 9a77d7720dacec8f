// Replays typing into the search line against an existing index: the line grows one character
// at a time and every keystroke does what the result list does — parse, search (near retry
// allowed), build the highlighter, read the first rows and their snippets. Prints the median and
// 99th percentile of the keystroke times per line. Percentiles are why this is a plain timing
// program and not a Google Benchmark.
//
// usage: typing_latency --index DIR [--rounds N] [--whole] [--prefixes] [--json] [LINE…]
// --whole times each line as one keystroke (no growing), e.g. to profile one slow prefix.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "percentile.h"
#include "tm/index/mail_index.h"
#include "tm/index/query.h"

namespace tamsel {
namespace {

using tamsel::bench::percentile;

constexpr size_t kLimit = 200;
constexpr size_t kRows = 12;
constexpr size_t kSnippetWidth = 160;

const std::vector<std::string> kDefaultLines = {
    "re",
    "report",
    "from:ann quarterly",
    "subject:\"budget 2024\" when:<2y",
    "is:unread has:attach",
    "mee* -invite OR folder:Inbox",
    "from:@contoso.com report",
};

struct Keystroke {
  double ms = 0;
  double cpu_ms = 0;  // the process's CPU time, all threads: less hurt by a busy machine
  size_t found = 0;
  bool near = false;
};

// One keystroke's work; `sink` keeps the results observable so nothing is optimised away.
double cpu_now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

Result<Keystroke> keystroke(const MailIndex& index, std::string_view line, size_t& sink) {
  const double cpu_start = cpu_now_ms();
  const auto start = std::chrono::steady_clock::now();
  const query::Query q = query::parse(line);
  const SearchOptions options{
      .limit = kLimit, .flags = {.typing = true}, .by_date = false, .near_fallback = true};
  auto results = index.search(q, options);
  if (!results) return results.error().wrap("search for '" + std::string(line) + "'");
  query::QueryFlags marks = options.flags;
  marks.typing = !results->near;
  marks.near = results->near;
  auto highlighter = index.highlighter(q, marks);
  if (!highlighter) return highlighter.error().wrap("highlighter for '" + std::string(line) + "'");
  const size_t rows = std::min(kRows, results->found.size());
  for (size_t i = 0; i < rows; ++i) {
    auto hit = index.hit(results->found[i]);
    if (!hit) return hit.error().wrap("hit of '" + std::string(line) + "'");
    const text::Snippet snippet = highlighter->body_snippet(hit->body, kSnippetWidth);
    sink += snippet.text.size() + snippet.ranges.size();
  }
  const auto end = std::chrono::steady_clock::now();
  return Keystroke{std::chrono::duration<double, std::milli>(end - start).count(),
                   cpu_now_ms() - cpu_start, results->found.size(), results->near};
}

std::string json_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

int run(int argc, char** argv) {
  std::string dir;
  size_t rounds = 20;
  bool json = false;
  bool whole = false;     // each line as one keystroke, for profiling one costly prefix
  bool prefixes = false;  // also the median of every prefix, to show which keystroke costs
  std::vector<std::string> lines;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--index" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max<size_t>(1, std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--prefixes") {
      prefixes = true;
    } else if (arg == "--whole") {
      whole = true;
    } else if (arg == "--json") {
      json = true;
    } else {
      lines.emplace_back(arg);
    }
  }
  if (dir.empty()) {
    std::fprintf(
        stderr,
        "usage: typing_latency --index DIR [--rounds N] [--whole] [--prefixes] [--json] [LINE…]\n");
    return 2;
  }
  if (lines.empty()) lines = kDefaultLines;

  auto index = MailIndex::open(dir);
  if (!index) {
    std::fprintf(stderr, "error: %s\n", index.error().chain().c_str());
    return 1;
  }
  if (!json) {
    std::printf(
        "index %s: %llu mails, %zu rounds per line (the first, cold, round is reported apart)\n",
        dir.c_str(), static_cast<unsigned long long>(index->len()), rounds);
    std::printf("%-36s %5s %9s %9s %9s %9s %9s %9s %s\n", "line (ms)", "keys", "median", "p99",
                "max", "cold max", "cpu med", "cpu p99", "hits at full line");
  }
  size_t sink = 0;
  bool first = true;
  if (json) std::printf("[");
  for (const std::string& line : lines) {
    std::vector<double> warm, warm_cpu;
    double cold_max = 0;
    size_t last_found = 0;
    bool last_near = false;
    // Per prefix length: the slowest warm keystroke, to say which prefix is the costly one.
    std::vector<std::vector<double>> by_prefix(line.size() + 1);
    for (size_t round = 0; round <= rounds; ++round) {
      for (size_t n = whole ? line.size() : 1; n <= line.size(); ++n) {
        auto k = keystroke(*index, std::string_view(line).substr(0, n), sink);
        if (!k) {
          std::fprintf(stderr, "error: %s\n", k.error().chain().c_str());
          return 1;
        }
        if (round == 0) {
          cold_max = std::max(cold_max, k->ms);
        } else {
          warm.push_back(k->ms);
          warm_cpu.push_back(k->cpu_ms);
          by_prefix[n].push_back(k->ms);
        }
        last_found = k->found;
        last_near = k->near;
      }
    }
    size_t worst_prefix = 1;
    double worst_median = 0;
    for (size_t n = whole ? line.size() : 1; n <= line.size(); ++n) {
      double m = percentile(by_prefix[n], 0.5);
      if (m > worst_median) {
        worst_median = m;
        worst_prefix = n;
      }
    }
    const double median = percentile(warm, 0.5), p99 = percentile(warm, 0.99),
                 max = percentile(warm, 1.0);
    const double cpu_median = percentile(warm_cpu, 0.5), cpu_p99 = percentile(warm_cpu, 0.99);
    if (json) {
      std::printf(
          "%s\n {\"line\": \"%s\", \"keystrokes\": %zu, \"median_ms\": %.3f, \"p99_ms\": %.3f, "
          "\"max_ms\": %.3f, "
          "\"cold_max_ms\": %.3f, \"cpu_median_ms\": %.3f, \"cpu_p99_ms\": %.3f, \"hits\": %zu, "
          "\"near\": %s, \"slowest_prefix\": \"%s\", "
          "\"slowest_prefix_median_ms\": %.3f}",
          first ? "" : ",", json_escape(line).c_str(), warm.size(), median, p99, max, cold_max,
          cpu_median, cpu_p99, last_found, last_near ? "true" : "false",
          json_escape(line.substr(0, worst_prefix)).c_str(), worst_median);
    } else {
      std::printf(
          "%-36s %5zu %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %zu%s; slowest prefix '%s' median %.3f "
          "ms\n",
          ("'" + line + "'").c_str(), warm.size(), median, p99, max, cold_max, cpu_median, cpu_p99,
          last_found, last_near ? " (near)" : "", line.substr(0, worst_prefix).c_str(),
          worst_median);
    }
    if (prefixes && !json) {
      for (size_t n = whole ? line.size() : 1; n <= line.size(); ++n) {
        std::printf("    %-34s %9.3f\n", ("'" + line.substr(0, n) + "'").c_str(),
                    percentile(by_prefix[n], 0.5));
      }
    }
    first = false;
  }
  if (json) std::printf("\n]\n");
  if (sink == 42) std::fprintf(stderr, "\n");  // keeps `sink` alive
  return 0;
}

}  // namespace
}  // namespace tamsel

int main(int argc, char** argv) { return tamsel::run(argc, argv); }
