#pragma once
// A test of tm over a generated profile of its own: the profile and index paths, tm's arguments
// for them, and the index's size as it opens now.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run.h"
#include "tm/base/temp_dir.h"
#include "tm/index/mail_index.h"
#include "tm/outlook/sample_profile.h"

namespace tamsel::testing {

class TmProfileTest : public ::testing::Test {
 protected:
  // `seed` chooses the generated mail.
  explicit TmProfileTest(uint64_t seed) : seed_(seed) {}

  void SetUp() override {
    auto d = TempDir::create("tm-profile-test");
    ASSERT_TRUE(d.ok());
    root_.emplace(std::move(*d));
  }
  // Writes a profile of `count` generated mails.
  void generate(size_t count) {
    outlook::GenerateOptions o;
    o.count = count;
    o.seed = seed_;
    auto p = outlook::SampleProfile::generate(profile(), o);
    ASSERT_TRUE(p.ok()) << p.error().chain();
    sample_.emplace(std::move(*p));
  }
  std::filesystem::path profile() const { return root_->path() / "profile"; }
  std::filesystem::path index() const { return root_->path() / "index"; }
  // tm's arguments for this profile and index, then `extra`.
  std::vector<std::string> args(std::vector<std::string> extra) const {
    return tm_args(root_->path(), std::move(extra));
  }
  // The number of documents of the index as it opens now; fails the test when it does not open.
  uint64_t documents() const {
    auto i = MailIndex::open(index());
    EXPECT_TRUE(i.ok()) << i.error().chain();
    return i ? i->len() : 0;
  }

  std::optional<TempDir> root_;
  std::optional<outlook::SampleProfile> sample_;

 private:
  uint64_t seed_;
};

}  // namespace tamsel::testing
