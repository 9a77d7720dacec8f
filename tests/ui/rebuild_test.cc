// The window's rebuild while its own update runs, as a person would start it: the update command,
// then "Rebuild Index…" before the update has ended.

#include <QTest>

#include <future>
#include <memory>

#include "tm/app/session.h"
#include "ui_fixture.h"
#include "window.h"

using namespace tamsel;
using view::Root;

class RebuildTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Window> window_;
  Root* root() { return window_->root(); }

 private slots:
  void cleanup() { window_.reset(); }

  // The update is held once it has the writer, until the rebuild's job waits for it (or, had it
  // not waited, has ended): the order of events is fixed without sleeping.
  void a_rebuild_waits_for_the_windows_own_update() {
    auto fixture = testing::GeneratedIndex::make(30);
    view::RootOptions options;
    options.paths = Paths{fixture.index_dir, fixture.profile};
    options.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    options.alert = [](const view::Alert&) { return 0; };  // "Rebuild"
    options.tick = std::chrono::milliseconds(5);
    window_ = std::make_unique<Window>(std::move(options));
    window_->show();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QTRY_COMPARE_WITH_TIMEOUT(root()->screen(), Root::Screen::Ready, 30000);

    auto reached = std::make_shared<std::promise<void>>();
    std::promise<void> release;
    root()->session()->set_updater(
        [reached, go = release.get_future().share()](const MailIndex& index, const Profile& profile,
                                                     const ProgressSink& sink) {
          bool held = false;
          return index.sync_without_reload(profile, [&](Progress p) {
            if (sink) sink(p);
            if (!held) {
              held = true;
              reached->set_value();
              go.wait();
            }
          });
        });
    root()->update_index();
    QVERIFY(root()->session()->refresh().has_value());
    reached->get_future().wait();

    root()->rebuild();
    QCOMPARE(root()->screen(), Root::Screen::Opening);
    QTRY_VERIFY_WITH_TIMEOUT(
        (root()->job() && root()->job()->waiting()) || root()->screen() != Root::Screen::Opening,
        30000);
    QVERIFY2(root()->screen() == Root::Screen::Opening,
             "the rebuild went ahead while the update ran");
    release.set_value();
    QTRY_COMPARE_WITH_TIMEOUT(root()->screen(), Root::Screen::Ready, 30000);
    QVERIFY(!root()->problem());
    QCOMPARE(root()->session()->index()->len(), uint64_t{30});
    window_.reset();

    // The next start finds a whole index.
    auto reopened = MailIndex::open(fixture.index_dir);
    QVERIFY2(reopened.ok(), reopened.ok() ? "" : reopened.error().chain().c_str());
    QCOMPARE(reopened->len(), uint64_t{30});
  }
};

QTEST_MAIN(RebuildTest)
#include "rebuild_test.moc"
