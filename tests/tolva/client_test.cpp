// The Tolva client against a scripted server: the exact requests, the
// acceptance rules for answers and every failure message.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cctype>
#include <functional>

#include "run_task.hpp"
#include "support/fake_server.hpp"
#include "tolva/tolva.hpp"

namespace vaxel::tolva {
namespace {

using test::FakeServer;
using test::message_of;
using test::RecordedRequest;
using test::Reply;
using test::run_task;

// Canned reply bodies; the user_id in kAuth is the same UUID that some_uuid parses.
const char* const kDeployment = R"({"mode":"dev","device_trust_enabled":true})";
const char* const kChallenge = R"({"challenge_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","challenge":"AAEC"})";
const char* const kAuth =
    R"({"access_token":"tok","user_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","email":"a@b.c"})";

Uuid some_uuid() { return *Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff"); }

ChallengeBody challenge_body() { return {"dev-1", "acme"}; }
// Empty label and serial and no user_id: the expected body still sends the empty strings and
// leaves user_id out.
RegisterBody register_body() { return {"dev-1", "acme", "PUBKEY", "", "", std::nullopt}; }
AuthBody auth_body() { return {"dev-1", "acme", some_uuid(), "SIG"}; }

// Runs one call by name and gives its failure message, "" on success.
std::string call(const std::string& name, const std::string& tolva_url, Headers headers = {}) {
  // Maps each name to one client call; any other name, "auth" included, runs auth. Only register
  // gets the extra headers.
  if (name == "deployment") return message_of(run_task(deployment(tolva_url)));
  if (name == "challenge") return message_of(run_task(challenge(tolva_url, challenge_body())));
  if (name == "register") return message_of(run_task(register_device(tolva_url, std::move(headers), register_body())));
  return message_of(run_task(auth(tolva_url, auth_body())));
}

// The path the client appends to the base URL for each call, used to build the expected messages.
std::string path_of(const std::string& name) {
  if (name == "deployment") return "/api/v1/deployment";
  if (name == "register") return "/api/v1/device/register";
  return "/api/v1/device/" + name;
}

// Lowercases and sorts the names, so the checks ignore case and sending order; a header sent twice
// shows up twice.
std::vector<std::string> header_names(const RecordedRequest& r) {
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(lower);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A port on which nothing listens.
std::uint16_t closed_port() {
  // Binds to port 0 so the kernel hands out a free port, then closes the socket, so connections to
  // that port are refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(TolvaRequests, DeploymentIsABareGet) {
  FakeServer server({Reply::json(200, kDeployment)});
  auto info = run_task(deployment(server.url()));
  ASSERT_TRUE(info) << info.error().plain();
  EXPECT_EQ(info->mode, "dev");
  EXPECT_TRUE(info->device_trust_enabled);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // head starts with the request line, so this checks method, target and version exactly.
  EXPECT_TRUE(requests[0].head.starts_with("GET /api/v1/deployment HTTP/1.1\r\n")) << requests[0].head;
  // No user agent, no body headers, nothing of the client's own.
  EXPECT_EQ(header_names(requests[0]), (std::vector<std::string>{"accept", "host"}));
  // Host carries the port because it is not the default 80.
  EXPECT_EQ(requests[0].header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(requests[0].body, "");
}

TEST(TolvaRequests, PostsCompactBodiesInDeclaredOrder) {
  // One reply per call, in order: challenge, register with a code, register with a user, auth.
  FakeServer server({Reply::json(200, kChallenge), Reply::empty(204), Reply::empty(201), Reply::json(200, kAuth)});
  auto challenged = run_task(challenge(server.url(), challenge_body()));
  ASSERT_TRUE(challenged) << challenged.error().plain();
  ASSERT_TRUE(run_task(register_device(server.url(), {{"x-tolva-enrollment-code", "C0DE"}}, register_body())));
  auto with_user = register_body();
  // An uppercase UUID with no dashes; the third expected body shows it sent in lowercase, dashed
  // form.
  with_user.user_id = Uuid::parse("6F9619FF8B86D011B42D00C04FC964FF");
  ASSERT_TRUE(run_task(register_device(server.url(), {}, with_user)));
  auto answered = run_task(auth(server.url(), auth_body()));
  ASSERT_TRUE(answered) << answered.error().plain();

  struct Want {
    const char* target;
    const char* body;
  } wants[] = {
      {"/api/v1/device/challenge", R"({"device_id":"dev-1","tenant":"acme"})"},
      {"/api/v1/device/register",
       R"({"device_id":"dev-1","tenant":"acme","public_key":"PUBKEY","label":"","factory_serial":""})"},
      {"/api/v1/device/register",
       R"({"device_id":"dev-1","tenant":"acme","public_key":"PUBKEY","label":"","factory_serial":"",)"
       R"("user_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff"})"},
      {"/api/v1/device/auth",
       R"({"device_id":"dev-1","tenant":"acme","challenge_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
       R"("signature":"SIG"})"},
  };
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& r = requests[i];
    EXPECT_EQ(r.method, "POST") << i;
    EXPECT_EQ(r.target, wants[i].target) << i;
    EXPECT_EQ(r.body, wants[i].body) << i;
    EXPECT_EQ(r.header("content-type"), "application/json") << i;
    // Content-Length must equal the actual body size.
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size())) << i;
  }
  // Only the first two requests get exact header sets; the second adds the enrollment code header.
  EXPECT_EQ(header_names(requests[0]), (std::vector<std::string>{"accept", "content-length", "content-type", "host"}));
  EXPECT_EQ(header_names(requests[1]), (std::vector<std::string>{"accept", "content-length", "content-type", "host",
                                                                  "x-tolva-enrollment-code"}));
  EXPECT_EQ(requests[1].header("x-tolva-enrollment-code"), "C0DE");
}

TEST(TolvaRequests, TolvaUrlPathAndTrailingSlashes) {
  FakeServer server({Reply::json(200, kDeployment)});
  // A trailing slash, several slashes and a base path must all give one slash before the API path,
  // with the base path kept.
  for (std::string suffix : {"", "/", "///", "/base", "/base//"}) {
    // The script's single reply repeats, so all five calls get it.
    ASSERT_EQ(call("deployment", server.url() + suffix), "") << suffix;
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  const char* targets[] = {"/api/v1/deployment", "/api/v1/deployment", "/api/v1/deployment",
                           "/base/api/v1/deployment", "/base/api/v1/deployment"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(requests[i].target, targets[i]);
}

// Codes the client cannot name, 499 and 599, are still called client or server errors by their
// range.
TEST(TolvaErrors, ErrorStatusesNameCodeReasonAndUrl) {
  struct Case {
    const char* call;
    int status;
    const char* reason;
  } cases[] = {
      {"challenge", 404, "HTTP status client error (404 Not Found)"},
      {"auth", 401, "HTTP status client error (401 Unauthorized)"},
      {"register", 409, "HTTP status client error (409 Conflict)"},
      {"register", 400, "HTTP status client error (400 Bad Request)"},
      {"deployment", 500, "HTTP status server error (500 Internal Server Error)"},
      {"auth", 503, "HTTP status server error (503 Service Unavailable)"},
      {"deployment", 499, "HTTP status client error (499 <unknown status code>)"},
      {"challenge", 599, "HTTP status server error (599 <unknown status code>)"},
  };
  for (const auto& c : cases) {
    // A usable body does not rescue an error status, nor is it shown.
    FakeServer server({Reply::json(c.status, kChallenge)});
    std::string url = server.url() + path_of(c.call);
    // The base URL ends in a slash, yet the message must show the joined URL with no doubled
    // slash.
    EXPECT_EQ(call(c.call, server.url() + "/"), std::string(c.call) + " HTTP: " + c.reason + " for url (" + url + ")");
  }
}

TEST(TolvaErrors, ErrorStatusBodyIsNotRead) {
  // The body never ends; the call ends on the status alone.
  FakeServer server({Reply::with_mode(Reply::Mode::StallMidBody, Reply::json(500, "{"))});
  EXPECT_EQ(call("deployment", server.url()),
            "deployment HTTP: HTTP status server error (500 Internal Server Error) for url (" + server.url() +
                "/api/v1/deployment)");
}

TEST(TolvaErrors, UnreachableServer) {
  std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  for (std::string name : {"deployment", "challenge", "register", "auth"})
    EXPECT_EQ(call(name, base), name + " request: error sending request for url (" + base + path_of(name) + ")");
}

TEST(TolvaErrors, ConnectionClosedWithoutAnswer) {
  // Close mode drops the connection after reading the request, which the client must report as a
  // sending error.
  FakeServer server({Reply::with_mode(Reply::Mode::Close)});
  EXPECT_EQ(call("auth", server.url()),
            "auth request: error sending request for url (" + server.url() + "/api/v1/device/auth)");
}

TEST(TolvaErrors, UrlsThatCannotBeBuilt) {
  struct Case {
    const char* tolva_url;
    const char* reason;
  } cases[] = {
      {"not a url", "builder error"},
      {"", "builder error"},
      {"http://h:99999", "builder error"},
      {"ftp://x", "builder error for url (ftp://x/api/v1/deployment)"},
      {"FTP://X/", "builder error for url (ftp://x/api/v1/deployment)"},
      {"mailto:x", "builder error for url (mailto:x/api/v1/deployment)"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("deployment", c.tolva_url), std::string("deployment request: ") + c.reason);
}

TEST(TolvaErrors, UrlInMessagesIsNormalised) {
  FakeServer server({Reply::empty(404)});
  // Uppercase scheme and host and a dot-dot segment: the message shows them lowercased and
  // resolved, and the request sent drops /x/../.
  std::string messy = "HTTP://LOCALHOST:" + std::to_string(server.port()) + "/x/../";
  EXPECT_EQ(call("deployment", messy), "deployment HTTP: HTTP status client error (404 Not Found) for url (http://localhost:" +
                                           std::to_string(server.port()) + "/api/v1/deployment)");
  EXPECT_EQ(server.requests().at(0).target, "/api/v1/deployment");
}

TEST(TolvaErrors, HeaderValueThatWouldSplitTheRequestIsNotSent) {
  // The default script answers 200, but no request may reach it.
  FakeServer server;
  // A CRLF inside a header value is refused before anything is sent.
  EXPECT_EQ(call("register", server.url(), {{"x-tolva-device-pairing", "a\r\nx-injected: 1"}}),
            "register request: builder error for url (" + server.url() + "/api/v1/device/register)");
  EXPECT_TRUE(server.requests().empty());
}

TEST(TolvaResponses, AcceptedForms) {
  struct Case {
    const char* call;
    const char* body;
  } cases[] = {
      {"deployment", R"(["dev",true])"},
      {"deployment", R"( {"device_trust_enabled":false,"extra":{"a":[1]},"mode":"x"} )"},
      {"challenge", R"(["6F9619FF-8B86-D011-B42D-00C04FC964FF","AAEC"])"},
      {"challenge", R"({"challenge":"AAEC","challenge_id":"{6f9619ff-8b86-d011-b42d-00c04fc964ff}","x":null})"},
      {"auth", R"(["tok","6f9619ff8b86d011b42d00c04fc964ff","a@b.c"])"},
      {"auth", R"({"access_token":"","user_id":"urn:uuid:6f9619ff-8b86-d011-b42d-00c04fc964ff","email":"",)"
               R"("device_id":"other"})"},
  };
  for (const auto& c : cases) {
    FakeServer server({Reply::json(200, c.body)});
    EXPECT_EQ(call(c.call, server.url()), "") << c.body;
  }
}

TEST(TolvaResponses, ValuesArePassedOnAndUuidsNormalised) {
  FakeServer server({Reply::json(200, R"({"challenge_id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","challenge":"q+/="})"),
                     Reply::json(200, R"(["t\u00e9k","6F9619FF8B86D011B42D00C04FC964FF","E@X"])")});
  auto c = run_task(challenge(server.url(), challenge_body()));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->challenge_id.str(), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_EQ(c->challenge, "q+/=");
  // The challenge_id from the first answer goes into the auth body in lowercase, dashed form, as
  // the last check shows.
  auto a = run_task(auth(server.url(), {"dev-1", "acme", c->challenge_id, "SIG"}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->access_token, "t\xc3\xa9k");
  EXPECT_EQ(a->user_id.str(), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_EQ(a->email, "E@X");
  EXPECT_NE(server.requests().at(1).body.find(R"("challenge_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff")"),
            std::string::npos);
}

// Missing fields, wrong types, null, duplicate keys, trailing data, arrays of the wrong length and
// bad UUIDs all give the same decoding message.
TEST(TolvaResponses, UnusableBodiesAreRefused) {
  struct Case {
    const char* call;
    const char* body;
  } cases[] = {
      {"deployment", ""},
      {"deployment", "not json"},
      {"deployment", R"({"mode":"dev"})"},
      {"deployment", R"({"mode":"dev","device_trust_enabled":"true"})"},
      {"deployment", R"({"mode":null,"device_trust_enabled":true})"},
      {"deployment", R"({"mode":"a","mode":"b","device_trust_enabled":true})"},
      {"deployment", R"({"mode":"dev","device_trust_enabled":true} x)"},
      {"deployment", R"({"mode":"dev","device_trust_enabled":true}{})"},
      {"deployment", R"(["dev"])"},
      {"deployment", R"(["dev",true,1])"},
      {"challenge", R"({"challenge_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff"})"},
      {"challenge", R"({"challenge_id":"not-a-uuid","challenge":"AAEC"})"},
      {"challenge", R"({"challenge_id":7,"challenge":"AAEC"})"},
      {"auth", R"({"access_token":"t","user_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff"})"},
      {"auth", R"({"access_token":1,"user_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","email":"e"})"},
  };
  for (const auto& c : cases) {
    FakeServer server({Reply::json(200, c.body)});
    EXPECT_EQ(call(c.call, server.url()), std::string(c.call) + " JSON: error decoding response body") << c.body;
  }
}

TEST(TolvaResponses, RegisterSucceedsWhateverTheBody) {
  // The body of this reply never ends, yet register must still succeed, like the garbage and empty
  // cases.
  Reply cut = Reply::with_mode(Reply::Mode::StallMidBody, Reply::json(200, "{\"partial"));
  for (const Reply& reply : {Reply::json(200, "garbage"), Reply::empty(201), Reply::empty(204), cut}) {
    FakeServer server({reply});
    EXPECT_EQ(call("register", server.url()), "") << reply.status;
  }
}

TEST(TolvaResponses, ThreeHundredWithoutLocationIsAFinalAnswer) {
  // A 300 with no Location is not followed; its body is decoded as the answer.
  FakeServer server({Reply::json(300, kDeployment)});
  EXPECT_EQ(call("deployment", server.url()), "");
}

TEST(TolvaResponses, BodyCutShortIsABodyFailure) {
  // CloseMidBody closes before the announced length, a read failure rather than a decoding one.
  FakeServer server({Reply::with_mode(Reply::Mode::CloseMidBody, Reply::json(200, R"({"mode":"dev",)"))});
  EXPECT_EQ(call("deployment", server.url()), "deployment JSON: error reading a body from connection");
}

TEST(TolvaRedirects, AreFollowed) {
  // The second reply answers the request that follows the redirect.
  FakeServer server({Reply::redirect(302, "/moved"), Reply::json(200, kDeployment)});
  EXPECT_EQ(call("deployment", server.url()), "");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/moved");
}

TEST(TolvaRedirects, TemporaryRedirectKeepsMethodAndBody) {
  FakeServer server({Reply::redirect(307, "/again"), Reply::json(200, kChallenge)});
  EXPECT_EQ(call("challenge", server.url()), "");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/again");
  // A 307 must resend the same POST body to the new target.
  EXPECT_EQ(requests[1].body, requests[0].body);
}

TEST(TolvaRedirects, ErrorAfterRedirectNamesTheFinalUrl) {
  FakeServer server({Reply::redirect(301, "/gone"), Reply::empty(404)});
  // The message names the URL the 404 came from, not the one first requested.
  EXPECT_EQ(call("deployment", server.url()),
            "deployment HTTP: HTTP status client error (404 Not Found) for url (" + server.url() + "/gone)");
}

TEST(TolvaRedirects, LoopEndsAfterTenRedirects) {
  FakeServer server({Reply::redirect(302, "/loop")});
  EXPECT_EQ(call("deployment", server.url()),
            "deployment request: error following redirect for url (" + server.url() + "/loop)");
  // The first request plus ten followed redirects make eleven; the redirect in the eleventh answer
  // is refused.
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST(TolvaRedirects, TargetOutsideHttpIsRefused) {
  FakeServer server({Reply::redirect(302, "ftp://127.0.0.1/x")});
  // The message names the URL that gave the refused redirect, not the ftp target.
  EXPECT_EQ(call("challenge", server.url()),
            "challenge request: error following redirect for url (" + server.url() + "/api/v1/device/challenge)");
}

TEST(TolvaRedirects, UnreachableTargetIsASendingFailure) {
  std::string target = "http://127.0.0.1:" + std::to_string(closed_port()) + "/elsewhere";
  FakeServer server({Reply::redirect(302, target)});
  // A connect failure on the redirect target names that target in the message.
  EXPECT_EQ(call("deployment", server.url()), "deployment request: error sending request for url (" + target + ")");
}

// A call waiting on a silent server must not hold the runtime's only thread.
TEST(TolvaConcurrency, StalledCallHoldsNoWorker) {
  FakeServer silent({Reply::never()});
  FakeServer live({Reply::json(200, kDeployment)});
  // A concurrency hint of 1; run is called only from this thread.
  boost::asio::io_context context(1);
  std::optional<Result<DeploymentInfo>> stalled, answered;
  boost::asio::co_spawn(
      context, [&]() -> boost::asio::awaitable<void> { stalled.emplace(co_await deployment(silent.url())); },
      boost::asio::detached);
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        silent.wait_for_requests(1);  // the first call is on the wire
        answered.emplace(co_await deployment(live.url()));
        // The second call has finished while the first still has no result, so the stalled call
        // did not hold the thread.
        EXPECT_FALSE(stalled.has_value());
        // stop shuts down the silent server's connections, so the first call ends with the sending
        // error checked below.
        silent.stop();  // lets the first call end
      },
      boost::asio::detached);
  // Returns once both coroutines have finished.
  context.run();
  ASSERT_TRUE(answered && *answered);
  EXPECT_EQ((*answered)->mode, "dev");
  ASSERT_TRUE(stalled);
  EXPECT_EQ(message_of(*stalled),
            "deployment request: error sending request for url (" + silent.url() + "/api/v1/deployment)");
}

}  // namespace
}  // namespace vaxel::tolva
