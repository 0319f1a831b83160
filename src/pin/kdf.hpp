// Argon2 outputs for the parameters of a PHC string. libsodium computes the
// cases it supports; libargon2 computes every case (argon2d, version 0x10,
// several lanes, other salt lengths, associated data). Both give the same
// output wherever both apply.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "pin/phc.hpp"

namespace vaxel::pin {

// The Argon2 output of `password` with the variant, version, costs, salt and
// data of `phc`, as long as `phc.hash`. keyid names a secret key; this store
// holds none, so a keyid is carried but never changes the output.
Result<Bytes> argon2_hash(const Phc& phc, std::string_view password);

// The two computations behind argon2_hash, open for tests that hold them
// against each other. The libsodium one fails on what libsodium cannot do.
bool sodium_supports(const Phc& phc);
Result<Bytes> hash_with_sodium(const Phc& phc, std::string_view password);
Result<Bytes> hash_with_libargon2(const Phc& phc, std::string_view password);

}  // namespace vaxel::pin
