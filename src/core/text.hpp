// Text helpers shared by every module: Unicode white-space trimming, UTF-8
// validation and lossy conversion, and the debug-style quoting of messages.
#pragma once

#include <string>
#include <string_view>

namespace vaxel::text {

// Removes leading and trailing characters with the Unicode White_Space
// property. Invalid UTF-8 at either end stops the trimming there.
std::string_view trim(std::string_view s);

bool is_valid_utf8(std::string_view bytes);

// Replaces every ill-formed UTF-8 sequence with U+FFFD (maximal subparts).
std::string lossy_utf8(std::string_view bytes);

// A double-quoted literal: \" \\ \n \r \t \0 escaped, every character that is
// not printable on its own as \u{hex}, everything else unchanged.
std::string debug_quote(std::string_view utf8);

}  // namespace vaxel::text
