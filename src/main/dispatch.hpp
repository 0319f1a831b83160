// Hands the parsed subcommand to its routine.
#pragma once

#include <optional>

#include "config/config.hpp"
#include "core/error.hpp"
#include "main/cli.hpp"
#include "main/commands.hpp"

namespace vaxel {

// The commands that need neither Tolva nor the runtime: run at once, or
// nullopt for the others.
std::optional<Status> dispatch_local(const cli::Command& command, const config::AgentPaths& paths);
// The others (enroll, auth, status, serve), which need the runtime.
commands::Task<Status> dispatch_on_runtime(const cli::Command& command, const config::AgentPaths& paths);

}  // namespace vaxel
