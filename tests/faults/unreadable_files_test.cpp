// Files that are there but cannot be used: a directory in place of the file,
// and text that is not UTF-8. Each read fails with its documented message and
// leaves everything as it was.
#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace vaxel::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kConfig = R"({"device_id":"d","tenant":"t","tolva_url":"http://127.0.0.1:9"})";

struct Case {
  const char* name;
  const char* file;          // in the configuration directory
  std::string content;       // empty: a directory in its place
  std::vector<std::string> command;
  std::string message;       // "{}" stands for the file's path
};

TEST(UnreadableFiles, EachReadFailsWithItsMessage) {
  const std::string is_dir = "read {}: Is a directory (os error 21)";
  const std::string not_utf8 = "read {}: stream did not contain valid UTF-8";
  const Case cases[] = {
      {"config.json a directory", "config.json", "", {"status"}, is_dir},
      {"config.json not UTF-8", "config.json", "{\"device_id\":\"\xff\"}", {"status"}, not_utf8},
      {"config.json not UTF-8 outside strings", "config.json", "\xfe\xff{}", {"auth"}, not_utf8},
      {"device.key a directory", "device.key", "", {"enroll"}, is_dir},
      {"pin.hash a directory", "pin.hash", "", {"auth", "--pin", "1234"}, "incorrect device PIN"},
      {"pin.hash not UTF-8", "pin.hash", "$argon2id$\xff", {"auth", "--pin", "1234"}, "incorrect device PIN"},
      {"manifest a directory", "m.json", "", {"factory", "install", "--manifest", "{}", "--device-id", "x"}, is_dir},
      {"manifest not UTF-8", "m.json", "{\"version\":\"\xc0\x80\"}",
       {"factory", "install", "--manifest", "{}", "--device-id", "x"}, not_utf8},
  };
  for (const auto& c : cases) {
    TempDir t;
    const fs::path file = t / c.file;
    if (std::string_view(c.file) != "config.json") write_file(t / "config.json", kConfig);
    if (std::string_view(c.file) != "device.key") write_file(t / "device.key", std::string(32, '\x07'));
    if (c.content.empty())
      fs::create_directory(file);
    else
      write_file(file, c.content);

    std::vector<std::string> args = {"--config-dir", t.path().string()};
    for (std::string arg : c.command) args.push_back(arg == "{}" ? file.string() : arg);
    std::string message = c.message;
    if (auto at = message.find("{}"); at != std::string::npos) message.replace(at, 2, file.string());

    auto r = run_agent(args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "Error: \"" + message + "\"\n") << c.name;
    if (!c.content.empty()) {
      EXPECT_EQ(read_file(file), c.content) << c.name;
    }
  }
}

}  // namespace
}  // namespace vaxel::test
