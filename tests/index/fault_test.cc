// Faults around an index update: data files that vanish or grow while the workers read them, a
// catalogue locked past the busy time-out or replaced by something that is not SQLite, readers
// searching while updates commit, two writers at once, an index directory that cannot be written,
// and migrations cut short. Each keeps the previous index whole and searchable, says what went
// wrong in one clear line, and lets the next update complete.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "index_fixture.h"
#include "old_index.h"
#include "outlook_process.h"
#include "tm/base/paths.h"
#include "tm/index/migrate.h"
#include "tm/store/sqlite.h"

namespace tamsel::testing {
namespace {

namespace fs = std::filesystem;

class IndexFault : public IndexTest {
 protected:
  // The ids of the mails matching `line` (in new or quoted text), sorted.
  static std::vector<uint64_t> ids(const MailIndex& index, const std::string& line) {
    auto found = index.run(query::parse(line), {.quoted = true}, 1000, false);
    EXPECT_TRUE(found.ok()) << found.error().chain();
    std::vector<uint64_t> out;
    if (found) {
      for (const auto& f : *found) out.push_back(f.id);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // How many documents hold each of the profile's mail ids; every id once means no duplicates
  // and no losses.
  std::map<int64_t, uint64_t> documents_per_id() {
    std::map<int64_t, uint64_t> out;
    auto s = index_->searcher();
    for (int64_t id : mail_ids()) {
      auto n = s.count(engine::Query::term(
          engine::Term::u64(index_->fields().id, static_cast<uint64_t>(id)), false));
      EXPECT_TRUE(n.ok());
      out[id] = n ? *n : 0;
    }
    return out;
  }
  static uint64_t all_documents(const MailIndex& index) {
    auto n = index.searcher().count(engine::Query::all());
    EXPECT_TRUE(n.ok()) << n.error().chain();
    return n ? *n : 0;
  }
  // A plain mail in the inbox of base_catalogue().
  static outlook::Mail new_mail(const std::string& subject) {
    return mail_from_anna(subject, paragraph(subject + " in the body"));
  }
  std::vector<int64_t> mail_ids() const {
    std::vector<int64_t> out;
    for (const auto& m : sample_->catalogue().mails) out.push_back(m.id);
    return out;
  }
  fs::path database() const { return profile_dir() / "Data" / "Outlook.sqlite"; }
};

// Outlook removes, grows, empties or replaces data files after the catalogue was read and while
// the workers read them, during a first build and during an update. The update completes, every
// mail keeps exactly one document (during an update, a mail whose file could not be read keeps
// its previous one and counts as unreadable), and the following updates settle: the next one
// rewrites at most the mails whose files changed, the one after finds every mail unchanged.
TEST_F(IndexFault, DataFilesChangeUnderTheWorkers) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"vanish", [](const fs::path& f) { fs::remove(f); }},
      {"grow",
       [](const fs::path& f) {
         std::ofstream(f, std::ios::binary | std::ios::app) << std::string(70000, 'g');
       }},
      {"emptied", [](const fs::path& f) { fs::resize_file(f, 0); }},
      {"replaced by a directory",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
       }},
  };
  for (const auto& c : cases) {
    for (bool update : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (update ? ", during an update" : ", during a build"));
      index_.reset();
      SetUp();
      generate_profile(60);
      if (update) {
        sync();
        // Every mail changed, so that the update rereads every file.
        for (int64_t id : mail_ids()) ASSERT_TRUE(sample_->touch_data_file(id).ok());
        guard_.outlook_changed();
      }
      std::once_flag once;
      const auto ids = mail_ids();
      auto sink = [&](Progress p) {
        if (p.kind != Progress::Kind::Mails || p.done == 0) return;
        std::call_once(once, [&] {
          for (size_t i = 0; i < ids.size(); i += 2) c.change(sample_->data_file(ids[i]));
        });
      };
      if (!index_) {
        auto opened = MailIndex::open(index_dir());
        ASSERT_TRUE(opened.ok()) << opened.error().chain();
        index_.emplace(std::move(*opened));
      }
      auto stats = index_->sync(profile(), sink);
      guard_.outlook_changed();  // the files changed as Outlook changed them
      ASSERT_TRUE(stats.ok()) << stats.error().chain();
      EXPECT_EQ(stats->indexed + (update ? stats->unreadable : 0), 60u);
      auto per_id = documents_per_id();
      EXPECT_EQ(per_id.size(), 60u);
      EXPECT_TRUE(
          std::all_of(per_id.begin(), per_id.end(), [](auto& e) { return e.second == 1u; }));
      auto next = sync();
      EXPECT_LE(next.indexed, 30u);
      EXPECT_EQ(next.indexed + next.unchanged, 60u);
      auto settled = sync();
      EXPECT_EQ(settled, (SyncStats{0, 60, 0, 0, 0}));
      EXPECT_EQ(index_->len(), 60u);
      guard_.forget(profile_dir());
    }
  }
}

// Outlook holds an exclusive lock on its rollback-journal catalogue past the busy time-out: the
// update reads the private copy instead, and Outlook's folder stays as it was.
TEST_F(IndexFault, CatalogueLockedPastTheBusyTimeout) {
  generate_profile(40);
  sync();
  ASSERT_TRUE(sample_->add_mails({new_mail("locked out")}).ok());
  guard_.outlook_changed();
  const int saved = sqlite::busy_timeout_ms();
  sqlite::set_busy_timeout_ms(200);
  OutlookProcess outlook(database());
  ASSERT_TRUE(outlook.run("BEGIN EXCLUSIVE"));
  auto stats = index_->sync(profile(), {});
  sqlite::set_busy_timeout_ms(saved);
  ASSERT_TRUE(stats.ok()) << stats.error().chain();
  EXPECT_EQ(*stats, (SyncStats{1, 40, 0, 0, stats->empty}));
  EXPECT_EQ(index_->len(), 41u);
  guard_.check();
  EXPECT_TRUE(outlook.run("ROLLBACK"));
}

// The catalogue is replaced by something that is not a readable SQLite database between two
// updates: the update fails with the database's name and the cause, the index keeps every
// document and answers as before, and once the catalogue is back the next update completes.
TEST_F(IndexFault, CatalogueThatIsNotADatabase) {
  generate_profile(50);
  sync();
  const std::string word = "re";
  const auto before = ids(*index_, word);
  ASSERT_FALSE(before.empty());
  const auto saved = read_file(database());
  ASSERT_TRUE(saved.ok());
  struct Case {
    const char* name;
    std::string bytes;
    const char* cause;
  } cases[] = {
      {"text", "From: someone\r\n\r\nnot a database at all",
       "the database has no readable Mail table: file is not a database"},
      {"empty", "", "the database has no readable Mail table: no such table: Mail"},
      {"cut after the first page", saved->substr(0, 4096),
       "the database has no readable Mail table: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(database(), std::ios::binary | std::ios::trunc) << c.bytes;
    guard_.outlook_changed();
    auto stats = index_->sync(profile(), {});
    ASSERT_FALSE(stats.ok());
    EXPECT_TRUE(
        stats.error().chain().starts_with("cannot read " + database().string() + ": " + c.cause))
        << stats.error().chain();
    EXPECT_EQ(index_->len(), 50u);
    EXPECT_EQ(ids(*index_, word), before);
    auto reopened = MailIndex::open(index_dir());
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(reopened->len(), 50u);
  }
  std::ofstream(database(), std::ios::binary | std::ios::trunc) << *saved;
  guard_.outlook_changed();
  EXPECT_EQ(sync(), (SyncStats{0, 50, 0, 0, 0}));
  EXPECT_EQ(ids(*index_, word), before);
}

// Searches on the interface thread run while an update thread commits, round after round, and a
// reader opened afresh during the commits sees either the old or the new index, never a part.
TEST_F(IndexFault, ReadersSearchWhileUpdatesCommit) {
  generate_profile(80);
  sync();
  std::atomic<bool> done{false};
  std::atomic<int> fresh_reads{0}, bad_counts{0}, errors{0};
  std::atomic<uint64_t> committed{80};
  std::thread fresh([&] {
    while (!done) {
      const uint64_t low = committed.load();
      auto other = MailIndex::open(index_dir());
      if (!other) {
        ++errors;
        continue;
      }
      const uint64_t n = other->len();
      // Each round adds five mails in one commit.
      if (n < low || (n - 80) % 5 != 0) ++bad_counts;
      ++fresh_reads;
    }
  });
  for (int round = 0; round < 5; ++round) {
    std::vector<outlook::Mail> added;
    for (int i = 0; i < 5; ++i) added.push_back(new_mail("wombatish " + std::to_string(round)));
    ASSERT_TRUE(sample_->add_mails(added).ok());
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(sample_->touch_data_file(sample_->catalogue().mails[i].id).ok());
    guard_.outlook_changed();
    const uint64_t shown = index_->len();
    std::atomic<bool> updating{true};
    Result<SyncStats> stats = Error("not run");
    std::thread update([&] {
      stats = index_->sync_without_reload(profile(), {});
      updating = false;
    });
    int searches = 0, wrong = 0;
    while (updating || searches == 0) {
      if (all_documents(*index_) != shown) ++wrong;
      if (ids(*index_, "wombatish").size() != shown - 80) ++wrong;
      ++searches;
    }
    EXPECT_EQ(wrong, 0) << "the old reader answers until the reload";
    update.join();
    ASSERT_TRUE(stats.ok()) << stats.error().chain();
    EXPECT_EQ(stats->indexed, 8u);
    committed = shown + 5;
    ASSERT_TRUE(index_->reload().ok());
    EXPECT_EQ(index_->len(), shown + 5);
  }
  done = true;
  fresh.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(bad_counts.load(), 0);
  EXPECT_GT(fresh_reads.load(), 0);
}

// Two writers in one process at once (the window's refresh and a second update): the second
// either waits its turn or fails with the lock error; the index ends with every mail once.
TEST_F(IndexFault, TwoWritersAtOnce) {
  generate_profile(300);
  sync();
  for (int64_t id : mail_ids()) ASSERT_TRUE(sample_->touch_data_file(id).ok());
  guard_.outlook_changed();
  auto second = MailIndex::open(index_dir());
  ASSERT_TRUE(second.ok());
  Result<SyncStats> a = Error("not run"), b = Error("not run");
  std::thread ta([&] { a = index_->sync_without_reload(profile(), {}); });
  std::thread tb([&] { b = second->sync_without_reload(profile(), {}); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a.ok() || b.ok()) << a.error().chain() << " / " << b.error().chain();
  for (const auto* r : {&a, &b}) {
    if (!r->ok()) {
      EXPECT_TRUE(r->error().chain().starts_with("the index is being updated by another process"))
          << r->error().chain();
    }
  }
  ASSERT_TRUE(index_->reload().ok());
  auto per_id = documents_per_id();
  EXPECT_EQ(per_id.size(), 300u);
  EXPECT_TRUE(std::all_of(per_id.begin(), per_id.end(), [](auto& e) { return e.second == 1u; }));
  EXPECT_EQ(all_documents(*index_), 300u);
  EXPECT_EQ(sync(), (SyncStats{0, 300, 0, 0, 0}));
}

// An index directory that cannot be written: the update fails with a clear error, searches keep
// working, and once it can be written again the update completes. Root writes anywhere, so there
// the command-line fault tests run this as an unprivileged user instead.
TEST_F(IndexFault, ReadOnlyIndexDirectory) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root, which writes into a 0555 directory";
  generate_profile(30);
  sync();
  const auto before = ids(*index_, "re");
  ASSERT_TRUE(sample_->touch_data_file(mail_ids().front()).ok());
  guard_.outlook_changed();
  std::vector<fs::path> dirs{index_dir()};
  for (const auto& e : fs::recursive_directory_iterator(index_dir())) {
    if (e.is_directory()) dirs.push_back(e.path());
  }
  for (const auto& d : dirs) fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec);
  auto stats = index_->sync(profile(), {});
  auto reopened = MailIndex::open(index_dir());
  for (const auto& d : dirs) fs::permissions(d, fs::perms::owner_all);
  ASSERT_FALSE(stats.ok());
  EXPECT_NE(stats.error().chain().find("Permission denied"), std::string::npos)
      << stats.error().chain();
  ASSERT_TRUE(reopened.ok()) << reopened.error().chain();
  EXPECT_EQ(reopened->len(), 30u);
  EXPECT_EQ(ids(*index_, "re"), before);
  EXPECT_EQ(sync(), (SyncStats{1, 29, 0, 0, 0}));
}

// A migration cut short at each step between its first write and its last leaves a state from
// which the next start carries on: the index in place has every document (migrated or not), and
// nothing is left beside it.
TEST_F(IndexFault, MigrationCutShort) {
  struct Case {
    const char* name;
    bool dir, fresh_complete, fresh_partial, old;
    bool migrated;  // the index in place afterwards has the current layout already
  } cases[] = {
      {"while copying", true, false, true, false, false},
      {"after moving the index aside", false, true, false, true, true},
      {"while removing the old index", true, false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    index_.reset();
    SetUp();
    auto cat = base_catalogue();
    for (int64_t i = 1; i <= 20; ++i) {
      outlook::Mail m;
      m.id = i;
      m.account = 1;
      m.folder = 10;
      m.subject = "subject " + std::to_string(i);
      cat.mails.push_back(m);
    }
    write_profile(cat);
    const fs::path fresh = migration::sibling(index_dir(), "migrate"),
                   old = migration::sibling(index_dir(), "old");
    const fs::path spare = root_->path() / "spare";
    write_old_index(index_dir(), 20);
    fs::copy(index_dir(), spare, fs::copy_options::recursive);
    // A whole migration gives the migrated index; the spare copy stands for the old one.
    auto migrated = migration::migrate(index_dir(), profile(), {});
    ASSERT_TRUE(migrated.ok()) << migrated.error().chain();
    ASSERT_EQ(*migrated, std::optional<uint64_t>(20));
    if (!c.dir) fs::rename(index_dir(), fresh);
    if (c.dir && !c.migrated) {
      fs::remove_all(index_dir());
      fs::copy(spare, index_dir(), fs::copy_options::recursive);
    }
    if (c.fresh_partial) {
      fs::create_directories(fresh);
      std::ofstream(fresh / "meta.json") << "{";
    }
    if (c.old) fs::copy(spare, old, fs::copy_options::recursive);

    auto again = migration::migrate(index_dir(), profile(), {});
    ASSERT_TRUE(again.ok()) << again.error().chain();
    EXPECT_EQ(again->has_value(), !c.migrated);
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_FALSE(fs::exists(old));
    auto opened = MailIndex::open(index_dir());
    ASSERT_TRUE(opened.ok()) << opened.error().chain();
    EXPECT_EQ(opened->len(), 20u);
    guard_.forget(profile_dir());
  }
}

// Xapian trusts parts of the database's version file when it opens it: a damaged one must give
// an error ("the index is damaged", the rebuild screen), never a crash, when the index is opened,
// reloaded while open (the window), written or rebuilt. Every byte of the file is changed in turn,
// each case in a child process, so that a crash fails the case instead of ending the tests.
TEST_F(IndexFault, ADamagedVersionFileIsAnErrorNotACrash) {
  generate_profile(40);
  ASSERT_EQ(sync().indexed, 40u);
  index_.reset();
  auto stub = read_file(index_dir() / "XAPIANDB");
  ASSERT_TRUE(stub.ok());
  std::string folder = stub->substr(stub->find(' ') + 1);
  while (!folder.empty() && folder.back() == '\n') folder.pop_back();
  const fs::path version = index_dir() / folder / "iamglass";
  const auto pristine = read_file(version);
  ASSERT_TRUE(pristine.ok()) << pristine.error().chain();
  enum Outcome { kOpened = 0, kRefused = 2, kDamagedVersion = 3 };
  // Exits with kOpened when everything worked, kRefused or kDamagedVersion when an open failed.
  auto child = [&](bool open_first) {
    std::optional<MailIndex> index;
    auto outcome = [](const Error& e) {
      _exit(e.chain().find("the version file") != std::string::npos ? kDamagedVersion : kRefused);
    };
    if (open_first) {
      auto opened = MailIndex::open(index_dir());
      if (!opened) _exit(9);
      index.emplace(std::move(*opened));
    }
    std::string damaged = *pristine;
    damaged[std::stoul(std::getenv("TM_AT"))] =
        static_cast<char>(std::stoul(std::getenv("TM_BYTE")));
    std::ofstream(version, std::ios::binary | std::ios::trunc) << damaged;
    if (!open_first) {
      auto opened = MailIndex::open(index_dir());
      if (!opened) outcome(opened.error());
      index.emplace(std::move(*opened));
    }
    if (auto reloaded = index->reload(); !reloaded) outcome(reloaded.error());
    (void)index->search(query::parse("re OR meeting"), SearchOptions{});
    if (auto writer = index->index().writer(); !writer) outcome(writer.error());
    if (auto lock = engine::Index::lock(index_dir()); !lock) outcome(lock.error());
    _exit(kOpened);
  };
  std::map<int, int> outcomes;
  for (size_t at = 0; at < pristine->size(); ++at) {
    for (int byte : {0x73, 0xff}) {
      for (bool open_first : {false, true}) {
        if (static_cast<unsigned char>((*pristine)[at]) == byte) continue;
        setenv("TM_AT", std::to_string(at).c_str(), 1);
        setenv("TM_BYTE", std::to_string(byte).c_str(), 1);
        const pid_t pid = fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) child(open_first);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::ofstream(version, std::ios::binary | std::ios::trunc) << *pristine;
        EXPECT_TRUE(WIFEXITED(status))
            << "byte " << at << " set to " << byte << (open_first ? " while open" : "")
            << ": signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_NE(WIFEXITED(status) ? WEXITSTATUS(status) : 0, 9);
        if (WIFEXITED(status)) ++outcomes[WEXITSTATUS(status)];
      }
    }
  }
  EXPECT_GT(outcomes[kDamagedVersion], 0) << "the version file's check never found anything";
  EXPECT_GT(outcomes[kOpened], 0);
  unsetenv("TM_AT");
  unsetenv("TM_BYTE");
}

// A rebuild cut short while removing the old index leaves "meta.json" until the end, so the
// directory is still an index that the next rebuild may remove.
TEST_F(IndexFault, RebuildRemovesMetaLast) {
  generate_profile(10);
  sync();
  index_.reset();
  // What a removal cut short after every other entry leaves.
  for (const auto& e : fs::directory_iterator(index_dir())) {
    if (e.path().filename() != "meta.json") fs::remove_all(e.path());
  }
  auto opened = MailIndex::open(index_dir());
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().chain().find("rebuild it with `tm index --rebuild`"), std::string::npos)
      << opened.error().chain();
  auto rebuilt = MailIndex::rebuild(index_dir());
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().chain();
  index_.emplace(std::move(*rebuilt));
  EXPECT_EQ(sync().indexed, 10u);
}

}  // namespace
}  // namespace tamsel::testing
