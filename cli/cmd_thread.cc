// tm thread ID: lists the conversation of a mail, newest first (of a long one, the mails around
// it).

#include <charconv>

#include "command.h"
#include "open_index.h"
#include "hits.h"
#include "tm/engine/index.h"

namespace tamsel::cli {
namespace {

// Takes --json anywhere and exactly one decimal id. It looks the mail up by an exact term on the
// id field, reads its hit to learn its conversation, then prints that conversation around it
// without marks.
int run(Context& ctx) {
  HitOutput out{.json = false, .terminal = ctx.stdout_is_terminal};
  std::optional<uint64_t> id;
  for (const auto& a : ctx.args) {
    if (a == "--json") {
      out.json = true;
      continue;
    }
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), v);
    // A second number is refused as well as a non-number, since id is already set.
    if (ec != std::errc() || end != a.data() + a.size() || id)
      return fail("usage: tm thread [--json] ID");
    id = v;
  }
  if (!id) return fail("usage: tm thread [--json] ID");
  auto index = open_existing_index(ctx);
  if (!index) return fail(index.error().chain());

  const engine::Searcher searcher = index->searcher();
  auto docs =
      searcher.matching(engine::Query::term(engine::Term::u64(index->fields().id, *id), false));
  if (!docs) return fail(docs.error().wrap("thread failed").chain());
  if (docs->empty()) return fail("no mail with id " + std::to_string(*id));
  // Only the first matching document is used; its Found becomes the anchor passed to conversation.
  auto first = found(searcher, docs->front().segment, docs->front().doc, 0);
  if (!first) return fail(first.error().wrap("thread failed").chain());
  auto hit = index->hit(*first);
  if (!hit) return fail(hit.error().wrap("thread failed").chain());

  auto thread = index->conversation(hit->conversation, *first);
  if (!thread) return fail(thread.error().wrap("thread failed").chain());
  // With no highlighter and near false, nothing is marked and no near-match notice appears.
  if (auto s = print_hits(*index, thread->found, Highlighter(), false, out); !s)
    return fail(s.error().chain());
  return 0;
}

const Command command{
    "thread", "thread [--json] ID         list the conversation of a mail, newest first", run};

}  // namespace
}  // namespace tamsel::cli
