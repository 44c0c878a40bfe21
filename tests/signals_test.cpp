// Termination signals in the middle of a copy: the run stops as Ctrl-C
// stops it, with the line that says what is incomplete and status 4, after
// closing what it had open, and the images of the set stay clean and true
// to their sources as far as they go.
#include "frontend/shared/signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "support/background_run.h"
#include "support/backup_set.h"
#include "support/e2e_run.h"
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
  std::string keys = "{Enter}{next A}{Enter}";
  for (int i = 0; i < 9; ++i) keys += "{next A}{Enter}";
  for (const SignalRow& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path own = t.path() / row.name;
    const fs::path tray = own / "tray";
    e2e::BackgroundRun run(
        {"--headless", "--disk-size=2.88M", "--drive=A:" + tray.string(), "--keys=" + keys,
         "--screen=" + (own / "screen.txt").string(), "A", "B", "*.DAT"},
        work, own);
    ASSERT_TRUE(run.started()) << run.error();
    // The signal comes once the copy has gone on to the second disk.
    while (!fs::exists(tray / "disk-002.img") && !run.Ended()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(run.Signal(row.sig)) << "the backup ended before the signal";
    const size_t imagesAtSignal = e2e::TrayImages(tray).size();
    if (row.twice) run.Signal(row.sig);
    const e2e::RunResult r = run.Wait();
    if (row.twice) {
      EXPECT_TRUE(r.status == 4 || r.status == 128 + row.sig) << r.status << r.err;
    } else {
      EXPECT_EQ(r.status, 4) << r.err;
      // The first line, as Ctrl-C's, and what stopped the run.
      const std::string first = r.err.substr(0, r.err.find('\n'));
      EXPECT_EQ(first.rfind("floppyset: backup stopped: the set has no LAST disk (disks 1 to ", 0),
                0u)
          << r.err;
      EXPECT_NE(
          first.find(" written) (" + std::string(pc::SignalName(row.sig)) + " stopped the run)"),
          std::string::npos)
          << r.err;
      EXPECT_EQ(e2e::ReadAll(own / "screen.txt").find("SUCCESSFUL"), std::string::npos);
    }
    const e2e::TrayState st = e2e::CheckTray(tray, sources);
    EXPECT_TRUE(st.problems.empty()) << e2e::JoinLines(st.problems);
    EXPECT_FALSE(st.complete) << "a stopped backup made a LAST disk";
    EXPECT_GE(st.images, 2);
    EXPECT_LT(st.images, 8) << "the signal did not stop the copy";
    // The copy stopped after the piece in hand: at the latest at the disk
    // change that follows it (when the signal came with the disk's last
    // pieces), never on a later disk.
    const auto images = e2e::TrayImages(tray);
    if (!row.twice) {
      EXPECT_LE(images.size(), imagesAtSignal + 1) << "the copy went on past the next disk";
    }
    // The working files are as they were.
    for (const e2e::SourceFile& s : sources) {
      EXPECT_TRUE(e2e::ReadAll(work / s.name) == s.bytes) << s.name;
    }
  }
}

}  // namespace
