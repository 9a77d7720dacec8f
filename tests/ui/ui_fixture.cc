/*
 * Builds fixtures for the UI tests. `make` writes a generated profile into a fresh temporary
 * directory, syncs an index from it, and throws on the first failed step. `open` reopens that
 * index for a test. `on_screen` and `painted` capture a widget as RGB32 images so tests can
 * compare them: the first reads the window as shown, the second repaints the widget.
 */
#include "ui_fixture.h"

#include <QCoreApplication>
#include <QScreen>

#include <stdexcept>

#include "guard.h"
#include "tm/index/mail_text.h"
#include "tm/outlook/generator.h"

namespace tamsel::testing {

GeneratedIndex GeneratedIndex::make(size_t count, uint64_t seed) {
  text::init();
  auto dir = TempDir::create("ui-test");
  if (!dir.ok()) throw std::runtime_error(dir.error().chain());
  GeneratedIndex g;
  g.root = std::make_unique<TempDir>(std::move(*dir));
  g.profile = g.root->path() / "profile";
  g.index_dir = g.root->path() / "index";
  outlook::GenerateOptions options;
  options.count = count;
  options.seed = seed;
  auto written = outlook::write_generated(g.profile, outlook::Generator(options));
  if (!written.ok()) throw std::runtime_error(written.error().chain());
  // Building the index must leave the profile's tree (names and bytes) as the stand-in wrote it.
  const TreeDigest before = tree_digest(g.profile);
  auto index = MailIndex::open(g.index_dir);
  if (!index.ok()) throw std::runtime_error(index.error().chain());
  // Progress reports are ignored; only the sync's result matters here.
  auto synced = index->sync(Profile{g.profile}, [](Progress) {});
  if (!synced.ok()) throw std::runtime_error(synced.error().chain());
  if (auto changes = tree_changes(before, tree_digest(g.profile)); !changes.empty()) {
    throw std::runtime_error("building the index changed the profile:\n" + changes);
  }
  return g;
}

MailIndex GeneratedIndex::open() const {
  auto index = MailIndex::open(index_dir);
  if (!index.ok()) throw std::runtime_error(index.error().chain());
  return std::move(*index);
}

QImage on_screen(QWidget* widget) {
  // Posted events are delivered first, then processed, so pending updates have painted before the
  // window is grabbed.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  QWidget* top = widget->window();
  const QImage shot = top->screen()->grabWindow(top->winId()).toImage();
  // Maps the widget's origin into window coordinates: a 100x50 widget at (10,20) inside its window
  // cuts the rectangle (10,20,100,50) from the shot.
  const QRect area(widget->mapTo(top, QPoint(0, 0)), widget->size());
  return shot.copy(area).convertToFormat(QImage::Format_RGB32);
}

QImage painted(QWidget* widget) {
  return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace tamsel::testing
