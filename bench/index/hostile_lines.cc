// Times lines that no one types but anyone can paste: a megabyte of "a* ", of "from:a ", deep
// nesting, random bytes, thousands of OR terms. Each line does one keystroke's whole work, as the
// window does it on its interface thread: parse, search (near retry allowed), build the
// highlighter, mark and cut the first rows, colour the line and find the word under the caret.
// Every line runs in a child process of its own, so that the peak memory it reports is that
// line's alone.
//
// usage: hostile_lines --index DIR [--bytes N] [--rounds N] [NAME…]
// NAME picks lines by name (see the table below); none runs them all.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "percentile.h"
#include "tm/index/complete.h"
#include "tm/index/mail_index.h"
#include "tm/index/query.h"
#include "tm/index/syntax.h"

namespace tamsel {
namespace {

constexpr size_t kLimit = 200;
constexpr size_t kRows = 12;
constexpr size_t kSnippetWidth = 160;

std::string repeat(std::string_view unit, size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

struct Line {
  const char* name;
  std::function<std::string(size_t bytes)> make;
};

const std::vector<Line>& lines() {
  static const std::vector<Line> table = {
      {"a*", [](size_t n) { return repeat("a* ", n); }},
      {"from:a", [](size_t n) { return repeat("from:a ", n); }},
      {"zor*", [](size_t n) { return repeat("zor* ", n); }},
      {"*a", [](size_t n) { return repeat("*a ", n); }},
      {"subject:*", [](size_t n) { return repeat("subject:*e ", n); }},
      {"quotes", [](size_t n) { return repeat("\"", n); }},
      {"phrase",
       [](size_t n) {
         std::string out = "\"";
         out += repeat("the report ", n);
         out += '"';
         return out;
       }},
      {"open-parens", [](size_t n) { return repeat("(", n); }},
      {"nested", [](size_t n) { return repeat("(a OR ", n / 2) + repeat(")", n / 2); }},
      {"-(", [](size_t n) { return repeat("-(", n); }},
      {"long-word", [](size_t n) { return repeat("x", n); }},
      {"long-words", [](size_t n) { return repeat("meetingreportbudget", n); }},
      {"or-10000",
       [](size_t) {
         std::string out = "w0";
         for (int i = 1; i < 10000; ++i) out += " OR w" + std::to_string(i);
         return out;
       }},
      {"words",
       [](size_t n) {
         // Distinct real words, as a pasted mail would give.
         static const char* const kWords[] = {"meeting", "report",  "budget", "the",
                                              "and",     "project", "review", "march",
                                              "team",    "plan",    "call",   "update"};
         std::string out;
         for (size_t i = 0; out.size() < n; ++i) out += std::string(kWords[i % 12]) + " ";
         return out;
       }},
      {"random",
       [](size_t n) {
         std::mt19937 rng(7);
         std::string out(n, '\0');
         for (char& c : out) c = static_cast<char>(rng());
         return out;
       }},
      {"when", [](size_t n) { return repeat("when:2024-01..2024-03 ", n); }},
      {"near", [](size_t n) { return repeat("qqzx ", n); }},
  };
  return table;
}

// One keystroke's whole work on `line`; `sink` keeps the results observable.
Status keystroke(const MailIndex& index, std::string_view line, size_t& sink) {
  const query::Query q = query::parse(line);
  const SearchOptions options{
      .limit = kLimit, .flags = {.typing = true}, .by_date = false, .near_fallback = true};
  auto results = index.search(q, options);
  if (!results) return std::move(results).error();
  query::QueryFlags marks = options.flags;
  marks.typing = !results->near;
  marks.near = results->near;
  auto highlighter = index.highlighter(q, marks);
  if (!highlighter) return std::move(highlighter).error();
  const size_t rows = std::min(kRows, results->found.size());
  for (size_t i = 0; i < rows; ++i) {
    auto hit = index.hit(results->found[i]);
    if (!hit) return std::move(hit).error();
    sink += highlighter->ranges(Part::Subject, hit->subject).size();
    sink += highlighter->ranges(Part::From, hit->from_name).size();
    const text::Snippet snippet = highlighter->body_snippet(hit->body, kSnippetWidth);
    sink += snippet.text.size() + snippet.ranges.size();
  }
  sink += syntax::parts(line).size();
  if (auto cursor = complete::cursor_at(line, line.size())) sink += cursor->text.size();
  sink += results->found.size();
  return Ok{};
}

// Runs `rounds` keystrokes of `line` in a child process; prints the median and the child's peak
// memory.
int measure(const std::string& dir, const Line& entry, size_t bytes, size_t rounds) {
  const std::string line = entry.make(bytes);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    auto index = MailIndex::open(dir);
    if (!index) {
      std::fprintf(stderr, "error: %s\n", index.error().chain().c_str());
      _exit(1);
    }
    // Warm the index's caches with a real query first, as a session would have.
    size_t sink = 0;
    if (auto ok = keystroke(*index, "report", sink); !ok) _exit(1);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    std::vector<double> ms;
    for (size_t r = 0; r < rounds; ++r) {
      const auto start = std::chrono::steady_clock::now();
      if (auto ok = keystroke(*index, line, sink); !ok) {
        std::fprintf(stderr, "error: %s\n", ok.error().chain().c_str());
        _exit(1);
      }
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    std::printf("%-12s %9zu %10.1f %10.1f %10ld %10ld\n", entry.name, line.size(),
                bench::percentile(ms, 0.5), bench::percentile(ms, 1.0), after.ru_maxrss / 1024,
                (after.ru_maxrss - before.ru_maxrss) / 1024);
    std::fflush(stdout);
    _exit(sink == 42 ? 3 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int run(int argc, char** argv) {
  std::string dir;
  size_t bytes = 1 << 20;
  size_t rounds = 3;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--index" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--bytes" && i + 1 < argc) {
      bytes = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max<size_t>(1, std::strtoul(argv[++i], nullptr, 10));
    } else {
      names.emplace_back(arg);
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: hostile_lines --index DIR [--bytes N] [--rounds N] [NAME…]\n");
    return 2;
  }
  std::printf("%-12s %9s %10s %10s %10s %10s\n", "line", "bytes", "median ms", "max ms", "peak MB",
              "grew MB");
  int failed = 0;
  for (const Line& entry : lines()) {
    if (!names.empty() && std::find(names.begin(), names.end(), entry.name) == names.end())
      continue;
    if (measure(dir, entry, bytes, rounds) != 0) {
      std::printf("%-12s failed\n", entry.name);
      failed = 1;
    }
  }
  return failed;
}

}  // namespace
}  // namespace tamsel

int main(int argc, char** argv) { return tamsel::run(argc, argv); }
