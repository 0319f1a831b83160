/*
 * Checks which textual forms Uuid::parse accepts and which it refuses, reading each accepted value
 * back through str() (hyphenated) and simple() (32 bare hex digits).
 */
#include <gtest/gtest.h>

#include "core/uuid.hpp"

namespace vaxel {
namespace {

// Hyphenated, bare, braced and urn-prefixed forms, in lower or upper case, all print back in the
// same lowercase text.
TEST(Uuid, FourFormsInEitherCaseParseToTheSameValue) {
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const char* f : forms) {
    auto u = Uuid::parse(f);
    ASSERT_TRUE(u) << f;
    EXPECT_EQ(u->str(), "67e55044-10b1-426f-9247-bb680e5fe0c8") << f;
    EXPECT_EQ(u->simple(), "67e5504410b1426f9247bb680e5fe0c8") << f;
  }
}

TEST(Uuid, MalformedTextsAreRefused) {
  // Refusals cover wrong length, non-hex digits, misplaced hyphens, other separators or brackets,
  // an upper-case or hyphenless urn form, a leading space and a leading sign, so parse matches
  // whole forms only.
  const char* bad[] = {
      "",
      "67e55044-10b1-426f-9247-bb680e5fe0cg",   // g is not hex
      "67e55044-10b1-426f-9247bb680e5fe0c8-",   // hyphen misplaced
      "67e55044_10b1_426f_9247_bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8",
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
      "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67e5504410b1426f9247bb680e5fe0c",
      "+7e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const char* b : bad) EXPECT_FALSE(Uuid::parse(b)) << b;
}

}  // namespace
}  // namespace vaxel
