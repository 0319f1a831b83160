// Hands the parsed subcommand to its routine.
#pragma once

#include "config/config.hpp"
#include "core/error.hpp"
#include "main/cli.hpp"
#include "main/commands.hpp"

namespace vaxel {

commands::Task<Status> dispatch(const cli::Command& command, const config::AgentPaths& paths);

}  // namespace vaxel
