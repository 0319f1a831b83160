// enroll: registers the device's public key with Tolva. The mode (enrollment
// code, pairing secret or factory) is only which header goes with the request.
#include "core/text.hpp"
#include "crypto/crypto.hpp"
#include "main/commands.hpp"
#include "tolva/tolva.hpp"

namespace vaxel::commands {
namespace {

struct EnrollHeader {
  const char* name;
  std::string value;
  const char* context;  // names the header in the refusal message
};

// A code is sent trimmed; a pairing secret exactly as given.
std::optional<EnrollHeader> choose_header(const std::optional<std::string>& code,
                                          const std::optional<std::string>& secret) {
  if (code && !text::trim(*code).empty())
    return EnrollHeader{"x-tolva-enrollment-code", std::string(text::trim(*code)), "enrollment header"};
  if (secret && !text::trim(*secret).empty())
    return EnrollHeader{"x-tolva-device-pairing", *secret, "pairing header"};
  return std::nullopt;
}

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c != 0x7F))) return false;
  return true;
}

}  // namespace

Task<Status> cmd_enroll(const AgentPaths& paths, std::optional<std::string> enrollment_code,
                        std::optional<std::string> pairing_secret, std::optional<Uuid> user_id) {
  auto config = config::load_config(paths);
  if (!config) co_return std::move(config).error();
  auto seed = config::load_secret(paths);
  if (!seed) co_return std::move(seed).error();
  auto public_key = crypto::public_key_from_seed(*seed);

  tolva::Headers headers;
  if (auto header = choose_header(enrollment_code, pairing_secret)) {
    if (!valid_header_value(header->value))
      co_return wrap(header->context, Error::msg("failed to parse header value"));
    headers.emplace_back(header->name, std::move(header->value));
  }

  tolva::RegisterBody body{config->device_id, config->tenant, crypto::encode_b64url(public_key),
                           config->label,     config->factory_serial, user_id};
  if (auto s = co_await tolva::register_device(config->tolva_url, std::move(headers), std::move(body)); !s)
    co_return s;

  OrderedJson out;
  out["device_id"] = config->device_id;
  out["ok"] = true;
  out["tenant"] = config->tenant;
  out["user_id"] = user_id ? OrderedJson(user_id->str()) : OrderedJson(nullptr);
  co_return json::print(out);
}

}  // namespace vaxel::commands
