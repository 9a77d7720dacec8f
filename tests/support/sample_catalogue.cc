/*
 * Builds the small catalogues the tests write: a base with one account and two folders, a helper
 * that makes one mail, and a four-mail catalogue spread over three folders.
 */
#include "sample_catalogue.h"

#include <utility>

namespace tamsel::testing {

outlook::Catalogue sample_catalogue() {
  outlook::Catalogue c;
  c.accounts.push_back({1, "Work", "me@corp.example", false});
  c.folders.push_back({10, "Inbox", 0, 0, 1});
  // Deleted Items is told apart by kDeletedItems in the field where the Inbox has 0.
  c.folders.push_back({11, "Deleted Items", outlook::kDeletedItems, 0, 1});
  return c;
}

outlook::Mail mail_from_anna(std::string subject, std::optional<std::string> html, int64_t time) {
  outlook::Mail m;
  m.account = 1;
  m.folder = 10;
  m.subject = std::move(subject);
  m.from_name = "Anna Smith";
  m.from_addr = "anna@corp.example";
  m.to_addr = "me@corp.example";
  // The received, sent and modified times all take the same `time`.
  m.time_received = m.time_sent = m.mod_date = time;
  m.html_body = std::move(html);
  return m;
}

outlook::Catalogue reports_catalogue() {
  outlook::Catalogue c = sample_catalogue();
  c.folders.push_back({12, "Archive", 0, 0, 1});
  struct Report {
    int64_t folder;
    const char* subject;
    std::optional<std::string> html;
  };
  const Report reports[] = {
      {10, "Quarterly report", paragraph("Numbers for the board")},
      {12, "Quarterly report, archived", paragraph("Old numbers")},
      {11, "Quarterly report, thrown away", paragraph("Wrong numbers")},
      {10, "Unreadable report", std::nullopt},
  };
  // Ids count up from 1 in table order, so the archived report gets id 2 and is received at
  // 1700000002.
  int64_t id = 0;
  for (const Report& r : reports) {
    ++id;
    outlook::Mail m = mail_from_anna(r.subject, r.html, 1700000000 + id);
    m.id = id;
    m.folder = r.folder;
    // A report without HTML is given a missing data file; only the last one has none.
    if (!r.html) m.file_state = outlook::FileState::kMissing;
    c.mails.push_back(std::move(m));
  }
  return c;
}

}  // namespace tamsel::testing
