// What a fuzz target asserts: a failed check is a finding, so it aborts with
// the condition and place, which libFuzzer reports with the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(cond)                                                                   \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

namespace vaxel::fuzz {

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Reader messages end with " at line L column C".
inline bool has_position(std::string_view message) {
  const auto at = message.rfind(" at line ");
  if (at == std::string_view::npos) return false;
  const auto column = message.find(" column ", at);
  if (column == std::string_view::npos || column + 8 >= message.size()) return false;
  return message.find_first_not_of("0123456789", column + 8) == std::string_view::npos;
}

}  // namespace vaxel::fuzz
