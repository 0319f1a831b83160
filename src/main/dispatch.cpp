/*
 * Routes a parsed command to its routine in two stages. dispatch_local runs init, pin,
 * factory-keygen and the factory subcommands synchronously and returns nullopt for any other
 * command, which the caller then hands to dispatch_on_runtime. That coroutine runs enroll, auth,
 * status and serve, and for auth and status prints the returned record as ordered JSON.
 */
#include "main/dispatch.hpp"

#include <type_traits>

#include "core/json.hpp"
#include "pin/pin.hpp"

namespace vaxel {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Prints {"ok", "pin_required"} in that order; called only after the PIN change succeeded.
Status print_pin_result(bool pin_required) {
  OrderedJson out;
  out["ok"] = true;
  out["pin_required"] = pin_required;
  return json::print(out);
}

}  // namespace

std::optional<Status> dispatch_local(const cli::Command& command, const config::AgentPaths& paths) {
  using namespace commands;
  if (auto* c = std::get_if<cli::Init>(&command))
    return cmd_init(paths, c->device_id, c->tenant, c->tolva_url, c->label);
  if (auto* c = std::get_if<cli::Pin>(&command)) {
    if (auto* set = std::get_if<cli::PinSet>(&c->command)) {
      if (auto s = pin::set_pin(paths, set->pin); !s) return s;
      return print_pin_result(true);
    }
    // Any pin subcommand other than PinSet clears the PIN.
    if (auto s = pin::clear_pin(paths); !s) return s;
    return print_pin_result(false);
  }
  if (auto* c = std::get_if<cli::FactoryKeygen>(&command)) return cmd_factory_keygen(c->device_id);
  if (auto* factory = std::get_if<cli::Factory>(&command)) {
    if (auto* b = std::get_if<cli::FactoryBatch>(&factory->command))
      return cmd_factory_batch(b->count, b->prefix, b->tenant, b->label, b->start_serial, b->output,
                               b->pubkey_csv);
    // Any factory subcommand that is not a batch must be an install; std::get throws
    // bad_variant_access otherwise.
    const auto& i = std::get<cli::FactoryInstall>(factory->command);
    return cmd_factory_install(paths, i.manifest, i.device_id, i.tolva_url, i.tenant);
  }
  return std::nullopt;
}

commands::Task<Status> dispatch_on_runtime(const cli::Command& command, const config::AgentPaths& paths) {
  using namespace commands;
  if (auto* c = std::get_if<cli::Enroll>(&command))
    co_return co_await cmd_enroll(paths, c->enrollment_code, c->pairing_secret, c->user_id);
  if (auto* c = std::get_if<cli::Auth>(&command)) {
    // Called with no PIN memo, so the default nullptr is passed.
    auto out = co_await cmd_auth(paths, c->pin);
    if (!out) co_return std::move(out).error();
    co_return json::print(to_json(*out));
  }
  if (std::holds_alternative<cli::Status>(command)) {
    auto out = co_await cmd_status(paths);
    if (!out) co_return std::move(out).error();
    co_return json::print(to_json(*out));
  }
  // Whatever is left must be Serve; std::get throws bad_variant_access otherwise.
  co_return co_await cmd_serve(paths, std::get<cli::Serve>(command).listen);
}

}  // namespace vaxel
