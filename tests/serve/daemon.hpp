// Running the daemon and the development Tolva for end-to-end tests: each on
// a free port on 127.0.0.1, each killed when its handle is dropped.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace vaxel::test {

inline RunOptions with_env(const Env& env) {
  RunOptions options;
  options.env = env;
  return options;
}

// A device: its own HOME and configuration directory.
struct Device {
  TempDir home;
  std::filesystem::path dir = home / "agent";
  Env env{{"HOME", home.path().string()}, {"VAXEL_AGENT_CONFIG_DIR", dir.string()}};

  RunResult agent(const std::vector<std::string>& args) const { return run_agent(args, with_env(env)); }
  // init with tenant "acme" and the given Tolva URL.
  void init(const std::string& tolva_url) const {
    RunResult r = agent({"init", "--tenant", "acme", "--tolva-url", tolva_url, "--device-id", "dev-1"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

// An http URL on which nothing listens: connections are refused at once.
inline std::string dead_url() { return "http://127.0.0.1:" + std::to_string(free_port()); }

// Waits until something accepts connections on the port.
inline bool wait_for_port(unsigned short port) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      Connection probe(port);
      return true;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return false;
}

// `vaxel-agent serve --listen 127.0.0.1:<port>`, started and listening.
class Daemon {
 public:
  explicit Daemon(const Device& device, unsigned short port = free_port())
      : port_(port),
        child_(std::make_unique<Child>(agent_bin(), std::vector<std::string>{"serve", "--listen", address()},
                                       with_env(device.env))) {
    line_ = child_->read_err_line().value_or("(no line)");
    EXPECT_EQ(line_, "vaxel-agent listening on http://" + address());
  }
  unsigned short port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return "http://" + address(); }
  Child& child() { return *child_; }

  std::optional<HttpReply> send(std::string_view method, std::string_view target,
                                const std::vector<Header>& headers = {}, std::string_view body = {}) const {
    return exchange(port_, raw_request(method, target, port_, headers, body), method == "HEAD");
  }

 private:
  unsigned short port_;
  std::unique_ptr<Child> child_;
  std::string line_;
};

// The development Tolva on a free port, with extra flags.
class TolvaDev {
 public:
  explicit TolvaDev(std::vector<std::string> flags = {}) : port_(free_port()) {
    flags.insert(flags.begin(), {"--port", std::to_string(port_)});
    child_ = std::make_unique<Child>(tolva_dev_bin(), flags);
    EXPECT_TRUE(wait_for_port(port_)) << "tolva-dev did not start";
  }
  unsigned short port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  unsigned short port_;
  std::unique_ptr<Child> child_;
};

}  // namespace vaxel::test
