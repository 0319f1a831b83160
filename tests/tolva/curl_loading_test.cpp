// libcurl is opened on the first call to Tolva, not at start-up: commands
// that never talk to Tolva do not pay for its dependency tree. The dynamic
// loader's own trace (LD_DEBUG=libs) shows what a process loaded.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace vaxel::test {
namespace {

bool loaded_curl(const RunResult& r) { return r.err.find("libcurl.so") != std::string::npos; }

// A loopback port that nothing listens on once this returns.
unsigned short closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(CurlLoading, OnlyCommandsThatCallTolvaLoadIt) {
  TempDir home;
  RunOptions options;
  options.env = {{"HOME", home.path().string()},
                 {"VAXEL_AGENT_CONFIG_DIR", (home / "cfg").string()},
                 {"LD_DEBUG", "libs"}};
  const std::string dead_url = "http://127.0.0.1:" + std::to_string(closed_port());

  RunResult init = run_agent({"init", "--tenant", "acme", "--tolva-url", dead_url}, options);
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_FALSE(loaded_curl(init));

  RunResult pin = run_agent({"pin", "set", "--pin", "1234"}, options);
  ASSERT_EQ(pin.status, 0) << pin.err;
  EXPECT_FALSE(loaded_curl(pin));

  // Tolva refuses the connection; status still answers, through libcurl.
  RunResult status = run_agent({"status"}, options);
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(loaded_curl(status));
}

}  // namespace
}  // namespace vaxel::test
