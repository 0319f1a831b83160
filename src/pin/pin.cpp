#include "pin/pin.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/file.hpp"
#include "core/text.hpp"
#include "crypto/crypto.hpp"
#include "pin/kdf.hpp"
#include "pin/phc.hpp"

namespace vaxel::pin {
namespace {

// Formed at every use: nothing about the PIN is cached.
std::filesystem::path hash_path(const config::AgentPaths& paths) { return paths.dir / "pin.hash"; }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool same_bytes(const SecretBytes& kept, std::string_view given) {
  return kept.size() == given.size() && sodium_memcmp(kept.data(), given.data(), given.size()) == 0;
}

PinCheck check_stored(std::string_view stored, std::string_view given) {
  if (!text::is_valid_utf8(stored)) return PinCheck::Incorrect;
  auto phc = parse_phc(text::trim(stored));
  if (!phc) return PinCheck::Incorrect;
  auto computed = argon2_hash(*phc, given);
  if (!computed || computed->size() != phc->hash.size()) return PinCheck::Incorrect;
  const bool equal = sodium_memcmp(computed->data(), phc->hash.data(), phc->hash.size()) == 0;
  return equal ? PinCheck::Passed : PinCheck::Incorrect;
}

}  // namespace

bool pin_configured(const config::AgentPaths& paths) {
  // Follows symbolic links: a dangling link is no PIN, a directory is one.
  struct stat st {};
  return ::stat(hash_path(paths).c_str(), &st) == 0;
}

PinCheck verify_pin(const config::AgentPaths& paths, std::string_view pin, PinMemo* memo) {
  if (!pin_configured(paths)) return PinCheck::Passed;
  const std::string_view given = text::trim(pin);
  if (given.empty()) return PinCheck::Missing;

  // Stored data that cannot be used counts as a wrong PIN, never as no PIN.
  auto stored = file::read_all(hash_path(paths));
  if (!stored) return PinCheck::Incorrect;
  if (memo && memo->filled && memo->stored == *stored && same_bytes(memo->pin, given)) return memo->verdict;
  const PinCheck verdict = check_stored(*stored, given);
  if (memo) {
    memo->filled = true;
    memo->stored = std::move(*stored);
    memo->pin = SecretBytes(std::vector<std::uint8_t>(given.begin(), given.end()));
    memo->verdict = verdict;
  }
  return verdict;
}

Status set_pin(const config::AgentPaths& paths, std::string_view pin) {
  const std::string_view trimmed = text::trim(pin);
  // Bytes of UTF-8, checked before the digits.
  if (trimmed.size() < 4 || trimmed.size() > 32) return Error::msg("PIN must be 4–32 characters");
  if (!std::all_of(trimmed.begin(), trimmed.end(), is_ascii_digit))
    return Error::msg("PIN must contain digits only");

  Phc phc;  // argon2id, version 0x13, m=19456, t=2, p=1
  phc.salt.resize(16);
  crypto::random_bytes(phc.salt);
  phc.hash.resize(32);
  auto hash = argon2_hash(phc, trimmed);
  if (!hash) return wrap("hash pin", hash.error());
  phc.hash = std::move(*hash);

  if (auto made = file::create_dirs(paths.dir); !made) return wrap("mkdir", made.error());
  // A temporary 0600 file renamed over the old one: the hash is never
  // readable by others, and a failed write leaves the earlier PIN in place.
  const auto path = hash_path(paths);
  if (auto written = file::replace(path, format_phc(phc), file::Mode::Secret); !written)
    return wrap("write pin", written.error());
  // The temporary file's mode went through the umask; make it exact.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return wrap("stat pin", Error::os(errno));
  if ((st.st_mode & 07777) != 0600 && ::chmod(path.c_str(), 0600) != 0)
    return wrap("chmod pin", Error::os(errno));
  return {};
}

Status clear_pin(const config::AgentPaths& paths) {
  if (!pin_configured(paths)) return {};
  // unlink, not remove(3): a directory named pin.hash is refused, not deleted.
  if (::unlink(hash_path(paths).c_str()) != 0) return wrap("remove pin", Error::os(errno));
  return {};
}

}  // namespace vaxel::pin
