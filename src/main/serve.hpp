// The local sign-in daemon behind `serve`: the listen address, the pure
// request handler (routes, Host check, CORS) and the connection loop. The
// handler touches no socket, so tests and fuzzers drive it directly.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional/optional.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "main/commands.hpp"
#include "pin/pin.hpp"

namespace vaxel::serve {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// The largest request head that is read. Browsers may send long cookie and
// header sets even to a loopback port.
inline constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// The largest POST /auth body that is read; a longer one counts as absent.
inline constexpr std::size_t kMaxBody = 2 * 1024 * 1024;

// A request body kept only while it fits kMaxBody: the bytes past the limit
// are consumed and dropped, so an oversized request is still read to its end
// and answered on a connection that stays usable.
struct CappedBody {
  struct value_type {
    std::string bytes;
    bool complete = true;  // false: over kMaxBody or not read whole
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      ec = {};
      body_.bytes.clear();
      body_.complete = !length || *length <= kMaxBody;
      if (length && body_.complete) body_.bytes.reserve(static_cast<std::size_t>(*length));
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      ec = {};
      const std::size_t n = boost::asio::buffer_size(buffers);
      if (!body_.complete) return n;
      if (body_.bytes.size() + n > kMaxBody) {
        body_.complete = false;
        std::string().swap(body_.bytes);
        return n;
      }
      for (auto b : boost::beast::buffers_range_ref(buffers))
        body_.bytes.append(static_cast<const char*>(b.data()), b.size());
      return n;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using Request = http::request<CappedBody>;
using Response = http::response<http::string_body>;

// What the handler does to the world: the configuration read for CORS, the
// PIN gate, and the status and sign-in routines. The daemon uses the real
// ones; a fuzzer puts stubs here, so the handler runs with no file or
// network effect.
struct Effects {
  Result<config::AgentConfig> (*load_config)(const config::AgentPaths&) = config::load_config;
  pin::PinCheck (*verify_pin)(const config::AgentPaths&, std::string_view, pin::PinMemo*) = pin::verify_pin;
  commands::Task<Result<commands::StatusOut>> (*status)(const config::AgentPaths&) = commands::cmd_status;
  commands::Task<Result<commands::AuthOut>> (*auth)(const config::AgentPaths&, std::optional<std::string>,
                                                    pin::PinMemo*) = commands::cmd_auth;
};

// Shared by every connection and never modified; it outlives every request.
// Besides the paths it holds the listen address, which the Host check
// accepts as a name for this daemon.
struct ServeState {
  config::AgentPaths paths;
  tcp::endpoint listen;
  Effects effects{};
};

// "a.b.c.d:port" or "[v6]:port"; no host names, the port required.
// Fails with "invalid listen address: invalid socket address syntax".
Result<tcp::endpoint> parse_listen_address(std::string_view text);
// The address as the listening line shows it: "127.0.0.1:19530", "[::1]:80".
std::string format_endpoint(const tcp::endpoint& endpoint);

// The origin of a Tolva URL ("http://host[:port]", lower case, default port
// dropped), or nullopt when the URL has no http(s) origin.
std::optional<std::string> url_origin(std::string_view url);
// Whether a Host header value names this daemon: a loopback address
// (127.0.0.0/8, [::1], localhost) or the listen address, any port or none.
bool host_allowed(std::string_view host, const tcp::endpoint& listen);
// application/json or application/<x>+json, parameters allowed, any case.
bool is_json_media_type(std::string_view content_type);
// The PIN of a POST /auth body: its `pin` ("" when the member is missing),
// or nullopt when the body counts as absent (not JSON by its content type,
// over kMaxBody, unreadable, or not exactly one AuthRequest object).
std::optional<std::string> auth_request_pin(const Request& request);

// The three routes, without the Host check and CORS around them.
boost::asio::awaitable<Response> health(const ServeState& state, const Request& request);
boost::asio::awaitable<Response> serve_status(const ServeState& state, const Request& request);
boost::asio::awaitable<Response> serve_auth(const ServeState& state, const Request& request);

// Answers one request. Works through `state.effects`, so it may read the
// configuration directory and call Tolva; it never touches the socket.
boost::asio::awaitable<Response> handle(const ServeState& state, const Request& request);

// Listens on `listen` (an OS error is returned as is), writes the listening
// line and serves until the process ends.
boost::asio::awaitable<Status> run(ServeState state);

}  // namespace vaxel::serve
