// A real browser against the daemon: headless Chromium loads the development
// Tolva's sign-in page, which talks to the agent across origins. The page is
// let in from the configured Tolva origin only; the browser enforces CORS.
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "daemon.hpp"

namespace vaxel::test {
namespace {

std::optional<std::string> find_chromium() {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  path += ":/usr/bin:/usr/local/bin";
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return std::nullopt;
}

struct PageOutcome {
  std::string state;  // data-state of #result
  std::string token;  // text of #token
  std::string dom;
};

// Loads the page headless with a fresh profile and returns the DOM once the
// page's requests have settled.
PageOutcome load_page(const std::string& chromium, const std::string& url) {
  TempDir profile;
  RunOptions options;
  options.env = {{"HOME", profile.path().string()}};
  RunResult r = run(
      "/usr/bin/timeout",
      {"120", chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--user-data-dir=" + (profile / "data").string(), "--dump-dom", "--virtual-time-budget=10000", url},
      options);
  EXPECT_EQ(r.status, 0) << r.err;
  PageOutcome out{"", "", r.out};
  std::smatch m;
  if (std::regex_search(r.out, m, std::regex(R"re(id="result"[^>]*data-state="([^"]*)")re")))
    out.state = m[1];
  if (std::regex_search(r.out, m, std::regex(R"re(<code id="token">([^<]*)</code>)re"))) out.token = m[1];
  return out;
}

class BrowserSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = find_chromium();
    if (!found) GTEST_SKIP() << "chromium not found (scripts/install-deps installs it)";
    chromium_ = *found;
    device_.init(tolva_.url());
    RunResult enroll = device_.agent({"enroll"});
    ASSERT_EQ(enroll.status, 0) << enroll.err;
    ASSERT_EQ(device_.agent({"pin", "set", "--pin", "2468"}).status, 0);
    daemon_ = std::make_unique<Daemon>(device_);
  }

  // The page as served by `page_host`, set to sign in at once.
  PageOutcome sign_in(const TolvaDev& page_host, const std::string& pin_query) {
    return load_page(chromium_, page_host.url() + "/?auto=1&agent=" + daemon_->url() + pin_query);
  }

  std::string chromium_;
  TolvaDev tolva_;
  Device device_;
  std::unique_ptr<Daemon> daemon_;
};

TEST_F(BrowserSignIn, PageFromTheConfiguredOriginSignsIn) {
  PageOutcome page = sign_in(tolva_, "&pin=2468");
  EXPECT_EQ(page.state, "signed-in") << page.dom;
  EXPECT_EQ(page.token.size(), 43u) << page.dom;
}

TEST_F(BrowserSignIn, PageAsksForThePinAndReadsRefusals) {
  // No PIN yet: the page reads pin_required from /status and asks.
  PageOutcome asked = sign_in(tolva_, "");
  EXPECT_EQ(asked.state, "pin") << asked.dom;
  EXPECT_NE(asked.dom.find("Enter the device PIN."), std::string::npos) << asked.dom;
  // A wrong PIN: the 401 body reaches the page, so it too carries CORS.
  PageOutcome refused = sign_in(tolva_, "&pin=1111");
  EXPECT_EQ(refused.state, "pin") << refused.dom;
  EXPECT_NE(refused.dom.find("Incorrect device PIN"), std::string::npos) << refused.dom;
  EXPECT_EQ(refused.token, "");
}

TEST_F(BrowserSignIn, PageFromAnotherOriginIsBlocked) {
  TolvaDev elsewhere;  // the same page on a port the device is not configured for
  PageOutcome page = sign_in(elsewhere, "&pin=2468");
  EXPECT_EQ(page.state, "blocked") << page.dom;
  EXPECT_EQ(page.token, "");
  // The daemon itself was there and answering.
  auto health = daemon_->send("GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->result_int(), 200);
}

}  // namespace
}  // namespace vaxel::test
