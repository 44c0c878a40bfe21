// The installed program: cmake --install into a fresh prefix puts the
// programs, the message file, the manual pages (compressed) and the
// package's copyright and changelog where users look for them, and the
// installed copy runs a backup from a folder of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/e2e_run.h"
#include "support/e2e_tmux.h"
#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using fattest::Quote;
using fattest::Shell;

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new e2e::TempDir;
    const fattest::CommandResult r = Shell("cmake --install " + Quote(FLOPPYSET_BUILD_DIR) +
                                           " --prefix " + Quote(prefix_->path().string()));
    status_ = r.status;
    log_ = r.output;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(status_, 0) << log_; }
  static fs::path Prefix() { return prefix_->path(); }

  static e2e::TempDir* prefix_;
  static int status_;
  static std::string log_;
};

e2e::TempDir* InstallTest::prefix_ = nullptr;
int InstallTest::status_ = -1;
std::string InstallTest::log_;

TEST_F(InstallTest, EverythingIsInItsUsualPlace) {
  for (const char* file : {"bin/floppyset", "bin/floppyset-disk", "share/floppyset/Warn.mes",
                           "share/man/man1/floppyset.1.gz", "share/man/man1/floppyset-disk.1.gz",
                           "share/doc/floppyset/copyright", "share/doc/floppyset/changelog.gz"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(fs::is_regular_file(Prefix() / file));
  }
  for (const char* program : {"bin/floppyset", "bin/floppyset-disk"}) {
    SCOPED_TRACE(program);
    const auto [status, out] = Shell(Quote((Prefix() / program).string()) + " --help");
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.rfind("Usage: ", 0), 0u) << out;
  }
  for (const char* program : {"floppyset", "floppyset-disk"}) {
    const auto [status, version] =
        Shell(Quote((Prefix() / "bin" / program).string()) + " --version");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(version, std::string(program) + " 1.0.0\n");
  }
}

TEST_F(InstallTest, TheManualPagesFormatWithoutWarnings) {
  const bool man = Shell("command -v man").status == 0;
  for (const char* page : {"floppyset", "floppyset-disk"}) {
    SCOPED_TRACE(page);
    const fs::path file = Prefix() / "share/man/man1" / (std::string(page) + ".1.gz");
    fattest::CommandResult warnings, text;
    if (man) {
      warnings =
          Shell("MANWIDTH=80 man --warnings -l " + Quote(file.string()) + " 2>&1 >/dev/null");
      text = Shell("MANWIDTH=80 MANPAGER=cat man -l " + Quote(file.string()));
    } else {
      warnings = Shell("zcat " + Quote(file.string()) + " | groff -man -Tutf8 -ww -z");
      text = Shell("zcat " + Quote(file.string()) + " | groff -man -Tutf8");
    }
    EXPECT_EQ(warnings.status, 0);
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(warnings.output, "");
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "SEE ALSO"})
      EXPECT_NE(text.output.find(section), std::string::npos) << section << "\n" << text.output;
  }
}

TEST_F(InstallTest, TheInstalledCopyBacksUpWithItsOwnMessageFile) {
  e2e::TempDir dir;
  const fs::path work = dir.path() / "work";
  fs::create_directories(work);
  std::ofstream(work / "ONE.DAT") << "the data";
  const std::string env = "HOME=" + Quote((dir.path() / "home").string()) + " XDG_DATA_HOME= ";
  const auto [status, out] = Shell(
      "cd " + Quote(work.string()) + " && " + env + Quote((Prefix() / "bin/floppyset").string()) +
      " --keys='{Enter}{next A}{Enter}' --screen=../s.txt A B '*.DAT'");
  ASSERT_EQ(status, 0) << out;
  EXPECT_FALSE(fs::exists(work / "Warn.mes"));
  e2e::Screen screen = e2e::ReadScreen(dir.path() / "s.txt");
  ASSERT_EQ(screen.text.size(), 25u);
  EXPECT_EQ(screen.Row(12).substr(33, 18), "BACK UP SUCCESSFUL") << out;

  const fs::path tray = dir.path() / "home/.local/share/floppyset/trays/A";
  EXPECT_NE(out.find("Drive A: tray " + tray.string() + ": disk-001.img LAST1"), std::string::npos)
      << out;
  const auto [checkStatus, check] =
      Shell(Quote((Prefix() / "bin/floppyset-disk").string()) + " check " + Quote(tray.string()));
  EXPECT_EQ(checkStatus, 0) << check;
  EXPECT_NE(check.find("ONE.DAT                   8 bytes  disk 1"), std::string::npos) << check;
}

}  // namespace
