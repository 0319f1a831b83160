// Every command with standard output closed or full: the result cannot be
// written, so the command must fail with a non-zero status (and not crash),
// and the result must not land on some other descriptor instead.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "factory/factory.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace vaxel::test {
namespace {

namespace fs = std::filesystem;

// The fake Tolva hands out this token on sign-in. SignInTokenGoesNowhere checks that it reaches no
// request and no file.
constexpr const char* kToken = "token-that-must-go-nowhere";
// With stdout closed, writing the result fails with EBADF, and this is the only line expected on
// stderr.
constexpr const char* kClosed = "Error: \"write stdout: Bad file descriptor (os error 9)\"\n";
// With stdout on /dev/full, writing the result fails with ENOSPC.
constexpr const char* kFull = "Error: \"write stdout: No space left on device (os error 28)\"\n";

// A Tolva that answers a challenge, a sign-in, a registration and a
// deployment request, by path.
FakeServer tolva() {
  // Requests are routed by the end of the target path. Any other path, such as registration, gets
  // an empty 204.
  return FakeServer([](const RecordedRequest& r) {
    if (r.target.ends_with("/device/challenge"))
      return Reply::json(200, R"({"challenge_id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","challenge":"AAAA"})");
    if (r.target.ends_with("/device/auth"))
      return Reply::json(200, std::string(R"({"access_token":")") + kToken +
                                  R"(","user_id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","email":"e@x"})");
    if (r.target.ends_with("/deployment")) return Reply::json(200, R"({"mode":"m","device_trust_enabled":true})");
    return Reply::empty(204);
  });
}

// Each scene has a configured identity whose tolva_url points at the fake server and whose key is
// 32 bytes, plus a one-device manifest from batch with prefix "B".
struct Scene {
  TempDir t;
  fs::path cfg = t / "cfg";
  fs::path manifest = t / "m.json";
  explicit Scene(const std::string& url) {
    fs::create_directory(cfg);
    write_file(cfg / "config.json",
               json::compact(OrderedJson{{"device_id", "dev-1"}, {"tenant", "t"}, {"tolva_url", url}}));
    write_file(cfg / "device.key", std::string(32, '\x05'));
    auto batch = factory::batch(1, "B", "plant", "", 1);
    write_file(manifest, factory::encode_manifest(*batch));
  }
  // install targets a separate "other" directory, so it does not replace the identity the other
  // commands use. Its id "vaxel-B-000001" is the first device of the scene's manifest.
  std::vector<std::vector<std::string>> commands() const {
    const std::string dir = cfg.string();
    return {
        {"--config-dir", dir, "status"},
        {"--config-dir", dir, "auth"},
        {"--config-dir", dir, "enroll"},
        {"--config-dir", dir, "factory-keygen", "--device-id", "k"},
        {"--config-dir", dir, "factory", "batch", "--tenant", "t", "--count", "1", "--output", (t / "o.json").string()},
        {"--config-dir", (t / "other").string(), "factory", "install", "--manifest", manifest.string(), "--device-id",
         "vaxel-B-000001"},
        // Last: a PIN would stop auth, a new identity would stop the rest.
        {"--config-dir", dir, "pin", "set", "--pin", "1234"},
        {"--config-dir", dir, "pin", "clear"},
        {"--config-dir", dir, "init", "--device-id", "dev-1", "--tolva-url", "http://127.0.0.1:9"},
    };
  }
};

// This joins the arguments into one line that labels each failure.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += a + " ";
  return out;
}

// Every command must exit with status 1 and report only the stdout write error, even though its
// work before the write succeeded.
TEST(StdoutClosed, EveryCommandFails) {
  FakeServer server = tolva();
  Scene scene(server.url());
  RunOptions closed;
  closed.close_stdout = true;
  for (const auto& args : scene.commands()) {
    auto r = run_agent(args, closed);
    EXPECT_EQ(r.status, 1) << joined(args);
    EXPECT_EQ(r.err, kClosed) << joined(args);
  }
}

TEST(StdoutClosed, SignInTokenGoesNowhere) {
  FakeServer server = tolva();
  Scene scene(server.url());
  RunOptions closed;
  closed.close_stdout = true;
  auto r = run_agent({"--config-dir", scene.cfg.string(), "auth"}, closed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kClosed);
  const auto requests = server.requests();
  // The challenge and the sign-in are the only two requests. Neither may carry the token back to
  // Tolva.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.head.find(kToken), std::string::npos);
    EXPECT_EQ(request.body.find(kToken), std::string::npos);
  }
  // No file under the temporary directory may hold the token, which shows the token was not saved
  // in place of being printed.
  for (const auto& entry : fs::recursive_directory_iterator(scene.t.path()))
    if (entry.is_regular_file()) EXPECT_EQ(read_file(entry.path()).find(kToken), std::string::npos) << entry.path();
}

TEST(StdoutFull, ResultsFail) {
  FakeServer server = tolva();
  Scene scene(server.url());
  for (const auto& args : scene.commands()) {
    // The shell execs the agent with stdout redirected to /dev/full. "$0" becomes agent_bin() and
    // "$@" the command's arguments.
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" >/dev/full", agent_bin()};
    shell.insert(shell.end(), args.begin(), args.end());
    auto r = run("/bin/sh", shell);
    EXPECT_EQ(r.status, 1) << joined(args);
    EXPECT_EQ(r.err, kFull) << joined(args);
  }
}

}  // namespace
}  // namespace vaxel::test
