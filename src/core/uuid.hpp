// UUIDs: parsing of the four accepted text forms and the one written form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vaxel {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Plain (32), hyphenated 8-4-4-4-12 (36), braced (38) or "urn:uuid:" (45),
  // hexadecimal digits in either case. Anything else gives nothing.
  static std::optional<Uuid> parse(std::string_view text);
  // 36 characters, lower-case, hyphenated 8-4-4-4-12.
  std::string str() const;
  // 32 lower-case hexadecimal digits, no hyphens.
  std::string simple() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace vaxel
