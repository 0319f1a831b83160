/*
 * Starts test programs with posix_spawn in an environment built from scratch and wires their
 * standard streams to pipes. run feeds standard input from a separate thread and polls standard
 * output and error together, so a child blocked on one pipe cannot stall the other; it then reaps
 * the child and decodes the status. Child keeps only standard error as a pipe, sends output to
 * /dev/null and hands out standard error line by line. Its status is cached, so kill_and_wait and
 * wait reap the child at most once.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace vaxel::test {
namespace {

// Owns the strings and a null-terminated char* array that points into them. storage is complete
// before the pointers are taken, so no reallocation can move the strings.
struct Argv {
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  explicit Argv(std::vector<std::string> items) : storage(std::move(items)) {
    for (auto& s : storage) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  char** get() { return pointers.data(); }
};

// Builds the child's entire environment: a default PATH unless the test sets one, this process's
// sanitizer variables unless the test overrides them, then every entry the test gives. Env is a
// map, so keys are unique and come out sorted.
std::vector<std::string> make_env(const Env& env) {
  std::vector<std::string> out;
  if (!env.count("PATH")) out.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  // A sanitizer build's settings (where reports go, whether to halt) reach
  // the children too; the agent itself reads none of these.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value && !env.count(name)) out.push_back(std::string(name) + "=" + value);
  }
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// A normal exit gives its code; death by a signal gives 128 plus the signal number, so SIGKILL
// gives 137; anything else gives -1.
int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// O_CLOEXEC keeps both ends out of the child, except where dup2 installs one as descriptor 0, 1 or
// 2, since dup2 clears the flag on the new descriptor.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  }
};

pid_t spawn(const std::string& program, const std::vector<std::string>& args, const RunOptions& options,
            int in_fd, int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without input data the child reads /dev/null.
  if (in_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // close_stdout wins over out_fd, and the child starts with descriptor 1 closed.
  if (options.close_stdout)
    posix_spawn_file_actions_addclose(&actions, 1);
  else if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // The child changes directory before exec; the test process keeps its own working directory.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::vector<std::string> full{program};
  full.insert(full.end(), args.begin(), args.end());
  Argv argv(std::move(full));
  Argv envp(make_env(options.env));
  pid_t pid = -1;
  // The program path is used as given, with no PATH search, and posix_spawn reports failure
  // through rc, not errno.
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.get(), envp.get());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

// A set, non-empty variable wins; unset or empty falls back to the path fixed at build time.
std::string agent_bin() {
  if (const char* p = std::getenv("VAXEL_AGENT_BIN"); p && *p) return p;
  return VAXEL_AGENT_BIN;
}

std::string tolva_dev_bin() {
  if (const char* p = std::getenv("TOLVA_DEV_BIN"); p && *p) return p;
  return TOLVA_DEV_BIN;
}

RunResult run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  Pipe in, out, err;
  // in's read end goes to the child only when there is input; otherwise the pipe goes unused and
  // both its ends are still closed.
  pid_t pid = spawn(program, args, options, options.stdin_data ? in.fds[0] : -1, out.fds[1], err.fds[1]);
  ::close(in.fds[0]);
  ::close(out.fds[1]);
  ::close(err.fds[1]);

  // Writing from its own thread keeps a child that prints before it has read all its input from
  // filling a pipe while this thread is still writing. Closing the write end gives the child end
  // of file.
  std::thread feeder([&] {
    if (options.stdin_data) {
      const std::string& data = *options.stdin_data;
      std::size_t off = 0;
      while (off < data.size()) {
        ssize_t n = ::write(in.fds[1], data.data() + off, data.size() - off);
        // A failed write stops feeding; output capture carries on.
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
    }
    ::close(in.fds[1]);
  });

  RunResult result;
  pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    // Waits with no timeout; EINTR retries, and any other error ends capture.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are read too, so the read returns zero or an error and the stream is
      // closed. A closed slot is set to -1, which poll then ignores.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Joined before waitpid; the feeder ends once its writes finish or fail.
  feeder.join();
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  result.status = decode_status(raw);
  return result;
}

Child::Child(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  Pipe err;
  // Standard output goes to /dev/null, so a child that prints a lot never blocks on a pipe nobody
  // reads.
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_ = spawn(program, args, options, -1, devnull, err.fds[1]);
  ::close(devnull);
  ::close(err.fds[1]);
  // Only the read end stays open; the destructor closes it.
  err_fd_ = err.fds[0];
}

Child::~Child() {
  kill_and_wait();
  if (err_fd_ >= 0) ::close(err_fd_);
}

std::optional<std::string> Child::read_err_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Lines already buffered are returned before polling again, so one read that brings several
    // lines serves several calls.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    // The remaining time is worked out afresh on each pass, so interrupted or empty polls do not
    // extend the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || err_fd_ < 0) return std::nullopt;
    pollfd p{err_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(err_fd_, buf, sizeof buf);
    // End of file or a read error gives nullopt; a last line with no newline stays in buffer_.
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

int Child::kill_and_wait() {
  // A status already cached by wait or an earlier call returns at once, so a reaped pid is never
  // signalled.
  if (status_) return *status_;
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    status_ = decode_status(raw);
  }
  // Gives -1 when no pid was ever set.
  return status_.value_or(-1);
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int raw = 0;
    // WNOHANG checks about every 10 ms until the deadline; on timeout the child keeps running.
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      status_ = decode_status(raw);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

}  // namespace vaxel::test
