// The commands against a Tolva that misbehaves: a connection reset in the
// middle of an answer, an answer of 100 MB, redirects without end. The
// agent must end with the documented message (status: with the deployment
// members null), never crash.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/json.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace vaxel::test {
namespace {

namespace fs = std::filesystem;

// Reads each request's head, sends `reply` (typically a head and part of
// its body), then resets the connection (SO_LINGER 0) as a crashed peer would.
class ResettingServer {
 public:
  explicit ResettingServer(std::string reply) : reply_(std::move(reply)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("ResettingServer: cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ResettingServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      if (!reply_.empty()) (void)::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      const linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(fd);
    }
  }

  std::string reply_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A configured device whose Tolva is at `url`.
struct Device {
  TempDir dir;
  explicit Device(const std::string& url) {
    write_file(dir / "config.json",
               json::compact(OrderedJson{{"device_id", "dev-1"}, {"tenant", "t"}, {"tolva_url", url}}));
    write_file(dir / "device.key", std::string(32, '\x05'));
  }
  RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--config-dir", dir.path().string()});
    return run_agent(args);
  }
};

void expect_status_without_deployment(const RunResult& r) {
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Json out = Json::parse(r.out);
  EXPECT_EQ(out["device_id"], "dev-1");
  EXPECT_TRUE(out["deployment_mode"].is_null());
  EXPECT_TRUE(out["device_trust_enabled"].is_null());
}

void expect_failure(const RunResult& r, const std::string& message) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: \"" + message + "\"\n");
}

constexpr std::string_view kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

TEST(TolvaFaults, ResetInTheMiddleOfTheBody) {
  ResettingServer server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"mode\"");
  Device device(server.url());
  expect_status_without_deployment(device.run({"status"}));
  expect_failure(device.run({"auth"}), "challenge JSON: error reading a body from connection");
}

TEST(TolvaFaults, ResetBeforeAnyAnswer) {
  ResettingServer server("");
  Device device(server.url());
  expect_status_without_deployment(device.run({"status"}));
  expect_failure(device.run({"auth"}),
                 "challenge request: error sending request for url (" + server.url() + "/api/v1/device/challenge)");
}

TEST(TolvaFaults, RedirectsWithoutEnd) {
  FakeServer server({Reply::redirect(302, "/loop")});
  Device device(server.url());
  expect_status_without_deployment(device.run({"status"}));
  expect_failure(device.run({"auth"}), "challenge request: error following redirect for url (" + server.url() + "/loop)");
}

// No limit is set on an answer's size: a 100 MB body is read, refused when
// it is not the record, and used when it is.
TEST(TolvaFaults, HundredMegabyteAnswers) {
  constexpr std::size_t kSize = 100 << 20;
  {
    FakeServer server({Reply::json(200, std::string(kSize, '['))});
    Device device(server.url());
    expect_status_without_deployment(device.run({"status"}));
  }
  {
    std::string challenge = "{\"challenge_id\":\"" + std::string(kUuid) + "\",\"challenge\":\"";
    challenge += std::string(kSize, 'A') + "\"}";
    const std::string token(kSize, 't');
    FakeServer server({Reply::json(200, std::move(challenge)),
                       Reply::json(200, "{\"access_token\":\"" + token + "\",\"user_id\":\"" + std::string(kUuid) +
                                            "\",\"email\":\"e@x\"}")});
    Device device(server.url());
    auto r = device.run({"auth"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json out = Json::parse(r.out);
    EXPECT_EQ(out["access_token"], token);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(Json::parse(server.requests()[1].body)["signature"].get<std::string>().size(), 86u);
  }
}

}  // namespace
}  // namespace vaxel::test
