/*
 * Strips reply and forward prefixes from subjects, looks up folders, accounts and mails by id in a
 * Catalogue, and works out the values a reader shows for a mail. The folder and account lookups
 * scan linearly. The mail lookup tries a binary search first and falls back to a scan. derive
 * combines the mail's own flags with its folder's special type and its account's address.
 */
#include "tm/outlook/catalogue.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tamsel::outlook {
namespace {

// Compares case-insensitively against each prefix and requires a colon right after it, so "Re
// Plan" does not match. The size check makes sure the colon position lies inside the string. On a
// match, `after` points past the colon; for "AW: Foo" at 0 it becomes 3.
bool starts_with_prefix(const std::string& s, size_t pos, size_t& after) {
  static const char* const kPrefixes[] = {"re", "aw", "fwd", "fw", "wg", "sv", "antw"};
  for (const char* p : kPrefixes) {
    size_t n = std::char_traits<char>::length(p);
    if (s.size() < pos + n + 1) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i)
      same = std::tolower(static_cast<unsigned char>(s[pos + i])) == p[i];
    if (same && s[pos + n] == ':') {
      after = pos + n + 1;
      return true;
    }
  }
  return false;
}

size_t skip_space(const std::string& s, size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  return pos;
}

}  // namespace

// Strips prefixes one after another, with the blanks after each, so " Re: AW:  Plan " gives
// "Plan". Only spaces and tabs count as blanks, at both ends.
std::string normalized_subject(const std::string& subject) {
  size_t pos = skip_space(subject, 0);
  size_t after = 0;
  while (starts_with_prefix(subject, pos, after)) pos = skip_space(subject, after);
  size_t end = subject.size();
  while (end > pos && (subject[end - 1] == ' ' || subject[end - 1] == '\t')) --end;
  return subject.substr(pos, end - pos);
}

const Folder* Catalogue::folder(int64_t id) const {
  for (const auto& f : folders)
    if (f.id == id) return &f;
  return nullptr;
}

const Account* Catalogue::account(int64_t id) const {
  for (const auto& a : accounts)
    if (a.id == id) return &a;
  return nullptr;
}

// lower_bound assumes the mails are sorted by id. The equality check rejects a wrong hit, and the
// scan then still finds the id, so an unsorted list gives the right answer, only more slowly.
const Mail* Catalogue::mail(int64_t id) const {
  auto it = std::lower_bound(mails.begin(), mails.end(), id,
                             [](const Mail& m, int64_t v) { return m.id < v; });
  if (it != mails.end() && it->id == id) return &*it;
  for (const auto& m : mails)  // not sorted after a caller's edits
    if (m.id == id) return &m;
  return nullptr;
}

Mail* Catalogue::mail(int64_t id) { return const_cast<Mail*>(std::as_const(*this).mail(id)); }

// Starts at 0, so an empty list or one with only non-positive ids gives 0.
int64_t Catalogue::max_mail_id() const {
  int64_t best = 0;
  for (const auto& m : mails) best = std::max(best, m.id);
  return best;
}

// Bit values are 1 unread, 2 attachment, 4 outgoing, 8 in a deleted-items folder; an unread
// outgoing mail with an attachment gets 7. The date falls back to the sent time when the received
// time is 0. An unknown folder id leaves `folder` empty and sets no 8.
Derived derive(const Catalogue& catalogue, const Mail& mail) {
  Derived d;
  d.date = mail.time_received != 0 ? mail.time_received : mail.time_sent;
  if (!mail.read) d.flags |= 1;
  if (mail.has_attachment) d.flags |= 2;
  if (mail.outgoing) d.flags |= 4;
  if (const Folder* f = catalogue.folder(mail.folder)) {
    d.folder = f->name;
    if (f->special_type == kDeletedItems) d.flags |= 8;
  }
  // The reader keeps the last row of an id it meets, AccountsExchange after AccountsMail.
  for (bool exchange : {false, true})
    for (const auto& a : catalogue.accounts)
      if (a.id == mail.account && a.exchange == exchange && !a.address.empty())
        d.account = a.address;
  return d;
}

}  // namespace tamsel::outlook
