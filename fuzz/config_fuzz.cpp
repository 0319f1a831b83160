// config.json as the configuration store reads it; whatever it accepts must
// survive being written out and read again unchanged.
#include "check.hpp"
#include "config/config.hpp"

using namespace vaxel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto config = config::decode_config(fuzz::as_text(data, size));
  if (!config) {
    const std::string& message = config.error().message;
    FUZZ_CHECK(message.starts_with("parse config: "));
    FUZZ_CHECK(fuzz::has_position(message));
    return 0;
  }
  const std::string written = config::encode_config(*config);
  FUZZ_CHECK(!written.ends_with('\n'));
  auto again = config::decode_config(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->device_id == config->device_id);
  FUZZ_CHECK(again->tenant == config->tenant);
  FUZZ_CHECK(again->tolva_url == config->tolva_url);
  FUZZ_CHECK(again->label == config->label);
  FUZZ_CHECK(again->factory_serial == config->factory_serial);
  FUZZ_CHECK(config::encode_config(*again) == written);
  return 0;
}
