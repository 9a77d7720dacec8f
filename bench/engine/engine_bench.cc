// Engine benchmarks: analysis throughput, term-dictionary walks, and top-200 searches with the
// age decay over generated mail. Indexes are built once under the temporary directory and
// reused by later runs (TM_BENCH_DIR overrides the place).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "tm/engine/index.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;

// A fixed "now" in seconds: generated dates are counted back from it and the age decay measures
// from it, so every run sees the same ages instead of ones that drift with the clock.
constexpr int64_t kNow = 1'800'000'000;  // seconds
// Seconds in 365 days, the half-life of the decay: a mail one year older scores half as much.
constexpr double kYear = 365.0 * 24 * 3600;

// Deterministic mail-like text: a Zipf-distributed vocabulary of German-looking words.
class Corpus {
 public:
  // rng_ is seeded with 42, so every Corpus draws the same sequence of words; the vocabulary
  // itself comes from a separate generator seeded with 7.
  Corpus() : rng_(42) {
    const char* common[] = {"und",   "der",   "die",   "das",      "ist",    "nicht",   "wir",
                            "sie",   "mit",   "für",   "rechnung", "termin", "projekt", "bitte",
                            "danke", "grüße", "heute", "morgen",   "über",   "straße"};
    for (const char* w : common) words_.push_back(w);
    const char* syllables[] = {"ka",   "ber", "lin", "ge",  "mü",    "ter", "sch", "wald",
                               "haus", "ö",   "ri",  "ner", "stein", "ach", "ung", "lo",
                               "fä",   "zu",  "ren", "ti",  "mo",    "ße",  "pla", "dor",
                               "ei",   "ne",  "an",  "kü",  "bo",    "sel"};
    std::mt19937_64 gen(7);
    // The 20 common words take the top ranks, where the Zipf weights are largest; generated words
    // of two to four syllables fill ranks up to 40000.
    while (words_.size() < 40000) {
      std::string w;
      int n = 2 + static_cast<int>(gen() % 3);
      for (int i = 0; i < n; ++i) w += syllables[gen() % std::size(syllables)];
      // Only every seventh rank gets its rank number appended, up to eight digits, so at rank 21
      // the word ends in "21". Other ranks append nothing, because the "0" is cut to zero
      // characters.
      words_.push_back(w + std::to_string(words_.size() % 7 == 0 ? words_.size() : 0)
                               .substr(0, words_.size() % 7 == 0 ? 8 : 0));
    }
    double sum = 0;
    // Rank i (counted from 1) weighs 1/i^1.05. The running sums, divided by the total below, form
    // a cumulative distribution that ends at 1.
    for (size_t i = 0; i < words_.size(); ++i) {
      sum += 1.0 / std::pow(static_cast<double>(i + 1), 1.05);
      cdf_.push_back(sum);
    }
    for (auto& c : cdf_) c /= sum;
  }

  const std::string& word() {
    // Inverse-CDF sampling: lower_bound finds the first rank whose cumulative share reaches u, so
    // rank 0 is drawn most often. The min below keeps the index inside words_.
    double u = std::uniform_real_distribution<double>(0, 1)(rng_);
    size_t i = static_cast<size_t>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
    return words_[std::min(i, words_.size() - 1)];
  }
  std::string text(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      // Every eleventh word opens a sentence: it gets ". " before it, and its first letter is
      // raised to upper case only if it is ASCII a–z. Words starting with "ü" stay as they are.
      if (i) out += (i % 11 == 0) ? ". " : " ";
      std::string w = word();
      if (i % 11 == 0 && !w.empty() && w[0] >= 'a' && w[0] <= 'z')
        w[0] = static_cast<char>(w[0] - 32);
      out += w;
    }
    return out;
  }
  // Draws from the same generator as word(), so calling it shifts the words that follow.
  uint64_t next() { return rng_(); }
  const std::string& word_at(size_t rank) const { return words_[rank]; }

 private:
  std::mt19937_64 rng_;
  std::vector<std::string> words_;
  std::vector<double> cdf_;
};

struct BenchFields {
  // Handles that the schema hands back, used to fill and query the six fields.
  FieldHandle id, subject, from, folder, date, body;
};

// Subject and body use the text_de analyzer and the sender uses name. The folder gets
// documents-only postings, and id and date get fast columns, which the decay and the date sort
// read.
Schema bench_schema(BenchFields& f) {
  SchemaBuilder b;
  f.id = b.add_u64("id", {.indexed = true, .stored = true, .fast = true});
  f.subject = b.add_text("subject", {.stored = true, .analyzer = "text_de"});
  f.from = b.add_text("from_name", {.stored = true, .analyzer = "name"});
  f.folder =
      b.add_text("folder", {.stored = true, .analyzer = "exact", .postings = Postings::kDocuments});
  f.date = b.add_date("date", {.indexed = true, .stored = true, .fast = true});
  f.body = b.add_text("body_new", {.stored = true, .analyzer = "text_de"});
  return b.build();
}

// These names must match the analyzer names in bench_schema; they are registered before the reader
// or writer touches text fields.
void register_all(const Index& index) {
  index.analyzers().add("exact", exact_analyzer());
  index.analyzers().add("name", name_analyzer());
  index.analyzers().add("text_de", text_de_analyzer());
}

fs::path bench_dir() {
  const char* env = std::getenv("TM_BENCH_DIR");
  return env && *env ? fs::path(env) : fs::temp_directory_path() / "tm-engine-bench";
}

struct Fixture {
  Index index;
  Reader reader;
  BenchFields f;
};

// The index of `docs` generated mails, built on first use.
Fixture& fixture(size_t docs) {
  // Fixtures are kept per document count for the whole process, so the first benchmark of a size
  // pays for opening or building it, outside its timed loop.
  static std::map<size_t, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[docs];
  if (slot) return *slot;
  BenchFields f;
  Schema schema = bench_schema(f);
  // Each size has its own directory, so the 100 000 and 1 000 000 indexes sit side by side and
  // later runs reuse them.
  fs::path dir = bench_dir() / std::to_string(docs);
  auto index = Index::open_or_create(dir, schema);
  if (!index) throw std::runtime_error(index.error().chain());
  register_all(*index);
  auto reader = index->reader();
  // The index is filled only when the stored document count differs from the requested one.
  if (reader->num_docs() != docs) {
    auto w = index->writer();
    if (!w) throw std::runtime_error(w.error().chain());
    const char* folders[] = {"Inbox", "Sent Items", "Archive", "Projects/2024", "Deleted Items"};
    const char* names[] = {"Jürgen Müller", "Anna Schmidt", "Bernd Meyer", "Clara Fischer",
                           "Dieter Weber"};
    // Each worker builds its own Corpus and generator, so the two threads share no random state;
    // they share only the writer w.
    auto worker = [&](size_t from, size_t to, uint64_t seed) {
      Corpus c;
      std::mt19937_64 rng(seed);
      for (size_t i = from; i < to; ++i) {
        Document d;
        // Ids run from 1 to docs.
        d.add_u64(f.id, i + 1);
        d.add_text(f.subject, c.text(6));
        d.add_text(f.from, names[rng() % 5]);
        d.add_text(f.folder, folders[rng() % 5]);
        // Dates fall up to five years before kNow, chosen to the second and stored in nanoseconds.
        d.add_date(f.date, Date{(kNow - static_cast<int64_t>(rng() % (5 * 365 * 86400))) *
                                kNanosPerSecond});
        // Bodies hold 60 to 179 words.
        d.add_text(f.body, c.text(60 + static_cast<int>(rng() % 120)));
        auto st = w->add(d);
        if (!st) throw std::runtime_error(st.error().chain());
        // Progress is counted per thread. For the second half, starting at docs/2 = 50 000, the
        // first report comes at i + 1 = 60 000 and prints 10000.
        if ((i + 1) % 10000 == 0)
          std::fprintf(stderr, "indexed %zu of %zu\n", i + 1 - from, to - from);
      }
    };
    // Seeds 1 and 2 give the two halves different senders, folders and dates.
    std::thread t1(worker, 0, docs / 2, 1), t2(worker, docs / 2, docs, 2);
    t1.join();
    t2.join();
    // One commit after both threads have joined. The reload lets the reader created above see the
    // new documents.
    auto st = w->commit();
    if (!st) throw std::runtime_error(st.error().chain());
    (void)reader->reload();
  }
  slot = std::make_unique<Fixture>(Fixture{*index, std::move(*reader), f});
  return *slot;
}

void BM_AnalyzeTextDe(benchmark::State& state) {
  Corpus c;
  std::string text = c.text(20000);
  Analyzer a = text_de_analyzer();
  for (auto _ : state) benchmark::DoNotOptimize(a.analyze(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AnalyzeTextDe)->Unit(benchmark::kMillisecond);

void BM_AnalyzeName(benchmark::State& state) {
  Corpus c;
  std::string text = c.text(20000);
  Analyzer a = name_analyzer();
  for (auto _ : state) benchmark::DoNotOptimize(a.analyze(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AnalyzeName)->Unit(benchmark::kMillisecond);

// Completion-style walk: the first 50 terms of the body field from a two-letter prefix.
void BM_TermPrefixWalk(benchmark::State& state) {
  auto& fx = fixture(static_cast<size_t>(state.range(0)));
  Searcher s = fx.reader.searcher();
  for (auto _ : state) {
    // "ka" is one of the syllables, so many generated words start with it.
    auto terms = s.terms_with_prefix(fx.f.body, "ka", 50);
    benchmark::DoNotOptimize(terms);
  }
}
BENCHMARK(BM_TermPrefixWalk)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// A whole field's dictionary.
void BM_TermFullWalk(benchmark::State& state) {
  auto& fx = fixture(static_cast<size_t>(state.range(0)));
  Searcher s = fx.reader.searcher();
  size_t n = 0;
  for (auto _ : state) {
    n = 0;
    // Returning true keeps the walk going, and the empty prefix visits the field's whole
    // dictionary. n is reset on each pass, so the counter reports the terms of one walk.
    auto st = s.visit_terms(fx.f.body, "", [&](const TermInfo&) { return ++n, true; });
    benchmark::DoNotOptimize(st);
  }
  state.counters["terms"] = static_cast<double>(n);
}
BENCHMARK(BM_TermFullWalk)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Top 200 by relevance times 2^(−age/365 d), reading the date column.
void BM_Top200WithAge(benchmark::State& state) {
  auto& fx = fixture(static_cast<size_t>(state.range(0)));
  Searcher s = fx.reader.searcher();
  Corpus c;
  // Runs the vocabulary word through text_de and takes the first token, so it matches the form in
  // which the word was indexed. Rank 10 is "rechnung" from the common list, while rank 30000 is a
  // rarely drawn generated word.
  auto word = [&](size_t rank) { return text_de_analyzer().analyze(c.word_at(rank))[0].text; };
  Query q = Query::empty();
  switch (state.range(1)) {
    case 0:  // one-letter prefix, as while typing
      // An empty phrase with the prefix "k" matches any term beginning with k in the subject or
      // the body.
      q = Query::boolean({{Occur::kShould, Query::phrase_prefix(fx.f.subject, {}, "k")},
                          {Occur::kShould, Query::phrase_prefix(fx.f.body, {}, "k")}});
      state.SetLabel("prefix k");
      break;
    case 1:  // a common word
      q = Query::boolean({{Occur::kShould, Query::term(Term::text(fx.f.subject, word(10)), true)},
                          {Occur::kShould, Query::term(Term::text(fx.f.body, word(10)), true)}});
      state.SetLabel("common " + word(10));
      break;
    default:  // a rare word
      q = Query::boolean(
          {{Occur::kShould, Query::term(Term::text(fx.f.subject, word(30000)), true)},
           {Occur::kShould, Query::term(Term::text(fx.f.body, word(30000)), true)}});
      state.SetLabel("rare " + word(30000));
      break;
  }
  uint64_t total = 0;
  for (auto _ : state) {
    // The date column is fetched inside the timed loop, so its lookup counts as part of each
    // search.
    auto dates = s.fast_column(fx.f.date);
    auto column = *dates;
    ScoreHook decay = [&](uint32_t doc, double score) {
      auto d = column->first_date(doc);
      if (!d) return score;
      double age = static_cast<double>(kNow - d->nanos / kNanosPerSecond);
      // For example, an age of two years multiplies the score by 2^-2 = 0.25. Dates after kNow
      // clamp to age 0 and keep a factor of 1, and documents without a date keep their score.
      return score * std::exp2(-std::max(0.0, age) / kYear);
    };
    auto top = s.top_by_score(q, 200, decay);
    if (!top) {
      state.SkipWithError(top.error().chain().c_str());
      return;
    }
    // All matches counted, not only the 200 kept.
    total = top->total;
  }
  state.counters["matches"] = static_cast<double>(total);
}
// Two sizes times three query kinds give six cases; each is repeated five times and only the
// aggregates are reported.
BENCHMARK(BM_Top200WithAge)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Top 200 newest for a common word.
void BM_Top200ByDate(benchmark::State& state) {
  auto& fx = fixture(static_cast<size_t>(state.range(0)));
  Searcher s = fx.reader.searcher();
  Corpus c;
  std::string word = text_de_analyzer().analyze(c.word_at(10))[0].text;
  Query q = Query::boolean({{Occur::kShould, Query::term(Term::text(fx.f.subject, word), true)},
                            {Occur::kShould, Query::term(Term::text(fx.f.body, word), true)}});
  for (auto _ : state) {
    // Ranks by the date field with no relevance score.
    auto top = s.top_by_date(q, 200, fx.f.date);
    if (!top) {
      state.SkipWithError(top.error().chain().c_str());
      return;
    }
  }
}
BENCHMARK(BM_Top200ByDate)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The near-match retry: a misspelt word as a fuzzy prefix over the body.
void BM_FuzzyPrefix(benchmark::State& state) {
  auto& fx = fixture(static_cast<size_t>(state.range(0)));
  Searcher s = fx.reader.searcher();
  Corpus c;
  std::string word = text_de_analyzer().analyze(c.word_at(500))[0].text;
  // Swapping the second and third bytes turns a mid-frequency word (rank 500) into a near miss
  // that the fuzzy query must still reach.
  std::swap(word[1], word[2]);
  Query q = Query::fuzzy(Term::text(fx.f.body, word), true);
  uint64_t total = 0;
  for (auto _ : state) {
    auto top = s.top_by_score(q, 200);
    if (!top) {
      state.SkipWithError(top.error().chain().c_str());
      return;
    }
    total = top->total;
  }
  state.SetLabel(word);
  state.counters["matches"] = static_cast<double>(total);
}
BENCHMARK(BM_FuzzyPrefix)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamsel::engine

BENCHMARK_MAIN();
