// The command routines. Each prints its own result on success (the pretty
// JSON form) and returns one error otherwise; none of them exits.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/uuid.hpp"
#include "pin/pin.hpp"

namespace vaxel::commands {

template <class T>
using Task = boost::asio::awaitable<T>;
using config::AgentPaths;

struct AuthOut {
  bool ok = true;
  std::string access_token;
  std::string user_id;
  std::string email;
  std::string device_id;
};

struct StatusOut {
  std::string device_id;
  std::string tenant;
  std::string tolva_url;
  bool enrolled = true;
  bool pin_required = false;
  std::optional<std::string> deployment_mode;
  std::optional<bool> device_trust_enabled;
};

// Members in declared order.
OrderedJson to_json(const AuthOut& out);
OrderedJson to_json(const StatusOut& out);

Status cmd_init(const AgentPaths& paths, const std::optional<std::string>& device_id,
                const std::string& tenant, const std::string& tolva_url, const std::string& label);
Task<Status> cmd_enroll(const AgentPaths& paths, std::optional<std::string> enrollment_code,
                        std::optional<std::string> pairing_secret, std::optional<Uuid> user_id);
// The sign-in and status routines: they return their records; the commands
// print them (see run_auth / run_status), the daemon sends them. A caller
// that has already checked the PIN hands over its memo of that check.
Task<Result<AuthOut>> cmd_auth(const AgentPaths& paths, std::optional<std::string> pin,
                               pin::PinMemo* memo = nullptr);
Task<Result<StatusOut>> cmd_status(const AgentPaths& paths);
Task<Status> cmd_serve(const AgentPaths& paths, std::string listen);
Status cmd_factory_keygen(const std::string& device_id);
Status cmd_factory_batch(std::uint64_t count, const std::string& prefix, const std::string& tenant,
                         const std::string& label, std::uint64_t start_serial,
                         const std::filesystem::path& output,
                         const std::optional<std::filesystem::path>& pubkey_csv);
Status cmd_factory_install(const AgentPaths& paths, const std::filesystem::path& manifest,
                           const std::string& device_id, const std::string& tolva_url,
                           const std::optional<std::string>& tenant);

}  // namespace vaxel::commands
