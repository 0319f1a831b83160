// Device keys: Ed25519 (RFC 8032) key pairs from the system's random source,
// challenge signatures, and the base64url text forms of keys and signatures.
// decode_b64url is the agent's one tolerant base64 reader.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/secret.hpp"
#include "core/uuid.hpp"

namespace vaxel::crypto {

using Seed = SecretArray<32>;
using PublicKey = std::array<std::uint8_t, 32>;

struct KeyPair {
  Seed seed;              // the private key seed
  PublicKey public_key;   // derived from the seed
};

// Aborts the process if the random source fails: a key pair is never made
// from anything else.
KeyPair generate_keypair();
PublicKey public_key_from_seed(const Seed& seed);

// Decodes the challenge with decode_b64url and signs the decoded bytes
// (pure Ed25519). Returns the 86-character base64url signature.
Result<std::string> sign_challenge(const Seed& seed, std::string_view challenge);

// Base64url without padding; the unused low bits of the last character zero.
std::string encode_b64url(std::span<const std::uint8_t> bytes);

// Trims Unicode white space, then tries (a) unpadded base64url, (b) padded
// base64url, (c) padded standard base64. On failure: "invalid base64: " and
// reader (c)'s reason.
Result<SecretBytes> decode_b64url(std::string_view text);

// Fills `out` from the system's random source (aborts on failure).
void random_bytes(std::span<std::uint8_t> out);
// A random version 4 UUID.
Uuid random_uuid_v4();

}  // namespace vaxel::crypto
