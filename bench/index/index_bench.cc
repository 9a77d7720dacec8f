// In-process figures of the mail index over generated profiles: a full build, an update that
// finds nothing changed, and one whole keystroke of search-as-you-type (parse, search with the
// near retry, highlighter, the first rows and their snippets). The whole-command comparisons
// with other indexers and the per-keystroke percentiles live in compare_*.sh and
// typing_latency.cc beside this file.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "tm/base/temp_dir.h"
#include "tm/index/mail_index.h"
#include "tm/index/query.h"
#include "tm/outlook/generator.h"
#include "tm/outlook/writer.h"
#include "tm/store/profile.h"

namespace tamsel {
namespace {

// One generated profile per size, written once and kept for the whole run.
struct Sample {
  TempDir dir;
  Profile profile;
};

Result<const Sample*> sample(size_t count) {
  static std::map<size_t, std::unique_ptr<Sample>> samples;
  if (auto it = samples.find(count); it != samples.end()) return it->second.get();
  auto dir = TempDir::create("index-bench");
  if (!dir) return std::move(dir).error();
  const std::filesystem::path profile_dir = dir->path() / "profile";
  outlook::Generator generator({.count = count, .seed = 1});
  TM_TRY(outlook::write_generated(profile_dir, generator));
  auto s = std::make_unique<Sample>(Sample{std::move(*dir), Profile{profile_dir}});
  const Sample* out = s.get();
  samples.emplace(count, std::move(s));
  return out;
}

// The same profile's index, built once per size.
Result<MailIndex*> built(size_t count) {
  static std::map<size_t, std::unique_ptr<MailIndex>> indexes;
  if (auto it = indexes.find(count); it != indexes.end()) return it->second.get();
  auto s = sample(count);
  if (!s) return std::move(s).error();
  auto index = MailIndex::rebuild((*s)->dir.path() / "index");
  if (!index) return std::move(index).error();
  TM_TRY(index->sync((*s)->profile, {}));
  auto owned = std::make_unique<MailIndex>(std::move(*index));
  MailIndex* out = owned.get();
  indexes.emplace(count, std::move(owned));
  return out;
}

void BM_FullBuild(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  auto s = sample(count);
  if (!s) return state.SkipWithError(s.error().chain().c_str());
  for (auto _ : state) {
    auto dir = TempDir::create("index-bench-build");
    if (!dir) return state.SkipWithError(dir.error().chain().c_str());
    auto index = MailIndex::rebuild(dir->path() / "index");
    if (!index) return state.SkipWithError(index.error().chain().c_str());
    auto stats = index->sync((*s)->profile, {});
    if (!stats) return state.SkipWithError(stats.error().chain().c_str());
    state.PauseTiming();  // removing the index is not the build's time
    { TempDir gone = std::move(*dir); }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_FullBuild)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_NoChangeUpdate(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  auto s = sample(count);
  if (!s) return state.SkipWithError(s.error().chain().c_str());
  auto index = built(count);
  if (!index) return state.SkipWithError(index.error().chain().c_str());
  for (auto _ : state) {
    auto stats = (*index)->sync((*s)->profile, {});
    if (!stats) return state.SkipWithError(stats.error().chain().c_str());
    if (stats->indexed != 0 || stats->deleted != 0)
      return state.SkipWithError("the update found changes");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_NoChangeUpdate)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

const char* const kLines[] = {
    "re",
    "report",
    "from:ann quarterly",
    "subject:\"budget 2024\" when:<2y",
    "is:unread has:attach",
    "mee* -invite OR folder:Inbox",
};

// One keystroke: the whole line typed so far, as the result list runs it.
void BM_Keystroke(benchmark::State& state) {
  const std::string line = kLines[state.range(0)];
  state.SetLabel(line);
  auto index = built(20000);
  if (!index) return state.SkipWithError(index.error().chain().c_str());
  const MailIndex& ix = **index;
  for (auto _ : state) {
    const query::Query q = query::parse(line);
    auto results = ix.search(
        q, {.limit = 200, .flags = {.typing = true}, .by_date = false, .near_fallback = true});
    if (!results) return state.SkipWithError(results.error().chain().c_str());
    auto highlighter = ix.highlighter(q, {.typing = !results->near, .near = results->near});
    if (!highlighter) return state.SkipWithError(highlighter.error().chain().c_str());
    for (size_t i = 0; i < std::min<size_t>(12, results->found.size()); ++i) {
      auto hit = ix.hit(results->found[i]);
      if (!hit) return state.SkipWithError(hit.error().chain().c_str());
      benchmark::DoNotOptimize(highlighter->body_snippet(hit->body, 160));
    }
  }
}
BENCHMARK(BM_Keystroke)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tamsel

BENCHMARK_MAIN();
