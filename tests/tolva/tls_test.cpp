// HTTPS peers are verified against the built-in roots only: a server with a
// self-signed certificate is refused like an unreachable one.
#include <gtest/gtest.h>

#include "run_task.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "tolva/tolva.hpp"

namespace vaxel::tolva {
namespace {

using test::Child;
using test::run;
using test::run_task;
using test::TempDir;

TEST(TolvaTls, SelfSignedServerIsRefused) {
  TempDir dir;
  test::RunOptions in_dir;
  in_dir.cwd = dir.path();
  if (run("/bin/sh", {"-c", "command -v openssl"}).status != 0) GTEST_SKIP() << "no openssl tool";
  auto made = run("/bin/sh", {"-c",
                              "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
                              " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                              " -keyout key.pem -out cert.pem"},
                  in_dir);
  ASSERT_EQ(made.status, 0) << made.err;

  Child server("/bin/sh",
               {"-c", "exec openssl s_server -accept 127.0.0.1:0 -cert cert.pem -key key.pem -www 1>&2"},
               in_dir);
  std::string port;
  while (auto line = server.read_err_line()) {
    if (line->starts_with("ACCEPT 127.0.0.1:")) {
      port = line->substr(17);
      break;
    }
  }
  ASSERT_FALSE(port.empty()) << "openssl s_server did not start";

  // stoi stops at the first non-digit, so trailing characters after the port, such as "\r", are
  // dropped.
  std::string base = "https://127.0.0.1:" + std::to_string(std::stoi(port));
  auto info = run_task(deployment(base));
  EXPECT_EQ(test::message_of(info), "deployment request: error sending request for url (" + base + "/api/v1/deployment)");
  auto registered = run_task(register_device(base, {}, RegisterBody{"d", "t", "k", "", "", std::nullopt}));
  EXPECT_EQ(test::message_of(registered),
            "register request: error sending request for url (" + base + "/api/v1/device/register)");
}

}  // namespace
}  // namespace vaxel::tolva
