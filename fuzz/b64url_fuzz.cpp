// decode_b64url, the tolerant reader of challenges and manifest keys. What it
// accepts must come back whole through the writer; what it refuses must have
// a reason, the same one the standard reader gives.
#include "check.hpp"
#include "core/text.hpp"
#include "crypto/base64_reason.hpp"
#include "crypto/crypto.hpp"

using namespace vaxel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto decoded = crypto::decode_b64url(text);
  if (!decoded) {
    const std::string& message = decoded.error().message;
    FUZZ_CHECK(message.starts_with("invalid base64: "));
    FUZZ_CHECK(crypto::standard_b64_reject_reason(text::trim(text)).has_value());
    return 0;
  }
  const std::string written = crypto::encode_b64url(decoded->span());
  FUZZ_CHECK(written.size() == (decoded->size() * 4 + 2) / 3);
  FUZZ_CHECK(written.find_first_of("=+/") == std::string::npos);
  auto again = crypto::decode_b64url(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->size() == decoded->size());
  FUZZ_CHECK(std::equal(again->data(), again->data() + again->size(), decoded->data()));
  return 0;
}
