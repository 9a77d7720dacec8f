/*
 * Tests the schema that SchemaBuilder builds. A field's handle is its position in the order the
 * fields were added, and looking up an unknown name returns an error. Two schemas are equal only
 * when their content matches, down to a text field's analyzer. A schema survives a round trip
 * through to_json and from_json.
 */
#include "tm/engine/schema.h"

#include <gtest/gtest.h>

namespace tamsel::engine {
namespace {

Schema sample(const std::string& analyzer) {
  SchemaBuilder b;
  b.add_u64("id", {.indexed = true, .stored = true, .fast = true});
  b.add_text("subject", {.stored = true, .analyzer = analyzer});
  b.add_text("folder", {.stored = true, .analyzer = "exact", .postings = Postings::kDocuments});
  b.add_date("date", {.indexed = true, .stored = true, .fast = true});
  return b.build();
}

TEST(Schema, HandlesFollowTheOrderAndLookupFailsForUnknownNames) {
  Schema s = sample("text_de");
  EXPECT_EQ(*s.field("id"), 0u);
  EXPECT_EQ(*s.field("date"), 3u);
  EXPECT_EQ(s.entry(1).kind, FieldKind::kText);
  EXPECT_TRUE(s.entry(1).stored);
  // subject was added without a postings choice, so this checks that a text field defaults to
  // kPositions.
  EXPECT_EQ(s.entry(1).postings, Postings::kPositions);
  auto missing = s.field("body");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().chain(), "no field named body");
}

TEST(Schema, FreshTextOptionsNameTheDefaultAnalyzer) {
  EXPECT_EQ(TextOptions{}.analyzer, "default");
}

TEST(Schema, EqualityAndJsonRoundTrip) {
  EXPECT_EQ(sample("text_de"), sample("text_de"));
  // These schemas differ only in subject's analyzer, which must be enough to make them unequal.
  EXPECT_FALSE(sample("text_de") == sample("name"));
  auto back = Schema::from_json(sample("text_de").to_json());
  ASSERT_TRUE(back.ok()) << back.error().chain();
  EXPECT_EQ(*back, sample("text_de"));
}

TEST(Schema, InvalidJsonIsAnError) {
  auto bad = Schema::from_json(R"({"fields":[{"name":"x","kind":"blob"}]})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().chain(), "invalid schema: unknown field kind blob");
}

}  // namespace
}  // namespace tamsel::engine
