#pragma once
// Shared helpers of the desktop program's QtTest suites.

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

}  // namespace tamsel::testing
