// The sample-mail generator. Its people, thread shapes and the mail built from them share one
// seeded random stream, whose order of draws fixes every generated profile, so they stay in one
// file.

#include "tm/outlook/generator.h"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "bytes.h"
#include "stream.h"
#include "text_util.h"
#include "words.h"
#include "tm/outlook/data_files.h"

namespace tamsel::outlook {

using detail::Rng;
namespace w = detail::words;

namespace {

// Folder ids. The constructor builds the folder table from them, and make_threads assigns mails to
// them.
constexpr int64_t kInbox = 1, kSent = 2, kDrafts = 3, kDeleted = 4, kJunk = 5, kArchive = 6,
                  kProjects = 7, kKitchen = 8, kNewsletters = 9, kTravel = 10, kFinance = 11,
                  kFamily = 12;

struct Person {
  std::string name;  // "" for an address without display name
  std::string addr;
  std::string first;  // how the person signs and is greeted
  // Picks German or English word lists, and make_threads uses it to steer the participants'
  // language.
  bool de = false;
};

struct Thread {
  bool de = false;
  bool invite = false;
  bool newsletter = false;
  int quote_style = 0;  // 0: "> " lines; 1: an "Original Message" block
  // An index into both `accounts` and `people`, since people 0 to 2 are the owners of accounts 0
  // to 2 in the same order.
  uint8_t account = 0;
  std::string subject;
  // The folder chain in make_threads compares this against exact topic strings.
  std::string topic;
  int64_t conversation = 0;
};

// One mail's plan before any text exists. Mails are first planned thread by thread, then sorted by
// time and given ids.
struct Planned {
  int64_t id = 0;
  int64_t time = 0;
  uint32_t thread = 0;
  int32_t parent = -1;  // index into the sorted plan
  uint16_t depth = 0;
  // `sender`, `to` and `cc` are indexes into `people`.
  uint16_t sender = 0;
  std::vector<uint16_t> to, cc;
  int64_t folder = kInbox;
  // mod_delta is added to the arrival time for the modification date, and send_delay is subtracted
  // for the sent time.
  int64_t mod_delta = 0;
  int64_t send_delay = 0;
  bool outgoing = false, read = true, draft = false, html = false, html98 = false, source = false,
       attachment = false, forward = false, long_cc = false;
  FileState state = FileState::kGood;
};

// Lowercases ASCII letters and digits, turns spaces and hyphens into "-" and drops other ASCII.
// Each non-ASCII character is taken as two bytes: umlauts and ß are spelt out and other such
// letters are dropped, so "Jürgen" gives "juergen".
std::string ascii_fold(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (std::isalnum(c))
        out.push_back(static_cast<char>(std::tolower(c)));
      else if (c == ' ' || c == '-')
        out.push_back('-');
      continue;
    }
    std::string_view two = s.substr(i, 2);
    ++i;
    if (two == "ä" || two == "Ä")
      out += "ae";
    else if (two == "ö" || two == "Ö")
      out += "oe";
    else if (two == "ü" || two == "Ü")
      out += "ue";
    else if (two == "ß")
      out += "ss";
  }
  return out;
}

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

// A name of only letters, digits, spaces and hyphens is written bare. Other ASCII names such as
// "Berger, Anna" are quoted, and non-ASCII names become header_word output. Without a name only
// "<addr>" is written.
std::string mailbox(const Person& p) {
  if (p.name.empty()) return "<" + p.addr + ">";
  bool plain = std::all_of(p.name.begin(), p.name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '-';
  });
  if (plain) return p.name + " <" + p.addr + ">";
  bool ascii = std::all_of(p.name.begin(), p.name.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return "\"" + p.name + "\" <" + p.addr + ">";
  return detail::header_word(p.name) + " <" + p.addr + ">";
}

}  // namespace

// Holds everything drawn from the seed at construction. build and its helpers are const and draw
// from local Rng objects seeded from the seed and the mail id, so one mail's text does not depend
// on which mails were built before.
struct Generator::Plan {
  GenerateOptions options;
  std::vector<Account> accounts;
  std::vector<Folder> folders;
  std::vector<Person> people;  // 0..2 are the account owners
  std::vector<Thread> threads;
  // Sorted by arrival time, with ids ascending and parent indexes into this vector.
  std::vector<Planned> mails;

  void make_people(Rng& rng);
  void make_threads(Rng& rng);
  std::string new_text(size_t i) const;
  std::string full_text(size_t i, int budget) const;
  std::string quote_header(size_t parent) const;
  std::string message_id(size_t i) const;
  std::string references(size_t i) const;
  std::string subject(size_t i) const;
  std::string html_of(const std::string& text) const;
  std::string mime(size_t i, const Mail& m, const std::string& text, const std::string* html) const;
  Mail build(size_t i) const;
};

// The three owners come first, then 320 contacts alternating German and English by index, then two
// newsletter senders at 323 and 324. make_threads relies on these positions.
void Generator::Plan::make_people(Rng& rng) {
  people.push_back({"Anna Berger", "anna.berger@posteo.de", "Anna", true});
  people.push_back({"Anna Berger", "a.berger@contoso.com", "Anna", false});
  people.push_back({"", "anna.berger.1984@gmail.com", "Anna", false});
  // The account ids 1 to 3 belong to people indexes 0 to 2.
  accounts = {{1, "Posteo", people[0].addr, false},
              {2, "Contoso (Exchange)", people[1].addr, true},
              {3, "Gmail", people[2].addr, false}};
  for (int i = 0; i < 320; ++i) {
    bool de = i % 2 == 0;
    Person p;
    p.de = de;
    std::string first = de ? rng.pick(w::kFirstDe) : rng.pick(w::kFirstEn);
    std::string last = de ? rng.pick(w::kLastDe) : rng.pick(w::kLastEn);
    std::string domain = de ? rng.pick(w::kDomainsDe) : rng.pick(w::kDomainsEn);
    p.addr = ascii_fold(first) + "." + ascii_fold(last);
    // About 30% of addresses get a number from 1 to 99 before the "@".
    if (rng.chance(0.3)) p.addr += std::to_string(rng.between(1, 99));
    p.addr += "@" + domain;
    p.first = first;
    // 15% have no display name. Of the rest, 10% use the "Last, First" form, which mailbox then
    // has to quote.
    if (!rng.chance(0.15)) p.name = rng.chance(0.1) ? last + ", " + first : first + " " + last;
    people.push_back(std::move(p));
  }
  people.push_back(
      {"Newsletter Stadtwerke", "newsletter@stadtwerke-musterstadt.de", "Stadtwerke", true});
  people.push_back({"Tailspin Weekly", "no-reply@news.tailspin.io", "Tailspin", false});
}

// Draws threads one at a time until `count` mails are planned, then sorts all mails by time,
// remaps the parent indexes and gives out ids. Every draw here comes from the one constructor Rng,
// so adding or moving a draw changes all later mails.
void Generator::Plan::make_threads(Rng& rng) {
  const auto& o = options;
  std::vector<Planned> plan;
  plan.reserve(o.count);
  const uint16_t kPool = 320, kFirstOther = 3;
  while (plan.size() < o.count) {
    Thread t;
    uint32_t tid = static_cast<uint32_t>(threads.size());
    double a = static_cast<double>(rng.below(100)) / 100;
    // `a` moves in steps of 0.01: 45% of threads go to account index 1, 40% to 0 and 15% to 2.
    t.account = a < 0.45 ? 1 : (a < 0.85 ? 0 : 2);
    t.de = t.account == 0 ? rng.chance(0.8) : (t.account == 1 ? rng.chance(0.15) : rng.chance(0.4));
    t.newsletter = t.account == 2 ? rng.chance(0.3) : rng.chance(0.02);
    t.invite = !t.newsletter && rng.chance(0.05);
    t.quote_style = rng.chance(0.35) ? 1 : 0;
    t.topic = t.de ? rng.pick(w::kTopicsDe) : rng.pick(w::kTopicsEn);
    t.subject =
        replace_all(t.de ? rng.pick(w::kSubjectsDe) : rng.pick(w::kSubjectsEn), "{T}", t.topic);
    if (rng.chance(0.005)) t.subject = "🎉 " + t.subject;
    // Deterministic per thread index: thread 0 gets 10007 and thread 1 gets 17926.
    t.conversation = static_cast<int64_t>(tid) * 7919 + 10007;
    size_t length = 1;
    if (!t.newsletter) {
      // 45% single mails, 30% 2 to 3, 20% 4 to 8 and 5% 9 to 15; newsletters always have one.
      double r = static_cast<double>(rng.below(1000)) / 1000;
      length = r < 0.45   ? 1
               : r < 0.75 ? rng.between(2, 3)
               : r < 0.95 ? rng.between(4, 8)
                          : rng.between(9, 15);
    }
    // Clipped so the last thread stops exactly at `count`.
    length = std::min(length, o.count - plan.size());
    // Only single non-newsletter mails can lose their subject.
    if (length == 1 && !t.newsletter && rng.chance(0.015)) t.subject.clear();
    // Participants: the account's owner and one to four others, mostly of the thread's language.
    uint16_t owner = t.account;
    std::vector<uint16_t> others;
    size_t n_others = rng.between(1, 4);
    // Rejects 80% of draws from the other language and all duplicates. It needs at most four
    // distinct people from a pool of 320 split evenly by language.
    while (others.size() < n_others) {
      uint16_t p = kFirstOther + static_cast<uint16_t>(rng.below(kPool));
      if (rng.chance(0.8) && people[p].de != t.de) continue;
      if (std::find(others.begin(), others.end(), p) == others.end()) others.push_back(p);
    }
    // The start is drawn at least 30 days before last_date.
    int64_t time = rng.between(o.first_date, o.last_date - 30 * 86400);
    size_t first_index = plan.size();
    for (size_t k = 0; k < length; ++k) {
      Planned m;
      m.thread = tid;
      m.depth = static_cast<uint16_t>(k);
      if (k > 0) {
        double d = static_cast<double>(rng.below(100)) / 100;
        // 60% of gaps are 2 minutes to 3 hours, 30% up to 2 days and 10% up to 14 days. Each gap
        // adds at least 120 seconds, so times rise strictly within a thread.
        time += d < 0.6 ? rng.between(120, 3 * 3600)
                        : (d < 0.9 ? rng.between(3 * 3600, 2 * 86400)
                                   : rng.between(2 * 86400, 14 * 86400));
        // Mostly answers the latest mail, sometimes an earlier one of the thread.
        size_t parent = plan.size() - 1;
        // Here `parent` indexes the unsorted plan. From the fourth mail on, 20% answer one of the
        // thread's mails other than the latest, drawn from its first k − 1 mails.
        if (k > 2 && rng.chance(0.2)) parent = first_index + rng.below(k - 1);
        m.parent = static_cast<int32_t>(parent);
        m.forward = rng.chance(0.05);
      }
      m.time = time;
      if (t.newsletter) {
        // Newsletters come from person 323 or 324 and go only to the owner.
        m.sender = rng.chance(0.5) ? 3 + kPool : 4 + kPool;
        m.to = {owner};
      } else {
        uint16_t previous = k > 0 ? plan[static_cast<size_t>(m.parent)].sender : 0;
        // The owner opens 25% of threads and answers with 45% when the parent came from someone
        // else.
        bool owner_writes = k == 0 ? rng.chance(0.25) : previous != owner && rng.chance(0.45);
        m.sender = owner_writes ? owner : others[rng.below(others.size())];
        // Keeps a mail from answering its own sender: a repeat is switched to the owner, or to the
        // first other when the owner wrote the parent.
        if (k > 0 && m.sender == previous) m.sender = previous == owner ? others[0] : owner;
        if (m.forward) {
          uint16_t p = kFirstOther + static_cast<uint16_t>(rng.below(kPool));
          // A forward goes to a random contact, or to the owner when that contact is the sender.
          m.to = {p != m.sender ? p : owner};
        } else {
          // A reply goes to the parent's sender. A first mail goes to the owner, or to the first
          // other when the owner writes it.
          m.to = {k > 0 ? previous : (m.sender == owner ? others[0] : owner)};
          for (uint16_t p : others)
            if (p != m.sender && p != m.to[0] && rng.chance(0.5)) m.cc.push_back(p);
          // The owner is copied 70% of the time when neither sender nor recipient.
          if (m.sender != owner && m.to[0] != owner && rng.chance(0.7)) m.cc.push_back(owner);
        }
      }
      m.outgoing = m.sender == owner;
      m.send_delay = m.outgoing ? 0 : rng.between(1, 90);
      m.html = t.newsletter || rng.chance(0.65);
      // A mail without HTML always keeps its source; an HTML mail keeps it 30% of the time.
      m.source = !m.html || rng.chance(0.3);
      m.html98 = m.html && rng.chance(0.1);
      m.attachment = !t.newsletter && rng.chance(0.12);
      // Outgoing mails are always read; 12% of incoming ones stay unread.
      m.read = m.outgoing || !rng.chance(0.12);
      m.mod_delta = rng.between(0, 3 * 86400);
      // The first branch that matches decides the folder. Outgoing mails go to drafts, deleted or
      // sent; newsletters to deleted (20%) or Newsletters; then junk (3%, single mails only),
      // deleted (6%), the topic folders, Projects for 30% of account 1, and Archive (25%) or
      // Inbox.
      if (m.outgoing) {
        m.draft = rng.chance(0.03);
        m.folder = m.draft ? kDrafts : (rng.chance(0.03) ? kDeleted : kSent);
      } else if (t.newsletter) {
        m.folder = rng.chance(0.2) ? kDeleted : kNewsletters;
      } else if (length == 1 && rng.chance(0.03)) {
        m.folder = kJunk;
      } else if (rng.chance(0.06)) {
        m.folder = kDeleted;
      } else if (t.topic == "Umbau der Küche" || t.topic == "Angebot für die Gartengestaltung") {
        m.folder = kKitchen;
      } else if (t.topic == "Urlaubsplanung" || t.topic == "travel expenses") {
        m.folder = kTravel;
      } else if (t.topic == "Steuererklärung" || t.topic == "Nebenkostenabrechnung" ||
                 t.topic == "invoice 4711") {
        m.folder = kFinance;
      } else if (t.topic == "Elternabend" || t.topic == "Fußballtraining") {
        m.folder = kFamily;
      } else if (t.account == 1 && rng.chance(0.3)) {
        m.folder = kProjects;
      } else {
        m.folder = rng.chance(0.25) ? kArchive : kInbox;
      }
      // `missing` is drawn first, so corrupt_rate applies only to mails that are not already
      // missing.
      if (rng.chance(o.missing_rate))
        m.state = FileState::kMissing;
      else if (rng.chance(o.corrupt_rate))
        m.state = FileState::kCorrupt;
      plan.push_back(std::move(m));
    }
    threads.push_back(std::move(t));
  }
  // Exactly one mail, in the middle of the unsorted plan, gets the overlong Cc address, and only
  // when there are at least 100 mails.
  if (plan.size() >= 100) plan[plan.size() / 2].long_cc = true;

  // Ids follow the arrival order, as in a real catalogue.
  std::vector<uint32_t> order(plan.size());
  std::iota(order.begin(), order.end(), 0);
  // Times rise strictly within a thread, so after sorting every parent comes before its replies.
  // The stable sort keeps plan order on ties between threads.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t x, uint32_t y) { return plan[x].time < plan[y].time; });
  std::vector<int32_t> where(plan.size());
  for (size_t i = 0; i < order.size(); ++i) where[order[i]] = static_cast<int32_t>(i);
  mails.reserve(plan.size());
  int64_t id = o.first_id;
  for (uint32_t old : order) {
    Planned m = std::move(plan[old]);
    if (m.parent >= 0) m.parent = where[static_cast<size_t>(m.parent)];
    m.id = id;
    // 5% of steps skip ahead by 2 to 4; with first_id 1 the ids may run 1, 2, 5, 6.
    id += rng.chance(0.05) ? rng.between(2, 4) : 1;
    mails.push_back(std::move(m));
  }
}

// First mails and subjectless threads keep the bare subject. Invite replies get "Accepted:"; that
// check comes before the forward check, so a forwarded invite reply also reads "Accepted:".
std::string Generator::Plan::subject(size_t i) const {
  const Planned& m = mails[i];
  const Thread& t = threads[m.thread];
  if (t.subject.empty() || m.depth == 0) return t.subject;
  if (t.invite) return (t.de ? "Angenommen: " : "Accepted: ") + t.subject;
  if (m.forward) return (t.de ? "WG: " : "Fwd: ") + t.subject;
  return (t.de ? "AW: " : "Re: ") + t.subject;
}

std::string Generator::Plan::message_id(size_t i) const {
  const Planned& m = mails[i];
  const std::string& addr = people[m.sender].addr;
  uint64_t h = detail::splitmix(options.seed * 0x100000001B3ull + static_cast<uint64_t>(m.id));
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx.%lld", static_cast<unsigned long long>(h),
                static_cast<long long>(m.id));
  return "<" + std::string(buf) + addr.substr(addr.find('@')) + ">";
}

// Walks up at most 10 ancestors and writes them oldest first, separated by spaces. For root → p1 →
// p2 → this mail it gives "<root> <p1> <p2>".
std::string Generator::Plan::references(size_t i) const {
  std::vector<std::string> chain;
  for (int32_t p = mails[i].parent; p >= 0 && chain.size() < 10;
       p = mails[static_cast<size_t>(p)].parent)
    chain.push_back(message_id(static_cast<size_t>(p)));
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) out += (out.empty() ? "" : " ") + *it;
  return out;
}

std::string Generator::Plan::new_text(size_t i) const {
  const Planned& m = mails[i];
  const Thread& t = threads[m.thread];
  // Seeded from the seed and the mail id alone, so full_text quoting a parent reproduces exactly
  // the parent's own body.
  Rng rng(detail::splitmix(options.seed ^ (static_cast<uint64_t>(m.id) * 0x9E3779B97F4A7C15ull)));
  // Greets the first recipient, falling back to person 0 when the list is empty.
  const Person& to = people[m.to.empty() ? 0 : m.to[0]];
  const Person& from = people[m.sender];
  // Each placeholder takes one drawn word for all its occurrences in the sentence. The picks
  // happen even when a placeholder is absent, so each sentence costs the same number of draws.
  auto fill = [&](std::string s) {
    s = replace_all(std::move(s), "{T}", t.topic);
    s = replace_all(std::move(s), "{N}", t.de ? rng.pick(w::kNounsDe) : rng.pick(w::kNounsEn));
    s = replace_all(std::move(s), "{W}",
                    t.de ? rng.pick(w::kWeekdaysDe) : rng.pick(w::kWeekdaysEn));
    s = replace_all(std::move(s), "{A}", t.de ? rng.pick(w::kAdjDe) : rng.pick(w::kAdjEn));
    return replace_all(std::move(s), "{K}", std::to_string(rng.between(1000, 9999)));
  };
  std::string out;
  if (t.newsletter) {
    out = t.de ? "Liebe Kundinnen und Kunden,\n\n" : "Hello subscriber,\n\n";
  } else {
    static const char* const kHelloEn[] = {"Hi {F},", "Dear {F},", "Hello {F},", "{F},", "Hi all,"};
    static const char* const kHelloDe[] = {"Hallo {F},", "Liebe(r) {F},", "Moin {F},",
                                           "Sehr geehrte Damen und Herren,", "Hi {F},"};
    out = replace_all(t.de ? rng.pick(kHelloDe) : rng.pick(kHelloEn), "{F}", to.first) + "\n\n";
  }
  if (t.invite && m.depth == 0) {
    out += t.de ? "ich lade dich herzlich zur Besprechung über die " + t.topic + " ein.\n\n"
                : "please join the meeting about the " + t.topic + ".\n\n";
  }
  // One to three paragraphs of one to four sentences, so up to 12 sentences.
  size_t paragraphs = rng.between(1, 3);
  std::vector<size_t> used;
  const size_t stock = t.de ? std::size(w::kSentencesDe) : std::size(w::kSentencesEn);
  for (size_t p = 0; p < paragraphs; ++p) {
    size_t sentences = rng.between(1, 4);
    for (size_t s = 0; s < sentences; ++s) {
      // A sentence said twice in one mail reads like a machine wrote it.
      size_t k = rng.below(stock);
      while (std::find(used.begin(), used.end(), k) != used.end()) k = (k + 1) % stock;
      used.push_back(k);
      out += fill(t.de ? w::kSentencesDe[k] : w::kSentencesEn[k]);
      // Sentences in a paragraph are joined by spaces, and each paragraph ends with a blank line.
      out += s + 1 < sentences ? " " : "\n\n";
    }
  }
  static const char* const kByeEn[] = {"Best regards,\n{F}", "Thanks,\n{F}", "Cheers\n{F}",
                                       "Kind regards\n{N}"};
  static const char* const kByeDe[] = {"Viele Grüße\n{F}", "Mit freundlichen Grüßen\n{N}", "LG {F}",
                                       "Beste Grüße aus Köln\n{F}"};
  std::string bye = t.de ? rng.pick(kByeDe) : rng.pick(kByeEn);
  // "{N}" in a closing takes the sender's display name, or the first name when there is none.
  out += replace_all(replace_all(bye, "{F}", from.first), "{N}",
                     from.name.empty() ? from.first : from.name);
  out += "\n";
  if (t.newsletter)
    out += t.de ? "\nAbmelden: https://stadtwerke-musterstadt.de/abmelden\n"
                : "\nUnsubscribe: https://news.tailspin.io/u\n";
  return out;
}

// Style 0 gives one "On date, who wrote:" line; style 1 gives an Original Message block with the
// parent's first recipient and subject. `who` is the name, or the address when there is no name.
std::string Generator::Plan::quote_header(size_t parent) const {
  const Planned& p = mails[parent];
  const Thread& t = threads[p.thread];
  const Person& from = people[p.sender];
  std::string who = from.name.empty() ? from.addr : from.name;
  if (t.quote_style == 0)
    return (t.de ? "Am " + detail::short_date(p.time) + " schrieb " + who + ":\n"
                 : "On " + detail::short_date(p.time) + ", " + who + " wrote:\n");
  std::string to = people[p.to.empty() ? 0 : p.to[0]].addr;
  if (t.de)
    return "-----Ursprüngliche Nachricht-----\nVon: " + who + " <" + from.addr +
           ">\nGesendet: " + detail::short_date(p.time) + "\nAn: " + to +
           "\nBetreff: " + subject(parent) + "\n\n";
  return "-----Original Message-----\nFrom: " + who + " <" + from.addr +
         ">\nSent: " + detail::short_date(p.time) + "\nTo: " + to +
         "\nSubject: " + subject(parent) + "\n\n";
}

// Adds the parent's full text below the new text, recursively, one budget step per level. build
// passes 3, so a deep reply quotes its parent, grandparent and great-grandparent, the last without
// its own quote.
std::string Generator::Plan::full_text(size_t i, int budget) const {
  std::string text = new_text(i);
  const Planned& m = mails[i];
  if (m.parent < 0 || budget == 0) return text;
  size_t parent = static_cast<size_t>(m.parent);
  std::string quoted = full_text(parent, budget - 1);
  text += "\n" + quote_header(parent);
  if (threads[m.thread].quote_style == 1) return text + quoted;
  size_t pos = 0;
  while (pos < quoted.size()) {
    size_t end = quoted.find('\n', pos);
    if (end == std::string::npos) end = quoted.size();
    // A line that already starts with ">" gets only ">", so nested quotes read ">> " rather than
    // "> > ". An empty line becomes "> ".
    text += quoted[pos] == '>' ? ">" : "> ";
    text.append(quoted, pos, end - pos);
    text += "\n";
    pos = end + 1;
  }
  return text;
}

// Wraps the text_to_html form of the same text that fills the plain part and the preview.
std::string Generator::Plan::html_of(const std::string& text) const {
  return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
         "charset=utf-8\"></head>\n"
         "<body><div style=\"font-family:Calibri,Arial,sans-serif;font-size:11pt\">\n" +
         detail::text_to_html(text) + "</div></body></html>\n";
}

std::string Generator::Plan::mime(size_t i, const Mail& mail, const std::string& text,
                                  const std::string* html) const {
  const Planned& m = mails[i];
  const Thread& t = threads[m.thread];
  // A separate stream from new_text's, so drawing parts and attachments does not change the body
  // text.
  Rng rng(detail::splitmix(options.seed + 0xA5A5A5A5ull * static_cast<uint64_t>(m.id)));
  std::string h;
  h += "Message-ID: " + mail.message_id + "\n";
  // The zone argument comes from the thread language, and for English threads from the sender
  // index modulo 3.
  h += "Date: " + detail::rfc2822_date(mail.time_sent, t.de ? 60 : (m.sender % 3 == 0 ? -300 : 0)) +
       "\n";
  h += "From: " + mailbox(people[m.sender]) + "\n";
  auto list = [&](const std::vector<uint16_t>& ps) {
    std::string out;
    // Several addresses are joined by a comma and a folded continuation line.
    for (uint16_t p : ps) out += (out.empty() ? "" : ",\n ") + mailbox(people[p]);
    return out;
  };
  h += "To: " + list(m.to) + "\n";
  if (!m.cc.empty() || m.long_cc) {
    std::string cc = list(m.cc);
    // Adds a 290-character local part, which appears in Mail's cc fields too (see build).
    if (m.long_cc)
      cc += (cc.empty() ? "" : ",\n ") + std::string("<") + std::string(290, 'x') + "@example.com>";
    h += "Cc: " + cc + "\n";
  }
  if (!mail.subject.empty()) h += "Subject: " + detail::header_word(mail.subject) + "\n";
  if (!mail.in_reply_to.empty()) h += "In-Reply-To: " + mail.in_reply_to + "\n";
  if (!mail.references.empty()) h += "References: " + mail.references + "\n";
  // Only threads of account index 1, the Exchange account, carry a Thread-Topic header.
  if (t.account == 1)
    h += "Thread-Topic: " + detail::header_word(normalized_subject(mail.subject)) + "\n";
  h += "MIME-Version: 1.0\n";

  // The mail id makes the boundaries and the calendar UID distinct for each mail.
  std::string tag = std::to_string(m.id);
  auto text_part = [&](const std::string& type, const std::string& body) {
    // 20% of text parts are base64, the rest quoted-printable. Each call draws once, the plain
    // part before the HTML part.
    if (rng.chance(0.2))
      return "Content-Type: " + type +
             "; charset=\"utf-8\"\nContent-Transfer-Encoding: base64\n\n" +
             detail::base64(body, true);
    return "Content-Type: " + type +
           "; charset=\"utf-8\"\nContent-Transfer-Encoding: quoted-printable\n\n" +
           detail::quoted_printable(body) + "\n";
  };
  auto multipart = [&](const std::string& kind, const std::string& boundary,
                       const std::vector<std::string>& parts) {
    std::string out = "Content-Type: multipart/" + kind + "; boundary=\"" + boundary + "\"\n\n";
    out += "This is a multi-part message in MIME format.\n";
    for (const auto& p : parts) out += "\n--" + boundary + "\n" + p;
    return out + "\n--" + boundary + "--\n";
  };

  // The shapes are plain text alone, or alternative(plain, HTML, calendar if any), wrapped in
  // mixed with an attachment when there is one.
  std::string body = text_part("text/plain", text);
  std::vector<std::string> alternatives;
  if (html) alternatives = {body, text_part("text/html", *html)};
  if (t.invite && m.depth == 0) {
    // The start is rounded down to the hour and moved 1 to 10 days on: a mail at 9000 s with one
    // day gives (2 + 24) × 3600 = 93600.
    int64_t start = (m.time / 3600 + 24 * rng.between(1, 10)) * 3600;
    std::string ics =
        "BEGIN:VCALENDAR\nPRODID:-//Microsoft Corporation//Outlook 16.0 MIMEDIR//EN\nVERSION:2.0\n"
        "METHOD:REQUEST\nBEGIN:VEVENT\nUID:" +
        tag + "-" + std::to_string(options.seed) +
        "@tamsel.invalid\nDTSTAMP:" + detail::ical_time(m.time) +
        "\nDTSTART:" + detail::ical_time(start) + "\nDTEND:" + detail::ical_time(start + 3600) +
        "\nSUMMARY:" + mail.subject + "\nORGANIZER:mailto:" + people[m.sender].addr +
        "\nLOCATION:" + (t.de ? "Besprechungsraum Süd" : "Meeting room 4.12") +
        "\nEND:VEVENT\nEND:VCALENDAR\n";
    // An invite without HTML still needs the plain part before the calendar part.
    if (alternatives.empty()) alternatives.push_back(body);
    alternatives.push_back(
        "Content-Type: text/calendar; charset=\"utf-8\"; method=REQUEST\n"
        "Content-Transfer-Encoding: base64\n\n" +
        detail::base64(ics, true));
  }
  if (!alternatives.empty()) body = multipart("alternative", "----=_Alt_" + tag, alternatives);
  if (m.attachment) {
    std::string name = t.de ? rng.pick(w::kAttachmentsDe) : rng.pick(w::kAttachmentsEn);
    std::string data;
    size_t size = rng.between(200, 1500);
    // 200 to 1500 random bytes from this mail's stream serve as the attachment's content.
    for (size_t k = 0; k < size; ++k) data.push_back(static_cast<char>(rng.next() & 0xFF));
    bool ascii = std::all_of(name.begin(), name.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Non-ASCII file names use the filename*=utf-8'' form with percent_encode, and an encoded word
    // in `name=`.
    std::string disposition = ascii ? "attachment; filename=\"" + name + "\""
                                    : "attachment; filename*=utf-8''" + percent_encode(name);
    std::string att = "Content-Type: application/octet-stream; name=\"" +
                      (ascii ? name : detail::header_word(name)) +
                      "\"\nContent-Disposition: " + disposition +
                      "\nContent-Transfer-Encoding: base64\n\n" + detail::base64(data, true);
    body = multipart("mixed", "----=_Mix_" + tag, {body, att});
  }
  return h + body;
}

Mail Generator::Plan::build(size_t i) const {
  const Planned& m = mails[i];
  const Thread& t = threads[m.thread];
  Mail mail;
  mail.id = m.id;
  // Turns the account index 0 to 2 into the account id 1 to 3.
  mail.account = accounts[t.account].id;
  mail.folder = m.folder;
  mail.subject = subject(i);
  const Person& from = people[m.sender];
  mail.from_name = from.name;
  mail.from_addr = from.addr;
  // Semicolon-separated. The name list falls back to the address for people without a name, so
  // both lists have the same number of entries.
  auto join = [&](const std::vector<uint16_t>& ps, bool names) {
    std::string out;
    for (uint16_t p : ps) {
      if (!out.empty()) out += ";";
      out += names && !people[p].name.empty() ? people[p].name : people[p].addr;
    }
    return out;
  };
  mail.to_addr = join(m.to, false);
  mail.to_name = join(m.to, true);
  mail.cc_addr = join(m.cc, false);
  mail.cc_name = join(m.cc, true);
  if (m.long_cc) {
    std::string odd = std::string(290, 'x') + "@example.com";
    mail.cc_addr += (mail.cc_addr.empty() ? "" : ";") + odd;
    mail.cc_name += (mail.cc_name.empty() ? "" : ";") + odd;
  }
  // Incoming mails are sent 1 to 90 seconds before they arrive; drafts get no received time.
  mail.time_sent = m.time - m.send_delay;
  mail.time_received = m.draft ? 0 : m.time;
  mail.read = m.read;
  mail.has_attachment = m.attachment;
  mail.outgoing = m.outgoing;
  mail.mod_date = m.time + m.mod_delta;
  mail.conversation = t.conversation;
  mail.message_id = message_id(i);
  if (m.parent >= 0) {
    mail.in_reply_to = message_id(static_cast<size_t>(m.parent));
    mail.references = references(i);
  }
  if (t.invite)
    mail.message_class =
        m.depth == 0 ? "IPM.Schedule.Meeting.Request" : "IPM.Schedule.Meeting.Resp.Pos";
  // One text feeds the preview, the HTML body and the MIME parts, so all three agree.
  std::string text = full_text(i, 3);
  mail.preview = detail::make_preview(text);
  if (m.html) {
    mail.html_body = html_of(text);
    mail.html_as_98 = m.html98;
  }
  // mime reads message_id, in_reply_to, references and the subject from `mail`, so those are set
  // first.
  mail.mime = mime(i, mail, text, mail.html_body ? &*mail.html_body : nullptr);
  mail.with_source = m.source;
  mail.file_state = m.state;
  return mail;
}

Generator::Generator(const GenerateOptions& options) : plan_(std::make_unique<Plan>()) {
  plan_->options = options;
  // make_people must run before make_threads, which indexes people and reads their language.
  // Building the folder table draws nothing, so it does not shift the stream.
  Rng rng(detail::splitmix(options.seed));
  plan_->make_people(rng);
  auto& f = plan_->folders;
  f = {{kInbox, "Inbox", 1, 0, 1},
       {kSent, "Sent Items", 8, 0, 1},
       {kDrafts, "Drafts", 16, 0, 1},
       {kDeleted, "Deleted Items", kDeletedItems, 0, 1},
       {kJunk, "Junk Email", 12, 0, 1},
       {kArchive, "Archive", 14, 0, 1},
       {kProjects, "Projects", 0, kInbox, 2},
       {kKitchen, "Umbau Küche", 0, kInbox, 1},
       {kNewsletters, "Newsletters", 0, 0, 3},
       {kTravel, "Reisen & Urlaub", 0, 0, 1},
       {kFinance, "Finanzen/Steuern", 0, 0, 1},
       {kFamily, "Familie", 0, 0, 1}};
  plan_->make_threads(rng);
}

Generator::~Generator() = default;
Generator::Generator(Generator&&) noexcept = default;
Generator& Generator::operator=(Generator&&) noexcept = default;

const GenerateOptions& Generator::options() const { return plan_->options; }
const std::vector<Account>& Generator::accounts() const { return plan_->accounts; }
const std::vector<Folder>& Generator::folders() const { return plan_->folders; }
size_t Generator::size() const { return plan_->mails.size(); }
// Builds the mail anew on each call with nothing cached, so asking twice costs twice.
Mail Generator::mail(size_t i) const { return plan_->build(i); }

// Keeps every mail with its bodies and MIME in memory.
Catalogue generate(const GenerateOptions& options) {
  Generator g(options);
  Catalogue c;
  c.accounts = g.accounts();
  c.folders = g.folders();
  c.mails.reserve(g.size());
  for (size_t i = 0; i < g.size(); ++i) c.mails.push_back(g.mail(i));
  return c;
}

Status write_generated(const std::filesystem::path& profile_dir, const Generator& generator,
                       const WriteOptions& write) {
  WriteOptions options = write;
  // With no salt given, the seed serves as salt, so profiles of different seeds get different file
  // names.
  if (options.salt == 0) options.salt = generator.options().seed;
  return detail::write_stream(profile_dir, generator.accounts(), generator.folders(),
                              generator.size(), options, [&](ProfileWriter& writer, size_t i) {
                                // Each mail is built, written and dropped inside the callback; the
                                // ids and paths that add_mail fills in are discarded with it.
                                Mail m = generator.mail(i);
                                return writer.add_mail(m);
                              });
}

}  // namespace tamsel::outlook
