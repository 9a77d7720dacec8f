// The window's session in every state Outlook's catalogue can be found in: opening, searching and
// a background refresh after Outlook's change. Nothing may appear in or change under the
// profile's folder, and the change waiting in a log or written by a running Outlook must be seen.

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "journal.h"

namespace tamsel::testing {
namespace {

class JournalSession : public AppTest {};

TEST_F(JournalSession, RefreshInEveryJournalState) {
  constexpr int64_t kMails = 20;
  for (const auto& c : journal_cases()) {
    SCOPED_TRACE(c.name);
    session_.reset();
    SetUp();
    auto cat = base_catalogue();
    for (int64_t i = 1; i <= kMails; ++i) {
      auto m = mail("ledger " + std::to_string(i), "quarterly ledger", 1700000000 + i);
      m.id = i;
      m.conversation = 100 + i;
      cat.mails.push_back(m);
    }
    write_profile(cat);
    auto outlook = put_in_state(profile_dir() / "Data" / "Outlook.sqlite", c.journal, kMails);
    guard_.watch(profile_dir());
    const size_t seen = c.change_seen ? kMails - 1 : kMails;

    app::Session& s = open_session();
    s.set_query("ledger", 6);
    EXPECT_EQ(s.rows().size(), seen);
    ASSERT_TRUE(sample_->touch_data_file(3).ok());
    guard_.outlook_changed();
    s.update(std::string("just now"));
    ASSERT_TRUE(s.refresh().has_value());
    finish_update(s);
    EXPECT_EQ(s.notice(), "");
    EXPECT_EQ(s.rows().size(), seen);
    // Compared before a running Outlook quits, which checkpoints and removes its log.
    guard_.forget(profile_dir());
    session_.reset();
    outlook.reset();
  }
}

}  // namespace
}  // namespace tamsel::testing
