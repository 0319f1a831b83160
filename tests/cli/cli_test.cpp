/*
 * Drives the command-line parser directly, without a process, through parse. parse takes the
 * argument vector, including the program name, plus a captured environment, and returns either a
 * Cli to run or an Exit carrying a status and the stdout and stderr text. Small helpers prepend
 * the program name and unwrap the expected alternative, recording a failure otherwise, so each
 * test states only arguments and expectations. The tests pin down usage errors, parsed values and
 * defaults, help routing and its streams, which environment variables act as fallbacks, and how
 * secret values stay out of any output. A final sweep parses every short combination of awkward
 * tokens.
 */
#include "main/cli.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace vaxel::cli {
namespace {

using Args = std::vector<std::string>;

// Puts a fixed program name in front as the first element, since parse treats that element as the
// program and names it in usage lines; the default Environment passes no variables.
std::variant<Cli, Exit> run(Args args, const Environment& env = {}) {
  args.insert(args.begin(), "vaxel-agent");
  return parse(args, env);
}

// The Cli of a command line that must parse; fails the test otherwise.
Cli parsed(const Args& args, const Environment& env = {}) {
  auto r = run(args, env);
  if (auto* e = std::get_if<Exit>(&r)) {
    ADD_FAILURE() << "unexpected exit " << e->status << ":\n" << e->err << e->out;
    // An empty Cli lets the test go on after the recorded failure, so later checks still report.
    return Cli{};
  }
  return std::get<Cli>(r);
}

Exit exited(const Args& args, const Environment& env = {}) {
  auto r = run(args, env);
  if (auto* e = std::get_if<Exit>(&r)) return *e;
  ADD_FAILURE() << "parsed, but an exit was expected";
  // Status -1 matches neither 0 nor 2, so any status check by the caller also fails visibly.
  return Exit{-1, "", ""};
}

// T names one alternative of the Cli command variant, such as Init or Factory; on a mismatch the
// variant index shows which alternative was parsed instead.
template <class T>
T command(const Args& args, const Environment& env = {}) {
  Cli cli = parsed(args, env);
  if (auto* c = std::get_if<T>(&cli.command)) return *c;
  ADD_FAILURE() << "wrong subcommand, index " << cli.command.index();
  return T{};
}

// Builds a factory batch line from the given options, then unwraps the nested variant inside
// Factory, which holds one of its own subcommands.
FactoryBatch batch(const Args& options) {
  Args args{"factory", "batch"};
  args.insert(args.end(), options.begin(), options.end());
  auto f = command<Factory>(args);
  if (auto* b = std::get_if<FactoryBatch>(&f.command)) return *b;
  ADD_FAILURE() << "not factory batch";
  return {};
}

// ---------------------------------------------------------------------------
// Usage errors: status 2, message and usage line on stderr, nothing on stdout.

struct ErrorCase {
  const char* name;
  Args args;
  // Variables the parse sees in place of the process environment.
  Environment env;
  std::string message;  // must appear after "error: "
  std::string usage;    // the whole usage line
};

// Each case matches fragments. message only has to occur somewhere in stderr, while usage must be
// the complete usage line of the command being parsed when the error arose. That is the top level
// for errors met before any subcommand is taken, and the deepest subcommand reached otherwise.
TEST(CliUsageErrors, ReportMessageAndUsageOfTheCommandConcerned) {
  const std::string top = "Usage: vaxel-agent [OPTIONS] <COMMAND>";
  // Required options are spelled out in the usage line, while optional ones collapse into
  // [OPTIONS].
  const std::string batch_usage =
      "Usage: vaxel-agent factory batch [OPTIONS] --tenant <TENANT> --output <OUTPUT>";
  const std::string install_usage =
      "Usage: vaxel-agent factory install [OPTIONS] --manifest <MANIFEST> --device-id <DEVICE_ID>";
  // Number rules shown here: a separate value starting with a dash, as in --count -1, counts as a
  // missing value, while the attached --count=-1 reaches the integer parser and fails as an
  // invalid digit. 18446744073709551616, one above the largest 64-bit unsigned value, overflows.
  const ErrorCase cases[] = {
      {"config dir after subcommand",
       {"status", "--config-dir", "/tmp/a"},
       {},
       "unexpected argument '--config-dir' found",
       "Usage: vaxel-agent status"},
      {"config dir after nested subcommand",
       {"factory", "batch", "--tenant", "t", "--output", "o", "--config-dir=/x"},
       {},
       "unexpected argument '--config-dir' found",
       batch_usage},
      {"version", {"--version"}, {}, "unexpected argument '--version' found", top},
      {"short version", {"-V"}, {}, "unexpected argument '-V' found", top},
      {"version after subcommand",
       {"init", "--version"},
       {},
       "unexpected argument '--version' found",
       "Usage: vaxel-agent init [OPTIONS]"},
      {"unknown subcommand", {"bogus"}, {}, "unrecognized subcommand 'bogus'", top},
      {"abbreviated subcommand", {"stat"}, {}, "unrecognized subcommand 'stat'", top},
      {"empty subcommand", {""}, {}, "unrecognized subcommand ''", top},
      {"unknown pin subcommand",
       {"pin", "sett"},
       {},
       "unrecognized subcommand 'sett'",
       "Usage: vaxel-agent pin <COMMAND>"},
      {"abbreviated factory subcommand",
       {"factory", "batc"},
       {},
       "unrecognized subcommand 'batc'",
       "Usage: vaxel-agent factory <COMMAND>"},
      {"only the config dir",
       {"--config-dir", "/x"},
       {},
       "requires a subcommand but one was not provided",
       top},
      {"config dir without value",
       {"--config-dir"},
       {},
       "a value is required for '--config-dir <CONFIG_DIR>'",
       top},
      {"config dir empty",
       {"--config-dir=", "status"},
       {},
       "invalid value '' for '--config-dir <CONFIG_DIR>': a path must not be empty",
       top},
      {"config dir empty separate",
       {"--config-dir", "", "status"},
       {},
       "invalid value '' for '--config-dir <CONFIG_DIR>'",
       top},
      {"config dir env empty",
       {"status"},
       {{"VAXEL_AGENT_CONFIG_DIR", ""}},
       "invalid value '' in VAXEL_AGENT_CONFIG_DIR for '--config-dir <CONFIG_DIR>'",
       top},
      {"batch without tenant",
       {"factory", "batch", "--output", "f"},
       {},
       "the following required arguments were not provided:\n  --tenant <TENANT>\n",
       batch_usage},
      {"batch without anything",
       {"factory", "batch"},
       {},
       "not provided:\n  --tenant <TENANT>\n  --output <OUTPUT>\n",
       batch_usage},
      {"batch empty output",
       {"factory", "batch", "--tenant", "t", "--output="},
       {},
       "invalid value '' for '--output <OUTPUT>'",
       batch_usage},
      {"batch empty csv",
       {"factory", "batch", "--tenant", "t", "--output", "o", "--pubkey-csv", ""},
       {},
       "invalid value '' for '--pubkey-csv <PUBKEY_CSV>'",
       batch_usage},
      {"count abc",
       {"factory", "batch", "--tenant", "t", "--output", "o", "--count", "abc"},
       {},
       "invalid value 'abc' for '--count <COUNT>': invalid digit found in string",
       batch_usage},
      {"count -1 separate",
       {"factory", "batch", "--tenant", "t", "--output", "o", "--count", "-1"},
       {},
       "a value is required for '--count <COUNT>' but none was supplied",
       batch_usage},
      {"count -1 attached",
       {"factory", "batch", "--tenant", "t", "--output", "o", "--count=-1"},
       {},
       "invalid value '-1' for '--count <COUNT>': invalid digit found in string",
       batch_usage},
      {"count empty",
       {"factory", "batch", "--tenant", "t", "--output", "o", "--count="},
       {},
       "invalid value '' for '--count <COUNT>': cannot parse integer from empty string",
       batch_usage},
      {"count lone plus",
       {"factory", "batch", "--tenant", "t", "--output", "o", "--count=+"},
       {},
       "invalid value '+' for '--count <COUNT>': invalid digit found in string",
       batch_usage},
      {"count with space",
       {"factory", "batch", "--tenant", "t", "--output", "o", "--count", " 5"},
       {},
       "invalid value ' 5' for '--count <COUNT>'",
       batch_usage},
      {"count hex",
       {"factory", "batch", "--tenant", "t", "--output", "o", "--count", "0x10"},
       {},
       "invalid value '0x10' for '--count <COUNT>'",
       batch_usage},
      {"count two signs",
       {"factory", "batch", "--tenant", "t", "--output", "o", "--count", "++5"},
       {},
       "invalid value '++5' for '--count <COUNT>'",
       batch_usage},
      {"start serial 2^64",
       {"factory", "batch", "--tenant", "t", "--output", "o", "--start-serial", "18446744073709551616"},
       {},
       "invalid value '18446744073709551616' for '--start-serial <START_SERIAL>': number too large to fit in "
       "target type",
       batch_usage},
      {"start serial huge",
       {"factory", "batch", "--tenant", "t", "--output", "o",
        "--start-serial=99999999999999999999999999999999999999"},
       {},
       "number too large to fit in target type",
       batch_usage},
      {"user id with g",
       {"enroll", "--user-id", "6f1c2a4b-9d3e-4f7a-8b2c-1d0e9f8a7b6g"},
       {},
       "invalid value '6f1c2a4b-9d3e-4f7a-8b2c-1d0e9f8a7b6g' for '--user-id <USER_ID>': invalid UUID",
       "Usage: vaxel-agent enroll [OPTIONS]"},
      {"user id too short",
       {"enroll", "--user-id=6f1c2a4b9d3e4f7a8b2c1d0e9f8a7b6"},
       {},
       "for '--user-id <USER_ID>': invalid UUID",
       "Usage: vaxel-agent enroll [OPTIONS]"},
      {"user id misplaced hyphen",
       {"enroll", "--user-id=6f1c2a4-b9d3e-4f7a-8b2c-1d0e9f8a7b6f"},
       {},
       "for '--user-id <USER_ID>': invalid UUID",
       "Usage: vaxel-agent enroll [OPTIONS]"},
      {"pin set without pin",
       {"pin", "set"},
       {},
       "not provided:\n  --pin <PIN>",
       "Usage: vaxel-agent pin set --pin <PIN>"},
      {"pin set negative pin",
       {"pin", "set", "--pin", "-1"},
       {},
       "a value is required for '--pin <PIN>'",
       "Usage: vaxel-agent pin set --pin <PIN>"},
      {"pin value looks like help",
       {"auth", "--pin", "--help"},
       {},
       "a value is required for '--pin <PIN>'",
       "Usage: vaxel-agent auth [OPTIONS]"},
      {"option twice",
       {"init", "--tenant", "a", "--tenant=b"},
       {},
       "the argument '--tenant <TENANT>' cannot be used multiple times",
       "Usage: vaxel-agent init [OPTIONS]"},
      {"config dir twice",
       {"--config-dir", "a", "--config-dir", "b", "status"},
       {},
       "the argument '--config-dir <CONFIG_DIR>' cannot be used multiple times",
       top},
      {"value missing at end",
       {"init", "--tenant"},
       {},
       "a value is required for '--tenant <TENANT>'",
       "Usage: vaxel-agent init [OPTIONS]"},
      {"value missing before option",
       {"init", "--tenant", "--label", "x"},
       {},
       "a value is required for '--tenant <TENANT>'",
       "Usage: vaxel-agent init [OPTIONS]"},
      {"positional after leaf",
       {"status", "extra"},
       {},
       "unexpected argument 'extra' found",
       "Usage: vaxel-agent status"},
      {"unknown short option",
       {"init", "-x"},
       {},
       "unexpected argument '-x' found",
       "Usage: vaxel-agent init [OPTIONS]"},
      {"help with junk", {"-hx"}, {}, "unexpected argument '-hx' found", top},
      {"help flag with value", {"--help=yes"}, {}, "unexpected value 'yes' for '--help'", top},
      {"option of another command",
       {"status", "--pin", "1234"},
       {},
       "unexpected argument '--pin' found",
       "Usage: vaxel-agent status"},
      {"double dash", {"--", "status"}, {}, "unexpected argument '--' found", top},
      {"text not utf-8",
       {"auth", "--pin", "12\xff"},
       {},
       "invalid value '12\xEF\xBF\xBD' for '--pin <PIN>': invalid UTF-8",
       "Usage: vaxel-agent auth [OPTIONS]"},
      {"install empty manifest",
       {"factory", "install", "--manifest=", "--device-id", "d"},
       {},
       "invalid value '' for '--manifest <MANIFEST>'",
       install_usage},
      {"install without device id",
       {"factory", "install", "--manifest", "m"},
       {},
       "not provided:\n  --device-id <DEVICE_ID>",
       install_usage},
      {"keygen without device id",
       {"factory-keygen"},
       {},
       "not provided:\n  --device-id <DEVICE_ID>",
       "Usage: vaxel-agent factory-keygen --device-id <DEVICE_ID>"},
      {"help of unknown", {"help", "bogus"}, {}, "unrecognized subcommand 'bogus'", top},
      {"help below a leaf",
       {"help", "init", "extra"},
       {},
       "unrecognized subcommand 'extra'",
       "Usage: vaxel-agent init [OPTIONS]"},
      {"pin help unknown",
       {"pin", "help", "bogus"},
       {},
       "unrecognized subcommand 'bogus'",
       "Usage: vaxel-agent pin <COMMAND>"},
      {"help with option", {"help", "--config-dir"}, {}, "unexpected argument '--config-dir' found", top},
  };
  for (const auto& c : cases) {
    Exit e = exited(c.args, c.env);
    EXPECT_EQ(e.status, 2) << c.name;
    EXPECT_EQ(e.out, "") << c.name;
    // rfind at position 0 succeeds only when stderr starts with the prefix, so nothing may come
    // before the error line.
    EXPECT_EQ(e.err.rfind("error: ", 0), 0u) << c.name << "\n" << e.err;
    EXPECT_NE(e.err.find(c.message), std::string::npos) << c.name << "\n" << e.err;
    // The usage line must stand alone between blank lines and be followed by the hint with its
    // closing newline.
    EXPECT_NE(e.err.find("\n\n" + c.usage + "\n\nFor more information, try '--help'.\n"), std::string::npos)
        << c.name << "\n"
        << e.err;
  }
}

// Pins the whole stderr layout: error line, blank line, usage, blank line, hint. The bad --count
// value is reported, not the missing required options, so the value error is raised first.
TEST(CliUsageErrors, WholeTextOfABadValue) {
  Exit e = exited({"factory", "batch", "--count", "abc"});
  EXPECT_EQ(e.err,
            "error: invalid value 'abc' for '--count <COUNT>': invalid digit found in string\n"
            "\n"
            "Usage: vaxel-agent factory batch [OPTIONS] --tenant <TENANT> --output <OUTPUT>\n"
            "\n"
            "For more information, try '--help'.\n");
}

// The secret variable holds ill-formed UTF-8, so parsing enroll fails; the message may name the
// variable but must echo none of its value.
TEST(CliUsageErrors, SecretFromEnvironmentIsNotEchoed) {
  Exit e = exited({"enroll"}, {{"TOLVA_DEVICE_PAIRING_SECRET", "hunter2\xff"}});
  EXPECT_EQ(e.status, 2);
  EXPECT_NE(e.err.find("TOLVA_DEVICE_PAIRING_SECRET"), std::string::npos) << e.err;
  EXPECT_EQ(e.err.find("hunter2"), std::string::npos) << e.err;
}

TEST(CliUsageErrors, UsageLineNamesProgramByFileName) {
  // Calls parse directly with a full path as the program element; usage shows only the part after
  // the last slash.
  auto r = parse({"/opt/tools/bin/agent-x", "--version"}, {});
  ASSERT_TRUE(std::holds_alternative<Exit>(r));
  EXPECT_NE(std::get<Exit>(r).err.find("\nUsage: agent-x [OPTIONS] <COMMAND>\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Successful parses.

TEST(CliParse, InitDefaults) {
  // Values an init line gets with no options; the device id stays unset rather than empty.
  auto c = command<Init>({"init"});
  EXPECT_EQ(c.device_id, std::nullopt);
  EXPECT_EQ(c.tenant, "orvandheim");
  EXPECT_EQ(c.tolva_url, "http://127.0.0.1:8080");
  EXPECT_EQ(c.label, "");
}

TEST(CliParse, ValuesAreTakenUnchangedInAnyOrderAndForm) {
  // Attached forms let a value begin with a dash, a lone dash is taken as a separate value, spaces
  // are kept, and an empty tenant is accepted, unlike empty path values, which the error cases
  // refuse.
  auto c = command<Init>({"init", "--label=-x", "--tolva-url", "-", "--device-id= spaced ", "--tenant="});
  EXPECT_EQ(c.label, "-x");
  EXPECT_EQ(c.tolva_url, "-");
  EXPECT_EQ(c.device_id, " spaced ");
  EXPECT_EQ(c.tenant, "");

  // An equals sign inside a separate value and multi-byte UTF-8 are both kept byte for byte.
  auto u = command<Init>({"init", "--tenant", "T=1", "--label", "caf\xC3\xA9"});
  EXPECT_EQ(u.tenant, "T=1");
  EXPECT_EQ(u.label, "caf\xC3\xA9");
}

// Precedence is the option first, then the config-dir variable, then nothing at all.
TEST(CliParse, ConfigDirFromOptionEnvironmentOrNothing) {
  EXPECT_EQ(parsed({"--config-dir", "/tmp/a", "status"}).config_dir, std::filesystem::path("/tmp/a"));
  EXPECT_EQ(parsed({"--config-dir=/tmp/b", "status"}).config_dir, std::filesystem::path("/tmp/b"));
  EXPECT_EQ(parsed({"status"}, {{"VAXEL_AGENT_CONFIG_DIR", "/env/dir"}}).config_dir,
            std::filesystem::path("/env/dir"));
  EXPECT_EQ(parsed({"--config-dir", "/opt", "status"}, {{"VAXEL_AGENT_CONFIG_DIR", "/env/dir"}}).config_dir,
            std::filesystem::path("/opt"));
  EXPECT_EQ(parsed({"status"}).config_dir, std::nullopt);
  // Paths are raw bytes, valid UTF-8 or not.
  EXPECT_EQ(parsed({"--config-dir", "/tmp/\xff\xfe", "status"}).config_dir->native(), "/tmp/\xff\xfe");
  EXPECT_EQ(parsed({"--config-dir", "-", "status"}).config_dir, std::filesystem::path("-"));
}

// A set variable counts as given even when empty, an option overrides its variable, and an empty
// attached option still overrides a non-empty variable.
TEST(CliParse, EnrollSecretsFromEnvironmentEvenWhenEmpty) {
  struct Case {
    const char* name;
    Args args;
    Environment env;
    std::optional<std::string> code, secret;
  } cases[] = {
      {"neither", {"enroll"}, {}, std::nullopt, std::nullopt},
      {"empty code counts as given", {"enroll"}, {{"TOLVA_ENROLLMENT_CODE", ""}}, "", std::nullopt},
      {"both from env",
       {"enroll"},
       {{"TOLVA_ENROLLMENT_CODE", "C"}, {"TOLVA_DEVICE_PAIRING_SECRET", "S"}},
       "C",
       "S"},
      {"option wins",
       {"enroll", "--enrollment-code", "opt", "--pairing-secret=p"},
       {{"TOLVA_ENROLLMENT_CODE", "env"}, {"TOLVA_DEVICE_PAIRING_SECRET", "envs"}},
       "opt",
       "p"},
      {"empty option wins",
       {"enroll", "--pairing-secret="},
       {{"TOLVA_DEVICE_PAIRING_SECRET", "envs"}},
       std::nullopt,
       ""},
  };
  // user_id has no variable, so it stays unset in every case; code and secret are checked
  // independently, as one may come from the environment and the other not.
  for (const auto& c : cases) {
    auto e = command<Enroll>(c.args, c.env);
    EXPECT_EQ(e.enrollment_code, c.code) << c.name;
    EXPECT_EQ(e.pairing_secret, c.secret) << c.name;
    EXPECT_EQ(e.user_id, std::nullopt) << c.name;
  }
}

TEST(CliParse, OnlyTheThreeVariablesAreFallbacks) {
  // Same-looking names for other options are not read.
  auto c = command<Init>({"init"}, {{"VAXEL_AGENT_TENANT", "x"}, {"TOLVA_URL", "y"}});
  // Both keep their built-in defaults despite the look-alike variables.
  EXPECT_EQ(c.tenant, "orvandheim");
  EXPECT_EQ(c.tolva_url, "http://127.0.0.1:8080");
}

// Every accepted textual form of the user id yields the same value, read back as lowercase
// hyphenated text.
TEST(CliParse, UuidFormsAllGiveTheSameValue) {
  const std::string forms[] = {
      "6f1c2a4b-9d3e-4f7a-8b2c-1d0e9f8a7b6c",
      "6F1C2A4B-9D3E-4F7A-8B2C-1D0E9F8A7B6C",
      "6f1c2a4b9d3e4f7a8b2c1d0e9f8a7b6c",
      "{6f1c2a4b-9d3e-4f7a-8b2c-1d0e9f8a7b6c}",
      "urn:uuid:6f1c2a4b-9d3e-4f7a-8b2c-1d0e9f8a7b6c",
  };
  for (const auto& f : forms) {
    auto e = command<Enroll>({"enroll", "--user-id", f});
    ASSERT_TRUE(e.user_id.has_value()) << f;
    EXPECT_EQ(e.user_id->str(), "6f1c2a4b-9d3e-4f7a-8b2c-1d0e9f8a7b6c") << f;
  }
}

TEST(CliParse, FactoryBatchDefaultsAndCounts) {
  // Defaults of a batch given only its two required options; pubkey_csv stays unset.
  auto b = batch({"--tenant", "t", "--output", "out.json"});
  EXPECT_EQ(b.count, 10u);
  EXPECT_EQ(b.prefix, "VAXEL");
  EXPECT_EQ(b.tenant, "t");
  EXPECT_EQ(b.label, "");
  EXPECT_EQ(b.start_serial, 1u);
  EXPECT_EQ(b.output, std::filesystem::path("out.json"));
  EXPECT_EQ(b.pubkey_csv, std::nullopt);

  // Leading plus and leading zeros are accepted. 18446744073709551615 is the largest 64-bit
  // unsigned value and parses with or without a plus, while one more overflows, as the error cases
  // show.
  struct {
    const char* given;
    std::uint64_t want;
  } counts[] = {{"+5", 5},
                {"0", 0},
                {"007", 7},
                {"18446744073709551615", 18446744073709551615u},
                {"+18446744073709551615", 18446744073709551615u}};
  for (const auto& c : counts) {
    // Required options come after the tested one, so option order does not matter; count takes a
    // separate value and start serial an attached one.
    EXPECT_EQ(batch({"--output", "o", "--count", c.given, "--tenant", "t"}).count, c.want) << c.given;
    EXPECT_EQ(
        batch({"--output", "o", std::string("--start-serial=") + c.given, "--tenant", "t"}).start_serial,
        c.want)
        << c.given;
  }

  // All optional values given together, with the path option first.
  auto full =
      batch({"--pubkey-csv", "k.csv", "--label", "L", "--prefix", "P", "--tenant", "T", "--output", "o"});
  EXPECT_EQ(full.pubkey_csv, std::filesystem::path("k.csv"));
  EXPECT_EQ(full.prefix, "P");
  EXPECT_EQ(full.label, "L");
}

TEST(CliParse, FactoryInstallAndKeygen) {
  // Install leaves tenant unset unless it is given and falls back to the default server URL.
  auto f = command<Factory>({"factory", "install", "--device-id", "D", "--manifest", "m.json"});
  auto* i = std::get_if<FactoryInstall>(&f.command);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->manifest, std::filesystem::path("m.json"));
  EXPECT_EQ(i->device_id, "D");
  EXPECT_EQ(i->tolva_url, "http://127.0.0.1:8080");
  EXPECT_EQ(i->tenant, std::nullopt);

  // An explicitly empty tenant is kept as an empty string, not as unset.
  f = command<Factory>(
      {"factory", "install", "--device-id=D", "--manifest=m", "--tenant", "", "--tolva-url", "u"});
  i = std::get_if<FactoryInstall>(&f.command);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->tenant, "");
  EXPECT_EQ(i->tolva_url, "u");

  EXPECT_EQ(command<FactoryKeygen>({"factory-keygen", "--device-id", "dev"}).device_id, "dev");
}

TEST(CliParse, PinAuthServeStatus) {
  // Pin holds one of its two leaf subcommands in its own variant; set carries the text unchanged
  // and clear carries nothing.
  auto p = command<Pin>({"pin", "set", "--pin", "abcd"});
  ASSERT_TRUE(std::holds_alternative<PinSet>(p.command));
  EXPECT_EQ(std::get<PinSet>(p.command).pin, "abcd");
  EXPECT_TRUE(std::holds_alternative<PinClear>(command<Pin>({"pin", "clear"}).command));

  EXPECT_EQ(command<Auth>({"auth"}).pin, std::nullopt);
  // The attached --pin=-1 is a value, while the separate form is refused in the error cases.
  EXPECT_EQ(command<Auth>({"auth", "--pin=-1"}).pin, "-1");
  EXPECT_EQ(command<Serve>({"serve"}).listen, "127.0.0.1:19530");
  // The listen address is taken as text with no checking at parse time.
  EXPECT_EQ(command<Serve>({"serve", "--listen", "[::1]:1"}).listen, "[::1]:1");
  // Status has no options of its own, so only the global --config-dir precedes it.
  Cli s = parsed({"--config-dir", "d", "status"});
  EXPECT_TRUE(std::holds_alternative<Status>(s.command));
}

// ---------------------------------------------------------------------------
// Help routes.

TEST(CliHelp, RoutesStreamsAndStatuses) {
  struct Case {
    Args args;
    // 0 when help was asked for, 2 when the top level or a group is named without a subcommand.
    int status;
    std::string about;  // the about text of the command whose help is shown
    std::string usage;
  } cases[] = {
      {{}, 2, "VAXEL device login agent for local Tolva", "Usage: vaxel-agent [OPTIONS] <COMMAND>"},
      {{"--help"}, 0, "VAXEL device login agent for local Tolva", "Usage: vaxel-agent [OPTIONS] <COMMAND>"},
      {{"-h"}, 0, "VAXEL device login agent for local Tolva", "Usage: vaxel-agent [OPTIONS] <COMMAND>"},
      {{"help"}, 0, "VAXEL device login agent for local Tolva", "Usage: vaxel-agent [OPTIONS] <COMMAND>"},
      {{"--config-dir", "x", "--help"},
       0,
       "VAXEL device login agent",
       "Usage: vaxel-agent [OPTIONS] <COMMAND>"},
      {{"help", "init"},
       0,
       "Generate device identity (keypair + config template)",
       "Usage: vaxel-agent init [OPTIONS]"},
      {{"help", "factory", "batch"},
       0,
       "Generate a batch of device identities for factory burn",
       "Usage: vaxel-agent factory batch [OPTIONS] --tenant <TENANT> --output <OUTPUT>"},
      {{"help", "pin", "set"},
       0,
       "Set a numeric PIN (4\u201332 digits)",
       "Usage: vaxel-agent pin set --pin <PIN>"},
      {{"pin", "help", "set"},
       0,
       "Set a numeric PIN (4\u201332 digits)",
       "Usage: vaxel-agent pin set --pin <PIN>"},
      {{"pin", "help"}, 0, "Set or clear device PIN", "Usage: vaxel-agent pin <COMMAND>"},
      {{"factory", "help", "install"},
       0,
       "Install factory-burned identity onto this device",
       "Usage: vaxel-agent factory install [OPTIONS] --manifest <MANIFEST> --device-id <DEVICE_ID>"},
      {{"factory", "help"},
       0,
       "Factory commands (batch provisioning at manufacture)",
       "Usage: vaxel-agent factory <COMMAND>"},
      {{"pin"}, 2, "Set or clear device PIN", "Usage: vaxel-agent pin <COMMAND>"},
      {{"factory"}, 2, "Factory commands", "Usage: vaxel-agent factory <COMMAND>"},
      {{"--config-dir", "x", "pin"}, 2, "Set or clear device PIN", "Usage: vaxel-agent pin <COMMAND>"},
      {{"--config-dir", "x", "help", "init"},
       0,
       "Generate device identity",
       "Usage: vaxel-agent init [OPTIONS]"},
      {{"status", "-h"}, 0, "Show deployment + local device status", "Usage: vaxel-agent status"},
      {{"init", "--tenant", "x", "--help"},
       0,
       "Generate device identity",
       "Usage: vaxel-agent init [OPTIONS]"},
      // Help comes before the check for required options.
      {{"factory", "batch", "--help"}, 0, "Generate a batch", "Usage: vaxel-agent factory batch"},
      {{"pin", "set", "-h"}, 0, "Set a numeric PIN", "Usage: vaxel-agent pin set --pin <PIN>"},
      {{"factory", "-h"}, 0, "Factory commands", "Usage: vaxel-agent factory <COMMAND>"},
      {{"help", "help"},
       0,
       "Print this message or the help of the given subcommand(s)",
       "Usage: vaxel-agent help [COMMAND]..."},
      {{"help", "factory-keygen"},
       0,
       "Factory helper: output device_id + public key for provisioning",
       "Usage: vaxel-agent factory-keygen --device-id <DEVICE_ID>"},
  };
  for (const auto& c : cases) {
    std::string name = "args:";
    for (const auto& a : c.args) name += " " + a;
    Exit e = exited(c.args);
    EXPECT_EQ(e.status, c.status) << name;
    // Help with status 0 goes to stdout; with status 2 the same kind of help goes to stderr, and
    // in both cases the other stream must be empty.
    const std::string& shown = c.status == 0 ? e.out : e.err;
    EXPECT_EQ(c.status == 0 ? e.err : e.out, "") << name;
    // about only has to be a prefix of the shown text, so shortened abouts still match.
    EXPECT_EQ(shown.rfind(c.about, 0), 0u) << name << "\n" << shown;
    // The usage line must begin a line somewhere in the help.
    EXPECT_NE(shown.find("\n" + c.usage), std::string::npos) << name << "\n" << shown;
  }
}

// Rows must appear in this order, subcommands first and then the global options, and top-level
// help must not mention any version flag.
TEST(CliHelp, TopLevelListsSubcommandsInOrderWithAboutTexts) {
  Exit e = exited({"--help"});
  const char* rows[] = {
      "init            Generate device identity (keypair + config template)",
      "enroll          Enroll this device with local Tolva (enrollment code, pairing secret, or factory)",
      "auth            Run challenge-response auth and print access token JSON",
      "status          Show deployment + local device status",
      "serve           Local HTTP daemon for browser / app sign-in (127.0.0.1:19530)",
      "pin             Set or clear device PIN (required before browser sign-in when configured)",
      "factory-keygen  Factory helper: output device_id + public key for provisioning",
      "factory         Factory commands (batch provisioning at manufacture)",
      "help            Print this message or the help of the given subcommand(s)",
      "--config-dir <CONFIG_DIR>",
      "-h, --help",
  };
  // at keeps the position of the previous match, so each row is searched only from there on, which
  // enforces the order.
  std::size_t at = 0;
  for (const char* row : rows) {
    auto found = e.out.find(row, at);
    ASSERT_NE(found, std::string::npos) << row << "\n" << e.out;
    at = found;
  }
  EXPECT_EQ(e.out.find("--version"), std::string::npos);
}

// Names in a group are padded to the longest name plus two spaces: set and clear start their text
// 7 characters in, batch and install 9, and the help row comes last.
TEST(CliHelp, GroupsListTheirSubcommands) {
  Exit pin = exited({"pin", "--help"});
  EXPECT_NE(
      pin.out.find(
          "  set    Set a numeric PIN (4\u201332 digits)\n  clear  Remove device PIN requirement\n  help "),
      std::string::npos)
      << pin.out;
  Exit factory = exited({"help", "factory"});
  EXPECT_NE(factory.out.find("  batch    Generate a batch of device identities for factory burn\n"
                             "  install  Install factory-burned identity onto this device\n  help "),
            std::string::npos)
      << factory.out;
}

// Options appear in declared order, each followed by its default; an empty label default still
// prints as [default: ], and options with no default end their line right after the value name.
TEST(CliHelp, OptionsShowValueNamesDefaultsAndOrder) {
  Exit e = exited({"help", "factory", "batch"});
  const char* rows[] = {"--count <COUNT>",
                        "[default: 10]",
                        "--prefix <PREFIX>",
                        "[default: VAXEL]",
                        "--tenant <TENANT>\n",
                        "--label <LABEL>",
                        "[default: ]",
                        "--start-serial <START_SERIAL>",
                        "[default: 1]",
                        "--output <OUTPUT>\n",
                        "--pubkey-csv <PUBKEY_CSV>\n",
                        "-h, --help"};
  std::size_t at = 0;
  for (const char* row : rows) {
    auto found = e.out.find(row, at);
    ASSERT_NE(found, std::string::npos) << row << "\n" << e.out;
    at = found;
  }
  Exit init = exited({"init", "--help"});
  EXPECT_NE(init.out.find("[default: orvandheim]"), std::string::npos) << init.out;
  EXPECT_NE(init.out.find("[default: http://127.0.0.1:8080]"), std::string::npos) << init.out;
  // In serve's help the listen default follows its value name after two spaces.
  EXPECT_NE(exited({"serve", "-h"}).out.find("--listen <LISTEN>  [default: 127.0.0.1:19530]"),
            std::string::npos);
}

// Help shows the config-dir variable's value, even an empty one, but shows only the names of the
// two secret variables.
TEST(CliHelp, ConfigDirShowsItsValueSecretsNever) {
  const std::string secret = "s3cr3t-pairing";
  const std::string code = "c0de-enroll";
  Environment env{{"VAXEL_AGENT_CONFIG_DIR", "/cfg/here"},
                  {"TOLVA_ENROLLMENT_CODE", code},
                  {"TOLVA_DEVICE_PAIRING_SECRET", secret}};
  // The routes are enroll's own help, help enroll, top-level help and the bare command line, the
  // last printing to stderr; both streams are joined so neither may leak.
  for (const Args& args : {Args{"enroll", "--help"}, Args{"help", "enroll"}, Args{"--help"}, Args{}}) {
    Exit e = exited(args, env);
    const std::string all = e.out + e.err;
    EXPECT_EQ(all.find(secret), std::string::npos) << all;
    EXPECT_EQ(all.find(code), std::string::npos) << all;
  }
  Exit enroll = exited({"enroll", "--help"}, env);
  EXPECT_NE(enroll.out.find("--enrollment-code <ENROLLMENT_CODE>  [env: TOLVA_ENROLLMENT_CODE]\n"),
            std::string::npos)
      << enroll.out;
  EXPECT_NE(enroll.out.find("--pairing-secret <PAIRING_SECRET>    [env: TOLVA_DEVICE_PAIRING_SECRET]\n"),
            std::string::npos)
      << enroll.out;
  EXPECT_NE(enroll.out.find("--user-id <USER_ID>\n"), std::string::npos) << enroll.out;

  EXPECT_NE(exited({"--help"}, env).out.find("[env: VAXEL_AGENT_CONFIG_DIR=/cfg/here]"), std::string::npos);
  // An empty value still shows with its equals sign, while an unset variable shows the name alone.
  EXPECT_NE(exited({"--help"}, {{"VAXEL_AGENT_CONFIG_DIR", ""}}).out.find("[env: VAXEL_AGENT_CONFIG_DIR=]"),
            std::string::npos);
  EXPECT_NE(exited({"--help"}).out.find("[env: VAXEL_AGENT_CONFIG_DIR]"), std::string::npos);
}

TEST(CliHelp, EmptyConfigDirVariableDoesNotBlockHelp) {
  // Parsing status with an empty config-dir variable is a usage error, yet help for status still
  // succeeds.
  Exit e = exited({"help", "status"}, {{"VAXEL_AGENT_CONFIG_DIR", ""}});
  EXPECT_EQ(e.status, 0);
}

// ---------------------------------------------------------------------------
// Robustness: every short command line made from awkward tokens ends in a
// Cli, a help on stdout with 0, or a message on stderr with 2.

TEST(CliParse, AnyArgumentVectorGivesAnOrderlyOutcome) {
  // Twenty tokens: separators, help forms, subcommand names, options with and without values, an
  // overflowing count, bytes that are not UTF-8 and an invalid user id.
  const std::vector<std::string> tokens = {"",
                                           "-",
                                           "--",
                                           "-h",
                                           "--help",
                                           "help",
                                           "init",
                                           "pin",
                                           "set",
                                           "factory",
                                           "batch",
                                           "--pin",
                                           "--pin=",
                                           "--count=99999999999999999999999",
                                           "\xff\xfe",
                                           "--config-dir",
                                           "--tenant",
                                           "x",
                                           "--user-id=zz",
                                           "--output=o"};
  // An empty config-dir variable and an ill-formed UTF-8 enrollment code add errors that come from
  // the environment.
  const Environment env{{"VAXEL_AGENT_CONFIG_DIR", ""}, {"TOLVA_ENROLLMENT_CODE", "\xc3"}};
  std::size_t n = tokens.size();
  // Covers every vector of length 0 to 3 over the tokens, 1 + 20 + 400 + 8000 = 8421 vectors, each
  // parsed twice.
  for (std::size_t len = 0; len <= 3; ++len) {
    std::size_t total = 1;
    for (std::size_t k = 0; k < len; ++k) total *= n;
    for (std::size_t id = 0; id < total; ++id) {
      Args args;
      // id is read as a base-n number, lowest digit first: with n = 20 and len 2, id 43 gives
      // tokens[3] and then tokens[2], that is -h then --.
      for (std::size_t k = 0, rest = id; k < len; ++k, rest /= n) args.push_back(tokens[rest % n]);
      // The null pointer stands for parsing with the default empty environment.
      for (const Environment* e : {&env, static_cast<const Environment*>(nullptr)}) {
        auto r = e ? run(args, *e) : run(args);
        // A Cli result is accepted as it is; only exits are checked.
        if (auto* x = std::get_if<Exit>(&r)) {
          // Status 0 means help: text on stdout and nothing on stderr. Any other status must be 2,
          // with text on stderr only.
          if (x->status == 0) {
            EXPECT_TRUE(!x->out.empty() && x->err.empty());
          } else {
            EXPECT_EQ(x->status, 2);
            EXPECT_TRUE(x->out.empty() && !x->err.empty());
          }
        }
      }
    }
  }
  // Even an empty vector, lacking the program element, ends in an Exit rather than a Cli.
  EXPECT_TRUE(std::holds_alternative<Exit>(parse({}, {})));
}

// Writes the real process environment, so the variables it set are removed at the end to keep them
// from later tests in the process.
TEST(CliEnvironment, CapturesTheThreeVariablesEmptyIncluded) {
  ::setenv("TOLVA_ENROLLMENT_CODE", "", 1);
  ::setenv("VAXEL_AGENT_CONFIG_DIR", "/some/dir", 1);
  ::unsetenv("TOLVA_DEVICE_PAIRING_SECRET");
  ::setenv("VAXEL_AGENT_OTHER", "x", 1);
  // Only the three known variables are read: the empty one is kept, while the unset one and the
  // other variable sharing the prefix are left out.
  Environment env = capture_environment();
  EXPECT_EQ(env, (Environment{{"TOLVA_ENROLLMENT_CODE", ""}, {"VAXEL_AGENT_CONFIG_DIR", "/some/dir"}}));
  ::unsetenv("TOLVA_ENROLLMENT_CODE");
  ::unsetenv("VAXEL_AGENT_CONFIG_DIR");
  ::unsetenv("VAXEL_AGENT_OTHER");
}

}  // namespace
}  // namespace vaxel::cli
