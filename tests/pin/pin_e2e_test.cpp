// pin set, pin clear, status and the PIN gate of auth through the built
// binary, with no Tolva reachable.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "expected.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace vaxel {
namespace {

namespace fs = std::filesystem;
using test::pin_result;
using test::RunResult;
using test::status_out;
using test::TempDir;

// A loopback port nobody listens on: bound once by us, then released.
int closed_port() {
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back into
  // addr. Closing the socket frees the port again, so connections to it are refused at once rather
  // than left hanging.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    ADD_FAILURE() << "bind";
  ::close(fd);
  return ntohs(addr.sin_port);
}

class Device : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path dir = tmp / "conf";

  // Every run gets --config-dir ahead of the subcommand's own arguments and a HOME inside the
  // temporary tree, so nothing outside tmp is read or written.
  RunResult agent(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config-dir", dir.string()});
    test::RunOptions options;
    options.env = {{"HOME", (tmp / "home").string()}};
    return test::run_agent(args, options);
  }
  void init(const std::string& tolva_url) {
    RunResult r = agent({"init", "--device-id", "dev-1", "--tenant", "acme", "--tolva-url", tolva_url});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Pointing the device at a refused port lets init and status run with no server at all.
  std::string unreachable_url() { return "http://127.0.0.1:" + std::to_string(closed_port()) + "/"; }
};

TEST_F(Device, PinSetAndClearPrintExactly) {
  // The padding around 1234 is trimmed before the PIN rules apply, so this PIN is accepted.
  RunResult set = agent({"pin", "set", "--pin", " 1234 "});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, pin_result(true));
  EXPECT_EQ(set.err, "");
  EXPECT_EQ(test::file_mode(dir / "pin.hash"), 0600u);

  // Clearing repeats cleanly: with no pin.hash left, the command still exits 0 and prints the same
  // result.
  for (int i = 0; i < 2; ++i) {  // the second time with no PIN set
    RunResult clear = agent({"pin", "clear"});
    EXPECT_EQ(clear.status, 0) << clear.err;
    EXPECT_EQ(clear.out, pin_result(false));
    EXPECT_EQ(clear.err, "");
    EXPECT_FALSE(fs::exists(dir / "pin.hash"));
  }
}

TEST_F(Device, RefusedPinSetPrintsOnlyTheError) {
  struct Case {
    std::string pin, err;
  } cases[] = {
      {"12a4", "Error: \"PIN must contain digits only\"\n"},
      {"123", "Error: \"PIN must be 4–32 characters\"\n"},
  };
  // A refused PIN exits 1 with only the error on stderr. The configuration directory is never even
  // created.
  for (const auto& c : cases) {
    RunResult r = agent({"pin", "set", "--pin", c.pin});
    EXPECT_EQ(r.status, 1) << c.pin;
    EXPECT_EQ(r.out, "") << c.pin;
    EXPECT_EQ(r.err, c.err) << c.pin;
  }
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(Device, StatusBeforeInitFails) {
  RunResult r = agent({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: \"read " + (dir / "config.json").string() +
                       ": No such file or directory (os error 2)\"\n");
}

TEST_F(Device, StatusWithTolvaUnreachable) {
  const std::string url = unreachable_url();
  init(url);
  // A missing key does not matter to status.
  fs::remove(dir / "device.key");
  // Status succeeds without device.key and with Tolva unreachable. The second argument of
  // status_out follows whether a PIN is set, as the set and clear below show.
  RunResult r = agent({"status"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, status_out(url, false));
  EXPECT_EQ(r.err, "");

  ASSERT_EQ(agent({"pin", "set", "--pin", "1234"}).status, 0);
  r = agent({"status"});
  EXPECT_EQ(r.out, status_out(url, true));
  EXPECT_EQ(r.err, "");

  ASSERT_EQ(agent({"pin", "clear"}).status, 0);
  r = agent({"status"});
  EXPECT_EQ(r.out, status_out(url, false));
}

TEST_F(Device, AuthPinGateComesFirst) {
  // No configuration at all: a refused PIN is reported before it is missed.
  ASSERT_EQ(agent({"pin", "set", "--pin", "1234"}).status, 0);
  // Blank or whitespace-only values count as a missing PIN, and any other wrong value counts as
  // incorrect.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"auth"}, "device PIN required (use --pin)"},
      {{"auth", "--pin", ""}, "device PIN required (use --pin)"},
      {{"auth", "--pin", "  \t"}, "device PIN required (use --pin)"},
      {{"auth", "--pin", "4321"}, "incorrect device PIN"},
  };
  for (const auto& c : cases) {
    RunResult r = agent(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: \"" + c.message + "\"\n");
  }
  // The right PIN gets past the gate to the configuration.
  RunResult r = agent({"auth", "--pin", " 1234 "});
  // Once the trimmed PIN matches, the failure moves on to reading config.json.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("config.json: No such file or directory"), std::string::npos) << r.err;
}

TEST_F(Device, AuthWithoutPinSetIgnoresTheGivenOne) {
  // With no pin.hash, any --pin passes the gate, so the only error is the missing config.json.
  RunResult r = agent({"auth", "--pin", "whatever"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: \"read " + (dir / "config.json").string() +
                       ": No such file or directory (os error 2)\"\n");
}

TEST_F(Device, AuthWithUnusablePinHashIsIncorrect) {
  fs::create_directories(dir);
  // An empty pin.hash still counts as a set PIN that nothing matches, and pin clear removes it
  // like a real one.
  test::write_file(dir / "pin.hash", "");
  RunResult r = agent({"auth", "--pin", "1234"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: \"incorrect device PIN\"\n");
  RunResult status = agent({"pin", "clear"});
  EXPECT_EQ(status.out, pin_result(false));
  EXPECT_FALSE(fs::exists(dir / "pin.hash"));
}

}  // namespace
}  // namespace vaxel
