// The one place where a request meets the daemon: the Host check, the route
// table with its 404 and 405 answers, and the CORS layer around all of them.
// Header names are set as strings so that they go out in lower case.
#include <string>

#include "main/serve.hpp"

namespace vaxel::serve {
namespace {

using Handler = boost::asio::awaitable<Response> (*)(const ServeState&, const Request&);

struct Route {
  std::string_view path;
  http::verb method;  // GET routes also answer HEAD
  std::string_view allow;
  Handler handler;
};

constexpr Route kRoutes[] = {
    {"/health", http::verb::get, "GET,HEAD", health},
    {"/status", http::verb::get, "GET,HEAD", serve_status},
    {"/auth", http::verb::post, "POST", serve_auth},
};

constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

Response empty_response(http::status status) { return Response{status, 11}; }

// A page served from anywhere can reach the loopback port once a name it
// controls resolves to 127.0.0.1 (DNS rebinding); its requests then carry
// that name in Host. Only loopback names and the listen address pass.
// HTTP/1.0 predates Host, so a 1.0 request without one is let through.
bool host_accepted(const Request& request, const tcp::endpoint& listen) {
  const auto count = request.count(http::field::host);
  if (count == 0) return request.version() == 10;
  if (count > 1) return false;
  return host_allowed(request[http::field::host], listen);
}

boost::asio::awaitable<Response> route(const ServeState& state, const Request& request) {
  if (request.method() == http::verb::options) {
    Response preflight = empty_response(http::status::ok);
    preflight.set("access-control-allow-methods", "*");
    preflight.set("access-control-allow-headers", "*");
    co_return preflight;
  }
  const std::string_view target = request.target();
  const std::string_view path = target.substr(0, target.find('?'));
  for (const Route& r : kRoutes) {
    if (r.path != path) continue;
    const bool head_of_get = r.method == http::verb::get && request.method() == http::verb::head;
    if (request.method() == r.method || head_of_get) co_return co_await r.handler(state, request);
    Response refused = empty_response(http::status::method_not_allowed);
    refused.set("allow", r.allow);
    co_return refused;
  }
  co_return empty_response(http::status::not_found);
}

// The configured Tolva origin, read afresh so that a rewritten config.json
// applies to the next request.
std::optional<std::string> allowed_origin(const ServeState& state) {
  auto config = state.effects.load_config(state.paths);
  if (!config) return std::nullopt;
  return url_origin(config->tolva_url);
}

}  // namespace

boost::asio::awaitable<Response> handle(const ServeState& state, const Request& request) {
  Response response;
  if (!host_accepted(request, state.listen)) {
    response = empty_response(http::status::forbidden);
  } else {
    response = co_await route(state, request);
    if (const auto origin = request.find(http::field::origin); origin != request.end()) {
      const auto allowed = allowed_origin(state);
      if (allowed && origin->value() == *allowed) response.set("access-control-allow-origin", *allowed);
    }
  }
  response.set("vary", kVary);

  // HTTP/1.0 clients get 1.0 answers; anything newer is answered in 1.1.
  response.version(request.version() == 10 ? 10 : 11);
  response.keep_alive(request.keep_alive());
  // A HEAD answer announces the length of the body it leaves out.
  response.set("content-length", std::to_string(response.body().size()));
  if (request.method() == http::verb::head) response.body().clear();
  co_return response;
}

}  // namespace vaxel::serve
