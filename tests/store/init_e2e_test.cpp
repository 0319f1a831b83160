// init through the built binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <regex>
#include <set>

#include "config/config.hpp"
#include "crypto/crypto.hpp"
#include "support/file_size_limit.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace vaxel {
namespace {

namespace fs = std::filesystem;
using test::file_mode;
using test::read_file;
using test::run_agent;
using test::TempDir;
using test::write_file;

// Fields captured from the printed output. They stay empty when the output does not match the
// expected form.
struct Printed {
  std::string config_dir, device_id, public_key;
};

// The whole output must be the four sorted members in the pretty form.
Printed parse_output(const std::string& out) {
  // regex_match must cover the whole output: keys in sorted order, ok set to true, a 43-character
  // url-safe key, and a final newline.
  static const std::regex form(
      "\\{\n"
      "  \"config_dir\": \"(.*)\",\n"
      "  \"device_id\": \"(.*)\",\n"
      "  \"ok\": true,\n"
      "  \"public_key\": \"([A-Za-z0-9_-]{43})\"\n"
      "\\}\n");
  std::smatch m;
  if (!std::regex_match(out, m, form)) {
    ADD_FAILURE() << "unexpected output:\n" << out;
    // Empty fields are returned after recording the failure, so the test runs on and later
    // comparisons fail too.
    return {};
  }
  return {m[1], m[2], m[3]};
}

// Derives the public key from the stored seed, so the printed key can be checked against the key
// file. At most 32 bytes are copied, so a short file still gives a value after the size check has
// failed.
std::string derived_public_key(const fs::path& key_path) {
  std::string bytes = read_file(key_path);
  EXPECT_EQ(bytes.size(), 32u);
  crypto::Seed seed;
  std::memcpy(seed.data(), bytes.data(), std::min<std::size_t>(bytes.size(), 32));
  return crypto::encode_b64url(crypto::public_key_from_seed(seed));
}

// Builds the expected file text with the same encoder and an empty factory serial, so files can be
// compared byte for byte.
std::string config_text(const std::string& id, const std::string& tenant, const std::string& url,
                        const std::string& label) {
  return config::encode_config({id, tenant, url, label, ""});
}

TEST(InitE2e, GeneratesIdentityWithDefaults) {
  TempDir t;
  const fs::path dir = t / "conf";
  // The explicit directory does not exist yet, so init must create it.
  auto r = run_agent({"--config-dir", dir.string(), "init"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto p = parse_output(r.out);
  EXPECT_EQ(p.config_dir, dir.string());
  // A default identifier is "vaxel-" followed by 12 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(p.device_id, std::regex("vaxel-[0-9a-f]{12}"))) << p.device_id;
  EXPECT_EQ(p.public_key, derived_public_key(dir / "device.key"));
  EXPECT_EQ(file_mode(dir / "device.key"), 0600u);
  // Without options, the tenant, the server URL and an empty label are the defaults stored.
  EXPECT_EQ(read_file(dir / "config.json"),
            config_text(p.device_id, "orvandheim", "http://127.0.0.1:8080", ""));
}

TEST(InitE2e, TwoRunsGiveTwoIdentities) {
  TempDir t;
  // Separate directories for two runs must give different identifiers and different keys.
  auto a = run_agent({"--config-dir", (t / "a").string(), "init"});
  auto b = run_agent({"--config-dir", (t / "b").string(), "init"});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  auto pa = parse_output(a.out), pb = parse_output(b.out);
  EXPECT_NE(pa.device_id, pb.device_id);
  EXPECT_NE(pa.public_key, pb.public_key);
}

TEST(InitE2e, GivenValuesAreStoredUnchanged) {
  struct Case {
    const char* name;
    std::string id, tenant, url, label;
  } const cases[] = {
      {"surrounding spaces everywhere", "  my device ", " acme ", " http://tolva.local/ ", " front desk "},
      {"empty identifier", "", "t", "u", ""},
  };
  // Values are stored as given: surrounding spaces are kept and an empty identifier is accepted.
  for (const auto& c : cases) {
    TempDir t;
    auto r = run_agent({"--config-dir", t.path().string(), "init", "--device-id", c.id, "--tenant", c.tenant,
                        "--tolva-url", c.url, "--label", c.label});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(parse_output(r.out).device_id, c.id) << c.name;
    EXPECT_EQ(read_file(t / "config.json"), config_text(c.id, c.tenant, c.url, c.label)) << c.name;
  }
}

TEST(InitE2e, ReinitReplacesTheKeyAndKeepsThePin) {
  TempDir t;
  const std::string dir = t.path().string();
  ASSERT_EQ(run_agent({"--config-dir", dir, "init", "--device-id", "first"}).status, 0);
  const std::string old_key = read_file(t / "device.key");
  // The key mode is widened and a pin file is added, so the second init can be checked for
  // resetting the mode and leaving the pin alone.
  ASSERT_EQ(::chmod((t / "device.key").c_str(), 0644), 0);
  write_file(t / "pin.hash", "$argon2id$kept");

  auto r = run_agent({"--config-dir", dir, "init", "--device-id", "second"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string new_key = read_file(t / "device.key");
  EXPECT_EQ(new_key.size(), 32u);
  EXPECT_NE(new_key, old_key);
  EXPECT_EQ(file_mode(t / "device.key"), 0600u);
  EXPECT_EQ(parse_output(r.out).public_key, derived_public_key(t / "device.key"));
  EXPECT_EQ(read_file(t / "config.json"), config_text("second", "orvandheim", "http://127.0.0.1:8080", ""));
  // Re-running init rewrites only the key and the configuration; pin.hash keeps its contents.
  EXPECT_EQ(read_file(t / "pin.hash"), "$argon2id$kept");
}

TEST(InitE2e, DirectoryThatCannotBeMade) {
  TempDir t;
  write_file(t / "blocker", "keep");
  const fs::path dir = t / "blocker" / "conf";
  auto r = run_agent({"--config-dir", dir.string(), "init"});
  // Failure exits with 1, prints nothing on stdout, and writes the quoted reason on stderr.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: \"mkdir " + dir.string() + ": Not a directory (os error 20)\"\n");
  EXPECT_EQ(read_file(t / "blocker"), "keep");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(t.path())) names.insert(e.path().filename());
  // Nothing new may appear beside the blocking file.
  EXPECT_EQ(names, std::set<std::string>{"blocker"});
}

TEST(InitE2e, RelativeDirectoryIsPrintedAsGiven) {
  TempDir t;
  test::RunOptions options;
  options.cwd = t.path();
  // A relative directory is resolved against the child's working directory but printed exactly as
  // given.
  auto r = run_agent({"--config-dir", "rel/conf", "init"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parse_output(r.out).config_dir, "rel/conf");
  EXPECT_TRUE(fs::exists(t / "rel" / "conf" / "config.json"));
}

TEST(InitE2e, NonUtf8DirectoryIsPrintedWithReplacement) {
  TempDir t;
  const fs::path dir = t / "conf\xff";
  auto r = run_agent({"--config-dir", dir.string(), "init"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The path is printed with U+FFFD in place of the bad byte, while the files are created under
  // the real byte path.
  EXPECT_EQ(parse_output(r.out).config_dir, t.path().string() + "/conf\uFFFD");
  EXPECT_TRUE(fs::exists(dir / "device.key"));
}

// Tests that rely on HOME are skipped when a real system directory exists, because a system
// directory wins over a configured home.
bool system_locations_exist() {
  return fs::exists("/var/lib/ulvo-agent") || fs::exists("/var/lib/vaxel-agent");
}

TEST(InitE2e, HomeDirectoryIsUsedWithoutAnExplicitOne) {
  if (system_locations_exist()) GTEST_SKIP() << "a system configuration directory exists on this machine";
  TempDir t;
  test::RunOptions options;
  options.env["HOME"] = t.path().string();
  auto r = run_agent({"init", "--device-id", "home-dev"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path want = t / ".config" / "ulvo-agent";
  EXPECT_EQ(parse_output(r.out).config_dir, want.string());
  EXPECT_EQ(read_file(want / "config.json"),
            config_text("home-dev", "orvandheim", "http://127.0.0.1:8080", ""));
  EXPECT_EQ(file_mode(want / "device.key"), 0600u);
}

TEST(InitE2e, HomeConfigUnderTheOlderNameIsRewrittenThere) {
  if (system_locations_exist()) GTEST_SKIP() << "a system configuration directory exists on this machine";
  TempDir t;
  const fs::path older = t / ".config" / "vaxel-agent";
  fs::create_directories(older);
  // "{}" is not a full configuration, but having a config.json there is enough for the older
  // directory to be chosen.
  write_file(older / "config.json", "{}");
  test::RunOptions options;
  options.env["HOME"] = t.path().string();
  auto r = run_agent({"init", "--device-id", "again"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parse_output(r.out).config_dir, older.string());
  EXPECT_EQ(read_file(older / "config.json"),
            config_text("again", "orvandheim", "http://127.0.0.1:8080", ""));
  // When the older directory is reused, the directory under the newer name is never created.
  EXPECT_FALSE(fs::exists(t / ".config" / "ulvo-agent"));
}

// The key is written first: a failure there leaves both old files, a failure
// after it leaves the new key beside the old configuration.
TEST(InitE2e, FailedWritesKeepTheOldFiles) {
  TempDir t;
  const std::string dir = t.path().string();
  ASSERT_EQ(run_agent({"--config-dir", dir, "init", "--device-id", "old"}).status, 0);
  const std::string old_key = read_file(t / "device.key");
  const std::string old_config = read_file(t / "config.json");

  test::RunResult key_fails, config_fails;
  {
    test::FileSizeLimit limit(16);  // less than the key
    key_fails = run_agent({"--config-dir", dir, "init", "--device-id", "new"});
  }
  // Checked between the two runs, because the second run does replace the key.
  EXPECT_EQ(read_file(t / "device.key"), old_key);
  EXPECT_EQ(read_file(t / "config.json"), old_config);
  {
    test::FileSizeLimit limit(64);  // the key fits, the configuration does not
    config_fails = run_agent({"--config-dir", dir, "init", "--device-id", "new"});
  }
  EXPECT_EQ(key_fails.status, 1);
  EXPECT_EQ(key_fails.out, "");
  EXPECT_EQ(key_fails.err, "Error: \"write secret: File too large (os error 27)\"\n");

  EXPECT_EQ(config_fails.status, 1);
  EXPECT_EQ(config_fails.out, "");
  EXPECT_EQ(config_fails.err, "Error: \"write config: File too large (os error 27)\"\n");
  // The new 32-byte key stays in place even though the configuration write then failed.
  EXPECT_NE(read_file(t / "device.key"), old_key);
  EXPECT_EQ(read_file(t / "device.key").size(), 32u);
  EXPECT_EQ(read_file(t / "config.json"), old_config);

  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(t.path())) names.insert(e.path().filename());
  // Neither failed run may leave a partial or temporary file in the directory.
  EXPECT_EQ(names, (std::set<std::string>{"config.json", "device.key"}));
}

}  // namespace
}  // namespace vaxel
