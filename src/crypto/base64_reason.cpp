// libsodium says only that a text was refused, not why; the reasons below are
// the agent's own fixed wording, so they are worked out here by hand.
#include "crypto/base64_reason.hpp"

#include <cstddef>

namespace vaxel::crypto {
namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(unsigned char c) {
  auto at = kStandardAlphabet.find(static_cast<char>(c));
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::string at_offset(std::string_view what, unsigned char byte, std::size_t offset) {
  return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::optional<std::string> standard_b64_reject_reason(std::string_view text) {
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  const std::size_t padding = text.size() - symbols;

  for (std::size_t i = 0; i < symbols; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (symbol_value(c) < 0) return at_offset("Invalid symbol", c, i);
  }

  // A last group of one symbol cannot hold a byte, whatever padding follows.
  const std::size_t rest = symbols % 4;
  const std::size_t wanted_padding = rest == 0 ? 0 : 4 - rest;
  if (rest == 1 && padding == 0) return "Invalid input length: " + std::to_string(text.size());
  if (rest == 1 || padding != wanted_padding) return "Invalid padding";

  if (rest != 0) {
    auto last = static_cast<unsigned char>(text[symbols - 1]);
    const int unused_mask = rest == 2 ? 0x0f : 0x03;
    if ((symbol_value(last) & unused_mask) != 0) return at_offset("Invalid last symbol", last, symbols - 1);
  }
  return std::nullopt;
}

}  // namespace vaxel::crypto
