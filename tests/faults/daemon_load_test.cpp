// The daemon with hundreds of connections held open at once, each with its
// request only half sent, and with a Tolva that never answers: requests on
// other connections are still answered, and each held request is answered
// once its client finishes it (or once Tolva gives up).
#include <memory>

#include "serve/daemon.hpp"
#include "support/fake_server.hpp"

namespace vaxel::test {
namespace {

using Connections = std::vector<std::unique_ptr<Connection>>;

void expect_health(const Daemon& daemon, const std::string& when) {
  auto reply = daemon.send("GET", "/health");
  ASSERT_TRUE(reply) << "no answer " << when;
  EXPECT_EQ(reply->result_int(), 200) << when;
}

// The replies of all, with one deadline for the lot.
std::vector<int> statuses(Connections& connections) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<int> out;
  for (auto& c : connections) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto reply = c->read_reply(false, std::max(left, std::chrono::milliseconds(1)));
    out.push_back(reply ? reply->result_int() : 0);
  }
  return out;
}

TEST(DaemonLoad, HundredsOfHalfSentRequestsAreHeldWithoutBlockingOthers) {
  Device device;
  device.init(dead_url());
  Daemon daemon(device);
  const unsigned short port = daemon.port();

  // Half a head, or a whole head and part of the body it announces.
  const std::string head = raw_request("GET", "/health", port);
  const std::string post = raw_request("POST", "/auth", port, {{"Content-Type", "application/json"}}, "{\"pin\":\"1\"}");
  const std::size_t body_at = post.find("\r\n\r\n") + 4;
  Connections held;
  for (int i = 0; i < 300; ++i) {
    held.push_back(std::make_unique<Connection>(port));
    const std::string& request = i % 2 ? post : head;
    const std::size_t cut = i % 2 ? body_at + 3 : head.size() / 2;
    ASSERT_TRUE(held.back()->send(request.substr(0, cut))) << i;
  }
  expect_health(daemon, "while 300 requests are half sent");

  for (int i = 0; i < 300; ++i) {
    const std::string& request = i % 2 ? post : head;
    const std::size_t cut = i % 2 ? body_at + 3 : head.size() / 2;
    ASSERT_TRUE(held[i]->send(request.substr(cut))) << i;
  }
  const auto got = statuses(held);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(got[i], i % 2 ? 400 : 200) << i;  // no Tolva: the sign-in fails
  expect_health(daemon, "after the held requests");
}

TEST(DaemonLoad, SilentTolvaHoldsNoWorker) {
  FakeServer silent({Reply::never()});
  Device device;
  device.init(silent.url());
  Daemon daemon(device);

  Connections waiting;
  for (int i = 0; i < 50; ++i) {
    waiting.push_back(std::make_unique<Connection>(daemon.port()));
    ASSERT_TRUE(waiting.back()->send(raw_request(i % 2 ? "POST" : "GET", i % 2 ? "/auth" : "/status", daemon.port())));
  }
  silent.wait_for_requests(50);
  expect_health(daemon, "while 50 requests wait on Tolva");

  // Tolva goes away: every waiting request gets its answer.
  silent.stop();
  const auto got = statuses(waiting);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], i % 2 ? 400 : 200) << i;
}

}  // namespace
}  // namespace vaxel::test
