// tm complete: what the search field offers for the word at the caret, as Tab shows it.

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>

#include "command.h"
#include "open_index.h"
#include "tm/base/paths.h"
#include "tm/engine/index.h"
#include "tm/index/complete_values.h"
#include "tm/index/mail_index.h"

namespace tamsel::cli {
namespace {

// Answers what Tab would offer for the word at a byte offset in a query line, checked against the
// existing index and printed as text or JSON. run reads --json, the line and an optional caret,
// then opens the index. offer finds the word at the caret, counts a hint, applies the
// two-character gate and looks up candidates, using one FacetCache for the whole call. print_text
// or print_json then renders the same Offer, so both outputs carry the same dropdown, notice and
// hint.
constexpr const char* kUsage = "complete [--json] LINE [CARET]";

// What Tab would offer: the dropdown, or the message it leaves in the status line.
struct Offer {
  // Set only when a word was found at the caret, the gate let it through and candidates exist;
  // print_text then lists its items instead of the notice.
  std::optional<complete::Dropdown> dropdown;
  std::string notice;
  // Can be set even when the notice asks for more characters, because the hint is computed before
  // the two-character gate.
  std::optional<complete::Hint> hint;
};

Offer offer(const MailIndex& index, std::string_view line, size_t caret) {
  Offer o;
  // A fresh cache for each call, shared by the hint and the candidate lookup.
  complete::FacetCache cache;
  auto cursor = complete::cursor_at(line, caret);
  if (!cursor) {
    o.notice = "no match";
    return o;
  }
  o.hint = complete::candidate_hint(*cursor, index, cache);
  if (complete::below_address_gate(*cursor)) {
    o.notice = "type at least 2 characters";
    return o;
  }
  o.dropdown = complete::candidates(*cursor, index, cache);
  if (!o.dropdown) o.notice = "no match";
  return o;
}

void print_text(const Offer& o) {
  if (o.dropdown) {
    for (const complete::Item& i : o.dropdown->items) {
      std::printf("%s\t%s\t%llu\n", i.label.c_str(), i.detail.c_str(),
                  static_cast<unsigned long long>(i.count));
    }
  } else {
    std::printf("%s\n", o.notice.c_str());
  }
  if (o.hint) {
    // The noun is printed with an explicit length because it need not end in a null character.
    std::printf("\u21e5 %llu %.*s\n", static_cast<unsigned long long>(o.hint->count),
                static_cast<int>(o.hint->noun.size()), o.hint->noun.data());
  }
}

void print_json(const Offer& o) {
  nlohmann::json items = nlohmann::json::array();
  nlohmann::json span = nullptr;
  if (o.dropdown) {
    for (const complete::Item& i : o.dropdown->items) {
      items.push_back({{"label", i.label}, {"detail", i.detail}, {"count", i.count}});
    }
    // When there is no dropdown, items stays an empty array and span stays null.
    span = {{"start", o.dropdown->span.start}, {"end", o.dropdown->span.end}};
  }
  nlohmann::json hint = nullptr;
  if (o.hint) hint = {{"count", o.hint->count}, {"noun", std::string(o.hint->noun)}};
  nlohmann::json doc = {
      {"items", std::move(items)},
      {"span", std::move(span)},
      {"notice", o.notice.empty() ? nlohmann::json(nullptr) : nlohmann::json(o.notice)},
      {"hint", std::move(hint)}};
  // Query lines and indexed values may hold invalid UTF-8; show it replaced rather than fail.
  std::printf("%s\n", doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

int run(Context& ctx) {
  bool json = false;
  bool options_done = false;
  std::vector<std::string> positional;
  for (const std::string& a : ctx.args) {
    // --json counts only before a --, so a line that is itself --json can still be passed after
    // --.
    if (!options_done && a == "--json") {
      json = true;
    } else if (!options_done && a == "--") {
      options_done = true;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty() || positional.size() > 2) return fail(std::string("usage: tm ") + kUsage);
  const std::string& line = positional[0];
  // Without a caret argument, the word at the very end of the line is completed.
  size_t caret = line.size();
  if (positional.size() == 2) {
    const std::string& c = positional[1];
    // The whole argument must parse as an unsigned number: 7 is accepted, but 7b or -1 is refused.
    auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), caret);
    if (ec != std::errc() || end != c.data() + c.size()) {
      return fail("the caret must be a byte offset, not " + c + " (usage: tm " + kUsage + ")");
    }
  }

  auto index = open_existing_index(ctx);
  if (!index) return fail(index.error().chain());

  Offer o = offer(*index, line, caret);
  if (json) {
    print_json(o);
  } else {
    print_text(o);
  }
  return 0;
}

const Command command{
    "complete", std::string(kUsage) + "  list the completions for the word at the caret", run};

}  // namespace
}  // namespace tamsel::cli
