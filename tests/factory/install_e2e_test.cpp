// factory install and factory-keygen as the built binary runs them.
#include <gtest/gtest.h>

#include <numeric>

#include "core/json.hpp"
#include "crypto/crypto.hpp"
#include "factory/factory.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace vaxel::test {
namespace {

namespace fs = std::filesystem;

// Each byte is one more than the last, starting at first, so bytes(4, 7) gives 7, 8, 9, 10.
// Different first values give 32-byte keys that tell apart which manifest entry was installed.
std::string bytes(std::size_t n, std::uint8_t first = 0) {
  std::string out(n, '\0');
  std::iota(out.begin(), out.end(), static_cast<char>(first));
  return out;
}

// The manifest carries private_key in this text form, so entries built here decode back to exactly
// the raw bytes passed in.
std::string b64url(const std::string& raw) {
  return crypto::encode_b64url({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
}

// The serial is "SER-" plus the id, so "vaxel-B" gets "SER-vaxel-B" as the install output expects.
// public_key holds text that is no key at all, and the tests still expect install to succeed with
// it.
factory::FactoryDevice entry(std::string id, std::string private_key, std::string label = "Bay 3") {
  factory::FactoryDevice d;
  d.device_id = std::move(id);
  // This reads d.device_id rather than id, because id was moved from on the line above.
  d.factory_serial = "SER-" + d.device_id;
  d.public_key = "not-checked";
  d.label = std::move(label);
  d.private_key = std::move(private_key);
  return d;
}

// A manifest on disk and a configuration directory beside it.
struct Install {
  // tmp is declared first because members are initialised in declaration order, and manifest and
  // cfg are built from it.
  TempDir tmp;
  fs::path manifest = tmp / "m.json";
  // cfg is never created here. The refusal tests check that it stays absent, so only a successful
  // install creates it.
  fs::path cfg = tmp / "cfg";

  // The manifest is written once with encode_manifest and then reused by every run. The tenant
  // defaults to "plant-tenant", which is what install reports when no --tenant is given.
  explicit Install(std::vector<factory::FactoryDevice> devices, std::string tenant = "plant-tenant") {
    factory::FactoryManifest m;
    m.generated_at = "2024-01-01T00:00:00+00:00";
    m.tenant = std::move(tenant);
    m.devices = std::move(devices);
    write_file(manifest, factory::encode_manifest(m));
  }

  // --config-dir goes before the subcommand, then "factory install --manifest <path>", then the
  // caller's options. The result holds the exit status, stdout and stderr.
  RunResult run(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"--config-dir", cfg.string(), "factory",
                                     "install",      "--manifest", manifest.string()};
    args.insert(args.end(), options.begin(), options.end());
    return run_agent(args);
  }
};

// This parses the config.json that install wrote into cfg.
Json stored_config(const fs::path& cfg) { return Json::parse(read_file(cfg / "config.json")); }

TEST(FactoryInstallEndToEnd, InstallsKeyAndConfiguration) {
  const std::string key = bytes(32, 7);
  // vaxel-A's key starts at byte 0 and vaxel-B's at 7, so the device.key comparison shows that B's
  // entry, not the first one, was used.
  Install in({entry("vaxel-A", b64url(bytes(32))), entry("vaxel-B", b64url(key), "Line \"B\"")});
  auto r = in.run({"--device-id", "vaxel-B", "--tolva-url", "https://tolva.local:8443"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The printed result lists its members in sorted order (config_dir, device_id, factory_serial,
  // ok, tenant), with two-space indent and a final line feed.
  EXPECT_EQ(r.out, "{\n  \"config_dir\": \"" + in.cfg.string() +
                       "\",\n  \"device_id\": \"vaxel-B\",\n  \"factory_serial\": \"SER-vaxel-B\",\n"
                       "  \"ok\": true,\n  \"tenant\": \"plant-tenant\"\n}\n");
  EXPECT_EQ(read_file(in.cfg / "device.key"), key);
  EXPECT_EQ(file_mode(in.cfg / "device.key"), 0600u);
  // config.json instead keeps the order device_id, tenant, tolva_url, label, factory_serial, has
  // no final line feed, and escapes the quotes in the label.
  EXPECT_EQ(read_file(in.cfg / "config.json"),
            "{\n  \"device_id\": \"vaxel-B\",\n  \"tenant\": \"plant-tenant\",\n"
            "  \"tolva_url\": \"https://tolva.local:8443\",\n  \"label\": \"Line \\\"B\\\"\",\n"
            "  \"factory_serial\": \"SER-vaxel-B\"\n}");
}

// The stored tenant is trimmed of surrounding whitespace, but the printed one is the text as
// given. If trimming leaves nothing, install fails with "tenant required" and creates no
// directory. Without --tenant the manifest's tenant is used under the same rule, so " plant " is
// stored as "plant" and printed as " plant ".
TEST(FactoryInstallEndToEnd, TenantChoice) {
  struct Case {
    const char* name;
    std::optional<std::string> option;
    std::string manifest_tenant;
    std::string stored;  // empty: "tenant required"
    std::string printed;
  } cases[] = {
      {"given", "acme", "plant", "acme", "acme"},
      {"given with spaces", "  acme\t", "plant", "acme", "  acme\t"},
      {"given empty", "", "plant", "", ""},
      {"given blank", "   ", "plant", "", ""},
      {"absent takes the manifest's", std::nullopt, "plant", "plant", "plant"},
      {"absent, manifest's trimmed", std::nullopt, " plant ", "plant", " plant "},
      {"absent, manifest's empty", std::nullopt, "", "", ""},
  };
  for (const auto& c : cases) {
    Install in({entry("vaxel-A", b64url(bytes(32)))}, c.manifest_tenant);
    std::vector<std::string> options = {"--device-id", "vaxel-A"};
    // The --tenant=value form is used so that an empty value still counts as given, not as absent.
    if (c.option) options.insert(options.end(), {"--tenant=" + *c.option});
    auto r = in.run(options);
    // An empty stored value marks the cases that must be refused.
    if (c.stored.empty()) {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.err, "Error: \"tenant required\"\n") << c.name;
      EXPECT_FALSE(fs::exists(in.cfg)) << c.name;
      continue;
    }
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(Json::parse(r.out)["tenant"], c.printed) << c.name;
    EXPECT_EQ(stored_config(in.cfg)["tenant"], c.stored) << c.name;
  }
}

TEST(FactoryInstallEndToEnd, TolvaUrlTrimmedOfSpaceAndTrailingSlashes) {
  struct Case {
    std::optional<std::string> option;
    std::string stored;
  } cases[] = {
      {std::nullopt, "http://127.0.0.1:8080"}, {" https://tolva.local/ \n", "https://tolva.local"},
      {"http://h:1/api///", "http://h:1/api"}, {"///", ""},
      {"http://h/ /", "http://h/ "},
  };
  for (const auto& c : cases) {
    Install in({entry("vaxel-A", b64url(bytes(32)))});
    std::vector<std::string> options = {"--device-id", "vaxel-A"};
    if (c.option) options.insert(options.end(), {"--tolva-url", *c.option});
    auto r = in.run(options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stored_config(in.cfg)["tolva_url"], c.stored) << (c.option ? *c.option : "default");
  }
}

// The decoded key must be exactly 32 bytes. 31, 33 and an empty string (0 bytes) all fail with the
// same message, while text that is not base64 fails with the decoder's own message. Each failure
// leaves stdout empty and the config directory uncreated.
TEST(FactoryInstallEndToEnd, RefusedEntriesWriteNothing) {
  struct Case {
    std::string private_key;
    std::string want;
  } cases[] = {
      {b64url(bytes(31)), "private_key must be 32 bytes"},
      {b64url(bytes(33)), "private_key must be 32 bytes"},
      {"", "private_key must be 32 bytes"},
      {"not*base64", "invalid base64: Invalid symbol 42, offset 3."},
  };
  for (const auto& c : cases) {
    Install in({entry("vaxel-A", c.private_key)});
    // The key is checked before the tenant.
    auto r = in.run({"--device-id", "vaxel-A", "--tenant", " "});
    EXPECT_EQ(r.status, 1) << c.want;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: \"" + c.want + "\"\n");
    EXPECT_FALSE(fs::exists(in.cfg)) << c.want;
  }
}

// The id must match byte for byte. Other case, surrounding spaces or a prefix are all refused, and
// the error quotes the id as given. When two entries share an id, the first one wins: its key
// starts at 1 and its label is "first".
TEST(FactoryInstallEndToEnd, IdentifierMatchesExactlyAndFirstWins) {
  const std::string first = bytes(32, 1);
  Install in({entry("vaxel-A", b64url(first), "first"), entry("vaxel-A", b64url(bytes(32, 2)), "second")});
  for (const char* id : {"VAXEL-A", "vaxel-a", " vaxel-A", "vaxel-A ", "vaxel-"}) {
    auto r = in.run({"--device-id", id});
    EXPECT_EQ(r.status, 1) << id;
    EXPECT_EQ(r.err, "Error: \"device_id " + std::string(id) + " not found in manifest\"\n");
    EXPECT_FALSE(fs::exists(in.cfg)) << id;
  }
  auto r = in.run({"--device-id", "vaxel-A"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(in.cfg / "device.key"), first);
  EXPECT_EQ(stored_config(in.cfg)["label"], "first");
}

TEST(FactoryInstallEndToEnd, ReplacesAnEarlierIdentityAndKeepsTheKeyOwnerOnly) {
  Install in({entry("vaxel-A", b64url(bytes(32, 9)))});
  fs::create_directories(in.cfg);
  write_file(in.cfg / "device.key", bytes(32));
  fs::permissions(in.cfg / "device.key", fs::perms(0644));
  write_file(in.cfg / "config.json", "{\"device_id\": \"old\", \"tenant\": \"t\", \"tolva_url\": \"u\"}");
  write_file(in.cfg / "pin.hash", "kept");
  auto r = in.run({"--device-id", "vaxel-A"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(in.cfg / "device.key"), bytes(32, 9));
  EXPECT_EQ(file_mode(in.cfg / "device.key"), 0600u);
  EXPECT_EQ(stored_config(in.cfg)["device_id"], "vaxel-A");
  EXPECT_EQ(read_file(in.cfg / "pin.hash"), "kept");
}

// A parse error is passed on with a "parse manifest:" prefix and the position. A missing file
// gives "read <path>:" with the OS error. Neither case creates the config directory.
TEST(FactoryInstallEndToEnd, ManifestErrorsPassedOn) {
  TempDir tmp;
  write_file(tmp / "bad.json", R"({"version": 1, "generated_at": "g", "tenant": "t", "devices": [{}]})");
  auto r = run_agent({"--config-dir", (tmp / "cfg").string(), "factory", "install", "--manifest",
                      (tmp / "bad.json").string(), "--device-id", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: \"parse manifest: missing field `device_id` at line 1 column ", 0), 0u)
      << r.err;
  r = run_agent({"--config-dir", (tmp / "cfg").string(), "factory", "install", "--manifest",
                 (tmp / "absent.json").string(), "--device-id", "x"});
  EXPECT_EQ(r.err, "Error: \"read " + (tmp / "absent.json").string() +
                       ": No such file or directory (os error 2)\"\n");
  EXPECT_FALSE(fs::exists(tmp / "cfg"));
}

// batch names its devices from the prefix with a six-digit counter, so "vaxel-LINE7-000002" is
// devices[1], with serial "LINE7-000002" and label "VAXEL LINE7-000002".
TEST(FactoryInstallEndToEnd, BatchThenInstall) {
  TempDir tmp;
  const auto manifest = tmp / "m.json";
  auto b = run_agent({"--config-dir", (tmp / "cfg").string(), "factory", "batch", "--tenant", "acme",
                      "--count", "3", "--prefix", "LINE7", "--output", manifest.string()});
  ASSERT_EQ(b.status, 0) << b.err;
  // A byte 0xff is not valid UTF-8. Install still uses the directory, but it prints the path with
  // U+FFFD in its place.
  const auto cfg = tmp / "dev\xff";
  auto r = run_agent({"--config-dir", cfg.string(), "factory", "install", "--manifest", manifest.string(),
                      "--device-id", "vaxel-LINE7-000002"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"config_dir\": \"" + (tmp / "dev\uFFFD").string() + "\""), std::string::npos)
      << r.out;
  auto m = factory::load_manifest(manifest);
  ASSERT_TRUE(m);
  const auto& d = m->devices[1];
  const Json config = stored_config(cfg);
  EXPECT_EQ(config["device_id"], d.device_id);
  EXPECT_EQ(config["factory_serial"], "LINE7-000002");
  EXPECT_EQ(config["label"], "VAXEL LINE7-000002");
  EXPECT_EQ(config["tenant"], "acme");
  // device.key holds the raw key bytes whose base64url text is the manifest's private_key.
  EXPECT_EQ(b64url(read_file(cfg / "device.key")), d.private_key);
}

// Two runs must each print exactly four members in sorted order, starting with the untrimmed
// device_id and the fixed note. They must give different private keys, and neither run may create
// the config directory.
TEST(FactoryKeygenEndToEnd, PrintsAFreshPairWithTheFixedNote) {
  TempDir tmp;
  std::string previous;
  for (int i = 0; i < 2; ++i) {
    auto r = run_agent({"--config-dir", (tmp / "cfg").string(), "factory-keygen", "--device-id", " Any ID "});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json out = Json::parse(r.out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(r.out.rfind("{\n  \"device_id\": \" Any ID \",\n  \"note\": \"Burn public_key at factory; ship "
                          "private_key only inside sealed device storage\",\n  \"private_key\": \"",
                          0),
              0u)
        << r.out;
    const std::string priv = out["private_key"], pub = out["public_key"];
    // The private key is 43 characters of base64url. It decodes to the seed from which public_key
    // must derive.
    EXPECT_EQ(priv.size(), 43u);
    auto seed_bytes = crypto::decode_b64url(priv);
    ASSERT_TRUE(seed_bytes);
    crypto::Seed seed;
    std::copy(seed_bytes->span().begin(), seed_bytes->span().end(), seed.data());
    EXPECT_EQ(crypto::encode_b64url(crypto::public_key_from_seed(seed)), pub);
    EXPECT_NE(priv, previous);
    previous = priv;
  }
  EXPECT_FALSE(fs::exists(tmp / "cfg"));
}

}  // namespace
}  // namespace vaxel::test
