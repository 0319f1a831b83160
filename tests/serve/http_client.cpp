/*
 * Builds raw HTTP/1.1 request text, opens loopback TCP connections with a bounded connect, and
 * reads replies through Beast's response parser. The bytes from raw_request go out through
 * Connection::send. read_reply then feeds received bytes into a fresh parser for each reply. Any
 * surplus stays in pending_, so pipelined replies on one connection come out in order. exchange
 * chains connect, send and one read for single-shot requests, and header wraps Beast's field
 * lookup in an optional.
 */
#include "http_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <cerrno>
#include <stdexcept>

namespace vaxel::test {
namespace http = boost::beast::http;
namespace {

sockaddr_in loopback(unsigned short port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back. The socket
// is closed before returning, so the port is not held for the caller.
unsigned short free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("free_port: no port");
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string raw_request(std::string_view method, std::string_view target, unsigned short port,
                        const std::vector<Header>& headers, std::string_view body, bool host) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool has_host = false;
  // Only the spellings "Host" and "host" suppress the generated Host line; any other casing does
  // not.
  for (const auto& [name, value] : headers) has_host |= name == "Host" || name == "host";
  if (host && !has_host) out += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  // Content-Length is appended after the caller's headers only for a non-empty body. A caller that
  // sends the body separately, as with Expect: 100-continue, passes its own Content-Length
  // together with an empty body.
  if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

Connection::Connection(unsigned short port) {
  // Connecting without blocking bounds the wait when the listen queue is full.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr = loopback(port);
  bool connected = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  // A non-blocking connect normally returns EINPROGRESS. Waiting up to kWait for writability
  // bounds the handshake, and SO_ERROR then tells whether it actually succeeded.
  if (!connected && fd_ >= 0 && errno == EINPROGRESS) {
    pollfd p{fd_, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof error;
    connected = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) == 1 &&
                ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
  }
  // Clearing the status flags makes the socket blocking again, so send and recv block from here
  // on; read waits are bounded by poll instead.
  if (connected) connected = ::fcntl(fd_, F_SETFL, 0) == 0;
  if (!connected) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("connect 127.0.0.1:" + std::to_string(port) + " failed");
  }
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

bool Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would kill the test process. Partial writes loop until every byte is out.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Connection::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

std::optional<HttpReply> Connection::read_reply(bool head, std::chrono::milliseconds timeout) {
  http::response_parser<http::string_body> parser;
  parser.eager(true);
  parser.skip(head);  // a HEAD answer has a Content-Length but no body
  // Lifts Beast's default body size cap, so large replies parse whole.
  parser.body_limit(boost::none);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Bytes left over from an earlier read, such as a second pipelined reply, are parsed before
    // the socket is read again. Consumed bytes are erased, and anything after a finished message
    // stays for the next call.
    while (!pending_.empty()) {
      boost::beast::error_code ec;
      const std::size_t used = parser.put(boost::asio::buffer(pending_), ec);
      pending_.erase(0, used);
      if (ec == http::error::need_more) break;
      if (ec) return std::nullopt;
      if (parser.is_done()) return parser.release();
      // No bytes consumed and no error means the parser wants more input, so the loop goes on to
      // read the socket.
      if (used == 0) break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // The remaining time is recomputed on each round, so timeout bounds the whole reply rather
    // than each recv. A poll timeout or failure gives nullopt.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // End of file or a recv error lets put_eof complete a body that runs to the connection's
    // close; a reply cut short otherwise gives nullopt.
    if (n <= 0) {
      boost::beast::error_code ec;
      parser.put_eof(ec);  // a body delimited by the end of the connection
      if (!ec && parser.is_done()) return parser.release();
      return std::nullopt;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

bool Connection::closed_by_peer(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Data that arrives is read and discarded. Only end of file or a recv error counts as closed,
    // while running out of time returns false.
    if (n <= 0) return true;
  }
}

std::optional<HttpReply> exchange(unsigned short port, std::string_view request, bool head) {
  // Throws when the connect fails. The socket closes as exchange returns, right after the single
  // reply is read.
  Connection connection(port);
  if (!connection.send(request)) return std::nullopt;
  return connection.read_reply(head);
}

std::optional<std::string> header(const HttpReply& reply, std::string_view name) {
  // Beast compares field names case-insensitively and returns the first match.
  auto it = reply.find(name);
  if (it == reply.end()) return std::nullopt;
  return std::string(it->value());
}

}  // namespace vaxel::test
