// status: the local identity, whether a PIN is set, and Tolva's deployment
// information when Tolva answers.
#include "config/config.hpp"
#include "main/commands.hpp"
#include "pin/pin.hpp"
#include "tolva/tolva.hpp"

namespace vaxel::commands {

OrderedJson to_json(const StatusOut& out) {
  OrderedJson j;
  j["device_id"] = out.device_id;
  j["tenant"] = out.tenant;
  j["tolva_url"] = out.tolva_url;
  j["enrolled"] = out.enrolled;
  j["pin_required"] = out.pin_required;
  // Written as null when Tolva gave nothing, never left out.
  j["deployment_mode"] = out.deployment_mode ? OrderedJson(*out.deployment_mode) : OrderedJson(nullptr);
  j["device_trust_enabled"] =
      out.device_trust_enabled ? OrderedJson(*out.device_trust_enabled) : OrderedJson(nullptr);
  return j;
}

Task<Result<StatusOut>> cmd_status(const AgentPaths& paths) {
  auto config = config::load_config(paths);
  if (!config) co_return std::move(config).error();

  StatusOut out;
  out.device_id = config->device_id;
  out.tenant = config->tenant;
  out.tolva_url = config->tolva_url;
  // Tolva being unreachable or answering badly is no failure of status: the
  // deployment members just stay null, and nothing is reported.
  if (auto info = co_await tolva::deployment(config->tolva_url)) {
    out.deployment_mode = std::move(info->mode);
    out.device_trust_enabled = info->device_trust_enabled;
  }
  out.pin_required = pin::pin_configured(paths);
  co_return out;
}

}  // namespace vaxel::commands
