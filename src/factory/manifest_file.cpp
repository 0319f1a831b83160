// Writing the manifest and the CSV, and reading a manifest back.
#include <array>

#include "core/file.hpp"
#include "core/record.hpp"
#include "core/secret.hpp"
#include "core/text.hpp"
#include "factory/factory.hpp"

namespace vaxel::factory {
namespace {

namespace fs = std::filesystem;
using record::Type;

// Wipes a buffer of key text on every way out of a scope.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  ~WipeOnExit() { secure_wipe(text_.data(), text_.size()); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& text_;
};

// A label may be left out (empty); everything else a device needs to be
// installed must be there.
constexpr std::array<record::Field, 5> kDeviceFields{{
    {"device_id", Type::String, true},
    {"factory_serial", Type::String, true},
    {"public_key", Type::String, true},
    {"label", Type::String, false},
    {"private_key", Type::String, true},
}};
constexpr record::Schema kDeviceSchema{kDeviceFields};

// Any version is read: the format has had only one, and a reader that refused
// newer numbers would gain nothing from it.
constexpr std::array<record::Field, 4> kManifestFields{{
    {"version", Type::U32, true},
    {"generated_at", Type::String, true},
    {"tenant", Type::String, true},
    {"devices", Type::List, true, &kDeviceSchema},
}};
constexpr record::Schema kManifestSchema{kManifestFields};

// Moves the string out of the record, so the parsed key text is not copied.
std::string take(OrderedJson& record, const char* name) {
  return std::move(record.at(name).get_ref<std::string&>());
}

}  // namespace

Status write_manifest(const fs::path& path, const FactoryManifest& manifest) {
  std::string text = encode_manifest(manifest);
  WipeOnExit wipe(text);
  // Mode::Secret: the manifest holds every private key of the batch, so it
  // ends 0600 even where it replaces a file that others could read.
  if (auto written = file::replace(path, text, file::Mode::Secret); !written)
    return wrap("write " + file::display(path), written.error());
  return {};
}

Status export_pubkey_csv(const FactoryManifest& manifest, const fs::path& path) {
  if (auto written = file::replace(path, encode_pubkey_csv(manifest), file::Mode::Keep); !written)
    return wrap("write csv", written.error());
  return {};
}

Result<FactoryManifest> load_manifest(const fs::path& path) {
  auto text = file::read_all(path);
  if (!text) return wrap("read " + file::display(path), text.error());
  WipeOnExit wipe(*text);
  if (!text::is_valid_utf8(*text))
    return wrap("read " + file::display(path), Error::msg("stream did not contain valid UTF-8"));

  return decode_manifest(*text);
}

Result<FactoryManifest> decode_manifest(std::string_view text) {
  auto parsed = record::read(text, kManifestSchema);
  if (!parsed) return wrap("parse manifest", parsed.error());
  OrderedJson& r = *parsed;

  FactoryManifest manifest;
  manifest.version = r.at("version").get<std::uint32_t>();
  manifest.generated_at = take(r, "generated_at");
  manifest.tenant = take(r, "tenant");
  auto& devices = r.at("devices");
  manifest.devices.reserve(devices.size());
  for (auto& d : devices) {
    FactoryDevice& device = manifest.devices.emplace_back();
    device.device_id = take(d, "device_id");
    device.factory_serial = take(d, "factory_serial");
    device.public_key = take(d, "public_key");
    device.label = take(d, "label");
    device.private_key = take(d, "private_key");
  }
  return manifest;
}

}  // namespace vaxel::factory
