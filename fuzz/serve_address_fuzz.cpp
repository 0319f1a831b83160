// The daemon's address readers: the listen address (command line), the Host
// header of a request and the origin of the configured Tolva URL. A listen
// address that is accepted must come back the same through its written form;
// an origin must be its own origin.
#include "check.hpp"
#include "main/serve.hpp"

using namespace vaxel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  auto listen = serve::parse_listen_address(text);
  if (listen) {
    const std::string written = serve::format_endpoint(*listen);
    auto again = serve::parse_listen_address(written);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *listen);
    FUZZ_CHECK(serve::format_endpoint(*again) == written);
  } else {
    FUZZ_CHECK(listen.error().message == "invalid listen address: invalid socket address syntax");
  }

  const serve::tcp::endpoint loopback(boost::asio::ip::make_address("127.0.0.1"), 19530);
  (void)serve::host_allowed(text, listen ? *listen : loopback);

  if (auto origin = serve::url_origin(text)) {
    FUZZ_CHECK(origin->starts_with("http://") || origin->starts_with("https://"));
    FUZZ_CHECK(serve::url_origin(*origin) == origin);
  }
  return 0;
}
