// tm status: where the index is, how many mails it holds, its format and its last update, and
// what it covers of Outlook's mail.

#include <cstdio>
#include <ctime>
#include <system_error>

#include <nlohmann/json.hpp>

#include "command.h"
#include "hits.h"
#include "open_index.h"
#include "tm/base/paths.h"
#include "tm/engine/index.h"
#include "tm/index/coverage.h"
#include "tm/index/mail_index.h"
#include "tm/index/mail_text.h"

namespace tamsel::cli {
namespace {

// Timestamps with the UTC offset are used for the last sync and for when the catalogue was
// written; bare days are used for the oldest and newest mail.
constexpr const char* kWhen = "%Y-%m-%d %H:%M:%S %z";
constexpr const char* kDay = "%Y-%m-%d";

// An absent count prints as "unknown", so a count that could not be read is not shown as 0.
std::string or_unknown(const std::optional<uint64_t>& n) {
  return n ? std::to_string(*n) : "unknown";
}
std::string or_unknown(const std::optional<int64_t>& t, const char* format) {
  return t ? local_time(*t, format) : "unknown";
}

// An absent value becomes JSON null for the same reason, so readers can tell "not known" from
// zero.
template <typename T>
nlohmann::json or_null(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

void print_text(const Context& ctx, const std::string& format, const coverage::Coverage& c,
                const std::vector<std::string>& warnings) {
  std::printf("index: %s\n", display(ctx.index).c_str());
  std::printf("mails: %llu\n", static_cast<unsigned long long>(c.indexed));
  std::printf("format: %s\n", format.c_str());
  // An index without a last update prints "never" rather than "unknown".
  std::printf("last sync: %s\n",
              c.last_update ? local_time(*c.last_update, kWhen).c_str() : "never");
  // Run sets this when no profile is found or add_outlook fails, and the catalogue and waiting
  // counts are then replaced by that error.
  if (c.outlook_error) {
    std::printf("mails in Outlook's catalogue: unknown (%s)\n", c.outlook_error->c_str());
  } else {
    std::printf("mails in Outlook's catalogue: %s, %s waiting for an update\n",
                or_unknown(c.catalogue).c_str(), or_unknown(c.waiting).c_str());
  }
  std::printf("unreadable: %s\n", or_unknown(c.unreadable).c_str());
  std::printf("empty: %s\n", or_unknown(c.empty).c_str());
  std::printf("with only a preview: %s\n", or_unknown(c.preview_only).c_str());
  std::printf("oldest mail: %s\n", or_unknown(c.oldest, kDay).c_str());
  std::printf("newest mail: %s\n", or_unknown(c.newest, kDay).c_str());
  std::printf("catalogue written: %s\n", or_unknown(c.catalogue_written, kWhen).c_str());
  std::printf("mail files: %s\n", or_unknown(c.data_files).c_str());
  for (const auto& w : warnings) std::printf("warning: %s\n", w.c_str());
}

void print_json(const Context& ctx, const std::string& format, const coverage::Coverage& c,
                const std::vector<std::string>& warnings) {
  // The library's default object sorts its keys, so the printed order is alphabetical, not the
  // order listed here.
  nlohmann::json j{
      {"index", display(ctx.index)},
      {"format", format},
      {"indexed", c.indexed},
      {"last_update", or_null(c.last_update)},
      {"oldest", or_null(c.oldest)},
      {"newest", or_null(c.newest)},
      {"catalogue", or_null(c.catalogue)},
      {"waiting", or_null(c.waiting)},
      {"unreadable", or_null(c.unreadable)},
      {"empty", or_null(c.empty)},
      {"preview_only", or_null(c.preview_only)},
      {"catalogue_written", or_null(c.catalogue_written)},
      {"data_files", or_null(c.data_files)},
      {"outlook_error", or_null(c.outlook_error)},
      {"warnings", warnings},
  };
  std::printf("%s\n", j.dump(2).c_str());
}

int run(Context& ctx) {
  bool json = false;
  // The only argument taken is --json; anything else fails with the usage.
  for (const auto& a : ctx.args) {
    if (a == "--json") {
      json = true;
    } else {
      return fail("unknown argument " + a + " (usage: tm status [--json])");
    }
  }
  auto index = open_existing_index(ctx);
  if (!index) return fail(index.error().chain());
  // A missing or unreadable format file does not end the command: it prints as "?".
  auto format = read_file(ctx.index / "format");
  auto c = coverage::of_index(*index);
  if (!c) return fail(c.error().chain());
  text::init();
  // A given --profile is used in place of searching for one. A profile or Outlook failure does not
  // end the command; it goes into outlook_error so that what the index holds is still printed.
  auto profile = ctx.profile ? Result<Profile>(Profile{*ctx.profile}) : Profile::find();
  if (!profile) {
    c->outlook_error = profile.error().chain();
  } else if (Status s = coverage::add_outlook(*c, *index, *profile); !s) {
    c->outlook_error = s.error().chain();
  }
  // Warnings are judged against the current time in seconds.
  const auto warnings = coverage::warnings(*c, static_cast<int64_t>(std::time(nullptr)));
  (json ? print_json : print_text)(ctx, format ? *format : "?", *c, warnings);
  return 0;
}

// Constructing this static object registers the command by name.
const Command command{
    "status",
    "status [--json]            what the index holds of Outlook's mail, and its last update", run};

}  // namespace
}  // namespace tamsel::cli
