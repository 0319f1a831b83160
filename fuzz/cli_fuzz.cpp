// The command-line parser on any argument vector and environment. The input
// is split at NUL bytes (which no argument can hold); a piece beginning with
// 0x01 is an environment entry NAME=value, every other piece an argument
// after the program name.
//
// Besides not crashing: help and usage errors end with the right status on
// the right stream, and the value of a secret environment variable never
// shows in any output: changing it (its 0x03 bytes) changes no output.
#include <algorithm>
#include <string>
#include <vector>

#include "check.hpp"
#include "main/cli.hpp"

using namespace vaxel;

namespace {

constexpr std::string_view kSecretVariables[] = {"TOLVA_ENROLLMENT_CODE", "TOLVA_DEVICE_PAIRING_SECRET"};

bool is_secret_variable(std::string_view name) {
  return std::find(std::begin(kSecretVariables), std::end(kSecretVariables), name) != std::end(kSecretVariables);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::vector<std::string> args{"vaxel-agent"};
  cli::Environment env;
  std::string_view rest = fuzz::as_text(data, size);
  while (!rest.empty()) {
    const std::string_view piece = rest.substr(0, rest.find('\0'));
    rest.remove_prefix(std::min(rest.size(), piece.size() + 1));
    if (piece.starts_with('\x01')) {
      const std::string_view entry = piece.substr(1);
      const auto eq = entry.find('=');
      if (eq != std::string_view::npos) env.insert_or_assign(std::string(entry.substr(0, eq)), entry.substr(eq + 1));
    } else {
      args.emplace_back(piece);
    }
  }

  auto parsed = cli::parse(args, env);
  auto* exit = std::get_if<cli::Exit>(&parsed);
  if (!exit) return 0;
  FUZZ_CHECK(exit->status == 0 || exit->status == 2);
  if (exit->status == 0) FUZZ_CHECK(!exit->out.empty() && exit->err.empty());
  if (exit->status == 2) FUZZ_CHECK(exit->out.empty() && !exit->err.empty());

  // The same parse with every 0x03 in the secrets turned into 0x04 must end
  // the same way, byte for byte: a secret that reached an output would show
  // the difference. (Comparing texts instead misfires when an echoed
  // argument and the fixed text around it happen to spell the secret.)
  cli::Environment masked = env;
  bool any_secret = false;
  for (auto& [name, value] : masked) {
    if (!is_secret_variable(name)) continue;
    any_secret = any_secret || value.find('\x03') != std::string::npos;
    std::replace(value.begin(), value.end(), '\x03', '\x04');
  }
  if (!any_secret) return 0;
  auto again = cli::parse(args, masked);
  auto* exit_again = std::get_if<cli::Exit>(&again);
  FUZZ_CHECK(exit_again != nullptr);
  FUZZ_CHECK(exit_again->status == exit->status);
  FUZZ_CHECK(exit_again->out == exit->out);
  FUZZ_CHECK(exit_again->err == exit->err);
  return 0;
}
