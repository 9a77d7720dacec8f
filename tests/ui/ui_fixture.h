#pragma once
// Shared helpers of the desktop program's QtTest suites.

#include <QImage>
#include <QWidget>

#include <filesystem>
#include <memory>

#include "tm/base/temp_dir.h"
#include "tm/index/mail_index.h"

namespace tamsel::testing {

// A temporary directory holding a generated Outlook-style profile of `count` mails and an
// index built from it.
struct GeneratedIndex {
  std::unique_ptr<TempDir> root;
  std::filesystem::path profile;
  std::filesystem::path index_dir;

  static GeneratedIndex make(size_t count, uint64_t seed = 7);
  MailIndex open() const;
};

// What the window shows of `widget` once the pending paints have run: the window's backing
// store, cut to the widget. Unlike `QWidget::grab`, which paints everything afresh, it still
// shows a part that was not repainted after a change. In the format of `grab()`'s image.
QImage on_screen(QWidget* widget);

// What `widget` looks like painted afresh now (its `grab()`), in the same format.
QImage painted(QWidget* widget);

}  // namespace tamsel::testing
