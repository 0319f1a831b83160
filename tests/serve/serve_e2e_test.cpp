// `serve` as a client sees it: the built binary on a loopback port, spoken to
// over raw sockets.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "daemon.hpp"

namespace vaxel::test {
namespace {

using nlohmann::ordered_json;

// The exact Vary value the tests expect on every reply they inspect, whatever the status, origin,
// method or Host.
constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";
const std::vector<Header> kJson{{"Content-Type", "application/json"}};

// The JSON body of a reply, after checking that it was sent compact.
ordered_json json_body(const HttpReply& reply) {
  // The content type must match exactly, with no charset parameter.
  EXPECT_EQ(header(reply, "content-type"), "application/json");
  // Passing false for allow_exceptions yields a discarded value instead of throwing, so a bad body
  // becomes a failed expectation rather than an aborted test.
  ordered_json body = ordered_json::parse(reply.body(), nullptr, false);
  EXPECT_FALSE(body.is_discarded()) << reply.body();
  // Re-dumping an ordered_json gives the compact form with members in their received order.
  // Equality therefore means the daemon sent no extra whitespace.
  EXPECT_EQ(reply.body(), body.dump()) << "not compact";
  return body;
}

// A 401 or 400 of POST /auth: its code, and its message starting `message`.
void expect_auth_error(const std::optional<HttpReply>& reply, unsigned status, std::string_view code,
                       std::string_view message, const std::string& name) {
  // In gtest, an ASSERT inside a void helper returns only from the helper; the calling test goes
  // on to its next case.
  ASSERT_TRUE(reply) << name;
  EXPECT_EQ(reply->result_int(), status) << name << "\n" << reply->body();
  ordered_json body = json_body(*reply);
  // The first ten characters of the compact dump are {"error":", which forces error to be the
  // first member.
  EXPECT_EQ(body.dump().substr(0, 10), R"({"error":")") << name;  // members in order
  EXPECT_EQ(body.value("error", ""), code) << name;
  // Only the first message.size() characters are compared, so any text after the prefix may vary.
  EXPECT_EQ(body.value("message", "").substr(0, message.size()), message) << name << "\n" << reply->body();
  // The default of true makes a missing ok member fail as well.
  EXPECT_EQ(body.value("ok", true), false) << name;
}

void expect_pin_required(const std::optional<HttpReply>& reply, const std::string& name) {
  expect_auth_error(reply, 401, "pin_required", "Device PIN required", name);
}
void expect_challenge_refused(const std::optional<HttpReply>& reply, const std::string& name) {
  // These are the status, code and message prefix the tests expect once the PIN gate has let a
  // POST /auth through.
  expect_auth_error(reply, 400, "auth_failed", "challenge request: ", name);
}

// A JSON body carrying `pin`, padded with spaces to exactly `size` bytes.
std::string padded_pin_body(std::string_view pin, std::size_t size) {
  std::string body = R"({"pin":")" + std::string(pin) + R"("})";
  // Spaces go just before the closing brace, where JSON ignores them, so the PIN is unchanged. For
  // pin "1234" the base is 14 bytes, so size 20 adds 6 spaces; size must be at least the base
  // length.
  body.insert(body.size() - 1, size - body.size(), ' ');
  return body;
}

TEST(ServeEndToEnd, HealthNeedsNoConfiguration) {
  Device device;
  Daemon daemon(device);
  for (std::string_view method : {"GET", "HEAD"}) {
    auto reply = daemon.send(method, "/health");
    ASSERT_TRUE(reply) << method;
    EXPECT_EQ(reply->result_int(), 200);
    EXPECT_EQ(header(*reply, "content-type"), "application/json");
    // 35 is the byte length of the GET body. HEAD must report that same length while its body
    // stays empty.
    EXPECT_EQ(header(*reply, "content-length"), "35");
    EXPECT_EQ(header(*reply, "vary"), kVary);
    EXPECT_EQ(reply->body(), method == "GET" ? R"({"ok":true,"service":"vaxel-agent"})" : "");
  }
}

TEST(ServeEndToEnd, StatusWithTolvaUnreachableKeepsTheLocalMembers) {
  Device device;
  // The trailing slash is part of the configured URL and is expected back unchanged in tolva_url.
  const std::string url = dead_url() + "/";
  device.init(url);
  Daemon daemon(device);
  auto reply = daemon.send("GET", "/status");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 200);
  // The members that depend on the remote side are expected as null, while the locally known ones
  // are still filled in.
  EXPECT_EQ(reply->body(), R"({"device_id":"dev-1","tenant":"acme","tolva_url":")" + url +
                               R"(","enrolled":true,"pin_required":false,"deployment_mode":null,)"
                               R"("device_trust_enabled":null})");
}

TEST(ServeEndToEnd, StatusWithoutConfigurationIsTheMessageAsPlainText) {
  Device device;
  Daemon daemon(device);
  auto reply = daemon.send("GET", "/status");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 200);
  EXPECT_EQ(header(*reply, "content-type"), "text/plain; charset=utf-8");
  // A missing config.json yields the read error as plain text with status 200, not an error
  // status.
  EXPECT_EQ(reply->body(),
            "read " + (device.dir / "config.json").string() + ": No such file or directory (os error 2)");
}

TEST(ServeEndToEnd, StatusAndSignInThroughTolva) {
  TolvaDev tolva;
  Device device;
  device.init(tolva.url());
  ASSERT_EQ(device.agent({"enroll"}).status, 0);
  Daemon daemon(device);

  auto status = daemon.send("GET", "/status");
  ASSERT_TRUE(status);
  ordered_json out = json_body(*status);
  EXPECT_EQ(out["deployment_mode"], "dev");
  EXPECT_EQ(out["device_trust_enabled"], true);
  EXPECT_EQ(out["pin_required"], false);

  // The PIN is set while the daemon is already running.
  ASSERT_EQ(device.agent({"pin", "set", "--pin", "2468"}).status, 0);
  for (int round = 0; round < 2; ++round) {  // two sign-ins, two tokens
    // The PIN is sent with spaces around it, so the daemon must trim it before comparing it with
    // 2468.
    auto reply = daemon.send("POST", "/auth", kJson, R"({"pin":" 2468 "})");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->result_int(), 200) << reply->body();
    ordered_json auth = json_body(*reply);
    std::vector<std::string> keys;
    for (const auto& [key, value] : auth.items()) keys.push_back(key);
    // Member order is checked along with membership.
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "access_token", "user_id", "email", "device_id"}));
    EXPECT_EQ(auth["ok"], true);
    EXPECT_EQ(auth["device_id"], "dev-1");
    EXPECT_EQ(auth["email"], "dev-1@tolva.test");
    // Only the token's length is checked, since each sign-in yields a different token.
    EXPECT_EQ(auth["access_token"].get<std::string>().size(), 43u);
  }
}

TEST(ServeEndToEnd, BodiesThatCountAsAbsent) {
  Device device;
  device.init(dead_url());
  Daemon daemon(device);
  // 2 << 20 is 2,097,152 bytes (2 MiB), so this body is one byte over. PinGate sends exactly 2 MiB
  // and expects it to be read.
  const std::string big = padded_pin_body("1234", (2 << 20) + 1);
  std::string chunked;  // the same over-long body, in 64 KiB chunks
  // 2,097,153 bytes in 65,536-byte pieces gives 32 full chunks and a final 1-byte chunk. Each
  // chunk is preceded by its size in hex (10000 for the full ones) and followed by CRLF, and the
  // zero-size terminator comes last.
  for (std::size_t at = 0; at < big.size(); at += 65536) {
    const std::string piece = big.substr(at, 65536);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    chunked += std::string(size) + "\r\n" + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";

  // Each carries the right PIN in some form, so a 401 shows it went unread.
  struct Case {
    std::string name;
    std::string request;
  } cases[] = {
      {"no body", raw_request("POST", "/auth", daemon.port())},
      {"empty body", raw_request("POST", "/auth", daemon.port(),
                                 {{"Content-Type", "application/json"}, {"Content-Length", "0"}})},
      {"text/plain",
       raw_request("POST", "/auth", daemon.port(), {{"Content-Type", "text/plain"}}, R"({"pin":"1234"})")},
      {"no content type", raw_request("POST", "/auth", daemon.port(), {}, R"({"pin":"1234"})")},
      {"over 2 MiB", raw_request("POST", "/auth", daemon.port(), kJson, big)},
      {"over 2 MiB chunked",
       raw_request("POST", "/auth", daemon.port(),
                   {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}}) +
           chunked},
      {"malformed", raw_request("POST", "/auth", daemon.port(), kJson, R"({"pin":"1234")")},
      {"pin a number", raw_request("POST", "/auth", daemon.port(), kJson, R"({"pin":1234})")},
      {"pin twice", raw_request("POST", "/auth", daemon.port(), kJson, R"({"pin":"1234","pin":"1234"})")},
      {"array", raw_request("POST", "/auth", daemon.port(), kJson, R"(["1234"])")},
  };
  ASSERT_EQ(device.agent({"pin", "set", "--pin", "1234"}).status, 0);
  // Each case gets a fresh connection through exchange, so a request the daemon leaves partly read
  // cannot disturb the next one.
  for (const auto& c : cases) expect_pin_required(exchange(daemon.port(), c.request), c.name);
  ASSERT_EQ(device.agent({"pin", "clear"}).status, 0);
  // Once the PIN is cleared, the same unread bodies must pass the gate and reach the challenge
  // step.
  for (const auto& c : cases) expect_challenge_refused(exchange(daemon.port(), c.request), c.name);
}

TEST(ServeEndToEnd, PinGate) {
  Device device;
  device.init(dead_url());
  ASSERT_EQ(device.agent({"pin", "set", "--pin", "1234"}).status, 0);
  Daemon daemon(device);
  struct Case {
    std::string name;
    std::string body;
    std::string content_type;
    std::string_view code;  // empty: the gate passes
  } cases[] = {
      {"empty pin", R"({"pin":""})", "application/json", "pin_required"},
      {"blank pin", R"({"pin":" \t\n\u00a0"})", "application/json", "pin_required"},
      {"no pin member", R"({"name":"x"})", "application/json", "pin_required"},
      {"wrong pin", R"({"pin":"4321"})", "application/json", "pin_invalid"},
      {"right pin", R"({"pin":"1234"})", "application/json", ""},
      {"right pin with white space", R"({"pin":"  1234\t"})", "application/json", ""},
      {"suffix type, any case", R"({"pin":"1234"})", "Application/Vnd.Test+JSON; charset=utf-8", ""},
      {"exactly 2 MiB", padded_pin_body("1234", 2 << 20), "application/json", ""},
  };
  // The code picks one expectation: pin_required and pin_invalid are 401s, and an empty code means
  // the request must reach the challenge step. The blank case includes a non-breaking space, so
  // trimming must cover more than ASCII whitespace. The suffix case shows that +json types with
  // parameters, in any letter case, count as JSON.
  for (const auto& c : cases) {
    auto reply = daemon.send("POST", "/auth", {{"Content-Type", c.content_type}}, c.body);
    if (c.code == "pin_required") expect_pin_required(reply, c.name);
    if (c.code == "pin_invalid") expect_auth_error(reply, 401, "pin_invalid", "Incorrect device PIN", c.name);
    if (c.code.empty()) expect_challenge_refused(reply, c.name);
  }
}

TEST(ServeEndToEnd, EmptyPinHashRefusesEveryPin) {
  Device device;
  device.init(dead_url());
  write_file(device.dir / "pin.hash", "");
  Daemon daemon(device);
  for (std::string body : {R"({"pin":"1234"})", R"({"pin":"0000"})"})
    expect_auth_error(daemon.send("POST", "/auth", kJson, body), 401, "pin_invalid", "Incorrect device PIN",
                      body);
}

TEST(ServeEndToEnd, PinChangesApplyToTheNextRequest) {
  Device device;
  device.init(dead_url());
  Daemon daemon(device);
  // The daemon keeps running across the agent's pin commands, so each request must see the PIN
  // state written just before it.
  expect_challenge_refused(daemon.send("POST", "/auth", kJson, R"({"pin":"5555"})"), "no PIN yet");
  ASSERT_EQ(device.agent({"pin", "set", "--pin", "1234"}).status, 0);
  expect_auth_error(daemon.send("POST", "/auth", kJson, R"({"pin":"5555"})"), 401, "pin_invalid",
                    "Incorrect device PIN", "after pin set");
  ASSERT_EQ(device.agent({"pin", "set", "--pin", "5555"}).status, 0);
  expect_challenge_refused(daemon.send("POST", "/auth", kJson, R"({"pin":"5555"})"), "after the PIN changed");
  ASSERT_EQ(device.agent({"pin", "clear"}).status, 0);
  // With the PIN cleared, even a request with no body at all passes the gate.
  expect_challenge_refused(daemon.send("POST", "/auth"), "after pin clear");
}

TEST(ServeEndToEnd, MethodsPathsAndPreflights) {
  Device device;
  Daemon daemon(device);
  struct Case {
    std::string_view method;
    std::string_view target;
    unsigned status;
    std::optional<std::string> allow;
  } cases[] = {
      {"GET", "/auth", 405, "POST"},
      {"POST", "/health", 405, "GET,HEAD"},
      {"DELETE", "/status", 405, "GET,HEAD"},
      {"GET", "/nowhere", 404, std::nullopt},
      {"GET", "/health/", 404, std::nullopt},
      {"OPTIONS", "/auth", 200, std::nullopt},
      {"OPTIONS", "/health", 200, std::nullopt},
      {"OPTIONS", "/nowhere", 200, std::nullopt},
  };
  // Every case, 404 and 405 included, must have an empty body and the Vary header, while Allow
  // appears only on a 405. The foreign Origin never gets Access-Control-Allow-Origin. OPTIONS
  // answers 200 on any path, with wildcard allow-methods and allow-headers.
  for (const auto& c : cases) {
    const std::string name = std::string(c.method) + " " + std::string(c.target);
    auto reply = daemon.send(c.method, c.target, {{"Origin", "http://elsewhere.example"}});
    ASSERT_TRUE(reply) << name;
    EXPECT_EQ(reply->result_int(), c.status) << name;
    EXPECT_EQ(reply->body(), "") << name;
    EXPECT_EQ(header(*reply, "allow"), c.allow) << name;
    EXPECT_EQ(header(*reply, "vary"), kVary) << name;
    EXPECT_EQ(header(*reply, "access-control-allow-origin"), std::nullopt) << name;
    const bool preflight = c.method == "OPTIONS";
    EXPECT_EQ(header(*reply, "access-control-allow-methods"),
              preflight ? std::optional<std::string>("*") : std::nullopt);
    EXPECT_EQ(header(*reply, "access-control-allow-headers"),
              preflight ? std::optional<std::string>("*") : std::nullopt);
  }
}

TEST(ServeEndToEnd, OnlyTheConfiguredTolvaOriginIsAllowed) {
  Device device;
  const std::string tolva = dead_url();
  device.init(tolva + "/");
  Daemon daemon(device);
  for (std::string_view target : {"/health", "/status", "/nowhere"}) {
    // Only the origin without the trailing slash matches the configured URL. The configured
    // spelling with its slash and an unrelated localhost origin are both refused, for plain and
    // preflight requests alike.
    for (const std::string& origin : {tolva, std::string("http://localhost:1"), tolva + "/"}) {
      const std::string name = std::string(target) + " from " + origin;
      for (std::string_view method : {"GET", "OPTIONS"}) {
        auto reply = daemon.send(method, target, {{"Origin", origin}});
        ASSERT_TRUE(reply) << name;
        EXPECT_EQ(header(*reply, "vary"), kVary) << name;
        EXPECT_EQ(header(*reply, "access-control-allow-origin"),
                  origin == tolva ? std::optional<std::string>(tolva) : std::nullopt)
            << name << " " << method;
        // Credentials are never allowed, even for the matching origin.
        EXPECT_EQ(header(*reply, "access-control-allow-credentials"), std::nullopt) << name;
      }
    }
  }
}

TEST(ServeEndToEnd, HostMustNameTheDaemon) {
  Device device;
  Daemon daemon(device);
  const std::string port = std::to_string(daemon.port());
  struct Case {
    std::string host;
    unsigned status;
  } cases[] = {
      {"evil.example", 403}, {"evil.example:" + port, 403}, {"localhost:" + port, 200}, {"127.0.0.2", 200},
      {"[::1]", 200},        {"127.0.0.1:" + port, 200},
  };
  for (const auto& c : cases) {
    auto reply = daemon.send("GET", "/health", {{"Host", c.host}});
    ASSERT_TRUE(reply) << c.host;
    EXPECT_EQ(reply->result_int(), c.status) << c.host;
    EXPECT_EQ(header(*reply, "vary"), kVary) << c.host;
    if (c.status == 403) {
      EXPECT_EQ(reply->body(), "") << c.host;
    }
  }
}

TEST(ServeEndToEnd, PersistentConnectionsAndHttp10) {
  Device device;
  Daemon daemon(device);
  Connection connection(daemon.port());
  // Two requests written at once are answered in order on one connection.
  ASSERT_TRUE(connection.send(raw_request("GET", "/health", daemon.port()) +
                              raw_request("GET", "/nowhere", daemon.port())));
  // The first read may also pull the second reply's bytes off the socket. They wait in pending_,
  // and the second call parses them before reading again.
  auto first = connection.read_reply();
  auto second = connection.read_reply();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->result_int(), 200);
  EXPECT_EQ(second->result_int(), 404);

  Connection old(daemon.port());
  // An HTTP/1.0 request without a Host header. HTTP/1.0 has no keep-alive by default, so a 1.0
  // reply followed by the peer closing is expected.
  ASSERT_TRUE(old.send("GET /health HTTP/1.0\r\n\r\n"));
  auto reply = old.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->version(), 10u);
  EXPECT_EQ(reply->body(), R"({"ok":true,"service":"vaxel-agent"})");
  EXPECT_TRUE(old.closed_by_peer());
}

TEST(ServeEndToEnd, ExpectContinueGetsTheGoAhead) {
  Device device;
  device.init(dead_url());
  Daemon daemon(device);
  Connection connection(daemon.port());
  const std::string body = R"({"pin":"1"})";
  ASSERT_TRUE(connection.send(raw_request("POST", "/auth", daemon.port(),
                                          {{"Content-Type", "application/json"},
                                           {"Content-Length", std::to_string(body.size())},
                                           {"Expect", "100-continue"}})));
  // The interim 100 reply is parsed as a complete message with no body. The final reply arrives
  // only after the body is sent.
  auto go_ahead = connection.read_reply();
  ASSERT_TRUE(go_ahead);
  EXPECT_EQ(go_ahead->result_int(), 100);
  ASSERT_TRUE(connection.send(body));
  // No PIN is set, so reaching the challenge step shows the body sent after the go-ahead was read.
  expect_challenge_refused(connection.read_reply(), "after 100-continue");
}

TEST(ServeEndToEnd, PortInUseIsTheOperatingSystemError) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening keeps the kernel-chosen port occupied while the agent tries to bind it.
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  Device device;
  RunResult r = device.agent({"serve", "--listen", "127.0.0.1:" + std::to_string(ntohs(addr.sin_port))});
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // On this error, stdout must be empty and exit status 1, with the error text expected verbatim
  // on stderr.
  EXPECT_EQ(r.err, "Error: Os { code: 98, kind: AddrInUse, message: \"Address already in use\" }\n");
}

TEST(ServeEndToEnd, MalformedListenAddresses) {
  Device device;
  // The addresses cover a host name, a missing port, a port above 65535, a negative port and a
  // bracketed IPv6 address without a port. All must give the same parse error.
  for (std::string address : {"localhost:1", "127.0.0.1", "1.2.3.4:99999", "127.0.0.1:-1", "[::1]"}) {
    RunResult r = device.agent({"serve", "--listen", address});
    EXPECT_EQ(r.status, 1) << address;
    EXPECT_EQ(r.out, "") << address;
    EXPECT_EQ(r.err, "Error: \"invalid listen address: invalid socket address syntax\"\n") << address;
  }
}

TEST(ServeEndToEnd, PortZeroIsShownAsRequested) {
  Device device;
  for (std::string address : {"127.0.0.1:0", "[::1]:0"}) {
    Child child(agent_bin(), {"serve", "--listen", address}, with_env(device.env));
    // With port 0, the startup line read from the child's stderr must show the address exactly as
    // given, still ending in :0.
    EXPECT_EQ(child.read_err_line(), "vaxel-agent listening on http://" + address);
  }
}

}  // namespace
}  // namespace vaxel::test
