// How long the stand-in takes to write profiles: generated mail at several sizes (the figure that
// matters is 100,000 mails) and the real-mail corpus.

#include <benchmark/benchmark.h>

#include "tm/base/temp_dir.h"
#include "tm/outlook/generator.h"
#include "tm/outlook/mail_files.h"
#include "tm/outlook/writer.h"

namespace tamsel::outlook {
namespace {

// Each iteration writes a generated profile of range(0) mails into a fresh temporary directory.
// The seed is fixed, so every run writes the same mails. Items processed is iterations times
// count, which Google Benchmark reports as mails per second.
void BM_WriteGenerated(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    auto dir = TempDir::create("outlook-bench");
    if (!dir) {
      state.SkipWithError(dir.error().chain().c_str());
      return;
    }
    Generator generator({.count = count, .seed = 1});
    auto st = write_generated(dir->path(), generator);
    if (!st) {
      state.SkipWithError(st.error().chain().c_str());
      return;
    }
    state.PauseTiming();  // removing the files is not the writer's time
    { TempDir gone = std::move(*dir); }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_WriteGenerated)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The corpus is read inside the timed loop, so the reported time includes reading the mail files
// as well as writing the profile.
void BM_WriteCorpus(benchmark::State& state) {
  for (auto _ : state) {
    auto catalogue = read_mail_files({TM_CORPUS_DIR});
    if (!catalogue) {
      state.SkipWithError(catalogue.error().chain().c_str());
      return;
    }
    auto dir = TempDir::create("outlook-bench");
    if (!dir) {
      state.SkipWithError(dir.error().chain().c_str());
      return;
    }
    // The mail count is taken before the catalogue is moved into write_profile.
    size_t n = catalogue->mails.size();
    auto written = write_profile(dir->path(), std::move(*catalogue));
    if (!written) {
      state.SkipWithError(written.error().chain().c_str());
      return;
    }
    state.SetItemsProcessed(static_cast<int64_t>(n));
  }
}
BENCHMARK(BM_WriteCorpus)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tamsel::outlook
