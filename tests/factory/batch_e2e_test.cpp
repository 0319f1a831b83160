// factory batch as the built binary runs it: summary, files, modes, errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "factory/factory.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace vaxel::test {
namespace {

namespace fs = std::filesystem;

// Each run gets its own temporary directory; cfg names a path inside it that is never created, so
// a run that wrote configuration would show up there.
struct BatchRun {
  TempDir tmp;
  fs::path cfg = tmp / "cfg";

  // Prepends the global --config-dir option and the factory batch subcommand to the given options,
  // then runs the built binary.
  RunResult run(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"--config-dir", cfg.string(), "factory", "batch"};
    args.insert(args.end(), options.begin(), options.end());
    return run_agent(args);
  }
  // Counts the top-level entries of the temporary directory, which is how the tests see what a run
  // wrote.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(tmp.path()), {}));
  }
};

TEST(FactoryBatchEndToEnd, CountOutsideTheRangeWritesNothing) {
  // Both bounds of 1..=10000 are exceeded, and the last value is the largest 64-bit unsigned
  // number. Each is rejected with exit status 1 before any file or the configuration directory
  // appears.
  for (const char* count : {"0", "10001", "18446744073709551615"}) {
    BatchRun b;
    auto r = b.run({"--tenant", "acme", "--count", count, "--output", (b.tmp / "m.json").string(),
                    "--pubkey-csv", (b.tmp / "p.csv").string()});
    EXPECT_EQ(r.status, 1) << count;
    EXPECT_EQ(r.out, "") << count;
    // Errors go to stderr as Error: followed by the message in double quotes.
    EXPECT_EQ(r.err, "Error: \"count must be 1..=10000\"\n") << count;
    EXPECT_EQ(b.entries(), 0u) << count;
  }
}

TEST(FactoryBatchEndToEnd, SummaryManifestAndCsv) {
  BatchRun b;
  const auto manifest = b.tmp / "m.json";
  const auto csv = b.tmp / "p.csv";
  auto r = b.run(
      {"--tenant", "acme", "--count", "2", "--output", manifest.string(), "--pubkey-csv", csv.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The summary is pretty-printed with a two-space indent, keys in alphabetical order and a final
  // newline.
  EXPECT_EQ(r.out, "{\n  \"count\": 2,\n  \"manifest\": \"" + manifest.string() + "\",\n  \"ok\": true,\n" +
                       "  \"pubkey_csv\": \"" + csv.string() + "\",\n  \"tenant\": \"acme\"\n}\n");
  EXPECT_FALSE(fs::exists(b.cfg)) << "batch does not touch the configuration directory";

  const std::string text = read_file(manifest);
  // The manifest ends at its closing brace with no newline, and loading then re-encoding it must
  // give the same bytes.
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(file_mode(manifest), 0600u);
  auto m = factory::load_manifest(manifest);
  ASSERT_TRUE(m) << m.error().plain();
  EXPECT_EQ(factory::encode_manifest(*m), text) << "the file is the canonical form";
  ASSERT_EQ(m->devices.size(), 2u);
  EXPECT_EQ(m->devices[0].device_id, "vaxel-VAXEL-000001");
  EXPECT_EQ(m->devices[1].label, "VAXEL VAXEL-000002");

  const std::string lines = read_file(csv);
  // The default prefix VAXEL and start 1 give the serials. The CSV has a header, one row per
  // device and no trailing newline, and never holds the private key.
  EXPECT_EQ(lines,
            "device_id,factory_serial,public_key,label\n"
            "vaxel-VAXEL-000001,VAXEL-000001," +
                m->devices[0].public_key + ",VAXEL VAXEL-000001\n" + "vaxel-VAXEL-000002,VAXEL-000002," +
                m->devices[1].public_key + ",VAXEL VAXEL-000002");
  EXPECT_EQ(lines.find(m->devices[0].private_key), std::string::npos);
}

TEST(FactoryBatchEndToEnd, WithoutCsvBlankTenantAndCommaLabel) {
  BatchRun b;
  const auto manifest = b.tmp / "m.json";
  auto r = b.run({"--tenant", "   ", "--count", "1", "--label", " a, b ", "--output", manifest.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // A blank tenant is trimmed to an empty string, and pubkey_csv is null when no CSV path is
  // given.
  EXPECT_EQ(r.out, "{\n  \"count\": 1,\n  \"manifest\": \"" + manifest.string() +
                       "\",\n  \"ok\": true,\n  \"pubkey_csv\": null,\n  \"tenant\": \"\"\n}\n");
  EXPECT_EQ(b.entries(), 1u) << "no CSV written";
  auto m = factory::load_manifest(manifest);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->tenant, "");
  EXPECT_EQ(m->devices[0].label, "a, b");
}

TEST(FactoryBatchEndToEnd, LargestBatch) {
  BatchRun b;
  const auto manifest = b.tmp / "m.json";
  auto r = b.run({"--tenant", "acme", "--count", "10000", "--output", manifest.string(), "--pubkey-csv",
                  (b.tmp / "p.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"count\": 10000,"), std::string::npos) << r.out;
  auto m = factory::load_manifest(manifest);
  ASSERT_TRUE(m) << m.error().plain();
  ASSERT_EQ(m->devices.size(), 10000u);
  // The counter stays zero-padded to six digits at the upper bound.
  EXPECT_EQ(m->devices.back().factory_serial, "VAXEL-010000");
  std::set<std::string> keys;
  for (const auto& d : m->devices) keys.insert(d.private_key);
  EXPECT_EQ(keys.size(), 10000u);
  const std::string csv = read_file(b.tmp / "p.csv");
  // 10000 newlines: one after the header and one between each pair of the 10000 rows.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 10000);
}

TEST(FactoryBatchEndToEnd, WriteFailures) {
  BatchRun b;
  const auto missing = b.tmp / "absent" / "m.json";
  auto r = b.run({"--tenant", "acme", "--output", missing.string()});
  // A missing parent directory fails the manifest write; the message carries the path and the OS
  // error text.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: \"write " + missing.string() + ": No such file or directory (os error 2)\"\n");

  // The manifest stays written when only the CSV fails.
  const auto manifest = b.tmp / "m.json";
  r = b.run({"--tenant", "acme", "--output", manifest.string(), "--pubkey-csv",
             (b.tmp / "absent" / "p.csv").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The CSV failure message names the file only as csv, without its path.
  EXPECT_EQ(r.err, "Error: \"write csv: No such file or directory (os error 2)\"\n");
  EXPECT_TRUE(factory::load_manifest(manifest));
}

TEST(FactoryBatchEndToEnd, CounterOverflowWritesNothing) {
  BatchRun b;
  auto r = b.run({"--tenant", "acme", "--count", "2", "--start-serial", "18446744073709551615", "--output",
                  (b.tmp / "m.json").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: \"start serial 18446744073709551615 with count 2 would pass the largest serial number "
            "18446744073709551615\"\n");
  // The overflow check runs before anything is written.
  EXPECT_EQ(b.entries(), 0u);
}

TEST(FactoryBatchEndToEnd, PathsThatAreNotUtf8) {
  BatchRun b;
  const auto manifest = b.tmp / "m\xff.json";
  const auto csv = b.tmp / "p\xfe.csv";
  auto r = b.run(
      {"--tenant", "acme", "--count", "1", "--output", manifest.string(), "--pubkey-csv", csv.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The files are created at the exact non-UTF-8 bytes, but the summary shows each invalid byte as
  // the replacement character.
  EXPECT_NE(r.out.find("\"manifest\": \"" + (b.tmp / "m\uFFFD.json").string() + "\""), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"pubkey_csv\": \"" + (b.tmp / "p\uFFFD.csv").string() + "\""), std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::exists(manifest));
  EXPECT_TRUE(fs::exists(csv));
}

}  // namespace
}  // namespace vaxel::test
