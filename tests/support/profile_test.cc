/*
 * Creates the per-test temporary directory and fills its "profile" directory, either from a given
 * catalogue or from the generator. Each writer stores the written profile in sample_ and only then
 * has guard_ watch it, so the guard starts from the finished profile. SetUp must run first,
 * because profile_dir dereferences root_.
 */
#include "profile_test.h"

#include <utility>

namespace tamsel::testing {

void ProfileTest::SetUp() {
  auto dir = TempDir::create(prefix_);
  ASSERT_TRUE(dir.ok()) << dir.error().chain();
  root_.emplace(std::move(*dir));
}

void ProfileTest::write_profile(outlook::Catalogue catalogue,
                                const outlook::WriteOptions& options) {
  auto p = outlook::SampleProfile::write(profile_dir(), std::move(catalogue), options);
  ASSERT_TRUE(p.ok()) << p.error().chain();
  sample_.emplace(std::move(*p));
  guard_.watch(profile_dir());
}

void ProfileTest::generate_profile(size_t count, uint64_t seed) {
  outlook::GenerateOptions o;
  o.count = count;
  o.seed = seed;
  // Rates of zero keep every generated mail present and readable.
  o.missing_rate = 0;
  o.corrupt_rate = 0;
  auto p = outlook::SampleProfile::generate(profile_dir(), o);
  ASSERT_TRUE(p.ok()) << p.error().chain();
  sample_.emplace(std::move(*p));
  guard_.watch(profile_dir());
}

}  // namespace tamsel::testing
