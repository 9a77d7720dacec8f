// tm sample-profile: writes an Outlook-style profile from generated or real mail, for tests,
// benchmarks and the demo, and optionally the same mails as a maildir for other indexers.

#include <charconv>
#include <cstdio>

#include "command.h"
#include "progress.h"
#include "tm/base/paths.h"
#include "tm/outlook/generator.h"
#include "tm/outlook/mail_files.h"
#include "tm/outlook/sample_profile.h"

namespace tamsel::cli {
namespace {

// Writes an Outlook-style sample profile to --out, and optionally the same mails as a maildir. The
// mails are generated, or read from real mail files when any --mail path is given. parse turns the
// arguments into Options, and run prepares both target directories before anything is written. It
// then calls write_generated or write_real, each reporting steps and per-mail progress through one
// ProgressView, and prints how many mails were written.
constexpr const char* kUsage =
    "sample-profile --out DIR [--count N] [--seed S] [--mail PATH]... [--sources "
    "all|some|plain|outlook] [--maildir DIR] "
    "[--wal N] [--no-owned-blocks-index]";

// Defaults: seed 1, no WAL tail, the owned-blocks index on and every source kind. An unset count
// means all real mails, or 2000 generated ones.
struct Options {
  std::filesystem::path out;
  std::vector<std::filesystem::path> mail;
  std::optional<size_t> count;
  uint64_t seed = 1;
  std::optional<std::filesystem::path> maildir;
  size_t wal = 0;
  bool owned_blocks_index = true;
  outlook::Sources sources = outlook::Sources::kAll;
};

// The whole text must be a number: "12" parses, while "12k", "", a negative value for an unsigned
// type or an overflowing value all fail.
template <typename T>
bool number(const std::string& text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

Result<Options> parse(const std::vector<std::string>& args) {
  Options o;
  bool have_out = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and advances i past it, so the loop does not read it as a flag; a
    // flag given last fails, e.g. a bare --out gives "--out needs a value".
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= args.size()) return Error(a + " needs a value");
      return args[++i];
    };
    // The only flag that takes no value, so it is handled before any value is fetched.
    if (a == "--no-owned-blocks-index") {
      o.owned_blocks_index = false;
      continue;
    }
    if (a == "--out" || a == "--mail" || a == "--maildir" || a == "--count" || a == "--seed" ||
        a == "--wal" || a == "--sources") {
      // Every value flag fetches its value first, so a missing value is reported before that
      // flag's own check.
      auto v = value();
      if (!v) return std::move(v).error();
      if (a == "--out") {
        o.out = *v;
        have_out = true;
      } else if (a == "--mail") {
        // --mail may repeat, and each path is added; a repeated --out or --count keeps the last
        // value.
        o.mail.emplace_back(*v);
      } else if (a == "--maildir") {
        o.maildir = *v;
      } else if (a == "--count") {
        size_t n = 0;
        if (!number(*v, n)) return Error("--count needs a number, not " + *v);
        o.count = n;
      } else if (a == "--sources") {
        if (*v == "all")
          o.sources = outlook::Sources::kAll;
        else if (*v == "some")
          o.sources = outlook::Sources::kSome;
        else if (*v == "plain")
          o.sources = outlook::Sources::kWithoutHtml;
        else if (*v == "outlook")
          o.sources = outlook::Sources::kOutlookMix;
        else
          return Error("--sources needs all, some, plain or outlook, not " + *v);
      } else if (a == "--seed") {
        if (!number(*v, o.seed)) return Error("--seed needs a number, not " + *v);
      } else if (!number(*v, o.wal)) {
        return Error("--wal needs a number, not " + *v);
      }
    } else {
      return Error("unknown argument " + a + " (usage: tm " + kUsage + ")");
    }
  }
  // --out is the only required argument.
  if (!have_out) return Error(std::string("--out is missing (usage: tm ") + kUsage + ")");
  return o;
}

// Captures the view by reference, so the returned function must not outlive it; each call turns
// done and total into a mails progress event.
outlook::ProgressFn progress_of(ProgressView& view) {
  return [&view](size_t done, size_t total) { view.sink()(Progress::mails(done, total)); };
}

Status write_real(const Options& o, ProgressView& view, size_t& written) {
  view.sink()(Progress::step("reading mail"));
  // --sources reaches only this reader, and --seed only the generator, so each affects only one of
  // the two modes.
  auto catalogue = outlook::read_mail_files(o.mail, {.sources = o.sources});
  if (!catalogue) return std::move(catalogue).error();
  // --count only shortens real mail, keeping the first N: 500 read mails with --count 100 leave
  // 100, while --count 900 keeps all 500.
  if (o.count && *o.count < catalogue->mails.size()) catalogue->mails.resize(*o.count);
  view.sink()(Progress::step("writing the profile"));
  auto profile = outlook::write_profile(o.out, std::move(*catalogue),
                                        {.wal_tail = o.wal,
                                         .progress = progress_of(view),
                                         .owned_blocks_index = o.owned_blocks_index});
  if (!profile) return std::move(profile).error();
  // Counts the mails in the written profile rather than the catalogue that was passed in.
  written = profile->mails.size();
  if (o.maildir) {
    view.sink()(Progress::step("writing the maildir"));
    // The maildir is written from the profile just written, so it holds the same mails.
    TM_TRY(outlook::write_maildir(*o.maildir, *profile, progress_of(view)));
  }
  return Ok{};
}

Status write_generated(const Options& o, ProgressView& view, size_t& written) {
  // Without --count, 2000 mails are generated.
  outlook::Generator generator({.count = o.count.value_or(2000), .seed = o.seed});
  view.sink()(Progress::step("writing the profile"));
  TM_TRY(outlook::write_generated(o.out, generator,
                                  {.wal_tail = o.wal,
                                   .progress = progress_of(view),
                                   .owned_blocks_index = o.owned_blocks_index}));
  written = generator.size();
  if (o.maildir) {
    view.sink()(Progress::step("writing the maildir"));
    // The maildir is written from the same generator, so it holds the same mails as the profile.
    TM_TRY(outlook::write_maildir(*o.maildir, generator, progress_of(view)));
  }
  return Ok{};
}

int run(Context& ctx) {
  auto options = parse(ctx.args);
  if (!options) return fail(options.error().chain());
  // Both directories are checked before anything is written.
  if (auto st = outlook::prepare_sample_dir(options->out, false); !st)
    return fail(st.error().chain());
  if (options->maildir) {
    if (auto st = outlook::prepare_sample_dir(*options->maildir, true); !st)
      return fail(st.error().chain());
  }
  ProgressView view(ctx.stderr_is_terminal);
  size_t written = 0;
  // Any --mail path selects real mail; otherwise the mails are generated.
  Status st = options->mail.empty() ? write_generated(*options, view, written)
                                    : write_real(*options, view, written);
  // Progress is closed before any error is printed, so the message does not share a line with the
  // progress display.
  view.finish();
  if (!st) return fail(st.error().chain());
  std::printf("wrote %zu mails to %s\n", written, display(options->out).c_str());
  if (options->maildir)
    std::printf("wrote the same mails as a maildir to %s\n", display(*options->maildir).c_str());
  return 0;
}

const Command command{"sample-profile",
                      std::string(kUsage) + "  write an Outlook-style sample profile", run};

}  // namespace
}  // namespace tamsel::cli
