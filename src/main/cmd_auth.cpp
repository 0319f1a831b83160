// auth: the PIN gate, then the challenge signed with the device key and
// exchanged for an access token.
#include "config/config.hpp"
#include "crypto/crypto.hpp"
#include "main/commands.hpp"
#include "pin/pin.hpp"
#include "tolva/tolva.hpp"

namespace vaxel::commands {

OrderedJson to_json(const AuthOut& out) {
  OrderedJson j;
  j["ok"] = out.ok;
  j["access_token"] = out.access_token;
  j["user_id"] = out.user_id;
  j["email"] = out.email;
  j["device_id"] = out.device_id;
  return j;
}

Task<Result<AuthOut>> cmd_auth(const AgentPaths& paths, std::optional<std::string> pin, pin::PinMemo* memo) {
  // The gate comes first: a refused PIN reads nothing else and sends nothing.
  switch (pin::verify_pin(paths, pin ? *pin : std::string(), memo)) {
    case pin::PinCheck::Missing:
      co_return Error::msg("device PIN required (use --pin)");
    case pin::PinCheck::Incorrect:
      co_return Error::msg("incorrect device PIN");
    case pin::PinCheck::Passed:
      break;
  }

  auto config = config::load_config(paths);
  if (!config) co_return std::move(config).error();
  auto seed = config::load_secret(paths);
  if (!seed) co_return std::move(seed).error();

  // The bodies are named locals: g++ 12 destroys a braced temporary passed to
  // a coroutine inside co_await twice.
  tolva::ChallengeBody challenge_body{config->device_id, config->tenant};
  auto challenge = co_await tolva::challenge(config->tolva_url, std::move(challenge_body));
  if (!challenge) co_return std::move(challenge).error();
  auto signature = crypto::sign_challenge(*seed, challenge->challenge);
  if (!signature) co_return std::move(signature).error();

  tolva::AuthBody auth_body{config->device_id, config->tenant, challenge->challenge_id,
                            std::move(*signature)};
  auto answer = co_await tolva::auth(config->tolva_url, std::move(auth_body));
  if (!answer) co_return std::move(answer).error();
  // The device identifier is the local one, whatever Tolva's answer names.
  co_return AuthOut{true, std::move(answer->access_token), answer->user_id.str(), std::move(answer->email),
                    config->device_id};
}

}  // namespace vaxel::commands
