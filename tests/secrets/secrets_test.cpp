// Walks the agent's whole road against the development Tolva with a known
// PIN, keeps every output (standard output, standard error, the daemon's
// answers) and every file left in the temporary tree, and searches them for
// the secrets: each device seed (raw and in its text forms), the PIN and each
// access token. A secret may appear only where it belongs: a seed in its own
// device.key (and, for factory devices, in the manifest), a token in the
// output of the sign-in that received it. The PIN belongs nowhere.
#include <gtest/gtest.h>

#include <map>

#include "core/json.hpp"
#include "crypto/crypto.hpp"
#include "serve/daemon.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace vaxel::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPin = "73914682";

std::string b64url(std::string_view raw) {
  return crypto::encode_b64url({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
}

// Standard base64 with padding: another way a seed could be written out.
std::string b64(std::string_view raw) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < raw.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(raw[i]) << 16) | (static_cast<unsigned char>(raw[i + 1]) << 8) |
                       static_cast<unsigned char>(raw[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  if (raw.size() - i == 2) {
    const unsigned v = (static_cast<unsigned char>(raw[i]) << 16) | (static_cast<unsigned char>(raw[i + 1]) << 8);
    out += std::string{kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  } else if (raw.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(raw[i]) << 16;
    out += std::string{kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  }
  return out;
}

std::string hex(std::string_view raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) out += std::string{kDigits[c >> 4], kDigits[c & 15]};
  return out;
}

// Everything that came out of the agent, by where it came from.
class Record {
 public:
  void add(const std::string& where, const std::string& text) { texts_.emplace_back(where, text); }
  void add_run(const std::string& what, const RunResult& r) {
    add(what + " stdout", r.out);
    add(what + " stderr", r.err);
  }
  void add_files(const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) add("file " + fs::relative(entry.path(), root).string(), read_file(entry.path()));
    }
  }

  // The places where `secret` occurs.
  std::vector<std::string> where(const std::string& secret) const {
    std::vector<std::string> found;
    for (const auto& [place, text] : texts_)
      if (text.find(secret) != std::string::npos) found.push_back(place);
    return found;
  }

 private:
  std::vector<std::pair<std::string, std::string>> texts_;
};

using Places = std::vector<std::string>;

// The forms in which a raw secret could leak.
void expect_only_in(const Record& record, const std::string& name, const std::string& raw, const Places& raw_places,
                    const Places& text_places) {
  EXPECT_EQ(record.where(raw), raw_places) << name << " (raw)";
  EXPECT_EQ(record.where(b64url(raw)), text_places) << name << " (base64url)";
  EXPECT_EQ(record.where(b64(raw)), Places{}) << name << " (base64)";
  EXPECT_EQ(record.where(hex(raw)), Places{}) << name << " (hex)";
}

TEST(Secrets, NeverReachAnOutputOrFileTheyDoNotBelongIn) {
  TolvaDev tolva;
  Device device;  // HOME and configuration directory under one temporary root
  Record record;
  auto run = [&](const std::string& what, const std::vector<std::string>& args) {
    RunResult r = device.agent(args);
    record.add_run(what, r);
    return r;
  };

  ASSERT_EQ(run("init", {"init", "--tenant", "acme", "--tolva-url", tolva.url(), "--label", "Desk"}).status, 0);
  ASSERT_EQ(run("enroll", {"enroll"}).status, 0);
  ASSERT_EQ(run("pin set", {"pin", "set", "--pin", kPin}).status, 0);
  EXPECT_EQ(run("auth without PIN", {"auth"}).status, 1);
  EXPECT_EQ(run("auth wrong PIN", {"auth", "--pin", "11111111"}).status, 1);
  const RunResult auth = run("auth", {"auth", "--pin", kPin});
  ASSERT_EQ(auth.status, 0) << auth.err;
  const std::string token = Json::parse(auth.out)["access_token"];
  ASSERT_EQ(run("status", {"status"}).status, 0);
  EXPECT_EQ(run("pin set refused", {"pin", "set", "--pin", std::string(kPin) + "x"}).status, 1);

  // The daemon: sign-ins with the right PIN, a wrong one and none.
  std::string daemon_token;
  {
    Daemon daemon(device);
    const auto body = json::compact(OrderedJson{{"pin", kPin}});
    const std::vector<Header> json_type = {{"Content-Type", "application/json"}};
    auto signed_in = daemon.send("POST", "/auth", json_type, body);
    ASSERT_TRUE(signed_in);
    ASSERT_EQ(signed_in->result_int(), 200) << signed_in->body();
    record.add("daemon POST /auth", signed_in->body());
    daemon_token = Json::parse(signed_in->body())["access_token"];
    for (const std::string& other : {std::string(R"({"pin":"0000"})"), std::string("{}")}) {
      auto refused = daemon.send("POST", "/auth", json_type, other);
      ASSERT_TRUE(refused);
      record.add("daemon POST /auth refused", refused->body());
    }
    auto status = daemon.send("GET", "/status");
    ASSERT_TRUE(status);
    record.add("daemon GET /status", status->body());
    std::string err;
    daemon.child().kill_and_wait();
    while (auto line = daemon.child().read_err_line(std::chrono::milliseconds(100))) err += *line + "\n";
    record.add("daemon stderr", err);
  }
  ASSERT_NE(token, daemon_token);

  // The factory road, into a second configuration directory.
  const fs::path manifest = device.home / "batch.json";
  const fs::path csv = device.home / "batch.csv";
  const fs::path factory_dir = device.home / "factory-device";
  ASSERT_EQ(run("factory batch", {"factory", "batch", "--tenant", "acme", "--count", "2", "--output",
                                  manifest.string(), "--pubkey-csv", csv.string()})
                .status,
            0);
  ASSERT_EQ(run("factory install", {"--config-dir", factory_dir.string(), "factory", "install", "--manifest",
                                    manifest.string(), "--device-id", "vaxel-VAXEL-000001", "--tolva-url",
                                    tolva.url()})
                .status,
            0);
  const RunResult keygen = run("factory-keygen", {"factory-keygen", "--device-id", "k-1"});
  ASSERT_EQ(keygen.status, 0);

  record.add_files(device.home.path());

  // Secrets as the files and outputs hold them.
  const std::string seed = read_file(device.dir / "device.key");
  ASSERT_EQ(seed.size(), 32u);
  const Json batch = Json::parse(read_file(manifest));
  const std::string keygen_key = Json::parse(keygen.out)["private_key"];

  expect_only_in(record, "device seed", seed, {"file agent/device.key"}, {});
  expect_only_in(record, "installed factory seed", read_file(factory_dir / "device.key"),
                 {"file factory-device/device.key"}, {"file batch.json"});
  for (const auto& d : batch["devices"]) {
    const std::string key = d["private_key"];
    EXPECT_EQ(record.where(key), Places{"file batch.json"}) << d["device_id"];
  }
  EXPECT_EQ(record.where(keygen_key), Places{"factory-keygen stdout"});

  EXPECT_EQ(record.where(kPin), Places{}) << "PIN";
  EXPECT_EQ(record.where(token), Places{"auth stdout"}) << "token";
  EXPECT_EQ(record.where(daemon_token), Places{"daemon POST /auth"}) << "daemon token";
}

}  // namespace
}  // namespace vaxel::test
