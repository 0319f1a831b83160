/*
 * Tests how the agent's configuration directory is chosen and how the configuration and device key
 * are stored there. A table of cases builds directories, files and symlinks in a fresh TempDir,
 * then passes inputs to AgentPaths::resolve; InDir fixes the working directory so that relative
 * answers can be compared. Later tests use paths_in to get paths for a known directory, then
 * exercise save_config, load_config, encode_config, save_secret and load_secret. Errors are
 * compared as plain() text through expect_error. The store tests also cover file modes under a set
 * umask, creation of missing directories, and writes cut short by a file size limit, which must
 * leave the old files whole and no stray files behind.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <set>

#include "support/file_size_limit.hpp"
#include "support/tempdir.hpp"

namespace vaxel::config {
namespace {

namespace fs = std::filesystem;
using test::file_mode;
using test::read_file;
using test::TempDir;
using test::write_file;

// Runs the test with the working directory inside the temporary directory,
// so that relative results (HOME empty) are checked on known ground.
class InDir {
 public:
  // The current directory is saved before the switch so that the destructor can restore it. In
  // Resolve.Table, InDir is declared after TempDir, so it is destroyed first and leaves the
  // directory before that directory is removed.
  explicit InDir(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~InDir() { fs::current_path(saved_); }

 private:
  // Working directory at construction time, restored on destruction.
  fs::path saved_;
};

// One row of the resolution table: the layout to build, the inputs to pass, and the directory
// expected back.
struct ResolveCase {
  const char* name;
  std::vector<const char*> dirs;                           // made under the temporary directory
  std::vector<const char*> files;                          // likewise, empty files
  std::vector<std::pair<const char*, const char*>> links;  // name -> target
  // When set, this is passed as the explicit directory, and the expected result is compared as a
  // relative path, not joined to the temporary directory.
  std::optional<const char*> explicit_dir;
  // Unset means no home input at all. "" gives an empty home string, which resolves against the
  // working directory. Any other value is joined to the temporary directory.
  std::optional<const char*> home;  // relative to the temporary directory, except ""
  const char* want;                 // relative to the temporary directory; nullptr: fails
};

// clang-format off
const ResolveCase kResolveCases[] = {
    {"explicit relative dir kept", {"sys-ulvo", "sys-vaxel"}, {}, {}, "conf/dir", "home", "conf/dir"},
    {"explicit dir need not exist", {}, {}, {}, "missing/x", {}, "missing/x"},
    {"both system dirs: the primary wins", {"sys-ulvo", "sys-vaxel"}, {}, {}, {}, "home", "sys-ulvo"},
    {"secondary system dir", {"sys-vaxel"}, {}, {}, {}, "home", "sys-vaxel"},
    {"a regular file as system dir is chosen", {}, {"sys-ulvo"}, {}, {}, {}, "sys-ulvo"},
    {"a system dir wins over a configured home",
     {"sys-vaxel", "home/.config/ulvo-agent"}, {"home/.config/ulvo-agent/config.json"}, {}, {}, "home",
     "sys-vaxel"},
    {"symlinked system dir is followed", {"real"}, {}, {{"sys-ulvo", "real"}}, {}, "home", "sys-ulvo"},
    {"dangling symlink counts as absent",
     {"sys-vaxel"}, {}, {{"sys-ulvo", "nowhere"}}, {}, "home", "sys-vaxel"},
    {"home without config: the primary name", {"home"}, {}, {}, {}, "home", "home/.config/ulvo-agent"},
    {"home that does not exist", {}, {}, {}, {}, "nohome", "nohome/.config/ulvo-agent"},
    {"home config under the older name",
     {"home/.config/vaxel-agent"}, {"home/.config/vaxel-agent/config.json"}, {}, {}, "home",
     "home/.config/vaxel-agent"},
    {"home config under both names",
     {"home/.config/vaxel-agent", "home/.config/ulvo-agent"},
     {"home/.config/vaxel-agent/config.json", "home/.config/ulvo-agent/config.json"}, {}, {}, "home",
     "home/.config/ulvo-agent"},
    {"an empty older dir is not taken",
     {"home/.config/vaxel-agent"}, {}, {}, {}, "home", "home/.config/ulvo-agent"},
    {"any kind of config.json counts",
     {"home/.config/vaxel-agent/config.json"}, {}, {}, {}, "home", "home/.config/vaxel-agent"},
    {"HOME empty: relative base", {}, {}, {}, {}, "", ".config/ulvo-agent"},
    {"HOME empty with an older config",
     {".config/vaxel-agent"}, {".config/vaxel-agent/config.json"}, {}, {}, "", ".config/vaxel-agent"},
    {"nothing to resolve", {}, {}, {}, {}, {}, nullptr},
};
// clang-format on

TEST(Resolve, Table) {
  // Each row gets its own TempDir and working directory, so the layout from one row cannot affect
  // the next.
  for (const auto& c : kResolveCases) {
    TempDir t;
    InDir in(t.path());
    for (const char* d : c.dirs) fs::create_directories(t / d);
    for (const char* f : c.files) write_file(t / f, "");
    // Link targets are absolute paths under the temporary directory. A target that is never
    // created, such as "nowhere", leaves a dangling link.
    for (const auto& [name, target] : c.links) fs::create_symlink(t / target, t / name);

    ResolveInputs inputs;
    if (c.explicit_dir) inputs.explicit_dir = fs::path(*c.explicit_dir);
    // **c.home unwraps the optional and then reads the first character, so only an empty string
    // gives an empty home value.
    if (c.home) inputs.home = **c.home ? (t / *c.home).string() : std::string();
    // Both system locations are placed inside the temporary directory, so each row controls
    // whether they exist.
    inputs.system_primary = t / "sys-ulvo";
    inputs.system_secondary = t / "sys-vaxel";

    auto got = AgentPaths::resolve(inputs);
    // Only the last row has no expected directory: no explicit dir, no home and no system dirs,
    // which must fail with exactly this message.
    if (!c.want) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().plain(), "could not resolve config directory") << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().plain();
    // A result is relative exactly when an explicit dir is given or home is empty. For example,
    // "explicit relative dir kept" expects "conf/dir" as written, while "secondary system dir"
    // expects t/"sys-vaxel".
    const bool relative = c.explicit_dir || (c.home && !**c.home);
    const fs::path want = relative ? fs::path(c.want) : t / c.want;
    EXPECT_EQ(got->dir.native(), want.native()) << c.name;
    // The configuration and key files always sit directly inside the resolved directory.
    EXPECT_EQ(got->config_path.native(), (want / "config.json").native()) << c.name;
    EXPECT_EQ(got->key_path.native(), (want / "device.key").native()) << c.name;
  }
}

TEST(Resolve, ExplicitDirFromTheCommandLine) {
  // The command-line form takes only an optional path, and returns the explicit directory
  // unchanged, without making it absolute.
  auto got = AgentPaths::resolve(std::optional<fs::path>("some/dir"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->dir.native(), "some/dir");
}

// With only an explicit directory given, resolution returns that directory itself, so the result
// is used without a check.
AgentPaths paths_in(const fs::path& dir) { return *AgentPaths::resolve(ResolveInputs{dir, {}, {}, {}}); }

// On success this returns a marker string, so comparing it with an expected error fails with
// readable output instead of calling error() on a success.
std::string expect_error(const Status& s) { return s ? "(no error)" : s.error().plain(); }
template <class T>
std::string expect_error(const Result<T>& r) {
  return r ? "(no error)" : r.error().plain();
}

TEST(Config, SavedTextIsExactlyThePrettyForm) {
  TempDir t;
  auto paths = paths_in(t / "a" / "b");
  // The label mixes a quote, a backslash, a newline, a tab, byte 0x01 and non-ASCII text. The
  // directory a/b does not exist yet, so the save must create it.
  AgentConfig c{"dev-1", "acme", "https://tolva.example/", "Lab \"A\"\\\n\t\x01 é/", "SN-1"};
  ASSERT_TRUE(save_config(paths, c).ok());
  EXPECT_EQ(read_file(paths.config_path),
            "{\n"
            "  \"device_id\": \"dev-1\",\n"
            "  \"tenant\": \"acme\",\n"
            "  \"tolva_url\": \"https://tolva.example/\",\n"
            "  \"label\": \"Lab \\\"A\\\"\\\\\\n\\t\\u0001 é/\",\n"
            "  \"factory_serial\": \"SN-1\"\n"
            "}");
  auto back = load_config(paths);
  ASSERT_TRUE(back.ok()) << back.error().plain();
  // Loading and re-encoding must give back exactly the saved bytes.
  EXPECT_EQ(encode_config(*back), read_file(paths.config_path));
}

TEST(Config, LoadCases) {
  // Every refusal must end with a line and column position, matched by this pattern.
  const std::regex at_position(" at line [0-9]+ column [0-9]+$");
  struct Case {
    const char* name;
    const char* text;
    std::optional<AgentConfig> want;
    const char* error_part;  // when refused: a part of the reader's message
  } const cases[] = {
      {"three members only", R"({"device_id":"d","tenant":"t","tolva_url":"u"})",
       AgentConfig{"d", "t", "u", "", ""}, nullptr},
      {"all five, white space around",
       " \n{\"device_id\":\"d\",\"tenant\":\"t\",\"tolva_url\":\"u\",\"label\":\"l\","
       "\"factory_serial\":\"s\"}\n\n",
       AgentConfig{"d", "t", "u", "l", "s"}, nullptr},
      {"extra members are skipped",
       R"({"x":[1,{"y":null}],"device_id":"d","tenant":"t","tolva_url":"u","z":1})",
       AgentConfig{"d", "t", "u", "", ""}, nullptr},
      {"null label", R"({"device_id":"d","tenant":"t","tolva_url":"u","label":null})", {}, ""},
      {"numeric device_id", R"({"device_id":7,"tenant":"t","tolva_url":"u"})", {}, ""},
      {"duplicate member",
       R"({"device_id":"d","tenant":"t","tenant":"t","tolva_url":"u"})",
       {},
       "duplicate field `tenant`"},
      {"missing tolva_url", R"({"device_id":"d","tenant":"t"})", {}, "missing field `tolva_url`"},
      {"text after the object", R"({"device_id":"d","tenant":"t","tolva_url":"u"} x)", {}, ""},
      {"empty file", "", {}, ""},
  };
  // Each case writes its text raw and loads it. Accepted cases are compared through encode_config,
  // which checks all five fields at once.
  for (const auto& c : cases) {
    TempDir t;
    auto paths = paths_in(t.path());
    write_file(paths.config_path, c.text);
    auto got = load_config(paths);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().plain();
      EXPECT_EQ(encode_config(*got), encode_config(*c.want)) << c.name;
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.name;
    const std::string message = got.error().plain();
    // rfind at position 0 tests that the message begins with the prefix.
    EXPECT_EQ(message.rfind("parse config: ", 0), 0u) << c.name << ": " << message;
    // An error_part of "" always matches, so those cases check only the prefix and the position.
    EXPECT_NE(message.find(c.error_part), std::string::npos) << c.name << ": " << message;
    EXPECT_TRUE(std::regex_search(message, at_position)) << c.name << ": " << message;
  }
}

TEST(Config, ExtraMembersAreGoneAfterSave) {
  TempDir t;
  auto paths = paths_in(t.path());
  write_file(paths.config_path, R"({"device_id":"d","tenant":"t","tolva_url":"u","extra":true})");
  // Unknown members are read past but not kept, so a later save drops them.
  auto got = load_config(paths);
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(save_config(paths, *got).ok());
  EXPECT_EQ(read_file(paths.config_path), encode_config({"d", "t", "u", "", ""}));
}

TEST(Config, ReadFailuresNameThePath) {
  TempDir t;
  // Ill-formed UTF-8 in the directory name is shown as U+FFFD.
  auto paths = paths_in(t / "dir\xff");
  // A missing file is reported with the read path and the OS text and number.
  EXPECT_EQ(expect_error(load_config(paths)),
            "read " + t.path().string() + "/dir\uFFFD/config.json: No such file or directory (os error 2)");
  EXPECT_EQ(expect_error(load_secret(paths)),
            "read " + t.path().string() + "/dir\uFFFD/device.key: No such file or directory (os error 2)");

  auto here = paths_in(t.path());
  // Ill-formed UTF-8 in a value makes the read itself fail, so the message starts with "read" and
  // the path, not "parse config:".
  write_file(here.config_path, "{\"device_id\":\"\xc3\x28\",\"tenant\":\"t\",\"tolva_url\":\"u\"}");
  EXPECT_EQ(expect_error(load_config(here)),
            "read " + here.config_path.string() + ": stream did not contain valid UTF-8");
}

TEST(Config, NewConfigGetsTheUmaskModeAndAnOldOneKeepsItsMode) {
  TempDir t;
  auto paths = paths_in(t.path());
  // The umask is set only around the first save and restored right after it, so it cannot leak
  // into later tests.
  const mode_t saved = ::umask(027);
  auto saved_new = save_config(paths, {"d", "t", "u", "", ""});
  ::umask(saved);
  ASSERT_TRUE(saved_new.ok());
  // Under umask 027, a newly created configuration comes out as 0640.
  EXPECT_EQ(file_mode(paths.config_path), 0640u);

  // Other users can read 0604, which umask 027 could never give. Seeing it after the next save
  // shows that the existing mode was kept while the contents changed.
  ASSERT_EQ(::chmod(paths.config_path.c_str(), 0604), 0);
  ASSERT_TRUE(save_config(paths, {"d2", "t", "u", "", ""}).ok());
  EXPECT_EQ(file_mode(paths.config_path), 0604u);
  EXPECT_EQ(load_config(paths)->device_id, "d2");
}

TEST(Config, MissingDirectoriesAreCreated) {
  TempDir t;
  auto paths = paths_in(t / "x" / "y" / "z");
  // Three missing levels lie above the files. The key is saved first, so the configuration save
  // then finds the directory in place.
  ASSERT_TRUE(save_secret(paths, Seed()).ok());
  ASSERT_TRUE(save_config(paths, {"d", "t", "u", "", ""}).ok());
  EXPECT_TRUE(fs::is_directory(paths.dir));
}

TEST(Config, DirectoryThatCannotBeMade) {
  TempDir t;
  write_file(t / "blocker", "keep");
  auto paths = paths_in(t / "blocker" / "conf");
  // A regular file in the path makes mkdir fail with "Not a directory" (error 20). Both writers
  // must report the same message and leave the blocking file untouched.
  const std::string want = "mkdir " + paths.dir.string() + ": Not a directory (os error 20)";
  EXPECT_EQ(expect_error(save_secret(paths, Seed())), want);
  EXPECT_EQ(expect_error(save_config(paths, {"d", "t", "u", "", ""})), want);
  EXPECT_EQ(read_file(t / "blocker"), "keep");

  // A regular file where the directory itself should be.
  auto file_dir = paths_in(t / "blocker");
  auto message = expect_error(save_config(file_dir, {"d", "t", "u", "", ""}));
  // Only the prefix is checked here, because the OS reason for this case is not pinned.
  EXPECT_EQ(message.rfind("mkdir " + file_dir.dir.string() + ": ", 0), 0u) << message;
  EXPECT_EQ(read_file(t / "blocker"), "keep");
}

// Every byte of the seed is set to fill, so the key file is predictable: 32 copies of that byte.
Seed seed_of(std::uint8_t fill) {
  Seed s;
  std::memset(s.data(), fill, s.size());
  return s;
}

TEST(Secret, RoundTripAndMode) {
  TempDir t;
  auto paths = paths_in(t.path());
  // A key file already exists with mode 0644. The save must replace its contents and narrow its
  // mode to 0600.
  write_file(paths.key_path, std::string(32, 'x'));
  ASSERT_EQ(::chmod(paths.key_path.c_str(), 0644), 0);

  ASSERT_TRUE(save_secret(paths, seed_of(0xab)).ok());
  EXPECT_EQ(read_file(paths.key_path), std::string(32, '\xab'));
  EXPECT_EQ(file_mode(paths.key_path), 0600u);
  auto back = load_secret(paths);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(std::memcmp(back->data(), seed_of(0xab).data(), 32), 0);
}

TEST(Secret, WrongLengthIsRefused) {
  // Empty, one byte short, and 32 bytes plus a newline are all refused. The size is printed if one
  // of them gets through.
  for (std::string bytes : {std::string(), std::string(31, 'k'), std::string(32, 'k') + "\n"}) {
    TempDir t;
    auto paths = paths_in(t.path());
    write_file(paths.key_path, bytes);
    EXPECT_EQ(expect_error(load_secret(paths)), "device.key must be exactly 32 bytes") << bytes.size();
  }
}

TEST(Store, FailedWritesLeaveTheOldFilesWhole) {
  TempDir t;
  auto paths = paths_in(t.path());
  const AgentConfig old_config{"old-device", "tenant", "http://old", "label", ""};
  ASSERT_TRUE(save_secret(paths, seed_of(1)).ok());
  ASSERT_TRUE(save_config(paths, old_config).ok());

  Status secret, config;
  {
    // Sixteen bytes is less than the 32-byte key and less than either configuration text, so both
    // writes fail. The limit is scoped so that it ends before the files are read back.
    test::FileSizeLimit limit(16);
    secret = save_secret(paths, seed_of(2));
    config = save_config(paths, {"new-device", "tenant", "http://new", "", ""});
  }
  EXPECT_EQ(expect_error(secret), "write secret: File too large (os error 27)");
  EXPECT_EQ(expect_error(config), "write config: File too large (os error 27)");
  // The old key (32 bytes of 0x01) and the old configuration must survive unchanged.
  EXPECT_EQ(read_file(paths.key_path), std::string(32, '\x01'));
  EXPECT_EQ(read_file(paths.config_path), encode_config(old_config));
  std::set<std::string> names;
  // The listing must show only the two real files, so neither failed write may leave another file
  // behind.
  for (const auto& entry : fs::directory_iterator(t.path())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"config.json", "device.key"}));
}

}  // namespace
}  // namespace vaxel::config
