// The optional device PIN: an Argon2 PHC string in <dir>/pin.hash. A PIN is
// set exactly while that file exists (a status query succeeds).
#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "core/secret.hpp"

namespace vaxel::pin {

enum class PinCheck { Missing, Incorrect, Passed };

// What one Argon2 check saw and concluded. A later check handed the same memo
// reuses the verdict only when it reads the very same bytes of pin.hash and
// is given the very same PIN, so a PIN set, changed or cleared in between is
// still seen.
struct PinMemo {
  bool filled = false;
  std::string stored;
  SecretBytes pin;
  PinCheck verdict = PinCheck::Incorrect;
};

bool pin_configured(const config::AgentPaths& paths);
// Never fails: every problem maps to one of the three values.
PinCheck verify_pin(const config::AgentPaths& paths, std::string_view pin, PinMemo* memo = nullptr);
Status set_pin(const config::AgentPaths& paths, std::string_view pin);
Status clear_pin(const config::AgentPaths& paths);

}  // namespace vaxel::pin
