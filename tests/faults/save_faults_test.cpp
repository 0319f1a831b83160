// Every file the agent saves, with the disk refusing the write (a file-size
// limit stands in for a full disk: root ignores permissions). The earlier
// file must stay whole, the message must be the documented one, and no
// temporary file may be left behind.
#include <gtest/gtest.h>

#include <set>

#include "factory/factory.hpp"
#include "support/file_size_limit.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace vaxel::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTooLarge = "File too large (os error 27)";

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

std::string error_line(const std::string& message) { return "Error: \"" + message + "\"\n"; }

RunResult agent_limited(rlim_t bytes, const std::vector<std::string>& args) {
  FileSizeLimit limit(bytes);
  return run_agent(args);
}

factory::FactoryManifest manifest_of(std::size_t count) {
  auto manifest = factory::batch(count, "BAY", "plant", "", 1);
  EXPECT_TRUE(manifest.ok());
  return std::move(*manifest);
}

TEST(SaveFaults, PinSetKeepsTheEarlierPin) {
  TempDir t;
  const std::string dir = t.path().string();
  ASSERT_EQ(run_agent({"--config-dir", dir, "pin", "set", "--pin", "1234"}).status, 0);
  const std::string before = read_file(t / "pin.hash");

  auto r = agent_limited(10, {"--config-dir", dir, "pin", "set", "--pin", "5678"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, error_line(std::string("write pin: ") + kTooLarge));
  EXPECT_EQ(read_file(t / "pin.hash"), before);
  EXPECT_EQ(names_in(t.path()), std::set<std::string>{"pin.hash"});
}

// The key goes first; a failure on the configuration leaves the new key
// beside the old configuration, as with init.
TEST(SaveFaults, FactoryInstallKeepsTheOldIdentity) {
  TempDir t;
  const fs::path cfg = t / "cfg";
  ASSERT_EQ(run_agent({"--config-dir", cfg.string(), "init", "--device-id", "old"}).status, 0);
  const std::string old_key = read_file(cfg / "device.key");
  const std::string old_config = read_file(cfg / "config.json");
  const fs::path manifest = t / "m.json";
  write_file(manifest, factory::encode_manifest(manifest_of(1)));
  const std::vector<std::string> install = {"--config-dir", cfg.string(), "factory",   "install",
                                            "--manifest",   manifest,     "--device-id", "vaxel-BAY-000001"};

  auto key_fails = agent_limited(16, install);
  EXPECT_EQ(key_fails.status, 1);
  EXPECT_EQ(key_fails.out, "");
  EXPECT_EQ(key_fails.err, error_line(std::string("write secret: ") + kTooLarge));
  EXPECT_EQ(read_file(cfg / "device.key"), old_key);
  EXPECT_EQ(read_file(cfg / "config.json"), old_config);

  auto config_fails = agent_limited(64, install);
  EXPECT_EQ(config_fails.status, 1);
  EXPECT_EQ(config_fails.out, "");
  EXPECT_EQ(config_fails.err, error_line(std::string("write config: ") + kTooLarge));
  EXPECT_EQ(read_file(cfg / "config.json"), old_config);
  EXPECT_EQ(names_in(cfg), (std::set<std::string>{"config.json", "device.key"}));
}

TEST(SaveFaults, FactoryBatchKeepsTheOldManifestAndWritesNoCsv) {
  TempDir t;
  const fs::path manifest = t / "m.json";
  const fs::path csv = t / "keys.csv";
  write_file(manifest, "old manifest");
  write_file(csv, "old csv");

  auto r = agent_limited(100, {"--config-dir", (t / "cfg").string(), "factory", "batch", "--tenant", "plant",
                               "--count", "3", "--output", manifest, "--pubkey-csv", csv});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, error_line("write " + manifest.string() + ": " + kTooLarge));
  EXPECT_EQ(read_file(manifest), "old manifest");
  EXPECT_EQ(read_file(csv), "old csv");
  EXPECT_EQ(names_in(t.path()), (std::set<std::string>{"keys.csv", "m.json"}));
}

// The manifest is always larger than its CSV, so the CSV alone is made to
// fail here, through the library.
TEST(SaveFaults, CsvExportKeepsTheOldCsv) {
  TempDir t;
  const fs::path csv = t / "keys.csv";
  write_file(csv, "old csv");
  const auto manifest = manifest_of(3);

  Status written;
  {
    FileSizeLimit limit(100);
    written = factory::export_pubkey_csv(manifest, csv);
  }
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().plain(), std::string("write csv: ") + kTooLarge);
  EXPECT_EQ(read_file(csv), "old csv");
  EXPECT_EQ(names_in(t.path()), std::set<std::string>{"keys.csv"});
}

}  // namespace
}  // namespace vaxel::test
