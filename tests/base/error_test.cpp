/*
 * Checks how Error renders. plain() gives the message or the system text with "(os error N)", and
 * wrap prefixes context with ": ". diagnostic() quotes messages or shows a structured Os form, and
 * Result and Status test as true or false. The expected strings assume Linux errno numbers and
 * messages.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "core/error.hpp"

namespace vaxel {
namespace {

TEST(Error, PlainRendering) {
  EXPECT_EQ(Error::msg("tenant required").plain(), "tenant required");
  EXPECT_EQ(Error::os(ENOENT).plain(), "No such file or directory (os error 2)");
  EXPECT_EQ(wrap("write config", Error::os(ENOSPC)).plain(),
            "write config: No space left on device (os error 28)");
}

TEST(Error, DiagnosticOfMessageIsQuotedOnOneLine) {
  EXPECT_EQ(Error::msg("incorrect device PIN").diagnostic(), "\"incorrect device PIN\"");
  // Quotes, backslashes and the line break are escaped, so the diagnostic stays on a single line.
  EXPECT_EQ(Error::msg("a \"b\" c\\d\ne").diagnostic(), R"("a \"b\" c\\d\ne")");
}

TEST(Error, DiagnosticOfOsErrorIsStructured) {
  EXPECT_EQ(Error::os(EADDRINUSE).diagnostic(),
            R"(Os { code: 98, kind: AddrInUse, message: "Address already in use" })");
  EXPECT_EQ(Error::os(EACCES).diagnostic(),
            R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })");
  EXPECT_EQ(Error::os(EADDRNOTAVAIL).diagnostic(),
            R"(Os { code: 99, kind: AddrNotAvailable, message: "Cannot assign requested address" })");
}

TEST(Error, ResultCarriesValueOrError) {
  Result<int> good = 7;
  Result<int> bad = Error::msg("no");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 7);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "no");
  Status ok;
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace vaxel
