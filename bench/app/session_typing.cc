// Replays typing into the search field through the search session, as the window runs it: the
// line grows one character at a time, and every keystroke is `Session::set_query` (parse,
// search with the near retry, highlighter, dropdown) followed by what one frame draws: the
// twelve visible rows' hits, their conversation sizes, subject and sender highlights and body
// snippets, the selected mail's preview highlights, and the status line's completion hint.
// Prints the median and 99th percentile per line. With --profile it also times the moment after
// a background update: `finish_refresh` (installing the commit the update loaded ahead, and the
// repeated search) and the first keystroke after it; then the time of typing every line again after
// a reload on the typing thread against after installing a commit loaded ahead.
//
// usage: session_typing --index DIR [--profile DIR] [--rounds N] [LINE…]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "percentile.h"
#include "tm/app/session.h"
#include "tm/base/utf8.h"
#include "tm/index/mail_text.h"

namespace tamsel {
namespace {

using tamsel::bench::percentile;

const std::vector<std::string> kDefaultLines = {
    "re",
    "report",
    "from:ann quarterly",
    "subject:\"budget 2024\" when:<2y",
    "is:unread has:attach",
    "mee* -invite OR folder:Inbox",
    "from:@contoso.com report",
};

constexpr size_t kRows = 12;

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// What one frame reads after a keystroke; returns a count so nothing is optimised away.
size_t draw(app::Session& s) {
  size_t sink = 0;
  const size_t rows = std::min(kRows, s.rows().size());
  for (size_t i = 0; i < rows; ++i) {
    const Hit* hit = s.hit_at(i);
    if (!hit) continue;
    s.size_at(i);
    if (const auto& h = s.highlighter()) {
      sink += h->ranges(Part::Subject, hit->subject).size() +
              h->ranges(Part::From, hit->from_name).size();
      sink += h->body_snippet(hit->body, 160).text.size();
    } else {
      sink += hit->snippet_at(160, {}).text.size();
    }
  }
  if (const Hit* hit = s.selection(); hit && s.highlighter())
    sink += s.highlighter()->ranges(Part::Body, hit->body).size();
  if (auto hint = s.candidate_hint()) sink += hint->count;
  return sink;
}

double keystroke(app::Session& s, const std::string& line, size_t& sink) {
  auto start = std::chrono::steady_clock::now();
  s.set_query(line, utf8::char_count(line));
  sink += draw(s);
  return ms_since(start);
}

// One keystroke of `line` straight through the library: search with the near retry, then the
// twelve rows' hits, subject highlights and snippets.
double library_keystroke(const MailIndex& index, const std::string& line, size_t& sink) {
  auto start = std::chrono::steady_clock::now();
  const query::Query q = query::parse(line);
  SearchOptions options{
      .limit = 200, .flags = {.typing = true}, .by_date = false, .near_fallback = true};
  auto results = index.search(q, options);
  if (results) {
    auto h = index.highlighter(q, options.flags);
    for (size_t i = 0; i < std::min(kRows, results->found.size()); ++i) {
      auto hit = index.hit(results->found[i]);
      if (!hit || !h) continue;
      sink += h->ranges(Part::Subject, hit->subject).size() +
              h->body_snippet(hit->body, 160).text.size();
    }
  }
  return ms_since(start);
}

// The time of typing `line` (each prefix once) through the library.
double typing(const MailIndex& index, const std::string& line, size_t& sink) {
  double total = 0;
  for (size_t n = 1; n <= line.size(); ++n)
    total += library_keystroke(index, line.substr(0, n), sink);
  return total;
}

// Moves one data file's modification time on, so that the next update rewrites one mail.
bool touch_one(const std::filesystem::path& profile) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(profile / "Data", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".olk15Message") {
      auto t = std::filesystem::last_write_time(it->path(), ec);
      std::filesystem::last_write_time(it->path(), t + std::chrono::seconds(5), ec);
      return !ec;
    }
  }
  return false;
}

int run(int argc, char** argv) {
  std::string dir, profile;
  size_t rounds = 20;
  std::vector<std::string> lines;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--index" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--profile" && i + 1 < argc) {
      profile = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max<size_t>(1, std::strtoul(argv[++i], nullptr, 10));
    } else {
      lines.push_back(arg);
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr,
                 "usage: session_typing --index DIR [--profile DIR] [--rounds N] [LINE…]\n");
    return 2;
  }
  if (lines.empty()) lines = kDefaultLines;
  text::init();
  auto index = MailIndex::open(dir);
  if (!index) {
    std::fprintf(stderr, "error: %s\n", index.error().chain().c_str());
    return 1;
  }
  std::optional<Profile> p;
  if (!profile.empty()) p = Profile{profile};
  std::printf("index %s: %llu mails, %zu rounds per line after a cold one\n", dir.c_str(),
              static_cast<unsigned long long>(index->len()), rounds);
  app::Session s(std::move(*index), p);
  size_t sink = 0;
  std::printf("%-36s %5s %9s %9s %9s %9s\n", "line (ms)", "keys", "median", "p99", "max",
              "cold max");
  for (const std::string& line : lines) {
    std::vector<double> warm;
    double cold = 0;
    for (size_t round = 0; round <= rounds; ++round) {
      for (size_t n = 1; n <= line.size(); ++n) {
        double ms = keystroke(s, line.substr(0, n), sink);
        if (round == 0) {
          cold = std::max(cold, ms);
        } else {
          warm.push_back(ms);
        }
      }
    }
    std::printf("%-36s %5zu %9.3f %9.3f %9.3f %9.3f\n", ("'" + line + "'").c_str(), warm.size(),
                percentile(warm, 0.5), percentile(warm, 0.99), percentile(warm, 1.0), cold);
  }
  if (p) {
    // Two more readers of the same index, for comparing how the next typing fares after an
    // update: one reloads on the typing thread, one installs a commit loaded ahead. Both have
    // typed the lines before, so their caches are as warm as a session's.
    auto plain = MailIndex::open(dir);
    auto ahead = MailIndex::open(dir);
    if (!plain || !ahead) {
      std::fprintf(stderr, "error: cannot open the index a second time\n");
      return 1;
    }
    for (const std::string& line : lines) {
      typing(*plain, line, sink);
      typing(*ahead, line, sink);
    }
    std::vector<double> plain_reload, plain_typing, ahead_install, ahead_typing;
    std::vector<double> finish, first;
    for (int round = 0; round < 5; ++round) {
      keystroke(s, "report", sink);
      if (!touch_one(p->dir)) {
        std::fprintf(stderr, "error: no data file to touch under %s\n", profile.c_str());
        return 1;
      }
      s.update(std::nullopt);
      while (!s.refresh()->handle.finished())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      auto start = std::chrono::steady_clock::now();
      s.finish_refresh();
      sink += draw(s);
      finish.push_back(ms_since(start));
      if (!s.notice().empty()) std::fprintf(stderr, "notice: %s\n", s.notice().c_str());
      first.push_back(keystroke(s, "reports", sink));
      // Alternate which reader goes first, so neither always finds the other's disk reads cached.
      for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == (round % 2 == 0)) {
          auto t = std::chrono::steady_clock::now();
          if (!plain->reload().ok()) return 1;
          plain_reload.push_back(ms_since(t));
          double total = 0;
          for (const std::string& line : lines) total += typing(*plain, line, sink);
          plain_typing.push_back(total);
        } else {
          auto loaded = ahead->load_commit();  // on the update's thread in the session
          if (!loaded) return 1;
          auto t = std::chrono::steady_clock::now();
          engine::LoadedCommit old = ahead->install(std::move(*loaded));
          ahead_install.push_back(ms_since(t));
          { engine::LoadedCommit dropped = std::move(old); }  // on its own thread in the session
          double total = 0;
          for (const std::string& line : lines) total += typing(*ahead, line, sink);
          ahead_typing.push_back(total);
        }
      }
    }
    std::printf(
        "after an update (5 rounds): finish_refresh and redraw median %.3f ms, max %.3f ms; "
        "first keystroke median %.3f ms, max %.3f ms\n",
        percentile(finish, 0.5), percentile(finish, 1.0), percentile(first, 0.5),
        percentile(first, 1.0));
    std::printf(
        "then typing every line once more, per round (median / max):\n"
        "  reload on the typing thread: reload %.3f / %.3f ms, typing %.3f / %.3f ms\n"
        "  commit loaded ahead:         install %.3f / %.3f ms, typing %.3f / %.3f ms\n",
        percentile(plain_reload, 0.5), percentile(plain_reload, 1.0), percentile(plain_typing, 0.5),
        percentile(plain_typing, 1.0), percentile(ahead_install, 0.5),
        percentile(ahead_install, 1.0), percentile(ahead_typing, 0.5),
        percentile(ahead_typing, 1.0));
  }
  if (sink == 42) std::fprintf(stderr, "\n");
  return 0;
}

}  // namespace
}  // namespace tamsel

int main(int argc, char** argv) { return tamsel::run(argc, argv); }
