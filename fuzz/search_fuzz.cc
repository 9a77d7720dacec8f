// The query line against a small filled index: compilation, search (by relevance and by date,
// with the near-match retry), the stored hits, conversations, highlighting and snippets. The
// index is made once per process from a generated Outlook-style profile in a temporary folder.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tm/base/temp_dir.h"
#include "tm/base/utf8.h"
#include "tm/index/mail_index.h"
#include "tm/index/mail_text.h"
#include "tm/index/query.h"
#include "tm/outlook/sample_profile.h"

namespace {

using namespace tamsel;

// Prints what broke and aborts, so the fuzzer records the input as a crash.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

constexpr size_t kMails = 80;

// The index is declared after its folder, so it is destroyed first and is closed before the folder
// goes.
struct Fixture {
  std::optional<TempDir> root;
  std::optional<MailIndex> index;
};

// Generates the profile from a fixed seed, then syncs it into an index in a sibling folder, so
// every process searches the same mails.
Fixture make_fixture() {
  text::init();
  Fixture made;
  auto dir = TempDir::create("tm-search-fuzz");
  if (!dir) fail("cannot make a temporary folder");
  made.root.emplace(std::move(*dir));
  outlook::GenerateOptions o;
  o.count = kMails;
  o.seed = 11;
  o.missing_rate = 0;
  o.corrupt_rate = 0;
  const std::filesystem::path profile = made.root->path() / "profile";
  if (!outlook::SampleProfile::generate(profile, o)) fail("cannot write the profile");
  auto opened = MailIndex::open(made.root->path() / "index");
  if (!opened) fail("cannot open the index");
  made.index.emplace(std::move(*opened));
  auto stats = made.index->sync(Profile{profile}, ProgressSink());
  // An empty index would leave the per-hit checks below with nothing to check, so it counts as a
  // failure.
  if (!stats || made.index->len() == 0) fail("cannot fill the index");
  return made;
}

// Made once; removed with its folder when the fuzzer exits.
MailIndex& index() {
  static Fixture fixture = make_fixture();
  return *fixture.index;
}

// Marks must be non-empty, inside the text and strictly apart: [0, 3) then [3, 5) fails because
// they touch, while [0, 3) then [4, 5) passes.
void check_ranges(const std::vector<text::Range>& ranges, std::string_view text) {
  size_t last_end = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const text::Range& r = ranges[i];
    if (r.start >= r.end || r.end > text.size()) fail("a mark outside the text");
    if (i > 0 && r.start <= last_end) fail("marks overlapping, touching or out of order");
    last_end = r.end;
  }
}

}  // namespace

// Builds the index before the first input, so each run only searches it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)index();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the flags and the order; the rest is the line, and after a NUL byte a
  // body of its own to cut a snippet of.
  const uint8_t mode = data[0];
  // For the bytes after the mode "ab\0cd", the line is "ab" and the own body is "cd"; with no NUL
  // the own body stays empty.
  std::string_view line(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view own_body;
  if (const size_t nul = line.find('\0'); nul != std::string_view::npos) {
    own_body = line.substr(nul + 1);
    line = line.substr(0, nul);
  }
  MailIndex& mails = index();

  const query::Query q = query::parse_at(line, 1'718'452'800, nullptr);
  SearchOptions options;
  // mode % 8 gives 0 to 7, so the limit runs from 1 to 8 and is never zero.
  options.limit = 1 + mode % 8;
  // Bits 3 to 6 pick the flags and bit 7 the order; bits 0 to 2 also set the limit.
  options.flags = {.quoted = (mode & 8) != 0,
                   .typing = (mode & 16) != 0,
                   .deleted = (mode & 32) != 0,
                   .near = (mode & 64) != 0};
  options.by_date = (mode & 128) != 0;
  // The near-match retry is asked for only when the first search is not already a near one.
  options.near_fallback = !options.flags.near;
  auto results = mails.search(q, options);
  if (!results) fail("search failed");
  if (results->found.size() > options.limit) fail("more hits than the limit");

  std::set<uint64_t> ids;
  // Starts above any date, so the first hit always passes; equal dates in a row are allowed.
  int64_t last_date = INT64_MAX;
  auto highlighter = mails.highlighter(q, options.flags);
  if (!highlighter) fail("highlighter failed");
  // The own body reaches the highlighter's byte-level skipping on text that is not one of the
  // indexed mails.
  if (!own_body.empty()) {
    // Words passed over by their bytes must never hide a mark that analysing them finds.
    const size_t width = 20 + mode % 100;
    const auto marks = highlighter->ranges(Part::Body, own_body);
    check_ranges(marks, own_body);
    if (highlighter->body_snippet(own_body, width) != text::snippet_at(own_body, width, marks)) {
      fail("body_snippet differs from snippet_at with all marks");
    }
  }
  for (const Found& found : results->found) {
    // A set of ids catches a mail returned twice in one result list.
    if (!ids.insert(found.id).second) fail("a mail found twice");
    auto hit = mails.hit(found);
    if (!hit) fail("a found mail has no stored fields");
    if (hit->id != found.id) fail("the hit is another mail");
    if (options.by_date) {
      if (hit->date > last_date) fail("by date but not newest first");
      last_date = hit->date;
    }
    check_ranges(highlighter->ranges(Part::Subject, hit->subject), hit->subject);
    check_ranges(highlighter->ranges(Part::From, hit->from_name), hit->from_name);
    const auto body_marks = highlighter->ranges(Part::Body, hit->body);
    check_ranges(body_marks, hit->body);
    const size_t width = 20 + mode % 100;
    const text::Snippet snippet = highlighter->body_snippet(hit->body, width);
    check_ranges(snippet.ranges, snippet.text);
    // The stored hit's snippet, cut with all body marks, must equal the highlighter's own snippet
    // at the same width.
    if (snippet != hit->snippet_at(width, body_marks))
      fail("body_snippet differs from snippet_at with all marks");
    // A snippet may be invalid UTF-8 only when the body it was cut from already was.
    if (!utf8::valid(snippet.text) && utf8::valid(hit->body))
      fail("a snippet cut inside a character");
  }
  // Runs the conversation checks for a quarter of the modes, those with mode % 8 equal to 0 or 4,
  // so for limits 1 and 5.
  if (!results->found.empty() && (mode & 3) == 0) {
    auto hit = mails.hit(results->found.front());
    if (!hit) fail("a found mail has no stored fields");
    const Found& first = results->found.front();
    auto conversation = mails.conversation(hit->conversation, first);
    if (!conversation) fail("conversation failed");
    const auto& listed = conversation->found;
    if (std::none_of(listed.begin(), listed.end(),
                     [&](const Found& f) { return f.id == first.id; })) {
      fail("a conversation listing without the mail it was asked for");
    }
    auto size = mails.conversation_size(hit->conversation);
    // The counted size must cover every listed mail and match the size the listing reports.
    if (!size || *size < listed.size() || conversation->size != *size) {
      fail("a conversation's size differs from its listing");
    }
  }
  return 0;
}
