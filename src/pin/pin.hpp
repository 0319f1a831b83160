// The optional device PIN: an Argon2 PHC string in <dir>/pin.hash. A PIN is
// set exactly while that file exists (a status query succeeds).
#pragma once

#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"

namespace vaxel::pin {

enum class PinCheck { Missing, Incorrect, Passed };

bool pin_configured(const config::AgentPaths& paths);
// Never fails: every problem maps to one of the three values.
PinCheck verify_pin(const config::AgentPaths& paths, std::string_view pin);
Status set_pin(const config::AgentPaths& paths, std::string_view pin);
Status clear_pin(const config::AgentPaths& paths);

}  // namespace vaxel::pin
