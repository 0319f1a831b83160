// Process entry: ignore SIGPIPE, build the multi-threaded runtime, run the
// main routine on it, then report the outcome as the exit status.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "main/cli.hpp"
#include "main/dispatch.hpp"

namespace asio = boost::asio;
using namespace vaxel;

namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A standard stream closed at start would be handed out as the next
// descriptor (the HTTP client's wake-up socket, a file being read), and the
// result meant for standard output would be written there: a sign-in would
// then put its token into that descriptor and report success. Each closed
// stream is held by /dev/null opened read-only, so writing to it fails.
void hold_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY);  // the lowest free number: fd
    if (held > STDERR_FILENO) ::close(held);
  }
}

// Ends the process from inside the parser: help or a usage error.
[[noreturn]] void finish(const cli::Exit& exit) {
  write_all(STDOUT_FILENO, exit.out);
  write_all(STDERR_FILENO, exit.err);
  std::_Exit(exit.status);
}

commands::Task<Status> main_routine(std::vector<std::string> args, cli::Environment env) {
  auto parsed = cli::parse(args, env);
  if (auto* exit = std::get_if<cli::Exit>(&parsed)) finish(*exit);
  const auto& cli = std::get<cli::Cli>(parsed);

  auto paths = config::AgentPaths::resolve(cli.config_dir);
  if (!paths) co_return std::move(paths).error();
  co_return co_await dispatch(cli.command, *paths);
}

}  // namespace

int main(int argc, char** argv) {
  hold_closed_standard_streams();
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv, argv + argc);
  auto env = cli::capture_environment();

  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  asio::io_context runtime(static_cast<int>(workers));
  auto guard = asio::make_work_guard(runtime);
  std::vector<std::thread> threads;
  try {
    for (unsigned i = 0; i < workers; ++i) threads.emplace_back([&runtime] { runtime.run(); });
  } catch (const std::system_error& e) {
    std::string message = "Failed building the Runtime: " + std::string(e.what()) + "\n";
    write_all(STDERR_FILENO, message);
    std::_Exit(101);
  }

  auto outcome = asio::co_spawn(runtime, main_routine(std::move(args), std::move(env)), asio::use_future);
  Status status = outcome.get();

  guard.reset();
  runtime.stop();
  for (auto& t : threads) t.join();

  if (status) return 0;
  write_all(STDERR_FILENO, "Error: " + status.error().diagnostic() + "\n");
  return 1;
}
