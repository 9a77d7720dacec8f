#pragma once
// The small hand-made profiles the tests write: one account with its inbox, and mails from Anna
// in it. Tests change the fields their cases are about and leave the rest as given here.

#include <cstdint>
#include <optional>
#include <string>

#include "tm/outlook/catalogue.h"

namespace tamsel::testing {

// Account 1 ("Work", me@corp.example) with its Inbox (folder 10) and Deleted Items (folder 11);
// no mails.
outlook::Catalogue sample_catalogue();

// A mail of account 1 in the Inbox, from "Anna Smith" <anna@corp.example> to me@corp.example,
// received, sent and changed at `time`, with `html` as its HTML body (nullopt: none). Its id is
// 0, so the writer gives it the next free one.
outlook::Mail mail_from_anna(std::string subject, std::optional<std::string> html,
                             int64_t time = 1700000000);

// sample_catalogue() with an Archive (folder 12) and four mails from Anna, ids 1 to 4, received
// at 1700000000 + id: "Quarterly report" in the Inbox, "Quarterly report, archived" in the
// Archive, "Quarterly report, thrown away" in Deleted Items, and "Unreadable report" in the Inbox,
// whose data file is missing. Enough to tell each reason why a mail is not found.
outlook::Catalogue reports_catalogue();

// `text` as the one paragraph of an HTML body.
inline std::string paragraph(const std::string& text) { return "<p>" + text + "</p>"; }

}  // namespace tamsel::testing
