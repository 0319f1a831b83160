// Building a batch: serial numbers, identifiers, labels and key pairs.
#include "factory/factory.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include "core/secret.hpp"
#include "core/text.hpp"
#include "crypto/crypto.hpp"
#include "factory/rfc3339.hpp"

namespace vaxel::factory {
namespace {

constexpr std::uint64_t kLargestBatch = 10000;

// Prefix, "-", the counter with at least 6 digits (wider ones in full).
std::string serial_number(std::string_view prefix, std::uint64_t counter) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, counter).ptr;
  const auto width = static_cast<std::size_t>(end - digits);
  std::string out;
  out.reserve(prefix.size() + 1 + std::max<std::size_t>(width, 6));
  out.append(prefix);
  out += '-';
  if (width < 6) out.append(6 - width, '0');
  out.append(digits, width);
  return out;
}

}  // namespace

FactoryDevice::~FactoryDevice() { secure_wipe(private_key.data(), private_key.size()); }

Result<FactoryManifest> batch(std::uint64_t count, std::string_view prefix, std::string_view tenant,
                              std::string_view label, std::uint64_t start_serial) {
  // The last counter is start_serial + count - 1; refuse before any key exists
  // rather than wrap around to serial 0 and repeat identifiers.
  if (count > 0 && count - 1 > std::numeric_limits<std::uint64_t>::max() - start_serial) {
    return Error::msg("start serial " + std::to_string(start_serial) + " with count " +
                      std::to_string(count) + " would pass the largest serial number 18446744073709551615");
  }
  const std::string_view trimmed_prefix = text::trim(prefix);
  const std::string_view trimmed_label = text::trim(label);

  FactoryManifest manifest;
  manifest.tenant = std::string(text::trim(tenant));
  // Reserved up front so that no reallocation leaves copies of keys behind.
  manifest.devices.reserve(static_cast<std::size_t>(std::min(count, kLargestBatch)));
  for (std::uint64_t i = 0; i < count; ++i) {
    FactoryDevice device;
    device.factory_serial = serial_number(trimmed_prefix, start_serial + i);
    device.device_id = "vaxel-" + device.factory_serial;
    device.label = trimmed_label.empty() ? "VAXEL " + device.factory_serial : std::string(trimmed_label);
    const auto pair = crypto::generate_keypair();
    device.public_key = crypto::encode_b64url(pair.public_key);
    device.private_key = crypto::encode_b64url(pair.seed.span());
    manifest.devices.push_back(std::move(device));
  }
  manifest.generated_at =
      rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  return manifest;
}

}  // namespace vaxel::factory
