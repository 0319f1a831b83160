// init: a fresh key pair and configuration for a device in the field.
#include "core/file.hpp"
#include "crypto/crypto.hpp"
#include "main/commands.hpp"

namespace vaxel::commands {

Status cmd_init(const AgentPaths& paths, const std::optional<std::string>& device_id,
                const std::string& tenant, const std::string& tolva_url, const std::string& label) {
  auto pair = crypto::generate_keypair();
  // A given identifier is used exactly as given, even an empty one.
  const std::string id = device_id ? *device_id : "vaxel-" + crypto::random_uuid_v4().simple().substr(0, 12);

  // The key goes first: a failure then leaves the old configuration alone.
  if (auto saved = config::save_secret(paths, pair.seed); !saved) return saved;
  if (auto saved = config::save_config(paths, {id, tenant, tolva_url, label, ""}); !saved) return saved;

  Json out;
  out["config_dir"] = file::display(paths.dir);
  out["device_id"] = id;
  out["ok"] = true;
  out["public_key"] = crypto::encode_b64url(pair.public_key);
  return json::print(out);
}

}  // namespace vaxel::commands
