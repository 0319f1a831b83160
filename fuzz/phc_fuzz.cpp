// The PHC string reader of pin.hash. What it accepts, written in the
// canonical form, must read back to the same hash description.
#include "check.hpp"
#include "pin/phc.hpp"

using namespace vaxel;

namespace {

bool same(const pin::Phc& a, const pin::Phc& b) {
  return a.variant == b.variant && a.version == b.version && a.m == b.m && a.t == b.t && a.p == b.p &&
         a.keyid == b.keyid && a.data == b.data && a.salt == b.salt && a.hash == b.hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto bytes = pin::decode_b64(text)) FUZZ_CHECK(pin::encode_b64(*bytes) == text);

  auto phc = pin::parse_phc(text);
  if (!phc) return 0;
  const std::string written = pin::format_phc(*phc);
  auto again = pin::parse_phc(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(same(*again, *phc));
  FUZZ_CHECK(pin::format_phc(*again) == written);
  return 0;
}
