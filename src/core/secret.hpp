// Move-only holders for secret bytes (seeds, private keys, PINs): wiped with
// sodium_memzero when dropped, never copied implicitly, never printed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vaxel {

// Accepts a null pointer or a zero size and then does nothing; every holder below wipes through
// it.
void secure_wipe(void* data, std::size_t size);

// A fixed-size secret held inline: a second copy can only come from clone, and each moved-from or
// destroyed instance is zeroed.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() = default;
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  // The bytes are copied into this array and the source is zeroed, so the moved-from holder keeps
  // no copy.
  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  SecretArray& operator=(SecretArray&& other) noexcept {
    // Self-move is skipped, because wiping after copying onto itself would erase the secret.
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }
  ~SecretArray() { wipe(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }
  std::span<std::uint8_t, N> span() { return bytes_; }
  // An explicit copy, for the rare caller that must keep two.
  SecretArray clone() const {
    SecretArray c;
    c.bytes_ = bytes_;
    return c;
  }

 private:
  void wipe() { secure_wipe(bytes_.data(), N); }
  std::array<std::uint8_t, N> bytes_{};
};

// A variable-length secret in a vector; the move constructor is defaulted and does no wiping of
// its own.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      // The old contents are wiped first, because a vector's move assignment would otherwise
      // release that buffer without zeroing it.
      wipe();
      bytes_ = std::move(other.bytes_);
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<const std::uint8_t> span() const { return bytes_; }

 private:
  void wipe() { secure_wipe(bytes_.data(), bytes_.size()); }
  std::vector<std::uint8_t> bytes_;
};

}  // namespace vaxel
