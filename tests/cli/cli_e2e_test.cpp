// The command line as the built binary shows it: streams and exit statuses.
#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace vaxel::test {
namespace {

// Runs the built agent binary for each case and checks the exit status, which stream holds the
// text and that text's first line.
TEST(CliEndToEnd, HelpAndUsageStreamsAndStatuses) {
  // HOME points at an empty temporary directory rather than the caller's home for every run.
  TempDir home;
  struct Case {
    std::vector<std::string> args;
    int status;
    // Selects the stream that must carry the text; the other stream must stay empty.
    bool on_stdout;
    std::string first_line;
  } cases[] = {
      {{}, 2, false, "VAXEL device login agent for local Tolva"},
      {{"--help"}, 0, true, "VAXEL device login agent for local Tolva"},
      {{"help", "factory", "batch"}, 0, true, "Generate a batch of device identities for factory burn"},
      {{"pin"}, 2, false, "Set or clear device PIN (required before browser sign-in when configured)"},
      {{"status", "--config-dir", "/x"}, 2, false, "error: unexpected argument '--config-dir' found"},
      {{"--version"}, 2, false, "error: unexpected argument '--version' found"},
  };
  for (const auto& c : cases) {
    std::string name = "args:";
    for (const auto& a : c.args) name += " " + a;
    RunOptions options;
    options.env = {{"HOME", home.path().string()}};
    RunResult r = run_agent(c.args, options);
    EXPECT_EQ(r.status, c.status) << name << "\n" << r.err;
    const std::string& shown = c.on_stdout ? r.out : r.err;
    EXPECT_EQ(c.on_stdout ? r.err : r.out, "") << name;
    // Only the first line is compared, cut at the first newline.
    EXPECT_EQ(shown.substr(0, shown.find('\n')), c.first_line) << name << "\n" << shown;
    // Texts that start with the error prefix are usage errors, which must also carry the hint
    // toward --help.
    if (c.first_line.rfind("error: ", 0) == 0) {
      EXPECT_NE(shown.find("For more information, try '--help'."), std::string::npos) << name;
    }
  }
}

// The usage line names the program by the binary's file name, not by its path.
TEST(CliEndToEnd, UsageLineNamesTheInvokedFile) {
  RunResult r = run_agent({"--version"});
  EXPECT_NE(r.err.find("\nUsage: vaxel-agent [OPTIONS] <COMMAND>\n"), std::string::npos) << r.err;
}

TEST(CliEndToEnd, SecretVariablesStayOutOfHelp) {
  RunOptions options;
  options.env = {{"TOLVA_DEVICE_PAIRING_SECRET", "pa1r-s3cret"},
                 {"TOLVA_ENROLLMENT_CODE", "c0de-x"},
                 {"VAXEL_AGENT_CONFIG_DIR", "/cfg"}};
  // All three variables are set, yet enroll help may name the secret variable but must print
  // neither secret value.
  RunResult r = run_agent({"enroll", "--help"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("[env: TOLVA_DEVICE_PAIRING_SECRET]"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("pa1r-s3cret"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("c0de-x"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vaxel::test
