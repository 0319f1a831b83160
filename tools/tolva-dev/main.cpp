// tolva-dev: runs the development Tolva on 127.0.0.1 until killed.
//   tolva-dev [--port N] [--enrollment-code CODE] [--pairing-secret SECRET]
//             [--stall-challenges]
// Prints "tolva-dev listening on http://127.0.0.1:PORT" on standard output
// once it accepts connections, so that scripts can read the port.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <iostream>

#include "tolva.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using tolva_dev::http::request_parser;
using tolva_dev::http::string_body;

namespace {

// Awaited operations yield an (error, value) tuple instead of throwing, so each loop checks the
// error itself.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

const char* usage =
    "usage: tolva-dev [--port N] [--enrollment-code CODE] [--pairing-secret SECRET] [--stall-challenges]\n";

// Returns nothing for an unknown flag, a bad port, or a flag whose value is missing. A trailing
// "--port" has has_value false and falls through to the final else. --help prints usage and exits
// with status 0 right away.
std::optional<tolva_dev::Options> parse(int argc, char** argv) {
  tolva_dev::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value) {
      std::string_view text = argv[++i];
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), options.port);
      // The parse must consume the whole text: "80x" leaves end short. "70000" parses but exceeds
      // 65535. A leading '-' fails because the target is unsigned.
      if (ec != std::errc() || end != text.data() + text.size() || options.port > 65535) return std::nullopt;
    } else if (arg == "--enrollment-code" && has_value) {
      options.enrollment_code = argv[++i];
    } else if (arg == "--pairing-secret" && has_value) {
      options.pairing_secret = argv[++i];
    } else if (arg == "--stall-challenges") {
      options.stall_challenges = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << usage;
      std::exit(0);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// Serves one request after another on a connection. Each request needs a fresh parser. The buffer
// outlives the parsers, so bytes already read past one request are kept for the next.
asio::awaitable<void> session(tcp::socket socket, tolva_dev::Tolva& tolva) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    request_parser<string_body> parser;
    // A body over 1 MiB makes the read fail, which ends the session without a response.
    parser.body_limit(1 << 20);
    auto [read_error, read] = co_await tolva_dev::http::async_read(stream, buffer, parser, use_tuple);
    if (read_error) co_return;
    auto request = parser.release();
    auto response = tolva.handle(request);
    if (!response) {
      // Holds the connection open without an answer until the peer leaves.
      asio::steady_timer never(stream.get_executor(), asio::steady_timer::time_point::max());
      co_await never.async_wait(use_tuple);
      co_return;
    }
    // The response keeps the connection open only if the request asked for it. prepare_payload
    // sets Content-Length from the body before writing.
    response->keep_alive(request.keep_alive());
    response->prepare_payload();
    auto [write_error, written] = co_await tolva_dev::http::async_write(stream, *response, use_tuple);
    if (write_error || !response->keep_alive()) break;
  }
  // Shutting down the send side tells the peer no more data follows. The error is ignored because
  // the peer may already have gone.
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// Each accepted socket gets its own detached session coroutine. All sessions share one Tolva, and
// the context runs on a single thread.
asio::awaitable<void> listen(tcp::acceptor acceptor, tolva_dev::Tolva& tolva) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(use_tuple);
    if (error) {
      // Out of descriptors and the like: give the system a moment.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    asio::co_spawn(acceptor.get_executor(), session(std::move(socket), tolva), asio::detached);
  }
}

}  // namespace

// Exit status 2 means bad arguments and 1 means the socket could not listen. The port is printed
// only after listen succeeds, so a script that reads it can connect at once.
int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::cerr << usage;
    return 2;
  }
  // The concurrency hint of 1 matches the single thread that calls run below.
  asio::io_context context(1);
  tcp::acceptor acceptor(context);
  beast::error_code error;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(options->port));
  acceptor.open(endpoint.protocol(), error);
  // reuse_address lets a restart bind a port still held in TIME_WAIT.
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    std::cerr << "tolva-dev: cannot listen on 127.0.0.1:" << options->port << ": " << error.message() << "\n";
    return 1;
  }
  // The port comes from the acceptor, not the options, so with --port 0 the port the system picked
  // is printed.
  std::cout << "tolva-dev listening on http://127.0.0.1:" << acceptor.local_endpoint().port() << std::endl;

  // Tolva lives in main's frame, which outlasts run, so the references held by listen and session
  // stay valid.
  tolva_dev::Tolva tolva(std::move(*options));
  asio::co_spawn(context, listen(std::move(acceptor), tolva), asio::detached);
  // run does not return on its own, because listen loops forever.
  context.run();
}
