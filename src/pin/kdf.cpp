#include "pin/kdf.hpp"

#include <argon2.h>
#include <sodium.h>

#include <cerrno>
#include <cstdint>
#include <limits>

namespace vaxel::pin {
namespace {

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

argon2_type to_argon2(Variant v) {
  switch (v) {
    case Variant::Argon2d:
      return Argon2_d;
    case Variant::Argon2i:
      return Argon2_i;
    case Variant::Argon2id:
      return Argon2_id;
  }
  return Argon2_id;
}

}  // namespace

bool sodium_supports(const Phc& phc) {
  // libsodium runs version 0x13 with one lane only, takes exactly 16 bytes of
  // salt and no associated data, and has its own lower cost bounds (argon2i
  // needs three passes there).
  const std::uint64_t memlimit = std::uint64_t{phc.m} * 1024;
  const bool id = phc.variant == Variant::Argon2id;
  const bool i = phc.variant == Variant::Argon2i;
  if (!id && !i) return false;
  if (phc.version != 0x13 || phc.p != 1 || phc.data) return false;
  if (phc.salt.size() != crypto_pwhash_SALTBYTES || phc.hash.size() < crypto_pwhash_BYTES_MIN) return false;
  if (id)
    return phc.t >= crypto_pwhash_argon2id_OPSLIMIT_MIN && phc.t <= crypto_pwhash_argon2id_OPSLIMIT_MAX &&
           memlimit >= crypto_pwhash_argon2id_MEMLIMIT_MIN && memlimit <= crypto_pwhash_argon2id_MEMLIMIT_MAX;
  return phc.t >= crypto_pwhash_argon2i_OPSLIMIT_MIN && phc.t <= crypto_pwhash_argon2i_OPSLIMIT_MAX &&
         memlimit >= crypto_pwhash_argon2i_MEMLIMIT_MIN && memlimit <= crypto_pwhash_argon2i_MEMLIMIT_MAX;
}

Result<Bytes> hash_with_sodium(const Phc& phc, std::string_view password) {
  if (!sodium_supports(phc)) return Error::msg("parameters not supported by libsodium");
  if (sodium_init() < 0) return Error::msg("libsodium could not be initialised");
  const int alg =
      phc.variant == Variant::Argon2id ? crypto_pwhash_ALG_ARGON2ID13 : crypto_pwhash_ALG_ARGON2I13;
  Bytes out(phc.hash.size());
  errno = 0;
  if (crypto_pwhash(out.data(), out.size(), password.data(), password.size(), phc.salt.data(), phc.t,
                    std::size_t{phc.m} * 1024, alg) != 0) {
    // libsodium reports only errno (EINVAL, ENOMEM).
    return errno != 0 ? Error::msg(os_error_text(errno)) : Error::msg("Argon2 computation failed");
  }
  return out;
}

Result<Bytes> hash_with_libargon2(const Phc& phc, std::string_view password) {
  if (password.size() > kMax32 || phc.salt.size() > kMax32 || phc.hash.size() > kMax32 ||
      (phc.data && phc.data->size() > kMax32))
    return Error::msg("input too long");
  Bytes out(phc.hash.size());
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // argon2_ctx does not write to the password without ARGON2_FLAG_CLEAR_PASSWORD.
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(phc.salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(phc.salt.size());
  if (phc.data) {
    ctx.ad = const_cast<std::uint8_t*>(phc.data->data());
    ctx.adlen = static_cast<std::uint32_t>(phc.data->size());
  }
  ctx.t_cost = phc.t;
  ctx.m_cost = phc.m;
  ctx.lanes = phc.p;
  // Lanes are computed one after another: the output does not depend on it,
  // and a verification spawns no threads of its own.
  ctx.threads = 1;
  ctx.version = phc.version;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  if (phc.version != ARGON2_VERSION_10 && phc.version != ARGON2_VERSION_13)
    return Error::msg("unsupported Argon2 version");
  if (int rc = argon2_ctx(&ctx, to_argon2(phc.variant)); rc != ARGON2_OK)
    return Error::msg(argon2_error_message(rc));
  return out;
}

Result<Bytes> argon2_hash(const Phc& phc, std::string_view password) {
  if (sodium_supports(phc)) return hash_with_sodium(phc, password);
  return hash_with_libargon2(phc, password);
}

}  // namespace vaxel::pin
