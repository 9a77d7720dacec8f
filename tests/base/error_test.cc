/*
 * Tests how Error builds chains of messages and how Result and Status carry a value or an error up
 * through callers. parse_positive fails on zero or less, doubled wraps that failure with the input
 * it got, and check passes doubled's failure on through TM_TRY.
 */
#include "tm/base/error.h"

#include <gtest/gtest.h>

namespace tamsel {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return Error("not positive");
  return v;
}

Result<int> doubled(int v) {
  auto r = parse_positive(v);
  // On failure the inner error becomes the cause under a new message that names the input, so
  // doubled(-1) yields the chain "cannot double -1: not positive".
  if (!r) return std::move(r).error().wrap("cannot double " + std::to_string(v));
  return *r * 2;
}

Status check(int v) {
  // A failed doubled() ends check() early with that same error, as the case with 0 shows; on
  // success the doubled value is dropped.
  TM_TRY(doubled(v));
  return Ok{};
}

TEST(Error, ChainJoinsOutermostFirst) {
  // Each wrap puts its message outermost, so what() gives the last wrap's text while chain() joins
  // every message, outermost first, with ": ".
  Error e = Error("disk on fire").wrap("cannot copy /a").wrap("cannot read /b");
  EXPECT_EQ(e.what(), "cannot read /b");
  EXPECT_EQ(e.chain(), "cannot read /b: cannot copy /a: disk on fire");
  EXPECT_TRUE(e.has_cause());
  EXPECT_EQ(e.cause().chain(), "cannot copy /a: disk on fire");
  EXPECT_FALSE(Error("x").has_cause());
}

TEST(Error, WrapOfConstKeepsOriginal) {
  const Error inner("inner");
  Error outer = inner.wrap("outer");
  EXPECT_EQ(inner.chain(), "inner");
  EXPECT_EQ(outer.chain(), "outer: inner");
  EXPECT_EQ(make_error("outer", inner), outer);
}

TEST(Result, ValueAndErrorPropagate) {
  EXPECT_EQ(*doubled(4), 8);
  EXPECT_EQ(doubled(-1).error().chain(), "cannot double -1: not positive");
  EXPECT_TRUE(check(2).ok());
  Status s = check(0);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().chain(), "cannot double 0: not positive");
  Status copy = s;
  EXPECT_EQ(copy.error().what(), "cannot double 0");
}

}  // namespace
}  // namespace tamsel
