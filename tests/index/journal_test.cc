// The whole pipeline in every state Outlook's catalogue can be found in: migration, first build,
// search, update, rebuild. Nothing may appear in or change under the profile's folder, and the
// change waiting in a log or written by a running Outlook must be seen.

#include <gtest/gtest.h>

#include "index_fixture.h"
#include "journal.h"
#include "old_index.h"
#include "tm/index/migrate.h"

namespace tamsel::testing {
namespace {

namespace fs = std::filesystem;

class JournalPipeline : public IndexTest {};

TEST_F(JournalPipeline, EveryStepInEveryJournalState) {
  constexpr int64_t kMails = 30;
  for (const auto& c : journal_cases()) {
    SCOPED_TRACE(c.name);
    index_.reset();
    SetUp();
    auto cat = base_catalogue();
    for (int64_t i = 1; i <= kMails; ++i) {
      outlook::Mail m =
          mail_from_anna("ledger " + std::to_string(i),
                         paragraph("quarterly ledger number " + std::to_string(i)), 1700000000 + i);
      m.id = i;
      m.conversation = 100 + i;
      cat.mails.push_back(m);
    }
    write_profile(cat);
    auto outlook = put_in_state(profile().database(), c.journal, kMails);
    guard_.watch(profile_dir());
    const uint64_t seen = c.change_seen ? kMails - 1 : kMails;

    // An index of an earlier layout is migrated first (it reads the catalogue's conversations).
    write_old_index(index_dir(), 5);
    auto migrated = migration::migrate(index_dir(), profile(), {});
    ASSERT_TRUE(migrated.ok()) << migrated.error().chain();
    EXPECT_EQ(*migrated, std::optional<uint64_t>(5));
    {
      auto opened = MailIndex::open(index_dir());
      ASSERT_TRUE(opened.ok()) << opened.error().chain();
      auto n = opened->searcher().count(
          engine::Query::term(engine::Term::u64(opened->fields().conversation, 103), false));
      ASSERT_TRUE(n.ok());
      EXPECT_EQ(*n, 1u) << "mail 3's conversation id, read from the catalogue";
    }
    // The build (over the migrated documents, whose states do not match) and a search.
    auto first = sync();
    EXPECT_EQ(first.indexed, seen);
    EXPECT_EQ(index_->len(), seen);
    auto found = index_->run(query::parse("ledger"), {}, 100, false);
    ASSERT_TRUE(found.ok()) << found.error().chain();
    EXPECT_EQ(found->size(), seen);
    // An update with nothing new, then one after Outlook touched a data file (that changes no
    // journal state).
    EXPECT_EQ(sync(), (SyncStats{0, seen, 0, 0, 0}));
    ASSERT_TRUE(sample_->touch_data_file(2).ok());
    guard_.outlook_changed();
    EXPECT_EQ(sync().indexed, 1u);
    // A rebuild from nothing.
    index_.reset();
    auto rebuilt = MailIndex::rebuild(index_dir());
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().chain();
    index_.emplace(std::move(*rebuilt));
    EXPECT_EQ(sync().indexed, seen);
    // Compared before a running Outlook quits, which checkpoints and removes its log.
    guard_.forget(profile_dir());
    outlook.reset();
  }
}

}  // namespace
}  // namespace tamsel::testing
