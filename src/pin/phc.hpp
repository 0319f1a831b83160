// The PHC string form of an Argon2 hash:
//   $<argon2id|argon2i|argon2d>[$v=<16|19>][$m=..,t=..,p=..[,keyid=..][,data=..]]$<salt>$<hash>
// Salt, hash, keyid and data are base64 with the standard alphabet and no
// padding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vaxel::pin {

enum class Variant { Argon2d, Argon2i, Argon2id };

using Bytes = std::vector<std::uint8_t>;

struct Phc {
  Variant variant = Variant::Argon2id;
  std::uint32_t version = 0x13;  // no version field means 0x13
  // A cost left out of the string takes the value the store writes.
  std::uint32_t m = 19456;  // KiB
  std::uint32_t t = 2;
  std::uint32_t p = 1;
  std::optional<Bytes> keyid;
  std::optional<Bytes> data;
  Bytes salt;
  Bytes hash;
};

// Reads one PHC string exactly (no surrounding white space). Fails on an
// unknown algorithm or parameter name, a repeated parameter, a cost that is not
// a canonical decimal fitting 32 bits, bad base64, or a missing salt or hash.
// The version number is kept as written; whether it is supported is the
// hasher's business.
std::optional<Phc> parse_phc(std::string_view text);

// The canonical form: version and m, t, p always written, keyid and data when
// present.
std::string format_phc(const Phc& phc);

// Standard alphabet, no padding.
std::string encode_b64(const Bytes& bytes);
// Canonical unpadded standard base64 only (zero unused bits, no white space).
std::optional<Bytes> decode_b64(std::string_view text);

}  // namespace vaxel::pin
