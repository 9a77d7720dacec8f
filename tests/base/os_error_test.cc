#include "tm/base/os_error.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace tamsel {
namespace {

// The system's words are what users read in messages, and tests elsewhere compare them: they
// must be the same text on Linux and macOS, with and without a context.
TEST(OsError, GivesTheSystemsMessageBelowTheContext) {
  struct Case {
    int err;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {ENOSPC, "No space left on device"},
      {EEXIST, "File exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Error bare = os_error(c.err);
    EXPECT_EQ(bare.chain(), c.text);
    EXPECT_FALSE(bare.has_cause());

    const Error with_context = os_error("cannot write /a/b", c.err);
    EXPECT_EQ(with_context.what(), "cannot write /a/b");
    EXPECT_EQ(with_context.chain(), std::string("cannot write /a/b: ") + c.text);
    EXPECT_EQ(with_context, os_error(c.err).wrap("cannot write /a/b"));
  }
}

TEST(OsError, NamesAnUnknownValue) {
  const Error e = os_error(98765);
  EXPECT_NE(e.what().find("98765"), std::string::npos) << e.what();
}

TEST(OsError, TakesErrnoOfAFailedCall) {
  ASSERT_LT(::open("/nonexistent-tamsel-dir/file", O_RDONLY | O_CLOEXEC), 0);
  EXPECT_EQ(os_error("cannot read x", errno).chain(), "cannot read x: No such file or directory");
}

}  // namespace
}  // namespace tamsel
