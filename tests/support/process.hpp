// Runs the built binaries as a user would: a fresh environment holding only
// PATH and what the test passes (never the real HOME), captured output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vaxel::test {

using Env = std::map<std::string, std::string>;

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  Env env;                                  // PATH is added unless given
  std::optional<std::string> stdin_data;    // nullopt: /dev/null
  std::filesystem::path cwd;                // empty: inherit
  bool close_stdout = false;                // start with standard output closed
};

// The agent binary: $VAXEL_AGENT_BIN if set, else the one just built.
std::string agent_bin();
std::string tolva_dev_bin();

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});
inline RunResult run_agent(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run(agent_bin(), args, options);
}

// A long-running child (serve, tolva-dev): standard error is read line by
// line; the child is killed when the handle is dropped.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of standard error (without its newline), or nullopt at
  // end of file or after the timeout.
  std::optional<std::string> read_err_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Kills (SIGKILL) and reaps; returns the status as in RunResult.
  int kill_and_wait();
  // Waits for the child to exit by itself; returns the status as in RunResult.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int err_fd_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

}  // namespace vaxel::test
