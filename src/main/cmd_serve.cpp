// `serve`: parse the listen address, then hand over to the daemon, which
// returns only when it cannot listen.
#include "main/commands.hpp"
#include "main/serve.hpp"

namespace vaxel::commands {

Task<Status> cmd_serve(const AgentPaths& paths, std::string listen) {
  auto endpoint = serve::parse_listen_address(listen);
  if (!endpoint) co_return std::move(endpoint).error();
  serve::ServeState state{paths, *endpoint};
  co_return co_await serve::run(std::move(state));
}

}  // namespace vaxel::commands
