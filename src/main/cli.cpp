// Hand-written: no library fits empty-env-as-given, hidden secret env, 3-level help, byte paths, 4 UUIDs.
#include "main/cli.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <set>

#include "core/text.hpp"

// The process environment, scanned by capture_environment for the few variables the parser reads.
extern char** environ;

namespace vaxel::cli {
namespace {

// ---------------------------------------------------------------------------
// The command table.

enum class Type { Text, Path, Unsigned, Uuid };

// One option of a command, shown in help and errors as "--name <VALUE_NAME>"; its default and
// environment text go through the same type parsing as a value given on the command line.
struct OptionSpec {
  std::string_view name;  // without the leading "--"
  std::string_view value_name;
  Type type = Type::Text;
  bool required = false;
  std::optional<std::string_view> default_value;
  std::string_view env;     // empty: no environment fallback
  // When set, help shows only the variable's name, and an invalid value is reported without
  // echoing it.
  bool secret_env = false;  // the variable's value is never shown
};

using Value = std::variant<std::string, std::filesystem::path, std::uint64_t, Uuid>;

// The parsed values of one command, keyed by option name.
class Values {
 public:
  // A later set for the same name replaces the earlier value; keys view names held by the static
  // command table.
  void set(std::string_view name, Value v) { values_.insert_or_assign(name, std::move(v)); }
  bool has(std::string_view name) const { return values_.count(name) != 0; }

  template <class T>
  std::optional<T> get(std::string_view name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    // std::get throws if the stored alternative is not T, so T must match the option's Type (Text:
    // string, Path: path, Unsigned: uint64_t, Uuid: Uuid).
    return std::get<T>(it->second);
  }
  // Options that are required or defaulted always have a value here.
  template <class T>
  T must(std::string_view name) const {
    // Dereferences without a check, so it is only used for options that complete() fills through a
    // default or the required check.
    return *get<T>(name);
  }

 private:
  // The transparent comparator lets find and count take a string_view without building a key.
  std::map<std::string_view, Value, std::less<>> values_;
};

// A node of the command tree: a group has subcommands and no build function, while a leaf has
// build, which turns the parsed values into a Command.
struct CommandSpec {
  std::string_view name;
  std::string_view about;
  std::vector<OptionSpec> options;
  std::vector<CommandSpec> subcommands;       // non-empty: a group
  Command (*build)(const Values&) = nullptr;  // leaves only
};

// Each builder takes an OptionSpec by value and returns a changed copy, so they nest, as in
// with_default(typed(text("count", "COUNT"), Type::Unsigned), "10").
OptionSpec text(std::string_view name, std::string_view value_name) {
  return {name, value_name, Type::Text, false, std::nullopt, {}, false};
}
OptionSpec with_default(OptionSpec o, std::string_view value) {
  o.default_value = value;
  return o;
}
OptionSpec required(OptionSpec o) {
  o.required = true;
  return o;
}
OptionSpec typed(OptionSpec o, Type type) {
  o.type = type;
  return o;
}
OptionSpec from_env(OptionSpec o, std::string_view env, bool secret) {
  o.env = env;
  o.secret_env = secret;
  return o;
}

// Built once on first use as a function-local static, so the Chain pointers and string_view keys
// into it stay valid for the whole process.
const CommandSpec& root() {
  static const CommandSpec tree{
      "vaxel-agent",
      "VAXEL device login agent for local Tolva",
      {from_env(typed(text("config-dir", "CONFIG_DIR"), Type::Path), "VAXEL_AGENT_CONFIG_DIR", false)},
      {
          {"init",
           "Generate device identity (keypair + config template)",
           {text("device-id", "DEVICE_ID"), with_default(text("tenant", "TENANT"), "orvandheim"),
            with_default(text("tolva-url", "TOLVA_URL"), "http://127.0.0.1:8080"),
            with_default(text("label", "LABEL"), "")},
           {},
           [](const Values& v) -> Command {
             // device-id has no default and may be absent, hence get; the defaulted options always
             // hold a value, hence must.
             return Init{v.get<std::string>("device-id"), v.must<std::string>("tenant"),
                         v.must<std::string>("tolva-url"), v.must<std::string>("label")};
           }},
          {"enroll",
           "Enroll this device with local Tolva (enrollment code, pairing secret, or factory)",
           {from_env(text("enrollment-code", "ENROLLMENT_CODE"), "TOLVA_ENROLLMENT_CODE", true),
            from_env(text("pairing-secret", "PAIRING_SECRET"), "TOLVA_DEVICE_PAIRING_SECRET", true),
            typed(text("user-id", "USER_ID"), Type::Uuid)},
           {},
           [](const Values& v) -> Command {
             return Enroll{v.get<std::string>("enrollment-code"), v.get<std::string>("pairing-secret"),
                           v.get<Uuid>("user-id")};
           }},
          {"auth",
           "Run challenge-response auth and print access token JSON",
           {text("pin", "PIN")},
           {},
           [](const Values& v) -> Command { return Auth{v.get<std::string>("pin")}; }},
          {"status",
           "Show deployment + local device status",
           {},
           {},
           [](const Values&) -> Command { return Status{}; }},
          {"serve",
           "Local HTTP daemon for browser / app sign-in (127.0.0.1:19530)",
           {with_default(text("listen", "LISTEN"), "127.0.0.1:19530")},
           {},
           [](const Values& v) -> Command { return Serve{v.must<std::string>("listen")}; }},
          {"pin",
           "Set or clear device PIN (required before browser sign-in when configured)",
           {},
           {
               {"set",
                "Set a numeric PIN (4\u201332 digits)",
                {required(text("pin", "PIN"))},
                {},
                [](const Values& v) -> Command { return Pin{PinSet{v.must<std::string>("pin")}}; }},
               {"clear",
                "Remove device PIN requirement",
                {},
                {},
                [](const Values&) -> Command { return Pin{PinClear{}}; }},
           }},
          {"factory-keygen",
           "Factory helper: output device_id + public key for provisioning",
           {required(text("device-id", "DEVICE_ID"))},
           {},
           [](const Values& v) -> Command { return FactoryKeygen{v.must<std::string>("device-id")}; }},
          {"factory",
           "Factory commands (batch provisioning at manufacture)",
           {},
           {
               {"batch",
                "Generate a batch of device identities for factory burn",
                {with_default(typed(text("count", "COUNT"), Type::Unsigned), "10"),
                 with_default(text("prefix", "PREFIX"), "VAXEL"), required(text("tenant", "TENANT")),
                 with_default(text("label", "LABEL"), ""),
                 with_default(typed(text("start-serial", "START_SERIAL"), Type::Unsigned), "1"),
                 required(typed(text("output", "OUTPUT"), Type::Path)),
                 typed(text("pubkey-csv", "PUBKEY_CSV"), Type::Path)},
                {},
                [](const Values& v) -> Command {
                  // count and start-serial come from the default strings "10" and "1" when not
                  // given, parsed like typed input.
                  return Factory{FactoryBatch{v.must<std::uint64_t>("count"), v.must<std::string>("prefix"),
                                              v.must<std::string>("tenant"), v.must<std::string>("label"),
                                              v.must<std::uint64_t>("start-serial"),
                                              v.must<std::filesystem::path>("output"),
                                              v.get<std::filesystem::path>("pubkey-csv")}};
                }},
               {"install",
                "Install factory-burned identity onto this device",
                {required(typed(text("manifest", "MANIFEST"), Type::Path)),
                 required(text("device-id", "DEVICE_ID")),
                 with_default(text("tolva-url", "TOLVA_URL"), "http://127.0.0.1:8080"),
                 text("tenant", "TENANT")},
                {},
                [](const Values& v) -> Command {
                  // tenant has no default and is not required, so it stays optional.
                  return Factory{FactoryInstall{
                      v.must<std::filesystem::path>("manifest"), v.must<std::string>("device-id"),
                      v.must<std::string>("tolva-url"), v.get<std::string>("tenant")}};
                }},
           }},
      },
      nullptr};
  return tree;
}

// Shared by the "help" row of every group's command table and by help_of_help.
constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

bool is_group(const CommandSpec& c) { return !c.subcommands.empty(); }

const CommandSpec* find_subcommand(const CommandSpec& c, std::string_view name) {
  for (const auto& sub : c.subcommands)
    if (sub.name == name) return &sub;
  return nullptr;
}

const OptionSpec* find_option(const CommandSpec& c, std::string_view name) {
  for (const auto& o : c.options)
    if (o.name == name) return &o;
  return nullptr;
}

// The chain of commands from the top level down to the one concerned.
using Chain = std::vector<const CommandSpec*>;

// ---------------------------------------------------------------------------
// Help and usage texts.

struct Context {
  std::string prog;
  const Environment& env;
};

std::string shown(std::string_view bytes) { return text::lossy_utf8(bytes); }

// chain[0] is the root, whose name is replaced by the program name as invoked, giving for example
// "vaxel-agent factory batch".
std::string command_path(const Context& ctx, const Chain& chain) {
  std::string out = ctx.prog;
  for (std::size_t i = 1; i < chain.size(); ++i) {
    out += ' ';
    out += chain[i]->name;
  }
  return out;
}

// For factory batch this yields "Usage: vaxel-agent factory batch [OPTIONS] --tenant <TENANT>
// --output <OUTPUT>", with the required options in table order.
std::string usage_line(const Context& ctx, const Chain& chain) {
  const CommandSpec& c = *chain.back();
  std::string out = "Usage: " + command_path(ctx, chain);
  bool optional_options =
      std::any_of(c.options.begin(), c.options.end(), [](const OptionSpec& o) { return !o.required; });
  if (optional_options) out += " [OPTIONS]";
  for (const auto& o : c.options) {
    if (!o.required) continue;
    out += " --";
    out += o.name;
    out += " <";
    out += o.value_name;
    out += '>';
  }
  if (is_group(c)) out += " <COMMAND>";
  return out;
}

std::string option_label(const OptionSpec& o) {
  return "--" + std::string(o.name) + " <" + std::string(o.value_name) + ">";
}

// Two columns: names padded to a common width, then the description.
std::string table(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t width = 0;
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  std::string out;
  for (const auto& [left, right] : rows) {
    std::string line = "  " + left;
    if (!right.empty()) line += std::string(width - left.size() + 2, ' ') + right;
    out += line + "\n";
  }
  return out;
}

// For example "[default: 10]" or "[env: VAXEL_AGENT_CONFIG_DIR=<value>]"; the value appears only
// when the variable is set and not secret.
std::string option_notes(const Context& ctx, const OptionSpec& o) {
  std::string notes;
  if (o.default_value) notes += "[default: " + std::string(*o.default_value) + "]";
  if (!o.env.empty()) {
    if (!notes.empty()) notes += ' ';
    notes += "[env: " + std::string(o.env);
    auto it = ctx.env.find(std::string(o.env));
    if (it != ctx.env.end() && !o.secret_env) notes += "=" + shown(it->second);
    notes += "]";
  }
  return notes;
}

std::string help_text(const Context& ctx, const Chain& chain) {
  const CommandSpec& c = *chain.back();
  std::string out = std::string(c.about) + "\n\n" + usage_line(ctx, chain) + "\n";
  if (is_group(c)) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& sub : c.subcommands) rows.emplace_back(sub.name, sub.about);
    rows.emplace_back("help", kHelpAbout);
    out += "\nCommands:\n" + table(rows);
  }
  std::vector<std::pair<std::string, std::string>> rows;
  // The four extra spaces match the width of "-h, ", so the "--" of every option lines up under
  // "--help".
  for (const auto& o : c.options) rows.emplace_back("    " + option_label(o), option_notes(ctx, o));
  rows.emplace_back("-h, --help", "Print help");
  out += "\nOptions:\n" + table(rows);
  return out;
}

// The help of a group's `help` subcommand itself.
std::string help_of_help(const Context& ctx, const Chain& chain) {
  return std::string(kHelpAbout) + "\n\nUsage: " + command_path(ctx, chain) +
         " help [COMMAND]...\n\nArguments:\n  [COMMAND]...  Print help for the subcommand(s)\n";
}

// Usage errors write nothing to standard output and exit with status 2.
Exit usage_error(const Context& ctx, const Chain& chain, const std::string& message) {
  return {
      2, "",
      "error: " + message + "\n\n" + usage_line(ctx, chain) + "\n\nFor more information, try '--help'.\n"};
}

// ---------------------------------------------------------------------------
// Values.

// The parsed value, or why it was refused.
using ParseResult = std::variant<Value, std::string>;

// One leading '+' is accepted: "" gives the empty-string message, and "+" alone gives "invalid
// digit".
ParseResult parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+')
    s.remove_prefix(1);
  else if (s.empty())
    return std::string("cannot parse integer from empty string");
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::string("invalid digit found in string");
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t v = 0;
  for (char ch : s) {
    auto d = static_cast<std::uint64_t>(ch - '0');
    // Refuses whenever v * 10 + d would exceed the maximum. For example, with v =
    // 1844674407370955161, a digit 6 gives (max - 6) / 10 = 1844674407370955160 < v and is
    // refused, while 5 fits exactly at the maximum.
    if (v > (max - d) / 10) return std::string("number too large to fit in target type");
    v = v * 10 + d;
  }
  return Value(v);
}

// Text must be valid UTF-8, a path may hold any non-empty bytes, and a UUID must be accepted by
// Uuid::parse.
ParseResult parse_value(Type type, std::string_view s) {
  switch (type) {
    case Type::Text:
      if (!text::is_valid_utf8(s)) return std::string("invalid UTF-8");
      return Value(std::string(s));
    case Type::Path:
      if (s.empty()) return std::string("a path must not be empty");
      return Value(std::filesystem::path(std::string(s)));
    case Type::Unsigned:
      return parse_unsigned(s);
    case Type::Uuid:
      if (auto u = Uuid::parse(s)) return Value(*u);
      return std::string(
          "invalid UUID: expected 32 hexadecimal digits, plain, hyphenated 8-4-4-4-12, in braces or after "
          "urn:uuid:");
  }
  return std::string("unknown value type");
}

// ---------------------------------------------------------------------------
// The parser.

bool looks_like_option(std::string_view s) { return s.size() > 1 && s.front() == '-'; }

class Parser {
 public:
  Parser(const std::vector<std::string>& args, const Environment& env)
      : args_(args), ctx_{program_name(args), env} {}

  // With no arguments after the program, the root help goes to standard error with status 2.
  std::variant<Cli, Exit> run() {
    if (args_.size() <= 1) return Exit{2, "", help_text(ctx_, {&root()})};

    // chain and values grow in step: values[k] holds the options written after chain[k]'s name,
    // and an option is looked up only in the current command, so "init --config-dir x" is refused.
    Chain chain{&root()};
    std::vector<Values> values(1);
    std::size_t i = 1;
    for (;;) {
      const CommandSpec& c = *chain.back();
      // The duplicate check resets at each level, because each command has its own options.
      std::set<std::string_view> seen;
      const CommandSpec* next = nullptr;
      // The ++i runs before the !next test, so when a subcommand name ends the loop, i already
      // points past it.
      for (; i < args_.size() && !next; ++i) {
        std::string_view a = args_[i];
        // Help is for the command reached so far, so "factory -h batch" prints the factory group's
        // help.
        if (a == "-h" || a == "--help") return Exit{0, help_text(ctx_, chain), ""};
        // A bare "--" has only two characters and falls through to the unexpected-argument error
        // below.
        if (a.size() > 2 && a.substr(0, 2) == "--") {
          if (auto e = take_option(chain, values.back(), seen, i)) return *e;
        } else if (looks_like_option(a)) {
          return usage_error(ctx_, chain, "unexpected argument '" + shown(a) + "' found");
        } else if (is_group(c)) {
          if (a == "help") return help_route(chain, i + 1);
          next = find_subcommand(c, a);
          if (!next) return usage_error(ctx_, chain, "unrecognized subcommand '" + shown(a) + "'");
        } else {
          return usage_error(ctx_, chain, "unexpected argument '" + shown(a) + "' found");
        }
      }
      if (next) {
        chain.push_back(next);
        values.emplace_back();
        continue;
      }
      // Reached once the arguments run out without naming a subcommand. A nested group such as
      // "pin" prints its help on standard error with status 2, while the root gets a usage error
      // that lists its subcommands.
      if (is_group(c)) {
        // A bare group prints its help; the top level with only options
        // given lacks its subcommand.
        if (chain.size() > 1) return Exit{2, "", help_text(ctx_, chain)};
        return usage_error(ctx_, chain,
                           "'" + ctx_.prog +
                               "' requires a subcommand but one was not provided\n  [subcommands: " +
                               subcommand_list(c) + "]");
      }
      break;
    }

    // Fallbacks and required options, the command concerned first.
    for (std::size_t level = chain.size(); level-- > 0;) {
      Chain upto(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(level) + 1);
      if (auto e = complete(upto, values[level])) return *e;
    }
    // chain.back() is a leaf here, because every group path returned above, so build is set;
    // config-dir has no default and may be absent.
    return Cli{values[0].get<std::filesystem::path>("config-dir"), chain.back()->build(values.back())};
  }

 private:
  // Only the file name of args[0] is used, so "/usr/bin/vaxel-agent" becomes "vaxel-agent"; an
  // empty one falls back to that name.
  static std::string program_name(const std::vector<std::string>& args) {
    if (args.empty()) return "vaxel-agent";
    std::string name = std::filesystem::path(args[0]).filename().string();
    return name.empty() ? "vaxel-agent" : shown(name);
  }

  // For the root: "init, enroll, auth, status, serve, pin, factory-keygen, factory, help".
  static std::string subcommand_list(const CommandSpec& c) {
    std::string out;
    for (const auto& sub : c.subcommands) out += std::string(sub.name) + ", ";
    return out + "help";
  }

  // One "--name" or "--name=value" at args_[i]; advances i past a separate value.
  std::optional<Exit> take_option(const Chain& chain, Values& values, std::set<std::string_view>& seen,
                                  std::size_t& i) {
    std::string_view a = args_[i];
    std::string_view body = a.substr(2);
    std::optional<std::string_view> attached;
    // The split is at the first '=', so "--listen=a=b" carries "a=b", and "--label=" carries an
    // empty value that is still parsed and stored.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      attached = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    // A plain "--help" was handled in run(), so this is only reached with "--help=...", where
    // attached is always set.
    if (body == "help")
      return usage_error(
          ctx_, chain,
          "unexpected value '" + shown(*attached) + "' for '--help' found; no more were expected");
    const OptionSpec* o = find_option(*chain.back(), body);
    if (!o) return usage_error(ctx_, chain, "unexpected argument '--" + shown(body) + "' found");
    // Keyed by the table's name, so a second "--pin" in either form is refused.
    if (!seen.insert(o->name).second)
      return usage_error(ctx_, chain,
                         "the argument '" + option_label(*o) + "' cannot be used multiple times");

    std::string_view raw;
    if (attached) {
      raw = *attached;
    } else if (i + 1 < args_.size() && !looks_like_option(args_[i + 1])) {
      raw = args_[++i];
    } else {
      return usage_error(ctx_, chain,
                         "a value is required for '" + option_label(*o) + "' but none was supplied");
    }
    return store(chain, values, *o, raw, false);
  }

  // from_env only picks the wording of the error: environment values name their variable, and
  // secret ones are never echoed. Defaults are stored with from_env false.
  std::optional<Exit> store(const Chain& chain, Values& values, const OptionSpec& o, std::string_view raw,
                            bool from_env) {
    auto parsed = parse_value(o.type, raw);
    if (auto* why = std::get_if<std::string>(&parsed)) {
      std::string message;
      if (from_env && o.secret_env)
        message = "invalid value in " + std::string(o.env) + " for '" + option_label(o) + "': " + *why;
      else if (from_env)
        message = "invalid value '" + shown(raw) + "' in " + std::string(o.env) + " for '" + option_label(o) +
                  "': " + *why;
      else
        message = "invalid value '" + shown(raw) + "' for '" + option_label(o) + "': " + *why;
      return usage_error(ctx_, chain, message);
    }
    values.set(o.name, std::get<Value>(std::move(parsed)));
    return std::nullopt;
  }

  // Environment fallbacks, then defaults, then the check for required options.
  std::optional<Exit> complete(const Chain& chain, Values& values) {
    std::vector<const OptionSpec*> missing;
    for (const auto& o : chain.back()->options) {
      if (values.has(o.name)) continue;
      if (!o.env.empty()) {
        if (auto it = ctx_.env.find(std::string(o.env)); it != ctx_.env.end()) {
          if (auto e = store(chain, values, o, it->second, true)) return e;
          continue;
        }
      }
      if (o.default_value) {
        if (auto e = store(chain, values, o, *o.default_value, false)) return e;
        continue;
      }
      // Gathered rather than returned at once, so one error lists every missing option.
      if (o.required) missing.push_back(&o);
    }
    if (missing.empty()) return std::nullopt;
    std::string message = "the following required arguments were not provided:";
    for (const auto* o : missing) message += "\n  " + option_label(*o);
    return usage_error(ctx_, chain, message);
  }

  // `help [COMMAND]...` below the group at the end of chain.
  Exit help_route(Chain chain, std::size_t i) {
    for (; i < args_.size(); ++i) {
      std::string_view a = args_[i];
      if (looks_like_option(a))
        return usage_error(ctx_, chain, "unexpected argument '" + shown(a) + "' found");
      const CommandSpec& c = *chain.back();
      // Only a final "help" under a group describes help itself; a "help" earlier in the list is
      // treated as an unknown subcommand name.
      if (a == "help" && is_group(c) && i + 1 == args_.size()) return Exit{0, help_of_help(ctx_, chain), ""};
      const CommandSpec* next = find_subcommand(c, a);
      if (!next) return usage_error(ctx_, chain, "unrecognized subcommand '" + shown(a) + "'");
      chain.push_back(next);
    }
    // With no names after "help", this prints the help of the group where "help" was written.
    return Exit{0, help_text(ctx_, chain), ""};
  }

  // A reference to the caller's arguments, which must outlive the Parser; parse() keeps it within
  // one expression.
  const std::vector<std::string>& args_;
  Context ctx_;
};

}  // namespace

// Only the three variables in kNames are kept, copied into the map. Entries without '=' are
// skipped, and try_emplace keeps the first entry when a name appears twice.
Environment capture_environment() {
  static constexpr std::string_view kNames[] = {"VAXEL_AGENT_CONFIG_DIR", "TOLVA_ENROLLMENT_CODE",
                                                "TOLVA_DEVICE_PAIRING_SECRET"};
  Environment env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view kv(*entry);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = kv.substr(0, eq);
    if (std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames))
      env.try_emplace(std::string(name), kv.substr(eq + 1));
  }
  return env;
}

std::variant<Cli, Exit> parse(const std::vector<std::string>& args, const Environment& env) {
  return Parser(args, env).run();
}

}  // namespace vaxel::cli
