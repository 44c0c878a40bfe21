// The set-up that ./run and ./test begin with, as a user who is not root:
// missing packages are named with the one command that installs them as
// root, and the script ends with status 2 before anything is built.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/shell.h"

namespace {

using fattest::Quote;

// Answers the shell line that runs command as a user who is not root: as
// nobody when the tests run as root, else as the tests' own user.
std::string AsUser(const std::string& command) {
  if (geteuid() != 0) return command;
  return "setpriv --reuid=65534 --regid=65534 --clear-groups " + command;
}

TEST(SetupScript, AsAUserWhoIsNotRootMissingPackagesAreNamedWithTheCommand) {
  const std::string source = FLOPPYSET_SOURCE_DIR;
  if (fattest::Shell(AsUser("test -x " + Quote(source + "/scripts/setup"))).status != 0)
    GTEST_SKIP() << "a user who is not root cannot reach " << source;
  const std::string missing = "floppyset-no-such-package";
  const std::string told =
      "setup: the build and the tests need Debian packages that are not installed: " + missing +
      "\n"
      "setup: install them as root with this command, then run this again:\n"
      "  apt-get update && apt-get install -y " +
      missing + "\n";
  struct Row {
    const char* name;
    std::string script, words;  // run in the folder /tmp
  };
  const Row rows[] = {
      {"scripts/setup", "/scripts/setup", ""},
      {"./run with a command", "/run", " A B '*.DAT'"},
      {"./test", "/test", ""},
  };
  for (const Row& row : rows) {
    const fattest::CommandResult r =
        fattest::Shell("cd /tmp && FLOPPYSET_SETUP_EXTRA=" + missing + " " +
                       AsUser(Quote(source + row.script) + row.words));
    EXPECT_EQ(r.status, 2) << row.name << "\n" << r.output;
    EXPECT_EQ(r.output, told) << row.name;
  }
}

TEST(SetupScript, AsAUserWhoIsNotRootNothingMissingIsSilent) {
  const std::string setup = std::string(FLOPPYSET_SOURCE_DIR) + "/scripts/setup";
  if (fattest::Shell(AsUser("test -x " + Quote(setup))).status != 0)
    GTEST_SKIP() << "a user who is not root cannot reach " << setup;
  const fattest::CommandResult r = fattest::Shell("cd /tmp && " + AsUser(Quote(setup)));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");
}

}  // namespace
