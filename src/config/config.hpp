// The configuration directory: where it is (AgentPaths::resolve) and its two
// main files, config.json (AgentConfig) and device.key (the raw 32-byte seed).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/secret.hpp"

namespace vaxel::config {

using Seed = SecretArray<32>;

// The inputs of resolution, so that tests can pass their own system
// locations; the binary passes the real ones (see `resolve`).
struct ResolveInputs {
  std::optional<std::filesystem::path> explicit_dir;
  std::optional<std::string> home;  // the value of HOME, if set
  std::filesystem::path system_primary = "/var/lib/ulvo-agent";
  std::filesystem::path system_secondary = "/var/lib/vaxel-agent";
};

struct AgentPaths {
  std::filesystem::path dir;
  std::filesystem::path config_path;
  std::filesystem::path key_path;

  // Resolution with HOME from the environment and the real system locations.
  static Result<AgentPaths> resolve(const std::optional<std::filesystem::path>& explicit_dir);
  static Result<AgentPaths> resolve(const ResolveInputs& inputs);
};

// Members in declaration order, which is the order in config.json.
struct AgentConfig {
  std::string device_id;
  std::string tenant;
  std::string tolva_url;
  std::string label;
  std::string factory_serial;
};

Result<AgentConfig> load_config(const AgentPaths& paths);
Status save_config(const AgentPaths& paths, const AgentConfig& config);
Result<Seed> load_secret(const AgentPaths& paths);
Status save_secret(const AgentPaths& paths, const Seed& seed);

// The config.json text: pretty, two spaces, no newline after the brace.
std::string encode_config(const AgentConfig& config);
// Reads config.json text that is known to be UTF-8; fails with
// "parse config: ..." (load_config is this after reading the file).
Result<AgentConfig> decode_config(std::string_view text);

}  // namespace vaxel::config
