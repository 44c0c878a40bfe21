// A tray that held an older set: the real program backs up one file into a
// tray that a six-disk set and a recovery disk fill. The backup's summary
// names what is left after its LAST disk and how to remove it; check passes
// the new set and notes the rest as not part of it; a recovery disk put in
// as the next disk of a backup is named at the erase question.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/backup_set.h"
#include "support/e2e_run.h"
#include "support/fat_tools.h"
#include "support/run_fixture.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadAll;
using fattest::Quote;

fattest::CommandResult Check(const fs::path& tray) {
  return fattest::Shell(Quote(fattest::DiskTool()) + " check " + Quote(tray));
}

// A recovery disk as floppyset-disk recovery labels them, holding one file.
void RecoveryDisk(const fs::path& image) {
  testing_support::Mformat(image, 360, "RECOVERY1");
  testing_support::Mput(image, "SET.PAR", "recovery data");
}

// The line of err that begins with start, without its line end; empty when
// there is none.
std::string LineStarting(const std::string& err, const std::string& start) {
  const size_t at = ("\n" + err).find("\n" + start);
  if (at == std::string::npos) return "";
  return err.substr(at, err.find('\n', at) - at);
}

TEST(OldSetTray, AOneDiskBackupNamesTheOldSetsDisksAfterItsLastAndCheckPassesIt) {
  e2e::TempDir t;
  const fs::path tray = t.path() / "tray", old = t.path() / "old", work = t.path() / "work";
  fs::create_directories(old);
  fs::create_directories(work);
  e2e::WriteSourceFiles(old, {300000, 300000, 300000, 300000, 300000, 300000, 200000}, 5);
  std::string keys = "--keys={Enter}";
  for (int k = 1; k <= 6; ++k) keys += "{next A}{Enter}";
  const e2e::RunResult six = e2e::RunFloppysetBeside(
      {"--headless", "--drive=A:" + tray.string(), "--disk-size=360K", keys, "A", "B", "*.DAT"},
      old, t.path());
  ASSERT_EQ(six.status, 0) << six.err;
  ASSERT_EQ(e2e::TrayImages(tray).size(), 6u) << six.err;
  RecoveryDisk(tray / "disk-007.img");

  e2e::WriteFile(work / "ONE.DAT", "one");
  const e2e::RunResult one = e2e::RunFloppysetBeside(
      {"--headless", "--drive=A:" + tray.string(), "--keys={Enter}Y", "A", "B", "*.DAT"}, work,
      t.path());
  ASSERT_EQ(one.status, 0) << one.err;
  std::string images;
  for (int k = 2; k <= 7; ++k)
    images += " " + (tray / ("disk-00" + std::to_string(k) + ".img")).string();
  const std::string left =
      "Drive A: tray " + tray.string() +
      " holds, after the LAST disk of this set (disk-001.img LAST1), disks left from another "
      "set: disk-002.img DISK2, disk-003.img DISK3, disk-004.img DISK4, disk-005.img DISK5, "
      "disk-006.img LAST6, disk-007.img RECOVERY1 (a recovery disk); they are not part of this "
      "set and a restore never reads them; remove them with: rm" +
      images;
  EXPECT_NE(("\n" + one.err).find("\n" + left + "\n"), std::string::npos) << left << "\n"
                                                                          << one.err;

  fattest::CommandResult checked = Check(tray);
  EXPECT_EQ(checked.status, 0) << checked.output;
  for (const std::string& said :
       {std::string("Note: disk-002.img (DISK2) is not part of this set: it follows the LAST "
                    "disk 1, and the restore never reads it"),
        std::string("Note: disk-006.img (LAST6) is not part of this set"),
        std::string("Note: disk-007.img is a recovery disk (RECOVERY1), not part of this set"),
        std::string("Set complete: 1 disk, 1 file, 3 bytes")}) {
    EXPECT_NE(checked.output.find(said), std::string::npos) << said << "\n" << checked.output;
  }
  EXPECT_EQ(checked.output.find("Problem"), std::string::npos) << checked.output;

  // The command the summary gives removes them, and nothing more.
  const std::string line = LineStarting(one.err, "Drive A: tray " + tray.string() + " holds");
  const size_t rm = line.find("rm ");
  ASSERT_NE(rm, std::string::npos) << one.err;
  const fattest::CommandResult removed = fattest::Shell(line.substr(rm));
  EXPECT_EQ(removed.status, 0) << removed.output;
  EXPECT_EQ(e2e::TrayImages(tray), std::vector<fs::path>{tray / "disk-001.img"});
  checked = Check(tray);
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_EQ(checked.output.find("Note"), std::string::npos) << checked.output;

  // A backup that fills the tray it found leaves nothing to tell.
  const e2e::RunResult again = e2e::RunFloppysetBeside(
      {"--headless", "--drive=A:" + tray.string(), "--keys={Enter}Y", "A", "B", "*.DAT"}, work,
      t.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err.find("left from another set"), std::string::npos) << again.err;
}

TEST(OldSetTray, ARecoveryDiskAsTheBackupsDiskIsNamedAtTheEraseQuestion) {
  e2e::TempDir t;
  const fs::path tray = t.path() / "tray", work = t.path() / "work", screens = t.path() / "screens";
  fs::create_directories(tray);
  fs::create_directories(work);
  fs::create_directories(screens);
  RecoveryDisk(tray / "disk-001.img");
  e2e::WriteFile(work / "ONE.DAT", "one");
  const e2e::RunResult r = e2e::RunFloppysetBeside(
      {"--headless", "--drive=A:" + tray.string(), "--screens=" + screens.string(),
       "--keys={Enter}{Ctrl-C}", "A", "B", "*.DAT"},
      work, t.path());
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(("\n" + r.err)
                .find("\nfloppyset: note: this is a recovery disk (RECOVERY1), not a disk of a "
                      "set: erasing it loses the recovery data on it\n"),
            std::string::npos)
      << r.err;
  // The note stands beside the erase question.
  EXPECT_NE(ReadAll(screens / "0002.txt").find("already holds files"), std::string::npos)
      << ReadAll(screens / "0002.txt");
  // Its files are as they were (the drive check's probe comes and goes).
  EXPECT_EQ(testing_support::Mnames(tray / "disk-001.img"), std::vector<std::string>{"SET.PAR"});
  EXPECT_EQ(testing_support::Mget(tray / "disk-001.img", "SET.PAR"), "recovery data");
}

}  // namespace
