// The daemon's request handling on raw bytes: the bytes are parsed as the
// session parses them (header limit, capped body, several requests on one
// connection), and every request goes through `handle` with the Host check,
// the routes and CORS. The effects are stubs: no file is read, no call made.
//
// Besides not crashing: a refused Host gets a bare 403; an origin is allowed
// only when it is the configured one, byte for byte; every answer carries
// `vary` and a content-length that matches its body (HEAD: the body it left
// out); no header value can break a line.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/parser.hpp>
#include <string>

#include "check.hpp"
#include "main/serve.hpp"

using namespace vaxel;
namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr std::string_view kOrigin = "http://127.0.0.1:8080";

Result<config::AgentConfig> stub_config(const config::AgentPaths&) {
  return config::AgentConfig{"dev-1", "acme", std::string(kOrigin) + "/tolva", "", ""};
}

// "1234" is the PIN; nothing counts as missing, as the real gate does.
pin::PinCheck stub_verify_pin(const config::AgentPaths&, std::string_view given, pin::PinMemo*) {
  if (given.empty()) return pin::PinCheck::Missing;
  return given == "1234" ? pin::PinCheck::Passed : pin::PinCheck::Incorrect;
}

commands::Task<Result<commands::StatusOut>> stub_status(const config::AgentPaths&) {
  co_return commands::StatusOut{"dev-1", "acme", std::string(kOrigin), true, false, "dev", true};
}

commands::Task<Result<commands::AuthOut>> stub_auth(const config::AgentPaths&, std::optional<std::string> pin,
                                                    pin::PinMemo*) {
  if (pin && pin->size() % 2) co_return Error::msg("challenge request: connection refused");
  co_return commands::AuthOut{true, "token", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "e@x", "dev-1"};
}

const serve::ServeState& state() {
  static const serve::ServeState s = [] {
    serve::ServeState made;
    made.paths = config::AgentPaths{"/nonexistent", "/nonexistent/config.json", "/nonexistent/device.key"};
    made.listen = *serve::parse_listen_address("127.0.0.1:19530");
    made.effects = {stub_config, stub_verify_pin, stub_status, stub_auth};
    return made;
  }();
  return s;
}

serve::Response answer(const serve::Request& request) {
  static asio::io_context context;
  serve::Response out;
  bool done = false;
  asio::co_spawn(context, serve::handle(state(), request), [&](std::exception_ptr e, serve::Response r) {
    if (e) std::rethrow_exception(e);
    out = std::move(r);
    done = true;
  });
  context.restart();
  context.run();
  FUZZ_CHECK(done);
  return out;
}

bool breaks_line(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }

void check(const serve::Request& request, const serve::Response& response) {
  FUZZ_CHECK(response.count("vary") == 1);
  for (const auto& field : response) FUZZ_CHECK(!breaks_line(field.value()));

  const bool head = request.method() == http::verb::head;
  const std::string length(response["content-length"]);
  if (head) {
    FUZZ_CHECK(response.body().empty());
  } else {
    FUZZ_CHECK(length == std::to_string(response.body().size()));
  }

  const std::string_view host = request[http::field::host];
  const bool host_ok = request.count(http::field::host) == 1
                           ? serve::host_allowed(host, state().listen)
                           : request.count(http::field::host) == 0 && request.version() == 10;
  if (!host_ok) {
    FUZZ_CHECK(response.result() == http::status::forbidden);
    FUZZ_CHECK(response.body().empty());
    FUZZ_CHECK(response.count("access-control-allow-origin") == 0);
    return;
  }

  const auto allowed = response.find("access-control-allow-origin");
  if (allowed != response.end()) {
    FUZZ_CHECK(allowed->value() == kOrigin);
    FUZZ_CHECK(request[http::field::origin] == kOrigin);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view rest = fuzz::as_text(data, size);
  // As on one connection: requests follow each other until the bytes end or
  // one cannot be parsed.
  while (!rest.empty()) {
    http::request_parser<serve::CappedBody> parser;
    parser.header_limit(serve::kHeaderLimit);
    parser.body_limit(boost::none);
    parser.eager(true);
    boost::beast::error_code ec;
    const std::size_t used = parser.put(asio::buffer(rest.data(), rest.size()), ec);
    rest.remove_prefix(used);
    if (ec == http::error::need_more) {
      if (!parser.is_header_done()) return 0;
      // The connection ended inside the body: the request is still answered.
      parser.put_eof(ec);
    } else if (ec) {
      return 0;
    }
    if (!parser.is_header_done()) return 0;
    const bool body_read = parser.is_done() && !ec;
    serve::Request request = parser.release();
    if (!body_read) request.body().complete = false;
    check(request, answer(request));
    if (!body_read) return 0;
  }
  return 0;
}
