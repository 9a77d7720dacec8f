/*
 * Tests TempDir naming and removal, whole-file writing and reading, the system's message for a
 * missing file, and how home_dir answers when HOME is set, empty or unset.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "tm/base/paths.h"
#include "tm/base/temp_dir.h"

namespace tamsel {
namespace {

TEST(TempDir, RandomNameAndRemovedOnDrop) {
  std::filesystem::path p;
  {
    auto dir = TempDir::create(".tmp");
    ASSERT_TRUE(dir.ok()) << dir.error().chain();
    p = dir->path();
    // The name is the given prefix plus six more characters: ".tmp" has four, so the whole name
    // has ten.
    EXPECT_EQ(p.filename().string().size(), 10u);
    EXPECT_EQ(p.filename().string().substr(0, 4), ".tmp");
    ASSERT_TRUE(write_file_atomic(p / "f", "data").ok());
    EXPECT_EQ(*read_file(p / "f"), "data");
    // Moving out must leave the directory in place; it is gone once both objects are dropped at
    // the end of this block.
    TempDir moved = std::move(*dir);
    EXPECT_TRUE(std::filesystem::exists(p));
  }
  EXPECT_FALSE(std::filesystem::exists(p));
}

TEST(Files, ReadMissingGivesSystemMessage) {
  auto r = read_file("/nonexistent/file");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "No such file or directory");
}

TEST(HomeDir, FallsBackToAccountDatabase) {
  const char* old = getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", "/somewhere", 1);
  EXPECT_EQ(home_dir(), std::filesystem::path("/somewhere"));
  // An empty HOME must give the same answer as an unset one, and that answer must still hold a
  // value.
  setenv("HOME", "", 1);
  auto from_db = home_dir();
  unsetenv("HOME");
  EXPECT_EQ(home_dir(), from_db);
  EXPECT_TRUE(from_db.has_value());
  // HOME is put back only if it was set at the start; otherwise it stays unset.
  if (old) setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace tamsel
