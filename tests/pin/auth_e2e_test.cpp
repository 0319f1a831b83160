// auth and status through the built binary against a Tolva: the development
// server (which checks the signature itself) and the scripted fake server
// (whose recorded requests are checked here).
#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "expected.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace vaxel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeServer;
using test::RecordedRequest;
using test::Reply;
using test::RunResult;
using test::TempDir;

using Bytes = std::vector<unsigned char>;

// The auth request must carry this id lower-cased, as checked against the second request body
// below.
constexpr const char* kChallengeId = "6F9619FF-8B86-D011-B42D-00CF4FC964FF";  // upper case on purpose
// The agent's output must give this id lower-cased and without braces.
constexpr const char* kUserId = "{A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11}";     // braced form

// sodium_base64_encoded_len counts the terminating NUL byte, so the string is sized for it and
// pop_back drops it after encoding.
std::string b64(const Bytes& bytes, int variant) {
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.pop_back();
  return out;
}

// The buffer is as long as the text, which is never shorter than what it decodes to. With no
// ignore set and a null end pointer, libsodium fails unless the whole text is unpadded URL-safe
// base64, and that gives nullopt.
std::optional<Bytes> unb64url(const std::string& text) {
  Bytes out(text.size());
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

class Signin : public ::testing::Test {
 protected:
  TempDir tmp;
  // Tests that loop over cases point dir at a fresh directory each time; every helper below reads
  // dir when called.
  fs::path dir = tmp / "conf";

  // HOME is set inside the temporary directory, so nothing the agent does under HOME leaves it.
  RunResult agent(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config-dir", dir.string()});
    test::RunOptions options;
    options.env = {{"HOME", (tmp / "home").string()}};
    return test::run_agent(args, options);
  }
  // A fatal assertion here returns only from this helper; the calling test goes on unless it
  // checks for failure itself.
  void init(const std::string& tolva_url) {
    RunResult r = agent({"init", "--device-id", "dev-1", "--tenant", "acme", "--tolva-url", tolva_url});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Rebuilds the Ed25519 public key from the 32-byte seed in device.key, so signatures the agent
  // sent can be verified here.
  Bytes public_key() {
    std::string seed = test::read_file(dir / "device.key");
    EXPECT_EQ(seed.size(), 32u);
    Bytes pk(crypto_sign_PUBLICKEYBYTES), sk(crypto_sign_SECRETKEYBYTES);
    crypto_sign_seed_keypair(pk.data(), sk.data(), reinterpret_cast<const unsigned char*>(seed.data()));
    return pk;
  }
};

// The development Tolva prints its port on standard output; the test helper
// reads standard error, so the shell moves the line there.
struct TolvaDev {
  // The shell gets the binary's path as $0 and execs it in its own place, so the child is the
  // server itself; port 0 lets it pick a free port.
  test::Child child{"/bin/sh", {"-c", "exec \"$0\" --port 0 1>&2", test::tolva_dev_bin()}};
  std::string url;
  TolvaDev() {
    auto line = child.read_err_line();
    const std::string prefix = "tolva-dev listening on ";
    // rfind at position 0 is a prefix test. The failure is non-fatal and leaves url empty, which
    // the test's own assertion then catches.
    if (!line || line->rfind(prefix, 0) != 0) {
      ADD_FAILURE() << "tolva-dev did not start: " << line.value_or("(nothing)");
      return;
    }
    url = line->substr(prefix.size());
  }
};

TEST_F(Signin, FullSignInAgainstTolvaDev) {
  TolvaDev tolva;
  ASSERT_FALSE(tolva.url.empty());
  // The trailing slash is kept as given; the status output further down must show it unchanged.
  init(tolva.url + "/");
  RunResult enrolled = agent({"enroll"});
  ASSERT_EQ(enrolled.status, 0) << enrolled.err;
  ASSERT_EQ(agent({"pin", "set", "--pin", "90210"}).status, 0);

  RunResult r = agent({"auth", "--pin", "90210"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // 43 URL-safe characters is the unpadded base64 length of 32 bytes, and the user id must be a
  // lower-case hyphenated UUID.
  static const std::regex form(
      "\\{\n"
      "  \"ok\": true,\n"
      "  \"access_token\": \"[A-Za-z0-9_-]{43}\",\n"
      "  \"user_id\": \"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\",\n"
      "  \"email\": \"dev-1@tolva\\.test\",\n"
      "  \"device_id\": \"dev-1\"\n"
      "\\}\n");
  EXPECT_TRUE(std::regex_match(r.out, form)) << r.out;

  // A PIN one digit off must be refused with the exact message and nothing on standard output.
  RunResult wrong = agent({"auth", "--pin", "90211"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "Error: \"incorrect device PIN\"\n");

  RunResult status = agent({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, test::status_out(tolva.url + "/", true, "\"dev\"", "true"));
}

TEST_F(Signin, ChallengeEncodingsAllSignTheDecodedBytes) {
  // 31 bytes: padded forms end in "==", and the alphabets differ ('+' '/' vs '-' '_').
  Bytes challenge(31);
  // The cast wraps modulo 256: byte 0 is 0xfb, byte 1 is 0xf4, and so on down.
  for (std::size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<unsigned char>(0xfb - 7 * i);
  // The last two cases wrap the text in ASCII white space and in Unicode spaces (U+00A0, U+2003);
  // every form must decode to the same bytes.
  const std::string cases[] = {
      b64(challenge, sodium_base64_VARIANT_URLSAFE_NO_PADDING),
      b64(challenge, sodium_base64_VARIANT_URLSAFE),
      b64(challenge, sodium_base64_VARIANT_ORIGINAL),
      " \t" + b64(challenge, sodium_base64_VARIANT_URLSAFE_NO_PADDING) + "\r\n",
      "\u00a0" + b64(challenge, sodium_base64_VARIANT_ORIGINAL) + "\u2003",
  };
  // Without this the standard and URL-safe forms could coincide, and the differing alphabets would
  // go untested.
  ASSERT_NE(cases[0], cases[2]);

  for (const std::string& text : cases) {
    // The auth answer names another device, yet the printed device_id must stay dev-1, the agent's
    // own.
    FakeServer server([&](const RecordedRequest& req) {
      if (req.target == "/api/v1/device/challenge")
        return Reply::json(200, json{{"challenge_id", kChallengeId}, {"challenge", text}}.dump());
      return Reply::json(200, json{{"access_token", "tok-1"},
                                   {"user_id", kUserId},
                                   {"email", "u@example.org"},
                                   {"device_id", "someone-else"}}
                                  .dump());
    });
    TempDir fresh;
    dir = fresh / "conf";
    init(server.url());
    ASSERT_EQ(agent({"pin", "set", "--pin", "90210"}).status, 0);

    RunResult r = agent({"auth", "--pin", "90210"});
    ASSERT_EQ(r.status, 0) << text << "\n" << r.err;
    EXPECT_EQ(r.out,
              "{\n"
              "  \"ok\": true,\n"
              "  \"access_token\": \"tok-1\",\n"
              "  \"user_id\": \"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\",\n"
              "  \"email\": \"u@example.org\",\n"
              "  \"device_id\": \"dev-1\"\n"
              "}\n")
        << text;

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << text;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/v1/device/challenge");
    EXPECT_EQ(requests[0].body, R"({"device_id":"dev-1","tenant":"acme"})");
    EXPECT_EQ(requests[1].target, "/api/v1/device/auth");
    // The PIN is checked locally only; neither request body may contain it.
    for (const auto& req : requests) EXPECT_EQ(req.body.find("90210"), std::string::npos) << "PIN sent";

    json body = json::parse(requests[1].body);
    EXPECT_EQ(body["device_id"], "dev-1");
    EXPECT_EQ(body["tenant"], "acme");
    EXPECT_EQ(body["challenge_id"], "6f9619ff-8b86-d011-b42d-00cf4fc964ff");
    const std::string signature_text = body["signature"];
    // 86 characters is the unpadded base64 length of a 64-byte Ed25519 signature.
    EXPECT_EQ(signature_text.size(), 86u);
    auto signature = unb64url(signature_text);
    ASSERT_TRUE(signature && signature->size() == crypto_sign_BYTES) << signature_text;
    // The signature must cover the decoded challenge bytes, not the text that was sent, whatever
    // its encoding.
    EXPECT_EQ(crypto_sign_verify_detached(signature->data(), challenge.data(), challenge.size(),
                                          public_key().data()),
              0)
        << text;
  }
}

// A challenge that fails to decode must stop the agent before it makes the auth call, so only one
// request is recorded.
TEST_F(Signin, NonBase64ChallengeEndsBeforeTheAuthCall) {
  FakeServer server(std::vector<Reply>{
      Reply::json(200, json{{"challenge_id", kChallengeId}, {"challenge", "not base64!"}}.dump())});
  init(server.url());
  RunResult r = agent({"auth"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: \"invalid base64: ", 0), 0u) << r.err;
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/device/challenge");
}

// The server is given no replies: an empty PIN and a wrong one must both fail before any request
// is made.
TEST_F(Signin, RefusedPinSendsNothing) {
  FakeServer server;
  init(server.url());
  ASSERT_EQ(agent({"pin", "set", "--pin", "1234"}).status, 0);
  for (const char* pin : {"", "4321"}) {
    RunResult r = agent({"auth", "--pin", pin});
    EXPECT_EQ(r.status, 1) << pin;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Signin, RefusedSignatureIsAnAuthHttpError) {
  FakeServer server(
      std::vector<Reply>{Reply::json(200, json{{"challenge_id", kChallengeId}, {"challenge", "AAAA"}}.dump()),
                         Reply::json(401, R"({"error":"signature refused"})")});
  init(server.url());
  RunResult r = agent({"auth"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The message starts with the auth HTTP prefix and must mention the 401 status.
  EXPECT_EQ(r.err.rfind("Error: \"auth HTTP: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("401"), std::string::npos) << r.err;
}

// No PIN is set here, so pin_required prints false. A 500 answer is ignored even though its body
// is valid, and a missing mode or a body that is not JSON nulls both members too.
TEST_F(Signin, StatusKeepsLocalMembersWhenDeploymentFails) {
  struct Case {
    const char* name;
    Reply reply;
    std::string mode, trust;  // as printed
  } cases[] = {
      {"server error", Reply::json(500, R"({"mode":"cloud","device_trust_enabled":true})"), "null", "null"},
      {"no mode", Reply::json(200, R"({"device_trust_enabled":true})"), "null", "null"},
      {"not JSON", Reply::json(200, "<html>"), "null", "null"},
      {"answered", Reply::json(200, R"({"mode":"cloud","device_trust_enabled":false})"), "\"cloud\"",
       "false"},
  };
  for (const auto& c : cases) {
    FakeServer server(std::vector<Reply>{c.reply});
    TempDir fresh;
    dir = fresh / "conf";
    init(server.url());
    RunResult r = agent({"status"});
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.out, test::status_out(server.url(), false, c.mode, c.trust)) << c.name;
    auto requests = server.requests();
    // Status makes exactly one request, a GET for the deployment, whatever that request answers.
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/v1/deployment");
  }
}

}  // namespace
}  // namespace vaxel
