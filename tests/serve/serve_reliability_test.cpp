// The daemon under awkward load: sign-ins that never finish, many clients at
// once, clients that break off. Only hangs are detected, never speed.
#include <algorithm>
#include <memory>

#include "daemon.hpp"

namespace vaxel::test {
namespace {

void expect_health(const Daemon& daemon, const std::string& when) {
  auto reply = daemon.send("GET", "/health");
  ASSERT_TRUE(reply) << "no answer " << when;
  EXPECT_EQ(reply->result_int(), 200) << when;
}

TEST(ServeReliability, HangingSignInsDoNotHoldUpOtherRequests) {
  TolvaDev tolva({"--stall-challenges"});
  Device device;
  device.init(tolva.url());
  Daemon daemon(device);

  std::vector<std::unique_ptr<Connection>> hanging;
  for (int i = 0; i < 8; ++i) {
    hanging.push_back(std::make_unique<Connection>(daemon.port()));
    ASSERT_TRUE(hanging.back()->send(raw_request("POST", "/auth", daemon.port())));
  }
  // Give the sign-ins time to reach the stalled Tolva.
  EXPECT_FALSE(hanging.front()->read_reply(false, std::chrono::milliseconds(500)));

  expect_health(daemon, "while eight sign-ins hang");
  auto status = daemon.send("GET", "/status");
  ASSERT_TRUE(status) << "no status while eight sign-ins hang";
  EXPECT_NE(status->body().find(R"("deployment_mode":"dev")"), std::string::npos) << status->body();
}

TEST(ServeReliability, TwoHundredConcurrentConnectionsAreAllAnswered) {
  Device device;
  Daemon daemon(device);
  std::vector<std::unique_ptr<Connection>> clients;
  for (int i = 0; i < 200; ++i) {
    clients.push_back(std::make_unique<Connection>(daemon.port()));
    ASSERT_TRUE(clients.back()->send(raw_request("GET", "/health", daemon.port())));
  }
  // One deadline for all: a daemon that serves one connection at a time
  // fails here once, not two hundred times over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int answered = 0;
  for (auto& client : clients) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto reply = client->read_reply(false, std::max(left, std::chrono::milliseconds(1)));
    answered += reply && reply->result_int() == 200;
  }
  EXPECT_EQ(answered, 200);
}

TEST(ServeReliability, BrokenClientsLeaveTheDaemonServing) {
  Device device;
  Daemon daemon(device);
  const unsigned short port = daemon.port();
  {
    Connection silent(port);  // connects and leaves
  }
  {
    Connection half(port);
    ASSERT_TRUE(half.send("GET /hea"));
  }
  {
    Connection short_body(port);
    ASSERT_TRUE(
        short_body.send(raw_request("POST", "/auth", port, {{"Content-Length", "100"}}) + "{\"pin\""));
  }
  {
    Connection garbage(port);
    const char tls_hello[] = "\x16\x03\x01\x02\x00 nonsense\r\n\r\n";
    ASSERT_TRUE(garbage.send(std::string(tls_hello, sizeof tls_hello - 1)));
    EXPECT_TRUE(garbage.closed_by_peer()) << "a request that does not parse ends the connection";
  }
  {
    // A body whose framing breaks is answered as if absent, then the
    // connection closes, since the stream is out of step.
    Connection bad_chunks(port);
    ASSERT_TRUE(bad_chunks.send(
        raw_request("POST", "/auth", port,
                    {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}}) +
        "zz\r\n{}\r\n0\r\n\r\n"));
    auto reply = bad_chunks.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 400) << reply->body();
    EXPECT_TRUE(bad_chunks.closed_by_peer());
  }
  {
    // A client that stops writing still gets its answer.
    Connection half_closed(port);
    ASSERT_TRUE(half_closed.send(raw_request("GET", "/health", port)));
    half_closed.shutdown_write();
    auto reply = half_closed.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 200);
  }
  expect_health(daemon, "after the broken clients");
}

TEST(ServeReliability, OversizedBodyKeepsTheConnectionUsable) {
  Device device;
  Daemon daemon(device);
  Connection connection(daemon.port());
  const std::string big(3 << 20, 'x');
  ASSERT_TRUE(connection.send(
      raw_request("POST", "/auth", daemon.port(), {{"Content-Type", "application/json"}}, big)));
  auto reply = connection.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 400);  // no configuration: the sign-in fails
  ASSERT_TRUE(connection.send(raw_request("GET", "/health", daemon.port())));
  auto next = connection.read_reply();
  ASSERT_TRUE(next) << "the connection did not survive the oversized body";
  EXPECT_EQ(next->result_int(), 200);
}

}  // namespace
}  // namespace vaxel::test
