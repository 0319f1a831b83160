#include "crypto/crypto.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/text.hpp"
#include "crypto/base64_reason.hpp"

namespace vaxel::crypto {
namespace {

// sodium_init is idempotent and thread-safe; the static makes the one call
// before first use cheap for every later one.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

// One libsodium reader: canonical padding (or none), zero unused bits, no
// ignored characters.
std::optional<std::vector<std::uint8_t>> decode_variant(std::string_view text, int variant) {
  // libsodium 1.0.18 reads a byte from 0x80 up as some symbol instead of
  // refusing it, so "\x85w" would decode; no alphabet holds such a byte.
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x80; })) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr, variant) !=
      0) {
    sodium_memzero(out.data(), out.size());
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The expanded signing key (seed and public key); wiped before it goes.
struct SigningKey {
  std::uint8_t bytes[crypto_sign_SECRETKEYBYTES];
  PublicKey public_key;

  explicit SigningKey(const Seed& seed) {
    ensure_sodium();
    crypto_sign_seed_keypair(public_key.data(), bytes, seed.data());
  }
  ~SigningKey() { sodium_memzero(bytes, sizeof bytes); }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
};

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

KeyPair generate_keypair() {
  KeyPair pair;
  random_bytes(pair.seed.span());
  pair.public_key = public_key_from_seed(pair.seed);
  return pair;
}

PublicKey public_key_from_seed(const Seed& seed) { return SigningKey(seed).public_key; }

Result<std::string> sign_challenge(const Seed& seed, std::string_view challenge) {
  auto message = decode_b64url(challenge);
  if (!message) return std::move(message).error();

  SigningKey key(seed);
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  if (crypto_sign_detached(signature.data(), nullptr, message->data(), message->size(), key.bytes) != 0)
    return Error::msg("signature operation failed");
  return encode_b64url(signature);
}

std::string encode_b64url(std::span<const std::uint8_t> bytes) {
  ensure_sodium();
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Result<SecretBytes> decode_b64url(std::string_view text) {
  ensure_sodium();
  text = text::trim(text);
  for (int variant : {sodium_base64_VARIANT_URLSAFE_NO_PADDING, sodium_base64_VARIANT_URLSAFE,
                      sodium_base64_VARIANT_ORIGINAL}) {
    if (auto bytes = decode_variant(text, variant)) return SecretBytes(std::move(*bytes));
  }
  // The reason and libsodium's reader (c) agree (tested); the fallback only
  // keeps the message whole should they ever part.
  return Error::msg("invalid base64: " + standard_b64_reject_reason(text).value_or("Invalid padding"));
}

Uuid random_uuid_v4() {
  Uuid id;
  random_bytes(id.bytes);
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);  // RFC 9562 variant
  return id;
}

}  // namespace vaxel::crypto
