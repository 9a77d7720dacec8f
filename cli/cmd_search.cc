// tm search: searches the index as the search field does while typing.

#include <algorithm>
#include <charconv>
#include <chrono>

#include "command.h"
#include "hits.h"
#include "open_index.h"
#include "tm/engine/index.h"

namespace tamsel::cli {
namespace {

// The line parsed as query::parse would. The time zone is read by "when:" values only, and
// finding the system's zone makes the date library list the whole zoneinfo tree (some 700
// system calls), so a line without such a value is parsed in UTC.
query::Query parse_line(const std::string& line) {
  const auto words = query::tokens(line);
  const bool dated = std::any_of(words.begin(), words.end(), [](const query::Tok& t) {
    return t.kind == query::Tok::Kind::Word && t.word.field == "when";
  });
  if (dated) return query::parse(line);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return query::parse_at(line, now.count(), nullptr);
}

constexpr const char* kUsage =
    "search [--by-date] [--deleted] [--quoted] [--limit N] [--json] QUERY…";

int run(Context& ctx) {
  SearchOptions options{.limit = 200,
                        .flags = {.typing = true},
                        .by_date = false,
                        .near_fallback = true,
                        .quoted_fallback = true};
  HitOutput out{.json = false, .terminal = ctx.stdout_is_terminal};
  std::string line;
  for (size_t i = 0; i < ctx.args.size(); ++i) {
    const std::string& a = ctx.args[i];
    if (a == "--by-date") {
      options.by_date = true;
    } else if (a == "--deleted") {
      options.flags.deleted = true;
    } else if (a == "--quoted") {
      options.flags.quoted = true;
    } else if (a == "--json") {
      out.json = true;
    } else if (a == "--limit") {
      if (i + 1 == ctx.args.size()) return fail("--limit needs a number");
      const std::string& n = ctx.args[++i];
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), options.limit);
      if (ec != std::errc() || end != n.data() + n.size())
        return fail("--limit needs a number, not " + n);
    } else {
      line += (line.empty() ? "" : " ") + a;
    }
  }
  auto index = open_existing_index(ctx);
  if (!index) return fail(index.error().chain());
  const query::Query q = parse_line(line);
  auto results = index->search(q, options);
  if (!results) return fail(results.error().wrap("search failed").chain());
  query::QueryFlags marks = options.flags;
  marks.typing = !results->near;
  marks.near = results->near;
  auto highlighter = index->highlighter(q, marks);
  if (auto s = print_hits(*index, results->found, highlighter ? *highlighter : Highlighter(),
                          results->near, out, results->quoted);
      !s) {
    return fail(s.error().chain());
  }
  return 0;
}

const Command command{"search", std::string(kUsage) + "  search the index", run};

}  // namespace
}  // namespace tamsel::cli
