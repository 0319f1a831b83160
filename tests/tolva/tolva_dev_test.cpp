// The client against the development Tolva: the whole device life, and the
// server's refusals as the agent reports them.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "crypto/crypto.hpp"
#include "dev_tolva.hpp"
#include "run_task.hpp"
#include "tolva/tolva.hpp"

namespace vaxel::tolva {
namespace {

using test::DevTolva;
using test::message_of;
using test::run_task;

// Each Device has its own key pair. body() registers that key under the given id for tenant
// "acme": the public key base64url-encoded, empty label and serial, and no user id.
struct Device {
  crypto::KeyPair keys = crypto::generate_keypair();
  RegisterBody body(const std::string& id) const {
    return {id, "acme", crypto::encode_b64url(keys.public_key), "", "", std::nullopt};
  }
};

// Formats the agent's message for a 4xx reply; 5xx replies read "server error" and are not built
// here.
std::string http_error(const std::string& prefix, const std::string& status, const std::string& url) {
  return prefix + " HTTP: HTTP status client error (" + status + ") for url (" + url + ")";
}

// The whole life against the development server. Deployment reports dev mode with device trust on.
// The device registers with a user id. The challenge is signed with the registered key's seed, and
// auth returns a token, the same user id and an email made from the device id.
TEST(TolvaDev, EnrollAndSignIn) {
  DevTolva tolva;
  ASSERT_FALSE(tolva.url().empty());
  auto info = run_task(deployment(tolva.url()));
  ASSERT_TRUE(info) << info.error().plain();
  EXPECT_EQ(info->mode, "dev");
  EXPECT_TRUE(info->device_trust_enabled);

  Device device;
  auto body = device.body("dev-1");
  body.user_id = Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
  ASSERT_TRUE(run_task(register_device(tolva.url(), {}, body)));

  auto challenged = run_task(challenge(tolva.url(), {"dev-1", "acme"}));
  ASSERT_TRUE(challenged) << challenged.error().plain();
  // Signs with the seed of the very key pair whose public key was registered; that match is what
  // auth checks.
  auto signature = crypto::sign_challenge(device.keys.seed, challenged->challenge);
  ASSERT_TRUE(signature);
  AuthBody answer{"dev-1", "acme", challenged->challenge_id, *signature};
  auto signed_in = run_task(auth(tolva.url(), answer));
  ASSERT_TRUE(signed_in) << signed_in.error().plain();
  EXPECT_FALSE(signed_in->access_token.empty());
  EXPECT_EQ(signed_in->user_id.str(), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_EQ(signed_in->email, "dev-1@tolva.test");

  // A challenge answers once.
  EXPECT_EQ(message_of(run_task(auth(tolva.url(), answer))),
            http_error("auth", "401 Unauthorized", tolva.url() + "/api/v1/device/auth"));
}

// Registering the same key twice is accepted, while a different key under the same id gets 409. An
// unknown device's challenge gets 404. A signature made with the other key gets 401.
TEST(TolvaDev, RefusesWrongSignatureUnknownDeviceAndOtherKey) {
  DevTolva tolva;
  Device device, other;
  ASSERT_TRUE(run_task(register_device(tolva.url(), {}, device.body("dev-1"))));
  ASSERT_TRUE(run_task(register_device(tolva.url(), {}, device.body("dev-1"))));  // same key again
  EXPECT_EQ(message_of(run_task(register_device(tolva.url(), {}, other.body("dev-1")))),
            http_error("register", "409 Conflict", tolva.url() + "/api/v1/device/register"));

  EXPECT_EQ(message_of(run_task(challenge(tolva.url(), {"dev-2", "acme"}))),
            http_error("challenge", "404 Not Found", tolva.url() + "/api/v1/device/challenge"));

  auto challenged = run_task(challenge(tolva.url(), {"dev-1", "acme"}));
  ASSERT_TRUE(challenged);
  auto forged = crypto::sign_challenge(other.keys.seed, challenged->challenge);
  ASSERT_TRUE(forged);
  EXPECT_EQ(message_of(run_task(auth(tolva.url(), {"dev-1", "acme", challenged->challenge_id, *forged}))),
            http_error("auth", "401 Unauthorized", tolva.url() + "/api/v1/device/auth"));
}

// The server is started with both a code and a secret. No header, or a wrong code, gets 403. The
// right code alone or the right secret alone is enough.
TEST(TolvaDev, EnrollmentCodeOrPairingSecretRequired) {
  DevTolva tolva({"--enrollment-code", "C0DE", "--pairing-secret", "s3cret"});
  Device device;
  std::string forbidden = http_error("register", "403 Forbidden", tolva.url() + "/api/v1/device/register");
  EXPECT_EQ(message_of(run_task(register_device(tolva.url(), {}, device.body("a")))), forbidden);
  EXPECT_EQ(message_of(run_task(register_device(tolva.url(), {{"x-tolva-enrollment-code", "nope"}}, device.body("a")))),
            forbidden);
  EXPECT_TRUE(run_task(register_device(tolva.url(), {{"x-tolva-enrollment-code", "C0DE"}}, device.body("a"))));
  EXPECT_TRUE(run_task(register_device(tolva.url(), {{"x-tolva-device-pairing", "s3cret"}}, device.body("b"))));
}

// Both calls share one single-threaded io_context. The deployment call must finish while the
// stalled challenge is still pending, so a stalled request does not block the thread. Killing the
// server then ends the challenge with a sending error.
TEST(TolvaDev, StalledChallengeLeavesOtherCallsAnswered) {
  DevTolva tolva({"--stall-challenges"});
  boost::asio::io_context context(1);
  std::optional<Result<ChallengeResponse>> stalled;
  std::optional<Result<DeploymentInfo>> info;
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        ChallengeBody body{"d", "t"};  // not a braced argument: g++ 12 would destroy it twice
        stalled.emplace(co_await challenge(tolva.url(), std::move(body)));
      },
      boost::asio::detached);
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        info.emplace(co_await deployment(tolva.url()));
        EXPECT_FALSE(stalled.has_value());
        // The only step in this test that ends the stalled challenge; context.run() returns once
        // both coroutines are done.
        tolva.kill();
      },
      boost::asio::detached);
  context.run();
  // Checks both that the deployment call finished and that it succeeded.
  ASSERT_TRUE(info && *info);
  ASSERT_TRUE(stalled);
  EXPECT_EQ(message_of(*stalled),
            "challenge request: error sending request for url (" + tolva.url() + "/api/v1/device/challenge)");
}

}  // namespace
}  // namespace vaxel::tolva
