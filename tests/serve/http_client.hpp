// A raw HTTP/1.x client for the daemon's tests: the test writes the request
// bytes itself (so malformed and partial requests are possible) and Beast's
// parser reads the answer. Every wait is bounded, so a hang fails the test.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vaxel::test {

using HttpReply = boost::beast::http::response<boost::beast::http::string_body>;
using Header = std::pair<std::string, std::string>;

constexpr std::chrono::seconds kWait{10};

// A port on 127.0.0.1 that was free a moment ago.
unsigned short free_port();

// "METHOD target HTTP/1.1" with Host 127.0.0.1:port (unless `headers` has a
// Host, or `host` is false), the headers, a Content-Length when there is a
// body, and the body.
std::string raw_request(std::string_view method, std::string_view target, unsigned short port,
                        const std::vector<Header>& headers = {}, std::string_view body = {},
                        bool host = true);

class Connection {
 public:
  // Connects to 127.0.0.1:port; throws when that fails.
  explicit Connection(unsigned short port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool send(std::string_view bytes);
  void shutdown_write();
  // The next response; nullopt when the peer closed or nothing came in time.
  std::optional<HttpReply> read_reply(bool head = false, std::chrono::milliseconds timeout = kWait);
  // Whether the peer closes the connection (reads end of file) in time.
  bool closed_by_peer(std::chrono::milliseconds timeout = kWait);

 private:
  int fd_ = -1;
  std::string pending_;  // bytes read past the last response
};

// One request on a fresh connection.
std::optional<HttpReply> exchange(unsigned short port, std::string_view request, bool head = false);

// A case-insensitive header lookup: the value, or nullopt when absent.
std::optional<std::string> header(const HttpReply& reply, std::string_view name);

}  // namespace vaxel::test
