// Termination signals in the middle of a backup: the run stops as Ctrl-C
// stops it, with the line that says what is incomplete and status 4, after
// closing what it had open, and the images of the set stay clean and true
// to their sources as far as they go.
#include "frontend/shared/signals.h"

#include <gtest/gtest.h>

#include <csignal>

#include "platform/fat/format.h"
#include "support/backup_set.h"
#include "support/e2e_run.h"
#include "support/e2e_tmux.h"
#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Mget;
using testing_support::Mnames;

struct SignalRow {
  const char* name;
  int sig;
  bool twice;  // a second signal at once, which ends the process without ceremony
};

TEST(Signals, ASignalDuringACopyEndsTheBackupWithTheSetClean) {
  const SignalRow rows[] = {{"SIGTERM", SIGTERM, false},
                            {"SIGHUP", SIGHUP, false},
                            {"SIGINT", SIGINT, false},
                            {"SIGQUIT", SIGQUIT, false},
                            {"SIGTERM twice", SIGTERM, true}};
  e2e::TempDir t;
  const fs::path work = t.path() / "work";
  fs::create_directories(work);
  // About 20 MB: eight 2.88M disks.
  const auto sources = e2e::WriteSourceFiles(work, {3000000, 5000000, 4000, 7000000, 5000000}, 31);
  for (const SignalRow& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path own = t.path() / row.name;
    const fs::path tray = own / "tray";
    fs::create_directories(tray);
    for (const char* name : {"disk-001.img", "disk-002.img"}) {
      pc::fat::FormatImage(tray / name,
                           pc::fat::FormatOptions{pc::DiskFormat::k2880K, "", std::nullopt});
    }
    // In a terminal the backup waits at the prompt for disk 3 for as long
    // as nobody answers, so the signal that follows the key for disk 2
    // finds it at work on disk 2 or waiting there, never past it.
    e2e::TmuxSession tmux(own, 100, 30);
    if (!tmux.ok()) GTEST_SKIP() << "tmux cannot start here";
    tmux.Type("cd " + fattest::Quote(work.string()) + " && sh -c \"echo \\$\\$" +
              e2e::TmuxSession::Into((own / "pid.txt").string()) + "; exec " +
              std::string(FLOPPYSET_BINARY) + " --drive=A:" + fattest::Quote(tray.string()) +
              " --screen=" + fattest::Quote((own / "screen.txt").string()) + " A B " +
              fattest::Quote("*.DAT") + "\" 2> " + fattest::Quote((own / "err.txt").string()) +
              "; echo \"status=$?\"" + e2e::TmuxSession::Into((own / "status.txt").string()));
    ASSERT_TRUE(tmux.WaitForText("Press any key to continue...")) << tmux.Capture();
    ASSERT_TRUE(tmux.WaitForFile(own / "pid.txt"));
    const pid_t pid = std::stoi(e2e::ReadAll(own / "pid.txt"));
    ASSERT_GT(pid, 1);
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitForText("This disk is full.")) << tmux.Capture();
    tmux.Keys("C-F4");
    ASSERT_TRUE(tmux.WaitForText("image 2 of 2 in tray")) << tmux.Capture();
    tmux.Keys("Enter");
    kill(pid, row.sig);
    if (row.twice) kill(pid, row.sig);
    ASSERT_TRUE(tmux.WaitForFile(own / "status.txt")) << tmux.Capture();
    const std::string status = e2e::ReadAll(own / "status.txt");
    const std::string err = e2e::ReadAll(own / "err.txt");
    if (row.twice) {
      EXPECT_TRUE(status == "status=4\n" ||
                  status == "status=" + std::to_string(128 + row.sig) + "\n")
          << status << err;
    } else {
      EXPECT_EQ(status, "status=4\n") << err;
      // The first line, as Ctrl-C's, and what stopped the run.
      const std::string first = err.substr(0, err.find('\n'));
      EXPECT_EQ(first.rfind("floppyset: backup stopped: the set has no LAST disk (disks 1 to ", 0),
                0u)
          << err;
      EXPECT_NE(
          first.find(" written) (" + std::string(pc::SignalName(row.sig)) + " stopped the run)"),
          std::string::npos)
          << err;
      EXPECT_EQ(e2e::ReadAll(own / "screen.txt").find("SUCCESSFUL"), std::string::npos);
    }
    const e2e::TrayState st = e2e::CheckTray(tray, sources);
    EXPECT_TRUE(st.problems.empty()) << e2e::JoinLines(st.problems);
    EXPECT_FALSE(st.complete) << "a stopped backup made a LAST disk";
    EXPECT_EQ(st.images, 2) << "the signal made or took no further disk";
    // The working files are as they were.
    for (const e2e::SourceFile& s : sources) {
      EXPECT_TRUE(e2e::ReadAll(work / s.name) == s.bytes) << s.name;
    }
  }
}

}  // namespace
