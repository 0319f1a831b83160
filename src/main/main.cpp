// Process entry: ignore SIGPIPE, parse the command line, run a local command
// at once and the others on the multi-threaded runtime, then report the
// outcome as the exit status.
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
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "main/cli.hpp"
#include "main/dispatch.hpp"
#include "main/worker_loops.hpp"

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

int report(const Status& status) {
  if (status) return 0;
  write_all(STDERR_FILENO, "Error: " + status.error().diagnostic() + "\n");
  return 1;
}

// The commands that talk to Tolva or serve, on the multi-threaded runtime.
Status run_on_runtime(const cli::Command& command, const config::AgentPaths& paths) {
  // One event loop per worker thread; the daemon spreads its connections
  // over them (see WorkerLoops), everything else runs on the first.
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::any_io_executor> executors;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (unsigned i = 0; i < workers; ++i) {
    loops.push_back(std::make_unique<asio::io_context>(1));
    executors.push_back(loops.back()->get_executor());
    guards.push_back(asio::make_work_guard(*loops.back()));
  }
  asio::make_service<WorkerLoops>(*loops.front(), executors);
  std::vector<std::thread> threads;
  try {
    for (auto& loop : loops) threads.emplace_back([&loop] { loop->run(); });
  } catch (const std::system_error& e) {
    std::string message = "Failed building the Runtime: " + std::string(e.what()) + "\n";
    write_all(STDERR_FILENO, message);
    std::_Exit(101);
  }

  auto outcome = asio::co_spawn(*loops.front(), dispatch_on_runtime(command, paths), asio::use_future);
  Status status = outcome.get();

  // The loops end once their work is done: a call to Tolva that has just
  // completed may still be handing its answer over from the client's thread.
  guards.clear();
  for (auto& t : threads) t.join();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  hold_closed_standard_streams();
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv, argv + argc);
  auto env = cli::capture_environment();

  auto parsed = cli::parse(args, env);
  if (auto* exit = std::get_if<cli::Exit>(&parsed)) finish(*exit);
  const auto& cli = std::get<cli::Cli>(parsed);
  auto paths = config::AgentPaths::resolve(cli.config_dir);
  if (!paths) return report(std::move(paths).error());

  // Local commands start no threads at all.
  if (auto local = dispatch_local(cli.command, *paths)) return report(*local);
  return report(run_on_runtime(cli.command, *paths));
}
