/*
 * Tests three text helpers on byte strings: trim strips Unicode white space from both ends,
 * lossy_utf8 replaces invalid UTF-8 with the replacement character, and debug_quote renders a
 * string in double quotes with escapes, while is_valid_utf8 is checked alongside lossy_utf8.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vaxel::text {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string want;
};

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  // Trimming from either end halts at the first byte that is not part of a valid sequence, so
  // blanks beyond it are kept, as in the truncated sequence case.
  const Case cases[] = {
      {"empty", "", ""},
      {"only blanks", " \t\n\r\v\f ", ""},
      {"ascii blanks", "  \tabc\r\n", "abc"},
      {"inner white space kept",
       " a b\xC2\xA0"
       "c ",
       "a b\xC2\xA0"
       "c"},
      {"no-break space", "\xC2\xA0x\xC2\xA0", "x"},
      {"ideographic space", "\xE3\x80\x80x\xE3\x80\x80", "x"},
      {"next line and line separator", "\xC2\x85x\xE2\x80\xA8", "x"},
      {"zero width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"invalid byte at start stops trimming", " \xFF x ", "\xFF x"},
      {"invalid byte at end stops trimming", " x \xC3", "x \xC3"},
      {"truncated sequence after blanks", "x  \xE3\x80", "x  \xE3\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.input), c.want) << c.name;
}

TEST(Utf8, LossyReplacesMaximalSubparts) {
  // A truncated prefix of a valid sequence collapses into one replacement. Bytes that cannot start
  // or continue any valid sequence each get their own, so the overlong, surrogate and out-of-range
  // cases give one per byte.
  const Case cases[] = {
      {"valid unchanged", "a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"lone continuation",
       "a\x80"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"truncated three-byte sequence is one subpart",
       "\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      {"truncated four-byte sequence at end", "\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"overlong two-byte", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong three-byte", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"invalid lead bytes", "\xF5\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Unicode's own example (table 3-8): 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
      {"unicode table 3-8", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD\xEF\xBF\xBD"
       "d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossy_utf8(c.input), c.want) << c.name;
    // Validity must agree with lossy_utf8 leaving the input unchanged.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.want) << c.name;
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.input))) << c.name;
  }
  // An embedded NUL byte is valid UTF-8; the explicit length keeps it in the string.
  EXPECT_TRUE(is_valid_utf8(std::string("a\0b", 3)));
  EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));  // U+10FFFF
}

TEST(DebugQuote, EscapesWhatIsNotPrintableOnItsOwn) {
  const Case cases[] = {
      {"plain", "incorrect device PIN", "\"incorrect device PIN\""},
      {"double quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"named escapes", std::string("\n\r\t\0", 4), "\"\\n\\r\\t\\0\""},
      {"bell", "\x07", "\"\\u{7}\""},
      {"escape and delete", "\x1B\x7F", "\"\\u{1b}\\u{7f}\""},
      {"single quote and space unchanged", "it's ok", "\"it's ok\""},
      {"zero width space (Cf)",
       "a\xE2\x80\x8B"
       "b",
       "\"a\\u{200b}b\""},
      {"combining acute", "e\xCC\x81", "\"e\\u{301}\""},
      {"no-break space",
       "a\xC2\xA0"
       "b",
       "\"a\\u{a0}b\""},
      {"line separator", "\xE2\x80\xA8", "\"\\u{2028}\""},
      {"private use", "\xEE\x80\x80", "\"\\u{e000}\""},
      {"unassigned", "\xF1\x80\x80\x80\xF3\xA0\x80\x80", "\"\\u{40000}\\u{e0000}\""},
      {"printable non-ascii unchanged", "caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"invalid utf-8 shown as replacement", "a\xFF", "\"a\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_quote(c.input), c.want) << c.name;
}

}  // namespace
}  // namespace vaxel::text
