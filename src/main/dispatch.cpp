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

Status print_pin_result(bool pin_required) {
  OrderedJson out;
  out["ok"] = true;
  out["pin_required"] = pin_required;
  return json::print(out);
}

}  // namespace

commands::Task<Status> dispatch(const cli::Command& command, const config::AgentPaths& paths) {
  using namespace commands;
  if (auto* c = std::get_if<cli::Init>(&command))
    co_return cmd_init(paths, c->device_id, c->tenant, c->tolva_url, c->label);
  if (auto* c = std::get_if<cli::Enroll>(&command))
    co_return co_await cmd_enroll(paths, c->enrollment_code, c->pairing_secret, c->user_id);
  if (auto* c = std::get_if<cli::Auth>(&command)) {
    auto out = co_await cmd_auth(paths, c->pin);
    if (!out) co_return std::move(out).error();
    co_return json::print(to_json(*out));
  }
  if (std::holds_alternative<cli::Status>(command)) {
    auto out = co_await cmd_status(paths);
    if (!out) co_return std::move(out).error();
    co_return json::print(to_json(*out));
  }
  if (auto* c = std::get_if<cli::Serve>(&command)) co_return co_await cmd_serve(paths, c->listen);
  if (auto* c = std::get_if<cli::Pin>(&command)) {
    if (auto* set = std::get_if<cli::PinSet>(&c->command)) {
      if (auto s = pin::set_pin(paths, set->pin); !s) co_return s;
      co_return print_pin_result(true);
    }
    if (auto s = pin::clear_pin(paths); !s) co_return s;
    co_return print_pin_result(false);
  }
  if (auto* c = std::get_if<cli::FactoryKeygen>(&command)) co_return cmd_factory_keygen(c->device_id);
  const auto& factory = std::get<cli::Factory>(command);
  if (auto* b = std::get_if<cli::FactoryBatch>(&factory.command))
    co_return cmd_factory_batch(b->count, b->prefix, b->tenant, b->label, b->start_serial, b->output,
                                b->pubkey_csv);
  const auto& i = std::get<cli::FactoryInstall>(factory.command);
  co_return cmd_factory_install(paths, i.manifest, i.device_id, i.tolva_url, i.tenant);
}

}  // namespace vaxel
