/*
 * Parses the four accepted UUID text forms into 16 bytes and writes them back as lower-case
 * hexadecimal, either plain or hyphenated. Every form goes through parse_plain; the braced and URN
 * forms first have their wrapper checked and stripped.
 */
#include "core/uuid.hpp"

namespace vaxel {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly 32 digits, two per byte with the high nibble first; the caller must supply at
// least 32 characters.
std::optional<Uuid> parse_plain(std::string_view hex) {
  Uuid u;
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return u;
}

std::optional<Uuid> parse_hyphenated(std::string_view s) {
  for (std::size_t dash : {8, 13, 18, 23})
    if (s[dash] != '-') return std::nullopt;
  std::string hex;
  // Any extra hyphen leaves fewer than 32 digits, which the size check then refuses.
  for (char c : s)
    if (c != '-') hex += c;
  if (hex.size() != 32) return std::nullopt;
  return parse_plain(hex);
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view s) {
  switch (s.size()) {
    case 32: return parse_plain(s);
    case 36: return parse_hyphenated(s);
    case 38:
      if (s.front() != '{' || s.back() != '}') return std::nullopt;
      return parse_hyphenated(s.substr(1, 36));
    case 45:
      if (s.substr(0, 9) != "urn:uuid:") return std::nullopt;
      return parse_hyphenated(s.substr(9));
    default: return std::nullopt;
  }
}

std::string Uuid::simple() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string Uuid::str() const {
  // Hyphens go after digits 8, 12, 16 and 20 of the simple form, giving 36 characters.
  std::string hex = simple();
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) +
         '-' + hex.substr(20);
}

}  // namespace vaxel
