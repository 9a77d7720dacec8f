// The query line end to end: the lexer, the parser, the tree helpers and compilation, search
// and highlighting over an empty index in a temporary folder (the analyzers and the engine's
// schema checks are the same as over a full one).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tm/base/temp_dir.h"
#include "tm/index/mail_index.h"
#include "tm/index/query.h"

namespace {

using namespace tamsel;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

struct Fixture {
  std::optional<TempDir> root;
  std::optional<MailIndex> index;
};

Fixture make_fixture() {
  Fixture made;
  auto dir = TempDir::create("tm-query-fuzz");
  if (!dir) fail("cannot make a temporary folder");
  made.root.emplace(std::move(*dir));
  auto opened = MailIndex::open(made.root->path() / "index");
  if (!opened) fail("cannot open an empty index");
  made.index.emplace(std::move(*opened));
  return made;
}

// Made once; removed with its folder when the fuzzer exits.
MailIndex& index() {
  static Fixture fixture = make_fixture();
  return *fixture.index;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the flags; the rest is the line.
  const uint8_t mode = data[0];
  const std::string_view line(reinterpret_cast<const char*>(data) + 1, size - 1);

  for (const query::Tok& tok : query::tokens(line)) {
    if (tok.kind != query::Tok::Kind::Word) continue;
    const query::Token& t = tok.word;
    if (!(t.start <= t.value_start && t.value_start <= t.value_end && t.value_end <= t.end &&
          t.end <= line.size()))
      fail("token offsets out of order");
  }

  const query::Query q = query::parse_at(line, 1'718'452'800, nullptr);
  if (q.root) {
    size_t leaves = 0;
    query::walk_node(*q.root, [&](const query::Node& n) {
      leaves += n.kind == query::Node::Kind::Text || n.kind == query::Node::Kind::Filter;
      if (n.kind == query::Node::Kind::Not && n.children.size() != 1)
        fail("a Not without exactly one child");
      if (n.text.size() > query::kMaxValueBytes + 16) fail("a text longer than the bound");
    });
    if (leaves > query::kMaxWords) fail("more leaves than words read");
    (void)query::describe(q);
    (void)query::last_text_leaf_with_negation(*q.root);
    (void)query::has_positive_folder(*q.root);
  }

  const query::QueryFlags flags{.quoted = (mode & 1) != 0,
                                .typing = (mode & 2) != 0,
                                .deleted = (mode & 4) != 0,
                                .near = (mode & 8) != 0};
  auto found = index().run(q, flags, 10, (mode & 16) != 0);
  if (!found) fail("search failed");
  auto highlighter = index().highlighter(q, flags);
  if (!highlighter) fail("highlighter failed");
  for (const auto& r : highlighter->ranges(Part::Subject, line)) {
    if (r.start >= r.end || r.end > line.size()) fail("a mark outside the text");
  }
  (void)highlighter->body_snippet(line, 40 + mode % 64);
  return 0;
}
