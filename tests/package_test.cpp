// The Debian package: cpack makes it from this build as the README says,
// and lintian finds no error in it; in a build with Debian's hardening
// flags it finds the programs hardened too (fortified calls, bind-now).
// One test, so that one cpack at a time works in the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fattest::Quote;
using fattest::Shell;

// Fails the test once for each line of report that holds needle at its
// start (atStart) or anywhere. Returns nothing.
void FailOnLines(const std::string& report, const std::string& needle, bool atStart) {
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(needle);
    if (at != std::string::npos && (!atStart || at == 0)) ADD_FAILURE() << line;
  }
}

TEST(PackageTest, LintianFindsNoErrorAndTheProgramsHardened) {
  ASSERT_EQ(Shell("command -v lintian").status, 0)
      << "lintian is not installed (scripts/setup installs it)";
  e2e::TempDir dir;
  const auto [status, log] =
      Shell("cpack -G DEB --config " + Quote(fs::path(FLOPPYSET_BUILD_DIR) / "CPackConfig.cmake") +
            " -B " + Quote(dir.path()));
  ASSERT_EQ(status, 0) << log;
  fs::path package;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
    if (entry.path().extension() == ".deb") package = entry.path();
  ASSERT_FALSE(package.empty()) << log;

  const auto [lintianStatus, report] =
      Shell("lintian --no-cfg --display-info " + Quote(package) + " 2>&1");
  EXPECT_EQ(lintianStatus, 0) << report;
  FailOnLines(report, "E: ", true);
  if (FLOPPYSET_HARDENED)
    FailOnLines(report, " hardening-", false);
  else
    std::cout << "built without dpkg-buildflags (a Debug, sanitizer or fuzz build, or no "
                 "dpkg-dev): the hardening is not looked at\n";
}

}  // namespace
