#include "app_fixture.h"

#include <chrono>
#include <thread>

#include "tm/index/mail_text.h"

namespace tamsel::testing {

void AppTest::SetUp() {
  text::init();
  auto dir = TempDir::create("app-test");
  ASSERT_TRUE(dir.ok());
  root_.emplace(std::move(*dir));
}

void AppTest::generate_profile(size_t count, uint64_t seed) {
  outlook::GenerateOptions o;
  o.count = count;
  o.seed = seed;
  o.missing_rate = 0;
  o.corrupt_rate = 0;
  auto p = outlook::SampleProfile::generate(profile_dir(), o);
  ASSERT_TRUE(p.ok()) << p.error().chain();
  sample_.emplace(std::move(*p));
  guard_.watch(profile_dir());
}

void AppTest::write_profile(outlook::Catalogue catalogue) {
  auto p = outlook::SampleProfile::write(profile_dir(), std::move(catalogue));
  ASSERT_TRUE(p.ok()) << p.error().chain();
  sample_.emplace(std::move(*p));
  guard_.watch(profile_dir());
}

app::Session& AppTest::open_session() {
  auto index = MailIndex::open(index_dir());
  EXPECT_TRUE(index.ok()) << index.error().chain();
  auto synced = index->sync(Profile{profile_dir()}, {});
  EXPECT_TRUE(synced.ok()) << synced.error().chain();
  session_.emplace(std::move(*index), Profile{profile_dir()});
  return *session_;
}

void AppTest::finish_update(app::Session& session) {
  for (int i = 0; i < 6000 && session.refresh(); ++i) {
    session.finish_refresh();
    if (session.refresh()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(session.refresh()) << "the update did not end within a minute";
}

outlook::Catalogue AppTest::base_catalogue() {
  outlook::Catalogue c;
  c.accounts.push_back({1, "Work", "me@corp.example", false});
  c.folders.push_back({10, "Inbox", 0, 0, 1});
  c.folders.push_back({11, "Deleted Items", outlook::kDeletedItems, 0, 1});
  return c;
}

outlook::Mail AppTest::mail(std::string subject, std::string body, int64_t time) {
  outlook::Mail m;
  m.account = 1;
  m.folder = 10;
  m.subject = std::move(subject);
  m.from_name = "Anna Smith";
  m.from_addr = "anna@corp.example";
  m.to_name = "Me";
  m.to_addr = "me@corp.example";
  m.time_received = time;
  m.time_sent = time;
  m.mod_date = time;
  m.html_body = "<p>" + body + "</p>";
  return m;
}

}  // namespace tamsel::testing
