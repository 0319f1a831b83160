// The listening socket, the accept loop and one session per connection. The
// session only moves bytes; every decision is in `handle`.
#include <sys/socket.h>
#include <unistd.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <chrono>
#include <memory>

#include "main/serve.hpp"
#include "main/worker_loops.hpp"

namespace vaxel::serve {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);


Result<tcp::acceptor> open_listener(const asio::any_io_executor& executor, const tcp::endpoint& endpoint) {
  const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::os(errno);
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0 || ::listen(fd, 128) != 0) {
    const int error = errno;
    ::close(fd);
    return Error::os(error);
  }
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.assign(endpoint.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return Error::os(ec.value());
  }
  return acceptor;
}

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Failures that concern the one connection being accepted.
bool connection_failure(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case ECONNABORTED:
    case ECONNREFUSED:
    case ECONNRESET:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

// After the header, a body that breaks off or breaks the framing still leaves
// a request to answer (its body counts as absent); a failed socket does not.
bool answerable(const boost::system::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::partial_message).category();
}

// The answer as it goes on the wire, formed in the connection's own buffer:
// one write per answer, and no allocation once the buffer has grown.
void serialize(const Response& response, std::string& out) {
  out.clear();
  out += response.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(response.result_int());
  out += ' ';
  out += response.reason();
  out += "\r\n";
  for (const auto& field : response) {
    out += field.name_string();
    out += ": ";
    out += field.value();
    out += "\r\n";
  }
  out += "\r\n";
  out += response.body();
}

asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<const ServeState> state) {
  beast::flat_buffer buffer;
  std::string wire;
  for (;;) {
    http::request_parser<CappedBody> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // CappedBody keeps at most kMaxBody
    auto [header_ec, header_n] = co_await http::async_read_header(socket, buffer, parser, use_tuple);
    if (header_ec) break;

    if (!parser.is_done() && parser.get().version() == 11 &&
        boost::algorithm::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go_on{http::status::continue_, 11};
      auto [ec, n] = co_await http::async_write(socket, go_on, use_tuple);
      if (ec) break;
    }
    bool body_read = true;
    if (!parser.is_done()) {
      auto [body_ec, body_n] = co_await http::async_read(socket, buffer, parser, use_tuple);
      if (body_ec && !answerable(body_ec)) break;
      body_read = !body_ec;
    }

    Request request = parser.release();
    if (!body_read) request.body().complete = false;
    Response response = co_await handle(*state, request);
    // After a broken body the stream is out of step: answer, then close.
    const bool keep_alive = body_read && request.keep_alive();
    response.keep_alive(keep_alive);
    serialize(response, wire);
    auto [write_ec, write_n] = co_await asio::async_write(socket, asio::buffer(wire), use_tuple);
    if (write_ec || !keep_alive) break;
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace

asio::awaitable<Status> run(ServeState state) {
  const auto executor = co_await asio::this_coro::executor;
  auto acceptor = open_listener(executor, state.listen);
  if (!acceptor) co_return std::move(acceptor).error();
  write_stderr("vaxel-agent listening on http://" + format_endpoint(state.listen) + "\n");

  const auto shared = std::make_shared<const ServeState>(std::move(state));
  // Each connection lives on one worker loop, taken in turn.
  const auto loops = WorkerLoops::of(executor);
  std::size_t next = 0;
  asio::steady_timer pause(executor);
  for (;;) {
    const auto& loop = loops[next];
    auto [ec, socket] = co_await acceptor->async_accept(loop, use_tuple);
    if (!ec) {
      next = (next + 1) % loops.size();
      asio::co_spawn(loop, session(std::move(socket), shared), asio::detached);
      continue;
    }
    if (connection_failure(ec)) continue;
    // Out of descriptors or memory: the pending connection stays queued and
    // would fail again at once, so give the system a moment.
    pause.expires_after(std::chrono::seconds(1));
    co_await pause.async_wait(use_tuple);
  }
}

}  // namespace vaxel::serve
