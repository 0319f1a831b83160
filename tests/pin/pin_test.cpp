// The PIN store: the PIN rules, the three outcomes of a check, and how the
// store treats pin.hash files it did not write itself.
#include "pin/pin.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "support/file_size_limit.hpp"
#include "support/tempdir.hpp"

namespace vaxel::pin {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// The directory, its config.json and its device.key are given in that order; pin.hash is not among
// them but sits in the same directory.
config::AgentPaths paths_in(const fs::path& dir) { return {dir, dir / "config.json", dir / "device.key"}; }

class PinStore : public ::testing::Test {
 protected:
  TempDir tmp;
  // Not created yet: set_pin makes it.
  config::AgentPaths paths = paths_in(tmp / "conf" / "nested");
  fs::path hash_file() const { return paths.dir / "pin.hash"; }
  // Writes raw content as if edited by hand. The directory is created first because the fixture's
  // nested path does not exist yet.
  void store(std::string_view content) {
    fs::create_directories(paths.dir);
    write_file(hash_file(), content);
  }
};

TEST_F(PinStore, PinRules) {
  const std::string length = "PIN must be 4–32 characters";
  const std::string digits = "PIN must contain digits only";
  struct Case {
    const char* name;
    std::string pin;
    std::string want;  // empty: accepted
  } cases[] = {
      {"3 digits", "123", length},
      {"4 digits", "1234", ""},
      {"32 digits", std::string(32, '7'), ""},
      {"33 digits", std::string(33, '7'), length},
      {"empty", "", length},
      {"letter", "12a4", digits},
      {"sign", "+1234", digits},
      {"inner space", "12 34", digits},
      {"non-ASCII digit", "123\u0664", digits},  // ARABIC-INDIC DIGIT FOUR
      {"two 3-byte characters", "\u20ac\u20ac", digits},
      {"letters, 33 bytes", std::string(33, 'x'), length},
      {"letters, 3 bytes", "abc", length},
      {"eleven 3-byte characters",
       [] {
         std::string s;
         for (int i = 0; i < 11; ++i) s += "\u20ac";
         return s;
       }(),
       length},
      {"spaces around", " \t1234\n ", ""},
      {"blank around 2 digits", "\u00a012\u3000", length},
  };
  // Trimming strips Unicode white space such as U+00A0 and U+3000, not only ASCII. The last case
  // leaves "12", two bytes, hence the length error.
  for (const auto& c : cases) {
    auto s = set_pin(paths, c.pin);
    if (c.want.empty()) {
      EXPECT_TRUE(s) << c.name << ": " << s.error().plain();
    } else {
      ASSERT_FALSE(s) << c.name;
      EXPECT_EQ(s.error().plain(), c.want) << c.name;
    }
  }
}

TEST_F(PinStore, RefusedPinWritesNothing) {
  EXPECT_FALSE(set_pin(paths, "12ab"));
  EXPECT_FALSE(fs::exists(paths.dir));
}

// With no pin.hash, every input passes, even blank ones that would otherwise be Missing.
TEST_F(PinStore, NoPinPassesAnything) {
  EXPECT_FALSE(pin_configured(paths));
  for (const char* given : {"", "   ", "1234", "anything"})
    EXPECT_EQ(verify_pin(paths, given), PinCheck::Passed) << given;
}

TEST_F(PinStore, Outcomes) {
  ASSERT_TRUE(set_pin(paths, "  4096 \n"));
  EXPECT_TRUE(pin_configured(paths));
  struct Case {
    const char* name;
    std::string given;
    PinCheck want;
  } cases[] = {
      {"absent", "", PinCheck::Missing},
      {"spaces", "   ", PinCheck::Missing},
      {"tabs and line breaks", "\t\r\n\t", PinCheck::Missing},
      {"no-break spaces", "\u00a0\u00a0", PinCheck::Missing},
      {"ideographic space", "\u3000", PinCheck::Missing},
      {"wrong", "4097", PinCheck::Incorrect},
      {"prefix", "409", PinCheck::Incorrect},
      {"longer", "40960", PinCheck::Incorrect},
      {"inner space", "40 96", PinCheck::Incorrect},
      {"right", "4096", PinCheck::Passed},
      {"right, white space around", "\u00a0 4096\t\u2003\n", PinCheck::Passed},
  };
  // A PIN that is empty after trimming is Missing. Anything else is compared whole against the
  // stored hash, so prefixes, longer values and inner spaces are all Incorrect.
  for (const auto& c : cases) EXPECT_EQ(verify_pin(paths, c.given), c.want) << c.name;
}

TEST_F(PinStore, MemoIsReusedOnlyForTheSameBytesAndPin) {
  ASSERT_TRUE(set_pin(paths, "4096"));
  // The memo holds one verdict for a given pin.hash content and trimmed PIN. verify_pin reuses it
  // only when both match; otherwise it checks afresh.
  PinMemo memo;
  EXPECT_EQ(verify_pin(paths, "4096", &memo), PinCheck::Passed);
  ASSERT_TRUE(memo.filled);

  ASSERT_TRUE(set_pin(paths, "5000"));
  EXPECT_EQ(verify_pin(paths, "4096", &memo), PinCheck::Incorrect) << "a changed pin.hash is read afresh";
  EXPECT_EQ(verify_pin(paths, "5000", &memo), PinCheck::Passed) << "another PIN is checked afresh";

  // A doctored verdict shows where the memo stands in for Argon2.
  memo.verdict = PinCheck::Incorrect;
  // " 5000\n" trims to the remembered "5000" and the file is unchanged, so the doctored Incorrect
  // verdict comes back without recomputation.
  EXPECT_EQ(verify_pin(paths, " 5000\n", &memo), PinCheck::Incorrect) << "same bytes, same PIN";

  ASSERT_TRUE(clear_pin(paths));
  // With pin.hash gone, verify_pin passes whatever the memo holds.
  EXPECT_EQ(verify_pin(paths, "5000", &memo), PinCheck::Passed) << "a cleared PIN is seen";
  EXPECT_EQ(verify_pin(paths, "", &memo), PinCheck::Passed);
}

TEST_F(PinStore, WrittenForm) {
  ASSERT_TRUE(set_pin(paths, "1234"));
  const std::string first = read_file(hash_file());
  // The file holds exactly one PHC string: argon2id with these cost parameters, a 22-character
  // unpadded base64 salt (16 bytes) and a 43-character hash (32 bytes). Since regex_match must
  // cover the whole file, nothing trails it.
  static const std::regex phc(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})");
  EXPECT_TRUE(std::regex_match(first, phc)) << first;

  // A fresh salt every time, and the PIN verifies after each.
  ASSERT_TRUE(set_pin(paths, "1234"));
  const std::string second = read_file(hash_file());
  EXPECT_TRUE(std::regex_match(second, phc)) << second;
  EXPECT_NE(first, second);
  EXPECT_EQ(verify_pin(paths, "1234"), PinCheck::Passed);
  // The first string, with its own salt, still verifies after being put back, because each string
  // carries its salt.
  store(first);
  EXPECT_EQ(verify_pin(paths, "1234"), PinCheck::Passed);
}

TEST_F(PinStore, HandEditedWhiteSpaceIsHarmless) {
  ASSERT_TRUE(set_pin(paths, "1234"));
  const std::string written = read_file(hash_file());
  for (const std::string& edited :
       {written + "\n", written + "\r\n", "  " + written + " \n\n", "\u00a0" + written}) {
    // White space around the stored string, ASCII or U+00A0, is trimmed before parsing.
    store(edited);
    EXPECT_EQ(verify_pin(paths, "1234"), PinCheck::Passed) << edited;
    EXPECT_EQ(verify_pin(paths, "4321"), PinCheck::Incorrect) << edited;
  }
}

TEST_F(PinStore, UnusableHashIsASetPinNothingMatches) {
  ASSERT_TRUE(set_pin(paths, "1234"));
  const std::string written = read_file(hash_file());
  for (const std::string& content : {std::string(), std::string("not a PHC string"), written + "\xff",
                                     written.substr(0, written.size() - 5), written + "$extra"}) {
    // Any existing pin.hash counts as a set PIN. Content that does not parse as the written form
    // matches no PIN: empty, foreign, with a stray byte, cut short or extended.
    store(content);
    EXPECT_TRUE(pin_configured(paths)) << content;
    EXPECT_EQ(verify_pin(paths, "1234"), PinCheck::Incorrect) << content;
    // A blank PIN is still reported as missing, not as wrong.
    EXPECT_EQ(verify_pin(paths, " "), PinCheck::Missing) << content;
    ASSERT_TRUE(clear_pin(paths)) << content;
    // symlink_status is used so that even a dangling link left at the path would count as still
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(hash_file()))) << content;
    EXPECT_FALSE(pin_configured(paths));
  }
}

TEST_F(PinStore, DirectoryNamedPinHash) {
  // A directory at the pin.hash path counts as configured and matches nothing. clear_pin refuses
  // to remove it and reports the OS error without the path.
  fs::create_directories(hash_file());
  EXPECT_TRUE(pin_configured(paths));
  EXPECT_EQ(verify_pin(paths, "1234"), PinCheck::Incorrect);
  auto cleared = clear_pin(paths);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().plain(), "remove pin: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(hash_file()));
}

TEST_F(PinStore, DanglingSymlinkIsNoPin) {
  fs::create_directories(paths.dir);
  // A link whose target is missing counts as no PIN. clear_pin succeeds and leaves the link itself
  // in place.
  fs::create_symlink(tmp / "nowhere", hash_file());
  EXPECT_FALSE(pin_configured(paths));
  EXPECT_EQ(verify_pin(paths, "0000"), PinCheck::Passed);
  EXPECT_TRUE(clear_pin(paths));
  EXPECT_TRUE(fs::is_symlink(hash_file()));
}

TEST_F(PinStore, ClearWithoutPinSucceeds) {
  EXPECT_TRUE(clear_pin(paths));
  ASSERT_TRUE(set_pin(paths, "1234"));
  EXPECT_TRUE(clear_pin(paths));
  EXPECT_FALSE(fs::exists(hash_file()));
  EXPECT_EQ(verify_pin(paths, ""), PinCheck::Passed);
  EXPECT_TRUE(clear_pin(paths));
}

TEST_F(PinStore, ModeIsExactly0600WhateverTheUmask) {
  // An older file readable by all must not stay so.
  store("old");
  // Starting from a 0644 file shows the mode is set on the written file, not inherited. Under
  // umask 0277 a plainly created file would get at most 0400.
  fs::permissions(hash_file(), fs::perms(0644));
  for (mode_t mask : {0000, 0022, 0277}) {
    // The umask applies to the whole process, so it is restored right after each set_pin, before
    // any assertion can end the test.
    const mode_t old = ::umask(mask);
    auto s = set_pin(paths, "1234");
    ::umask(old);
    ASSERT_TRUE(s) << mask;
    EXPECT_EQ(test::file_mode(hash_file()), 0600u) << std::oct << mask;
  }
}

TEST_F(PinStore, FailedSetKeepsTheEarlierPin) {
  ASSERT_TRUE(set_pin(paths, "1234"));
  const std::string before = read_file(hash_file());
  {
    // The limit is scoped to this block so the later reads run without it. The new write fails,
    // and the earlier pin.hash must still hold the old hash.
    test::FileSizeLimit limit(10);
    auto s = set_pin(paths, "5678");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().plain(), "write pin: File too large (os error 27)");
  }
  EXPECT_EQ(read_file(hash_file()), before);
  EXPECT_EQ(verify_pin(paths, "1234"), PinCheck::Passed);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(paths.dir), fs::directory_iterator()), 1);
}

TEST_F(PinStore, MkdirFailureCarriesNoPath) {
  write_file(tmp / "file", "");
  // A directory cannot be created below a regular file. The error names the step but not the path.
  auto s = set_pin(paths_in(tmp / "file" / "conf"), "1234");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().plain(), "mkdir: Not a directory (os error 20)");
}

}  // namespace
}  // namespace vaxel::pin
