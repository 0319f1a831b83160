// The daemon's pure handler and its address rules, driven without a socket.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "config/config.hpp"
#include "main/serve.hpp"
#include "pin/pin.hpp"
#include "support/tempdir.hpp"

namespace vaxel::serve {
namespace {

using test::TempDir;
namespace asio = boost::asio;

// Every response, whatever its status, carries this exact Vary value, because the answer depends
// on Origin and on the preflight request headers.
constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

// Copies a string_view into a std::string so it can be joined into test names.
std::string text(std::string_view s) { return std::string(s); }

// A device directory; `tolva_url` set writes a config.json naming it.
struct Device {
  TempDir dir;
  ServeState state;

  // Without tolva_url no config.json is written, which is what the routes that fail on missing
  // configuration rely on. The listen address matches the default Host that request() sends.
  explicit Device(std::optional<std::string> tolva_url = std::nullopt) {
    state.paths = config::AgentPaths{dir.path(), dir / "config.json", dir / "device.key"};
    state.listen = *parse_listen_address("127.0.0.1:19530");
    if (tolva_url) {
      // Only the device ID, tenant and Tolva URL are given; the two trailing fields stay empty.
      config::AgentConfig config{"dev-1", "acme", *tolva_url, "", ""};
      EXPECT_TRUE(config::save_config(state.paths, config).ok());
    }
  }

  // handle is a coroutine. co_spawn with use_future runs it on a private io_context and run()
  // drives it to completion on this thread. get() then returns the response or rethrows what the
  // handler threw.
  Response answer(const Request& request) const {
    asio::io_context context;
    auto future = asio::co_spawn(context, handle(state, request), asio::use_future);
    context.run();
    return future.get();
  }
};

// Builds an HTTP/1.1 request (version 11) whose Host names the listen address. An empty host
// leaves the header out.
Request request(http::verb method, std::string_view target, std::string_view host = "127.0.0.1:19530") {
  Request r{method, target, 11};
  if (!host.empty()) r.set(http::field::host, host);
  return r;
}

// None of these four CORS headers may appear on any answer, whatever the route or origin.
void expect_no_credentials_headers(const Response& r, const std::string& name) {
  for (const char* h : {"access-control-allow-credentials", "access-control-max-age",
                        "access-control-expose-headers", "access-control-allow-private-network"})
    EXPECT_EQ(r.count(h), 0u) << name << " " << h;
}

TEST(ServeRouter, RoutesAnswersAndAllowHeaders) {
  Device device;  // no configuration: /health needs none
  struct Case {
    http::verb method;
    std::string_view target;
    unsigned status;
    std::string_view allow;  // empty: no allow header
    std::string_view body;
  } cases[] = {
      {http::verb::get, "/health", 200, "", R"({"ok":true,"service":"vaxel-agent"})"},
      {http::verb::get, "/health?probe=1&x", 200, "", R"({"ok":true,"service":"vaxel-agent"})"},
      {http::verb::head, "/health", 200, "", ""},
      {http::verb::get, "/health/", 404, "", ""},
      {http::verb::get, "/Health", 404, "", ""},
      {http::verb::get, "/", 404, "", ""},
      {http::verb::get, "/healthz", 404, "", ""},
      {http::verb::post, "/nowhere", 404, "", ""},
      {http::verb::post, "/health", 405, "GET,HEAD", ""},
      {http::verb::delete_, "/status", 405, "GET,HEAD", ""},
      {http::verb::put, "/status?x=1", 405, "GET,HEAD", ""},
      {http::verb::get, "/auth", 405, "POST", ""},
      {http::verb::head, "/auth", 405, "POST", ""},
      {http::verb::patch, "/auth", 405, "POST", ""},
  };
  // Paths match exactly and case-sensitively, and the query is ignored. A known path with the
  // wrong method gets 405 and an Allow header listing its methods; an unknown path gets 404. With
  // no Origin header, no allow-origin is sent.
  for (const auto& c : cases) {
    const std::string name = text(http::to_string(c.method)) + " " + text(c.target);
    Response r = device.answer(request(c.method, c.target));
    EXPECT_EQ(r.result_int(), c.status) << name;
    EXPECT_EQ(r.body(), c.body) << name;
    EXPECT_EQ(r.count("allow"), c.allow.empty() ? 0u : 1u) << name;
    if (!c.allow.empty()) {
      EXPECT_EQ(r["allow"], c.allow) << name;
    }
    EXPECT_EQ(r["vary"], kVary) << name;
    EXPECT_EQ(r.count("access-control-allow-origin"), 0u) << name;
    if (c.status == 200) {
      EXPECT_EQ(r["content-type"], "application/json") << name;
    }
    // Error replies have an empty body with an explicit zero length.
    if (c.status != 200) {
      EXPECT_EQ(r["content-length"], "0") << name;
    }
    expect_no_credentials_headers(r, name);
  }
}

TEST(ServeRouter, HeadCarriesTheGetHeadersWithoutBody) {
  Device device;
  // HEAD /status answers as GET would, content-type and content-length included, but without the
  // body. With no configuration, the GET body is the plain-text read error.
  Response get = device.answer(request(http::verb::get, "/status"));
  Response head = device.answer(request(http::verb::head, "/status"));
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head.body(), "");
  EXPECT_EQ(head["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(head["content-length"], std::to_string(get.body().size()));
}

TEST(ServeRouter, EveryOptionsRequestIsAPreflight) {
  Device device("http://127.0.0.1:8080");
  // Any OPTIONS request is answered as a preflight, even for "*", unknown paths or "/health/". The
  // answer has wildcard methods and headers and no body.
  for (std::string_view target : {"/auth", "/health", "/status", "/nowhere", "*", "/health/"}) {
    Request r = request(http::verb::options, target);
    r.set("access-control-request-method", "POST");
    r.set("access-control-request-headers", "content-type");
    r.set(http::field::origin, "http://127.0.0.1:8080");
    Response out = device.answer(r);
    const std::string name(target);
    EXPECT_EQ(out.result_int(), 200) << name;
    EXPECT_EQ(out.body(), "") << name;
    EXPECT_EQ(out["access-control-allow-methods"], "*") << name;
    EXPECT_EQ(out["access-control-allow-headers"], "*") << name;
    EXPECT_EQ(out["access-control-allow-origin"], "http://127.0.0.1:8080") << name;
    EXPECT_EQ(out["vary"], kVary) << name;
    expect_no_credentials_headers(out, name);
  }
}

TEST(ServeRouter, OriginIsGrantedOnlyOnAnExactMatch) {
  struct Case {
    std::optional<std::string> tolva_url;  // nullopt: no config.json
    std::string origin;                    // empty: no Origin header
    bool granted;
  } cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", true},
      {"HTTP://Tolva.Example:80/base/", "http://tolva.example", true},
      {"https://tolva.example:443", "https://tolva.example", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8081", false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", false},
      {"http://127.0.0.1:8080", "HTTP://127.0.0.1:8080", false},
      {"http://127.0.0.1:8080", "http://localhost:8080", false},
      {"http://127.0.0.1:8080", "null", false},
      {"http://127.0.0.1:8080", "", false},
      {"ftp://127.0.0.1:8080", "ftp://127.0.0.1:8080", false},
      {"not a url", "not a url", false},
      {std::nullopt, "http://127.0.0.1:8080", false},
  };
  for (const auto& c : cases) {
    Device device(c.tolva_url);
    const std::string name = c.tolva_url.value_or("(no config)") + " / " + c.origin;
    // The grant does not depend on route or method: it appears on 200, 404, 405 and preflight
    // answers alike.
    for (auto [method, target] : {std::pair{http::verb::get, "/health"},
                                  {http::verb::get, "/nowhere"},
                                  {http::verb::post, "/health"},
                                  {http::verb::options, "/auth"}}) {
      Request r = request(method, target);
      if (!c.origin.empty()) r.set(http::field::origin, c.origin);
      Response out = device.answer(r);
      EXPECT_EQ(out.count("access-control-allow-origin"), c.granted ? 1u : 0u) << name << " " << target;
      if (c.granted) {
        // The granted value echoes the request's Origin, which on a match equals the configured
        // origin.
        EXPECT_EQ(out["access-control-allow-origin"], c.origin) << name;
      }
      EXPECT_EQ(out["vary"], kVary) << name;
    }
  }
}

TEST(ServeRouter, HostHeaderMustNameThisDaemon) {
  Device device("http://127.0.0.1:8080");
  // The listen address is moved off loopback so the tests can tell it apart from the loopback
  // names as an accepted Host.
  device.state.listen = *parse_listen_address("192.0.2.10:19530");
  struct Case {
    std::vector<std::string> hosts;  // one Host header per entry
    unsigned version;
    unsigned status;
  } cases[] = {
      {{"127.0.0.1"}, 11, 200},
      {{"127.0.0.1:19530"}, 11, 200},
      {{"127.0.0.2"}, 11, 200},
      {{"127.255.255.254:1"}, 11, 200},
      {{"localhost"}, 11, 200},
      {{"LocalHost:19530"}, 11, 200},
      {{"[::1]"}, 11, 200},
      {{"[::1]:19530"}, 11, 200},
      {{"192.0.2.10"}, 11, 200},  // the listen address
      {{"192.0.2.10:19530"}, 11, 200},
      {{"127.0.0.1"}, 10, 200},
      {{}, 10, 200},  // HTTP/1.0 needs no Host
      {{}, 11, 403},  // HTTP/1.1 does
      {{"127.0.0.1", "127.0.0.1"}, 11, 403},
      {{"evil.example"}, 11, 403},
      {{"evil.example:19530"}, 11, 403},
      {{"evil.example"}, 10, 403},
      {{"localhost.evil.example"}, 11, 403},
      {{"127.0.0.1.evil.example"}, 11, 403},
      {{"user@127.0.0.1"}, 11, 403},
      {{"[::2]"}, 11, 403},
      {{"192.0.2.11"}, 11, 403},
      {{"0.0.0.0"}, 11, 403},
      {{""}, 11, 403},
      {{"127.0.0.1/x"}, 11, 403},
  };
  // Accepted Hosts are any 127.x.x.x, localhost in any case, [::1] and the listen address, each
  // with or without a port. A missing Host is allowed only under HTTP/1.0, but a Host that is
  // present is checked in every version. Duplicate Hosts, userinfo, a path, and names that merely
  // begin with an allowed one are refused.
  for (const auto& c : cases) {
    std::string name = "HTTP/" + std::to_string(c.version) + " Host:";
    for (const auto& h : c.hosts) name += " [" + h + "]";
    for (auto method : {http::verb::get, http::verb::options}) {
      Request r{method, "/health", c.version};
      for (const auto& h : c.hosts) r.insert(http::field::host, h);
      r.set(http::field::origin, "http://127.0.0.1:8080");
      Response out = device.answer(r);
      EXPECT_EQ(out.result_int(), c.status) << name;
      EXPECT_EQ(out["vary"], kVary) << name;
      // A refused Host gets a bare 403 without CORS headers, even when the Origin matches the
      // configuration and the method is OPTIONS.
      if (c.status == 403) {
        EXPECT_EQ(out.body(), "") << name;
        EXPECT_EQ(out.count("access-control-allow-origin"), 0u) << name;
        EXPECT_EQ(out.count("access-control-allow-methods"), 0u) << name;
      }
    }
  }
}

TEST(ServeRouter, ConnectionHeadersFollowTheRequest) {
  Device device;
  // The reply keeps the request's version and connection choice. HTTP/1.0 closes unless keep-alive
  // is asked for; HTTP/1.1 stays open unless close is asked for.
  Request old{http::verb::get, "/health", 10};
  Response out = device.answer(old);
  EXPECT_EQ(out.version(), 10u);
  EXPECT_FALSE(out.keep_alive());
  old.keep_alive(true);
  EXPECT_TRUE(device.answer(old).keep_alive());
  Request close = request(http::verb::get, "/health");
  close.keep_alive(false);
  EXPECT_FALSE(device.answer(close).keep_alive());
  EXPECT_TRUE(device.answer(request(http::verb::get, "/health")).keep_alive());
}

TEST(ServeRoutes, StatusWithoutConfigurationIsPlainText) {
  Device device;
  // Without configuration, /status still answers 200, with the read error as plain text.
  Response out = device.answer(request(http::verb::get, "/status"));
  EXPECT_EQ(out.result_int(), 200);
  EXPECT_EQ(out["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(out.body(),
            "read " + (device.dir / "config.json").string() + ": No such file or directory (os error 2)");
}

TEST(ServeRoutes, AuthWithoutConfigurationFailsWithTheReadMessage) {
  Device device;
  // With no PIN set, the gate lets even a bodiless POST through, so the failure is the config.json
  // read, reported as a 400 JSON error.
  Response out = device.answer(request(http::verb::post, "/auth"));
  EXPECT_EQ(out.result_int(), 400);
  EXPECT_EQ(out["content-type"], "application/json");
  EXPECT_EQ(out.body(), R"({"error":"auth_failed","message":"read )" + (device.dir / "config.json").string() +
                            R"x(: No such file or directory (os error 2)","ok":false})x");
}

TEST(ServeRoutes, PinGateAnswers) {
  Device device;
  ASSERT_TRUE(pin::set_pin(device.state.paths, "1234").ok());
  auto post = [&](std::string_view body) {
    Request r = request(http::verb::post, "/auth");
    r.set(http::field::content_type, "application/json");
    r.body().bytes = body;
    return device.answer(r);
  };
  // Both gate refusals are 401 and are told apart by their error code. The PIN from the body is
  // trimmed at the gate, so " 1234\n" passes.
  Response missing = post(R"({"pin":" \t "})");
  EXPECT_EQ(missing.result_int(), 401);
  EXPECT_EQ(missing.body(), R"({"error":"pin_required","message":"Device PIN required","ok":false})");
  Response wrong = post(R"({"pin":"4321"})");
  EXPECT_EQ(wrong.result_int(), 401);
  EXPECT_EQ(wrong.body(), R"({"error":"pin_invalid","message":"Incorrect device PIN","ok":false})");
  // Past the gate the routine runs and fails on the missing configuration.
  Response passed = post(R"({"pin":" 1234\n"})");
  EXPECT_EQ(passed.result_int(), 400);
  EXPECT_NE(passed.body().find(R"("error":"auth_failed")"), std::string::npos) << passed.body();
}

TEST(ServeRoutes, MediaTypesThatCarryJson) {
  struct Case {
    std::string_view type;
    bool json;
  } cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON;charset=UTF-8", true},
      {"  application/json  ", true},
      {"application/vnd.api+json", true},
      {"application/ld+json; profile=x", true},
      {"APPLICATION/PROBLEM+JSON", true},
      {"application/+json", false},
      {"application/json-patch", false},
      {"application/jsonx", false},
      {"text/json", false},
      {"text/plain", false},
      {"text/plain+json", false},
      {"application/x-www-form-urlencoded", false},
      {"multipart/form-data; boundary=x", false},
      {"application", false},
      {"application/", false},
      {"/json", false},
      {"application/json garbage", false},
      {"application /json", false},
      {"", false},
  };
  // A type counts as JSON when, after trimming outer white space and dropping any ;parameters, it
  // is application/json or application/<non-empty>+json, compared case-insensitively. Inner
  // spaces, another top-level type or a bare "+json" subtype do not count.
  for (const auto& c : cases) EXPECT_EQ(is_json_media_type(c.type), c.json) << "[" << c.type << "]";
}

TEST(ServeRoutes, AuthRequestBodies) {
  struct Case {
    std::string name;
    std::optional<std::string> content_type;
    std::string body;
    bool complete;
    std::optional<std::string> pin;  // nullopt: the body counts as absent
  } cases[] = {
      {"pin", "application/json", R"({"pin":"1234"})", true, "1234"},
      {"pin kept untrimmed", "application/json", R"({"pin":" 12 34 "})", true, " 12 34 "},
      {"no pin member", "application/json", R"({"other":1})", true, ""},
      {"other members ignored", "application/json", R"({"a":[1,{}],"pin":"1","b":null})", true, "1"},
      {"white space around", "application/json", " \n{\"pin\":\"1\"}\r\n ", true, "1"},
      {"suffix type", "application/vnd.x+json; charset=utf-8", R"({"pin":"1"})", true, "1"},
      {"no content type", std::nullopt, R"({"pin":"1"})", true, std::nullopt},
      {"text/plain", "text/plain", R"({"pin":"1"})", true, std::nullopt},
      {"empty body", "application/json", "", true, std::nullopt},
      {"over the limit", "application/json", R"({"pin":"1"})", false, std::nullopt},
      {"malformed", "application/json", R"({"pin":"1")", true, std::nullopt},
      {"pin a number", "application/json", R"({"pin":1234})", true, std::nullopt},
      {"pin null", "application/json", R"({"pin":null})", true, std::nullopt},
      {"pin an object", "application/json", R"({"pin":{}})", true, std::nullopt},
      {"pin twice", "application/json", R"({"pin":"1","pin":"1"})", true, std::nullopt},
      {"an array", "application/json", R"(["1"])", true, std::nullopt},
      {"a string", "application/json", R"("1")", true, std::nullopt},
      {"two values", "application/json", R"({"pin":"1"}{})", true, std::nullopt},
      {"trailing text", "application/json", R"({"pin":"1"} x)", true, std::nullopt},
  };
  // auth_request_pin returns nullopt unless the body is complete, typed as JSON, and one JSON
  // object whose "pin", if present, is a string given once. A missing member gives an empty
  // string, and the PIN comes back untrimmed.
  for (const auto& c : cases) {
    Request r{http::verb::post, "/auth", 11};
    if (c.content_type) r.set(http::field::content_type, *c.content_type);
    r.body().bytes = c.body;
    // A body marked incomplete is refused whatever its bytes, as the over-the-limit case shows.
    r.body().complete = c.complete;
    EXPECT_EQ(auth_request_pin(r), c.pin) << c.name;
  }
}

TEST(ServeAddress, ListenAddresses) {
  struct Case {
    std::string_view text;
    std::optional<std::string> shown;  // nullopt: refused
  } cases[] = {
      {"127.0.0.1:19530", "127.0.0.1:19530"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"127.0.0.1:00080", "127.0.0.1:80"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"[::1]:19530", "[::1]:19530"},
      {"[0:0:0:0:0:0:0:1]:80", "[::1]:80"},
      {"[::ffff:127.0.0.1]:80", "[::ffff:127.0.0.1]:80"},
      {"localhost:1", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"1.2.3.4:99999", std::nullopt},
      {"1.2.3.4:65536", std::nullopt},
      {"1.2.3.4:+80", std::nullopt},
      {"+1.2.3.4:80", std::nullopt},
      {"01.2.3.4:80", std::nullopt},
      {"1.2.3:80", std::nullopt},
      {"256.1.1.1:80", std::nullopt},
      {"::1:80", std::nullopt},
      {"[::1]", std::nullopt},
      {"[::1:80", std::nullopt},
      {"[v1.x]:80", std::nullopt},
      {"user@127.0.0.1:80", std::nullopt},
      {"127.0.0.1:80/", std::nullopt},
      {" 127.0.0.1:80", std::nullopt},
      {"127.0.0.1:80 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_listen_address(c.text);
    EXPECT_EQ(parsed.ok(), c.shown.has_value()) << c.text;
    if (parsed && c.shown) {
      EXPECT_EQ(format_endpoint(*parsed), *c.shown) << c.text;
    }
    // Every refusal carries this single message, whatever went wrong.
    if (!parsed) {
      EXPECT_EQ(parsed.error().plain(), "invalid listen address: invalid socket address syntax") << c.text;
    }
  }
}

TEST(ServeAddress, TolvaUrlOrigins) {
  struct Case {
    std::string_view url;
    std::optional<std::string> origin;
  } cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/api/", "http://127.0.0.1:8080"},
      {"HTTP://Tolva.Example:80/x?y#z", "http://tolva.example"},
      {"https://tolva.example:443/", "https://tolva.example"},
      {"https://tolva.example:8443", "https://tolva.example:8443"},
      {"http://tolva.example:443", "http://tolva.example:443"},
      {"https://tolva.example:80", "https://tolva.example:80"},
      {"http://tolva.example:0080", "http://tolva.example"},
      {"http://tolva.example:", "http://tolva.example"},
      {"http://u:p@tolva.example/", "http://tolva.example"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://[0:0::1]", "http://[::1]"},
      {"http://tolva.example:99999", std::nullopt},
      {"ftp://tolva.example", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"tolva.example:8080", std::nullopt},
      {"//tolva.example", std::nullopt},
      {"http:tolva.example", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace vaxel::serve
