// factory batch, factory-keygen and factory install.
#include <algorithm>
#include <cstring>

#include "core/file.hpp"
#include "core/secret.hpp"
#include "core/text.hpp"
#include "crypto/crypto.hpp"
#include "factory/factory.hpp"
#include "main/commands.hpp"

namespace vaxel::commands {
namespace {

// The upper bound on cmd_factory_batch's count; the range 1 to 10000 named in its error message
// comes from this value and the lower test.
constexpr std::uint64_t kMaxCount = 10000;

// Writes the entry's key and a configuration for it; every check comes
// before the first write.
Status install_device(const AgentPaths& paths, const factory::FactoryDevice& device,
                      std::string_view tolva_url, std::string_view tenant) {
  auto decoded = crypto::decode_b64url(device.private_key);
  if (!decoded) return std::move(decoded).error();
  // memcpy below copies exactly Seed::size() bytes, so any other decoded length is refused before
  // the seed is filled.
  if (decoded->size() != config::Seed::size()) return Error::msg("private_key must be 32 bytes");
  const std::string_view trimmed_tenant = text::trim(tenant);
  // A tenant of only blanks counts as empty; like the key checks, this happens before anything is
  // written.
  if (trimmed_tenant.empty()) return Error::msg("tenant required");

  config::Seed seed;
  std::memcpy(seed.data(), decoded->data(), config::Seed::size());

  std::string_view url = text::trim(tolva_url);
  while (url.ends_with('/')) url.remove_suffix(1);

  // The key is saved first; if that fails the configuration is not touched, otherwise the
  // configuration save's own status is the result.
  if (auto saved = config::save_secret(paths, seed); !saved) return saved;
  return config::save_config(paths, {device.device_id, std::string(trimmed_tenant), std::string(url),
                                     device.label, device.factory_serial});
}

}  // namespace

Status cmd_factory_batch(std::uint64_t count, const std::string& prefix, const std::string& tenant,
                         const std::string& label, std::uint64_t start_serial,
                         const std::filesystem::path& output,
                         const std::optional<std::filesystem::path>& pubkey_csv) {
  // Checked before any device is generated: 0 and 10001 both fail here.
  if (count < 1 || count > kMaxCount) return Error::msg("count must be 1..=10000");
  auto manifest = factory::batch(count, prefix, tenant, label, start_serial);
  if (!manifest) return std::move(manifest).error();
  // The manifest is written before the CSV, so a failed CSV export returns its error with the
  // manifest already on disk.
  if (auto written = factory::write_manifest(output, *manifest); !written) return written;
  if (pubkey_csv) {
    if (auto written = factory::export_pubkey_csv(*manifest, *pubkey_csv); !written) return written;
  }

  Json out;
  // The count printed is the number of devices in the manifest, not the requested count.
  out["count"] = manifest->devices.size();
  out["manifest"] = file::display(output);
  out["ok"] = true;
  // The member is always present: the CSV path when one was given, null otherwise.
  out["pubkey_csv"] = pubkey_csv ? Json(file::display(*pubkey_csv)) : Json(nullptr);
  out["tenant"] = manifest->tenant;
  return json::print(out);
}

Status cmd_factory_keygen(const std::string& device_id) {
  const auto pair = crypto::generate_keypair();
  Json out;
  out["device_id"] = device_id;
  out["note"] = "Burn public_key at factory; ship private_key only inside sealed device storage";
  out["private_key"] = crypto::encode_b64url(pair.seed.span());
  out["public_key"] = crypto::encode_b64url(pair.public_key);
  // The JSON is printed while the key is still in it; only then is the key's string in `out`
  // wiped, and the print status is returned.
  auto printed = json::print(out);
  auto& private_key = out["private_key"].get_ref<std::string&>();
  secure_wipe(private_key.data(), private_key.size());
  return printed;
}

Status cmd_factory_install(const AgentPaths& paths, const std::filesystem::path& manifest_path,
                           const std::string& device_id, const std::string& tolva_url,
                           const std::optional<std::string>& tenant) {
  auto manifest = factory::load_manifest(manifest_path);
  if (!manifest) return std::move(manifest).error();
  // Identifiers match byte for byte: no trimming, no case folding.
  const auto& devices = manifest->devices;
  // A linear scan; with duplicate identifiers the first entry in manifest order is installed.
  const auto entry = std::find_if(devices.begin(), devices.end(),
                                  [&](const factory::FactoryDevice& d) { return d.device_id == device_id; });
  if (entry == devices.end()) return Error::msg("device_id " + device_id + " not found in manifest");

  // A given --tenant wins even when blank; install_device then refuses it.
  const std::string& chosen_tenant = tenant ? *tenant : manifest->tenant;
  if (auto installed = install_device(paths, *entry, tolva_url, chosen_tenant); !installed) return installed;

  Json out;
  out["config_dir"] = file::display(paths.dir);
  out["device_id"] = entry->device_id;
  out["factory_serial"] = entry->factory_serial;
  out["ok"] = true;
  // The tenant is reported as chosen, blanks included, while the configuration gets the trimmed
  // form.
  out["tenant"] = chosen_tenant;
  return json::print(out);
}

}  // namespace vaxel::commands
