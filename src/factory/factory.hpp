// Factory provisioning: batches of identities, the manifest (JSON, holding
// every private key) and the public-key CSV, and reading a manifest back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vaxel::factory {

struct FactoryDevice {
  std::string device_id;
  std::string factory_serial;
  std::string public_key;
  std::string label;
  std::string private_key;  // wiped when the device is dropped
  FactoryDevice() = default;
  FactoryDevice(const FactoryDevice&) = default;
  FactoryDevice& operator=(const FactoryDevice&) = default;
  FactoryDevice(FactoryDevice&&) = default;
  FactoryDevice& operator=(FactoryDevice&&) = default;
  ~FactoryDevice();
};

struct FactoryManifest {
  std::uint32_t version = 1;
  std::string generated_at;
  std::string tenant;
  std::vector<FactoryDevice> devices;
};

// Fails only when the serial counter would pass 2^64-1 within the batch.
Result<FactoryManifest> batch(std::uint64_t count, std::string_view prefix, std::string_view tenant,
                              std::string_view label, std::uint64_t start_serial);
std::string encode_manifest(const FactoryManifest& manifest);
std::string encode_pubkey_csv(const FactoryManifest& manifest);
Status write_manifest(const std::filesystem::path& path, const FactoryManifest& manifest);
Status export_pubkey_csv(const FactoryManifest& manifest, const std::filesystem::path& path);
Result<FactoryManifest> load_manifest(const std::filesystem::path& path);
// Reads manifest text that is known to be UTF-8; fails with
// "parse manifest: ..." (load_manifest is this after reading the file).
Result<FactoryManifest> decode_manifest(std::string_view text);

}  // namespace vaxel::factory
