// The factory manifest as `factory install` reads it; whatever it accepts
// must survive being written out and read again unchanged.
#include "check.hpp"
#include "factory/factory.hpp"

using namespace vaxel;

namespace {

bool same(const factory::FactoryDevice& a, const factory::FactoryDevice& b) {
  return a.device_id == b.device_id && a.factory_serial == b.factory_serial && a.public_key == b.public_key &&
         a.label == b.label && a.private_key == b.private_key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto manifest = factory::decode_manifest(fuzz::as_text(data, size));
  if (!manifest) {
    const std::string& message = manifest.error().message;
    FUZZ_CHECK(message.starts_with("parse manifest: "));
    FUZZ_CHECK(fuzz::has_position(message));
    return 0;
  }
  const std::string written = factory::encode_manifest(*manifest);
  auto again = factory::decode_manifest(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->version == manifest->version);
  FUZZ_CHECK(again->generated_at == manifest->generated_at);
  FUZZ_CHECK(again->tenant == manifest->tenant);
  FUZZ_CHECK(again->devices.size() == manifest->devices.size());
  for (std::size_t i = 0; i < manifest->devices.size(); ++i)
    FUZZ_CHECK(same(again->devices[i], manifest->devices[i]));
  FUZZ_CHECK(factory::encode_manifest(*again) == written);
  // The CSV is built from the same records and must not fail on any of them.
  (void)factory::encode_pubkey_csv(*manifest);
  return 0;
}
