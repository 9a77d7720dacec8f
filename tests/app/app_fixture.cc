/*
 * Sets up text handling before the profile, builds an index from the temporary profile and keeps a
 * session on it in session_, and polls a session's background refresh until it has ended and been
 * taken in.
 */
#include "app_fixture.h"

#include <chrono>
#include <thread>

#include "tm/index/mail_text.h"

namespace tamsel::testing {

void AppTest::SetUp() {
  text::init();
  ProfileTest::SetUp();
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
  // At most 6000 rounds with a 10 ms sleep, about a minute; each round finishes what refresh()
  // holds and sleeps only while a refresh is still pending.
  for (int i = 0; i < 6000 && session.refresh(); ++i) {
    session.finish_refresh();
    if (session.refresh()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(session.refresh()) << "the update did not end within a minute";
}

outlook::Mail AppTest::mail(std::string subject, std::string body, int64_t time) {
  outlook::Mail m = mail_from_anna(std::move(subject), paragraph(body), time);
  m.to_name = "Me";
  return m;
}

}  // namespace tamsel::testing
