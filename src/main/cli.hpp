// The command line: subcommands, options, defaults, environment fallbacks,
// typed values, help and usage errors. parse() yields a Cli or the text and
// exit status that end the process (help: 0, usage error: 2).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/uuid.hpp"

namespace vaxel::cli {

struct Init {
  std::optional<std::string> device_id;
  std::string tenant;
  std::string tolva_url;
  std::string label;
};
struct Enroll {
  std::optional<std::string> enrollment_code;
  std::optional<std::string> pairing_secret;
  std::optional<Uuid> user_id;
};
struct Auth {
  std::optional<std::string> pin;
};
struct Status {};
struct Serve {
  std::string listen;
};
struct PinSet {
  std::string pin;
};
struct PinClear {};
using PinCommand = std::variant<PinSet, PinClear>;
struct Pin {
  PinCommand command;
};
struct FactoryKeygen {
  std::string device_id;
};
struct FactoryBatch {
  std::uint64_t count = 10;
  std::string prefix;
  std::string tenant;
  std::string label;
  std::uint64_t start_serial = 1;
  std::filesystem::path output;
  std::optional<std::filesystem::path> pubkey_csv;
};
struct FactoryInstall {
  std::filesystem::path manifest;
  std::string device_id;
  std::string tolva_url;
  std::optional<std::string> tenant;
};
using FactoryCommand = std::variant<FactoryBatch, FactoryInstall>;
struct Factory {
  FactoryCommand command;
};

using Command = std::variant<Init, Enroll, Auth, Status, Serve, Pin, FactoryKeygen, Factory>;

struct Cli {
  std::optional<std::filesystem::path> config_dir;
  Command command;
};

// What ends the process instead of a Cli: help or a usage error.
struct Exit {
  int status = 0;        // 0 for help, 2 for usage errors and bare groups
  std::string out;       // for standard output
  std::string err;       // for standard error
};

// The environment variables the parser reads, captured once at start.
using Environment = std::map<std::string, std::string>;
Environment capture_environment();

// args[0] is the program as invoked; its file name names the program in
// usage lines.
std::variant<Cli, Exit> parse(const std::vector<std::string>& args, const Environment& env);

}  // namespace vaxel::cli
