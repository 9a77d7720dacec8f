// tm why: why a mail is or is not a hit of a search.

#include <charconv>
#include <cstdio>

#include "command.h"
#include "open_index.h"
#include "tm/index/coverage.h"
#include "tm/index/mail_text.h"
#include "tm/index/why.h"

namespace tamsel::cli {
namespace {

constexpr const char* kUsage = "why [--deleted] [--quoted] ID QUERY…";

// There are four wordings. For a part the query excludes, "has" means the mail contains what it
// should not.
std::string part_line(const why::Part& p) {
  if (!p.negated) return (p.has ? "has: " : "lacks: ") + p.text;
  return (p.has ? "has what the query excludes: " : "lacks what the query excludes: ") + p.text;
}

// The first reason the search leaves the mail out.
std::string verdict(const why::Explanation& e, const query::QueryFlags& flags) {
  const std::string mail = "mail " + std::to_string(e.id);
  // Parts are checked before the deleted and meeting state, so a failing part is named even when
  // the mail is also deleted.
  if (e.hit) return mail + " is a hit";
  for (const auto& p : e.parts) {
    // A failing negated part fails because the mail has its text; a plain one fails because the
    // mail lacks it.
    if (!p.as_wanted())
      return mail + " is not a hit: it " + (p.negated ? "has " : "lacks ") + p.text;
  }
  // The deleted filter is blamed only when hit_with_all_mail is set and this search does not keep
  // deleted mail.
  if (e.hit_with_all_mail && e.deleted && !flags.deleted) {
    return mail +
           " is not a hit: it is deleted mail, which this search leaves out (--deleted keeps it)";
  }
  if (e.hit_with_all_mail && e.meeting && !flags.quoted) {
    return mail +
           " is not a hit: it is a meeting invite, which this search leaves out (--quoted keeps "
           "it)";
  }
  // Every part is as wanted one by one, yet together they are not (an OR whose every side fails
  // is reported above by its parts).
  return mail + " is not a hit: its parts match one by one, but not as the query combines them";
}

// Zero body bytes means the index holds no body text for the mail.
std::string text_line(uint64_t body_bytes) {
  if (body_bytes == 0)
    return "text: none in the index, only subject, names and addresses are searched";
  return "text: " + std::to_string(body_bytes) + " bytes in the index";
}

// Never fails the command: a missing profile, a failed lookup, or a mail the catalogue no longer
// lists each becomes an "unknown (…)" line.
std::string file_line(const Context& ctx, uint64_t id) {
  auto profile = ctx.profile ? Result<Profile>(Profile{*ctx.profile}) : Profile::find();
  if (!profile) return "data file: unknown (" + profile.error().chain() + ")";
  text::init();
  auto r = coverage::readability(*profile, static_cast<int64_t>(id));
  if (!r) return "data file: unknown (" + r.error().chain() + ")";
  if (!*r) return "data file: unknown (Outlook's catalogue no longer lists this mail)";
  std::string line = (*r)->unreadable ? "data file: unreadable" : "data file: readable";
  // Empty is checked first, so a mail that is both empty and preview-only reads "no text at all".
  if ((*r)->empty)
    line += ", no text at all";
  else if ((*r)->preview_only)
    line += ", only the short preview as text";
  return line;
}

int run(Context& ctx) {
  query::QueryFlags flags{.typing = true};
  std::vector<std::string> rest;
  for (const auto& a : ctx.args) {
    // Options count only before the id: in `why 42 --deleted`, --deleted becomes the query text.
    if (a == "--deleted" && rest.empty()) {
      flags.deleted = true;
    } else if (a == "--quoted" && rest.empty()) {
      flags.quoted = true;
    } else {
      rest.push_back(a);
    }
  }
  // An id and at least one query word are needed.
  if (rest.size() < 2)
    return fail(std::string("why needs a mail id and a query (usage: tm ") + kUsage + ")");
  uint64_t id = 0;
  const std::string& digits = rest.front();
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The whole argument must be digits that fit in 64 bits, so "12a" and an overflowing number are
  // both refused.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return fail("the mail id must be a number, not " + digits);
  }
  std::string line;
  // Joins the query words with single spaces: ["42", "from:x", "y"] gives "from:x y".
  for (size_t i = 1; i < rest.size(); ++i) line += (i > 1 ? " " : "") + rest[i];

  auto index = open_existing_index(ctx);
  if (!index) return fail(index.error().chain());
  auto e = why::explain(*index, id, query::parse(line), flags);
  if (!e) return fail(e.error().chain());
  // An empty result without an error means no such mail is in the index.
  if (!*e) return fail("no mail " + digits + " in the index");
  const why::Explanation& x = **e;
  std::printf("%s\n", verdict(x, flags).c_str());
  for (const auto& p : x.parts) std::printf("%s\n", part_line(p).c_str());
  std::printf("subject: %s\n", x.subject.c_str());
  std::printf("folder: %s\n", x.folder.empty() ? "(none)" : x.folder.c_str());
  std::printf("deleted: %s\n", !x.deleted ? "no"
                               : flags.deleted
                                   ? "yes, and this search keeps deleted mail"
                                   : "yes, left out unless the search keeps deleted mail "
                                     "(--deleted, a folder: filter or is:deleted)");
  std::printf("meeting invite: %s\n",
              !x.meeting     ? "no"
              : flags.quoted ? "yes, and this search keeps meeting invites"
                             : "yes, left out unless the search keeps them (--quoted or "
                               "is:meeting)");
  std::printf("%s\n", text_line(x.body_bytes).c_str());
  std::printf("%s\n", file_line(ctx, id).c_str());
  return 0;
}

// Registers the command by name through its constructor.
const Command command{"why", std::string(kUsage) + "  why a mail is or is not a hit of a search",
                      run};

}  // namespace
}  // namespace tamsel::cli
