// The daemon's three routes. /status and /auth run the same routines as the
// status and auth commands and send their records in compact form.
#include <algorithm>
#include <array>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <type_traits>

#include "core/json.hpp"
#include "core/record.hpp"
#include "main/commands.hpp"
#include "main/serve.hpp"
#include "pin/pin.hpp"

namespace vaxel::serve {
namespace {

Response json_response(http::status status, std::string body) {
  Response response{status, 11};
  response.set("content-type", "application/json");
  response.body() = std::move(body);
  return response;
}

Response json_response(http::status status, const OrderedJson& body) {
  return json_response(status, json::compact(body));
}

Response auth_error(http::status status, std::string_view code, std::string_view message) {
  OrderedJson body;
  body["error"] = code;
  body["message"] = message;
  body["ok"] = false;
  return json_response(status, body);
}

// RFC 9110 token characters, the only ones a type or subtype may hold.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Runs `work` on a pool of its own and resumes on the caller's loop. The
// Argon2 PIN check takes tens of milliseconds; a connection's loop serves
// many other connections meanwhile.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> off_loop(Work work) {
  static boost::asio::thread_pool pool(std::max(1u, std::thread::hardware_concurrency()));
  co_return co_await boost::asio::co_spawn(
      pool, [work]() mutable -> boost::asio::awaitable<std::invoke_result_t<Work&>> { co_return work(); },
      boost::asio::use_awaitable);
}

constexpr std::array kAuthRequestFields{record::Field{"pin", record::Type::String, false}};
constexpr record::Schema kAuthRequest{kAuthRequestFields};

}  // namespace

bool is_json_media_type(std::string_view content_type) {
  // The parameters (a charset or anything else) do not change the verdict.
  const std::string_view media = trim_ows(content_type.substr(0, content_type.find(';')));
  const std::size_t slash = media.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = media.substr(0, slash);
  const std::string_view subtype = media.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype) || !boost::algorithm::iequals(type, "application")) return false;
  if (boost::algorithm::iequals(subtype, "json")) return true;
  // A structured syntax suffix (RFC 6839) needs a name before it.
  return subtype.size() > 5 && boost::algorithm::iends_with(subtype, "+json");
}

std::optional<std::string> auth_request_pin(const Request& request) {
  const auto content_type = request.find(http::field::content_type);
  if (content_type == request.end() || !is_json_media_type(content_type->value())) return std::nullopt;
  if (!request.body().complete) return std::nullopt;
  auto body = record::read(request.body().bytes, kAuthRequest);
  if (!body) return std::nullopt;
  return (*body)["pin"].get<std::string>();
}

boost::asio::awaitable<Response> health(const ServeState&, const Request&) {
  // Answered at load-balancer rates: the text is formed once.
  static const std::string body = [] {
    OrderedJson j;
    j["ok"] = true;
    j["service"] = "vaxel-agent";
    return json::compact(j);
  }();
  co_return json_response(http::status::ok, body);
}

boost::asio::awaitable<Response> serve_status(const ServeState& state, const Request&) {
  auto out = co_await state.effects.status(state.paths);
  if (out) co_return json_response(http::status::ok, commands::to_json(*out));
  // A configuration that cannot be read is still a 200: the text says why.
  Response response{http::status::ok, 11};
  response.set("content-type", "text/plain; charset=utf-8");
  response.body() = out.error().plain();
  co_return response;
}

boost::asio::awaitable<Response> serve_auth(const ServeState& state, const Request& request) {
  // An absent body gates like an empty PIN, and the routine then gets none.
  const std::optional<std::string> pin = auth_request_pin(request);
  // The routine checks the PIN again; the memo spares it a second Argon2 run
  // while pin.hash still holds the bytes this check read.
  pin::PinMemo memo;
  const pin::PinCheck check =
      co_await off_loop([&] { return state.effects.verify_pin(state.paths, pin.value_or(""), &memo); });
  switch (check) {
    case pin::PinCheck::Missing:
      co_return auth_error(http::status::unauthorized, "pin_required", "Device PIN required");
    case pin::PinCheck::Incorrect:
      co_return auth_error(http::status::unauthorized, "pin_invalid", "Incorrect device PIN");
    case pin::PinCheck::Passed:
      break;
  }
  auto out = co_await state.effects.auth(state.paths, pin, &memo);
  if (out) co_return json_response(http::status::ok, commands::to_json(*out));
  co_return auth_error(http::status::bad_request, "auth_failed", out.error().plain());
}

}  // namespace vaxel::serve
