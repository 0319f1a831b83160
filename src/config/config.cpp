#include "config/config.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/file.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "core/text.hpp"

namespace vaxel::config {
namespace {

namespace fs = std::filesystem;

// Any failure of the query (absent, no permission, not a directory on the
// way) counts as absence; the kind of object is not examined.
bool stat_succeeds(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

AgentPaths paths_in(fs::path dir) {
  AgentPaths paths;
  paths.config_path = dir / "config.json";
  paths.key_path = dir / "device.key";
  paths.dir = std::move(dir);
  return paths;
}

constexpr std::array<record::Field, 5> kConfigFields{{
    {"device_id", record::Type::String, true},
    {"tenant", record::Type::String, true},
    {"tolva_url", record::Type::String, true},
    {"label", record::Type::String, false},
    {"factory_serial", record::Type::String, false},
}};
constexpr record::Schema kConfigSchema{kConfigFields};

Status make_dir(const fs::path& dir) {
  if (auto made = file::create_dirs(dir); !made) return wrap("mkdir " + file::display(dir), made.error());
  return {};
}

Error read_error(const fs::path& path, const Error& cause) {
  return wrap("read " + file::display(path), cause);
}

}  // namespace

Result<AgentPaths> AgentPaths::resolve(const std::optional<fs::path>& explicit_dir) {
  ResolveInputs inputs;
  inputs.explicit_dir = explicit_dir;
  if (const char* home = std::getenv("HOME")) inputs.home = home;
  return resolve(inputs);
}

Result<AgentPaths> AgentPaths::resolve(const ResolveInputs& inputs) {
  if (inputs.explicit_dir) return paths_in(*inputs.explicit_dir);
  // A system location is taken as soon as the directory exists, configured or not.
  if (stat_succeeds(inputs.system_primary)) return paths_in(inputs.system_primary);
  if (stat_succeeds(inputs.system_secondary)) return paths_in(inputs.system_secondary);
  if (inputs.home) {
    // An empty HOME still counts: the base is then the relative ".config".
    const fs::path base = fs::path(*inputs.home) / ".config";
    // A home location is taken only where a device already keeps its config,
    // so a device set up under the older name keeps being found there.
    for (const char* name : {"ulvo-agent", "vaxel-agent"}) {
      if (stat_succeeds(base / name / "config.json")) return paths_in(base / name);
    }
    return paths_in(base / "ulvo-agent");
  }
  return Error::msg("could not resolve config directory");
}

std::string encode_config(const AgentConfig& config) {
  OrderedJson out;
  out["device_id"] = config.device_id;
  out["tenant"] = config.tenant;
  out["tolva_url"] = config.tolva_url;
  out["label"] = config.label;
  out["factory_serial"] = config.factory_serial;
  return json::pretty(out);
}

Result<AgentConfig> load_config(const AgentPaths& paths) {
  auto text = file::read_all(paths.config_path);
  if (!text) return read_error(paths.config_path, text.error());
  if (!text::is_valid_utf8(*text))
    return read_error(paths.config_path, Error::msg("stream did not contain valid UTF-8"));

  return decode_config(*text);
}

Result<AgentConfig> decode_config(std::string_view text) {
  auto record = record::read(text, kConfigSchema);
  if (!record) return wrap("parse config", record.error());
  const OrderedJson& r = *record;
  return AgentConfig{
      r.at("device_id").get<std::string>(),      r.at("tenant").get<std::string>(),
      r.at("tolva_url").get<std::string>(),      r.at("label").get<std::string>(),
      r.at("factory_serial").get<std::string>(),
  };
}

Status save_config(const AgentPaths& paths, const AgentConfig& config) {
  if (auto made = make_dir(paths.dir); !made) return made;
  if (auto written = file::replace(paths.config_path, encode_config(config), file::Mode::Keep); !written)
    return wrap("write config", written.error());
  return {};
}

Result<Seed> load_secret(const AgentPaths& paths) {
  auto bytes = file::read_all(paths.key_path);
  if (!bytes) return read_error(paths.key_path, bytes.error());
  Seed seed;
  const bool exact = bytes->size() == Seed::size();
  if (exact) std::memcpy(seed.data(), bytes->data(), Seed::size());
  secure_wipe(bytes->data(), bytes->size());
  if (!exact) return Error::msg("device.key must be exactly 32 bytes");
  return seed;
}

Status save_secret(const AgentPaths& paths, const Seed& seed) {
  if (auto made = make_dir(paths.dir); !made) return made;
  std::string_view bytes(reinterpret_cast<const char*>(seed.data()), Seed::size());
  // Mode::Secret: the file ends 0600 whatever mode an older key had.
  if (auto written = file::replace(paths.key_path, bytes, file::Mode::Secret); !written)
    return wrap("write secret", written.error());
  return {};
}

}  // namespace vaxel::config
