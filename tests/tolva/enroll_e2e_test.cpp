// `enroll` run as a user would, against a scripted server and the
// development Tolva: which header goes out, the request body, the
// confirmation and the failure lines.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dev_tolva.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace vaxel::test {
namespace {

// The canonical user id. The normalisation test types three other spellings of it and expects
// exactly this text back, both in the output and as the last field of the request body.
const char* const kUser = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// One device: a configuration directory made by `init`.
class Device {
 public:
  // Runs `init` in this device's own temporary home, so each Device starts with a fresh
  // configuration and key. The public_key from init's JSON output is kept so tests can match it
  // against the registration body. A failed init is only an EXPECT, so the test goes on and the
  // later steps show what broke.
  explicit Device(const std::string& tolva_url, const std::string& device_id = "dev-1") {
    auto r = run_agent({"init", "--device-id", device_id, "--tenant", "acme", "--tolva-url", tolva_url}, options());
    EXPECT_EQ(r.status, 0) << r.err;
    // value() gives an empty string when the field is absent, but parse throws if init printed
    // something that is not JSON.
    public_key = nlohmann::json::parse(r.out).value("public_key", "");
  }

  // Whatever variables the caller passes are kept, but HOME and VAXEL_AGENT_CONFIG_DIR are always
  // overwritten with this device's directory. One device's runs therefore never read another
  // device's configuration.
  RunOptions options(Env extra = {}) const {
    extra["HOME"] = home_.path().string();
    extra["VAXEL_AGENT_CONFIG_DIR"] = (home_ / "cfg").string();
    RunOptions o;
    o.env = std::move(extra);
    return o;
  }
  // Callers pass only the subcommand's flags. Their env goes through options(), so the device's
  // own paths win over same-named entries in it.
  RunResult enroll(std::vector<std::string> args = {}, Env env = {}) const {
    args.insert(args.begin(), "enroll");
    return run_agent(args, options(std::move(env)));
  }
  // The same directory that options() hands the agent; tests delete files here to make enroll
  // fail.
  std::filesystem::path dir() const { return home_ / "cfg"; }

  std::string public_key;

 private:
  TempDir home_;
};

// The exact standard error of a failed command: the message in double quotes after "Error: ", then
// one newline.
std::string error_line(const std::string& message) { return "Error: \"" + message + "\"\n"; }

// Keys come out in alphabetical order, and device_id and tenant are fixed by Device's init.
// user_id is spliced in raw, so callers pass "null" or an already quoted string.
std::string confirmation(const std::string& user_id) {
  return "{\n  \"device_id\": \"dev-1\",\n  \"ok\": true,\n  \"tenant\": \"acme\",\n  \"user_id\": " + user_id + "\n}\n";
}

// The 201 reply's body is not JSON, yet enroll must succeed and print the confirmation, with
// user_id null when none was given.
TEST(EnrollE2e, SendsTheRegistrationAndConfirms) {
  FakeServer server({Reply::json(201, "ignored")});
  // The trailing slash must not reach the path: the recorded target is still
  // /api/v1/device/register.
  Device device(server.url() + "/");
  auto r = device.enroll();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, confirmation("null"));
  EXPECT_EQ(r.err, "");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v1/device/register");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // Byte for byte: fields in this order, empty label and factory_serial, and no user_id key when
  // none was typed.
  EXPECT_EQ(requests[0].body, R"({"device_id":"dev-1","tenant":"acme","public_key":")" + device.public_key +
                                  R"(","label":"","factory_serial":""})");
  // Pins the key's length too, since an empty key would still pass the body comparison above.
  EXPECT_EQ(device.public_key.size(), 43u);
}

TEST(EnrollE2e, UserIdIsNormalisedInBodyAndOutput) {
  FakeServer server({Reply::empty(204)});
  Device device(server.url());
  for (std::string typed : {"6F9619FF8B86D011B42D00C04FC964FF", "{6f9619ff-8b86-d011-b42d-00c04fc964ff}",
                            "urn:uuid:6F9619FF-8B86-D011-B42D-00C04FC964FF"}) {
    auto r = device.enroll({"--user-id", typed});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, confirmation(std::string("\"") + kUser + "\"")) << typed;
    // ordered_json keeps keys in the order they were sent, so back() is the last field.
    auto body = nlohmann::ordered_json::parse(server.requests().back().body);
    EXPECT_EQ(body.back(), kUser) << typed;  // user_id comes last
  }
}

// Each row is one enroll. Rules shown: a non-blank code wins and is trimmed; a blank or empty code
// falls back to the secret; the secret is sent untrimmed; an all-blank secret or none at all sends
// no header; non-ASCII bytes pass through. For example, the code " \t " trims to nothing, so the
// pairing header carries "s".
TEST(EnrollE2e, HeaderChoice) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    const char* header;  // nullptr: no enrollment header at all
    std::string raw;     // the header line as it must appear on the wire
  } cases[] = {
      {"code", {"--enrollment-code", "C0DE"}, {}, "x-tolva-enrollment-code", "x-tolva-enrollment-code: C0DE\r\n"},
      {"code trimmed", {}, {{"TOLVA_ENROLLMENT_CODE", " C0DE\n"}}, "x-tolva-enrollment-code",
       "x-tolva-enrollment-code: C0DE\r\n"},
      {"code beats secret", {"--enrollment-code", "C0DE", "--pairing-secret", "s"}, {}, "x-tolva-enrollment-code",
       "x-tolva-enrollment-code: C0DE\r\n"},
      {"blank code yields to secret", {"--enrollment-code", " \t ", "--pairing-secret", "s"}, {},
       "x-tolva-device-pairing", "x-tolva-device-pairing: s\r\n"},
      {"empty code yields to secret", {}, {{"TOLVA_ENROLLMENT_CODE", ""}, {"TOLVA_DEVICE_PAIRING_SECRET", "s"}},
       "x-tolva-device-pairing", "x-tolva-device-pairing: s\r\n"},
      {"secret untrimmed", {"--pairing-secret", "  s p  "}, {}, "x-tolva-device-pairing",
       "x-tolva-device-pairing:   s p  \r\n"},
      {"non-ascii code", {"--enrollment-code", "c\xc3\xa9"}, {}, "x-tolva-enrollment-code",
       "x-tolva-enrollment-code: c\xc3\xa9\r\n"},
      {"blank secret: factory", {"--pairing-secret", "   "}, {}, nullptr, ""},
      {"neither: factory", {}, {}, nullptr, ""},
  };
  // A new server and device for each case, so each server sees exactly one request.
  for (const auto& c : cases) {
    FakeServer server({Reply::empty(200)});
    Device device(server.url());
    auto r = device.enroll(c.args, c.env);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    const auto& head = requests[0].head;
    // Both headers are checked for absence as well as presence, so a case that sent both would
    // fail.
    EXPECT_EQ(requests[0].header("x-tolva-enrollment-code").has_value(),
              c.header && std::string(c.header) == "x-tolva-enrollment-code")
        << c.name;
    EXPECT_EQ(requests[0].header("x-tolva-device-pairing").has_value(),
              c.header && std::string(c.header) == "x-tolva-device-pairing")
        << c.name;
    if (c.header) {
      // Searching the raw head checks the exact bytes on the wire, including the secret's inner
      // and outer spaces.
      EXPECT_NE(head.find(c.raw), std::string::npos) << c.name << "\n" << head;
    }
  }
}

// A newline, carriage return, DEL or 0x01 in a header value fails with status 1. The last case has
// a valid secret, yet the bad code still fails, so the code is checked even when a secret is
// present.
TEST(EnrollE2e, ForbiddenHeaderBytesStopBeforeSending) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    const char* message;
  } cases[] = {
      {{"--pairing-secret", "s\n"}, {}, "pairing header: failed to parse header value"},
      {{}, {{"TOLVA_DEVICE_PAIRING_SECRET", "s\r\n"}}, "pairing header: failed to parse header value"},
      {{"--enrollment-code", "a\nb"}, {}, "enrollment header: failed to parse header value"},
      {{"--enrollment-code", "a\x7f"}, {}, "enrollment header: failed to parse header value"},
      {{"--enrollment-code", "a\x01", "--pairing-secret", "fine"}, {}, "enrollment header: failed to parse header value"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    Device device(server.url());
    auto r = device.enroll(c.args, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error_line(c.message));
    // Nothing reached the server, so the check happens before any connection.
    EXPECT_TRUE(server.requests().empty());
  }
}

// Each refusal is reported with its status line and the full request URL; the server's JSON error
// body does not appear in the message.
TEST(EnrollE2e, ServerRefusalsAndUnreachableServer) {
  struct Case {
    int status;
    const char* reason;
  } cases[] = {
      {409, "HTTP status client error (409 Conflict)"},
      {403, "HTTP status client error (403 Forbidden)"},
      {500, "HTTP status server error (500 Internal Server Error)"},
  };
  for (const auto& c : cases) {
    FakeServer server({Reply::json(c.status, R"({"error":"no"})")});
    Device device(server.url());
    auto r = device.enroll();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error_line(std::string("register HTTP: ") + c.reason + " for url (" + server.url() +
                                "/api/v1/device/register)"));
  }

  // The scope ends before enroll runs, so the device is pointed at a URL whose FakeServer is
  // already gone.
  std::string gone;
  {
    FakeServer server;
    gone = server.url();
  }
  Device device(gone);
  auto r = device.enroll();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, error_line("register request: error sending request for url (" + gone + "/api/v1/device/register)"));
}

// Without device.key, enroll fails and names the file, but the wording is not pinned. With
// config.json also gone, the error is about config.json, so the configuration is read before the
// key.
TEST(EnrollE2e, MissingConfigurationOrKey) {
  FakeServer server;
  Device device(server.url());
  std::filesystem::remove(device.dir() / "device.key");
  auto r = device.enroll();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("device.key"), std::string::npos) << r.err;

  std::filesystem::remove(device.dir() / "config.json");
  r = device.enroll();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, error_line("read " + (device.dir() / "config.json").string() +
                              ": No such file or directory (os error 2)"));
  // Neither failure sent anything to the server.
  EXPECT_TRUE(server.requests().empty());
}

// curl itself reads only the lower-case http_proxy; the agent honours the
// upper-case name too, and NO_PROXY still wins.
TEST(EnrollE2e, HttpProxyFromEnvironment) {
  // The proxy is another FakeServer; it records what the agent sends to it.
  FakeServer proxy({Reply::empty(200)});
  FakeServer server({Reply::empty(200)});
  Device device(server.url());

  auto r = device.enroll({}, {{"HTTP_PROXY", proxy.url()}});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(proxy.requests().size(), 1u);
  // Through a proxy the request target is the absolute URL, and the real server sees nothing.
  EXPECT_EQ(proxy.requests()[0].target, server.url() + "/api/v1/device/register");
  EXPECT_TRUE(server.requests().empty());

  // NO_PROXY names the loopback host, so this request goes straight to the server and the proxy's
  // count stays at 1.
  r = device.enroll({}, {{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(server.requests().size(), 1u);
}

// The server is started with an enrollment code. No header gets 403. The code taken from the
// environment with a trailing newline is accepted. The same key registers again without error. A
// second Device reusing the id "dev-1" with a new key gets 409.
TEST(EnrollE2e, AgainstDevelopmentTolva) {
  DevTolva tolva({"--enrollment-code", "C0DE"});
  ASSERT_FALSE(tolva.url().empty());
  std::string url = tolva.url() + "/api/v1/device/register";
  Device device(tolva.url());

  auto r = device.enroll();
  EXPECT_EQ(r.err, error_line("register HTTP: HTTP status client error (403 Forbidden) for url (" + url + ")"));
  r = device.enroll({"--user-id", kUser}, {{"TOLVA_ENROLLMENT_CODE", "C0DE\n"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, confirmation(std::string("\"") + kUser + "\""));
  r = device.enroll({"--enrollment-code", "C0DE"});  // the same key again
  EXPECT_EQ(r.status, 0) << r.err;

  // A new identity under the same device id is another key.
  Device again(tolva.url());
  r = again.enroll({"--enrollment-code", "C0DE"});
  EXPECT_EQ(r.err, error_line("register HTTP: HTTP status client error (409 Conflict) for url (" + url + ")"));
}

}  // namespace
}  // namespace vaxel::test
