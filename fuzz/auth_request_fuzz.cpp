// The body of POST /auth as the daemon reads it: any bytes under a JSON
// content type. A body that is read yields exactly what nlohmann's parser
// finds in its one `pin` member; anything else counts as absent.
#include <nlohmann/json.hpp>

#include "check.hpp"
#include "main/serve.hpp"

using namespace vaxel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  serve::Request request{serve::http::verb::post, "/auth", 11};
  request.set(serve::http::field::content_type, "application/json");
  request.body().bytes.assign(fuzz::as_text(data, size));
  const auto pin = serve::auth_request_pin(request);
  if (!pin) return 0;

  // What the strict reader accepted is one object whose `pin`, if present,
  // is a string; a second reading by the general parser agrees.
  const auto parsed = nlohmann::json::parse(request.body().bytes, nullptr, false);
  FUZZ_CHECK(parsed.is_object());
  const auto member = parsed.find("pin");
  if (member == parsed.end() || member->is_null()) {
    FUZZ_CHECK(pin->empty());
  } else {
    FUZZ_CHECK(member->is_string() && member->get<std::string>() == *pin);
  }
  return 0;
}
