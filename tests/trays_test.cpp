// The trays and drives as a user meets them, with the real program
// headless (the first of two runs on one tray waits in a terminal): two runs on one tray, a tray
// past disk 999, write protection that stays with the disk, a restore that goes round, a missing
// tray, the summary of the disks used, a blank disk left by a killed run, and a disk that the
// drive check does not take.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/drives/disk_lock.h"
#include "platform/fat/format.h"
#include "support/backup_set.h"
#include "support/e2e_run.h"
#include "support/e2e_tmux.h"
#include "support/fat_tools.h"
#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Mlabel;

class TraysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work_);
    fs::create_directories(back_);
  }

  e2e::RunResult Backup(const std::string& keys) {
    return e2e::RunFloppyset({"--drive=A:" + tray_.string(), "--keys=" + keys, "A", "B", "*.DAT"},
                             work_);
  }
  e2e::RunResult Restore(const std::string& keys) {
    return e2e::RunFloppyset({"--drive=A:" + tray_.string(), "--keys=" + keys, "A", "R", "*.DAT"},
                             back_);
  }
  // The files came back as they were backed up.
  void ExpectRestored(const std::vector<e2e::SourceFile>& sources) {
    for (const e2e::SourceFile& f : sources) {
      EXPECT_EQ(e2e::ReadAll(back_ / f.name), f.bytes) << f.name;
    }
  }
  std::vector<std::string> TrayNames() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tray_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  static void Blank(const fs::path& image) {
    pc::fat::FormatImage(image, pc::fat::FormatOptions{pc::DiskFormat::k1440K, "", std::nullopt});
  }

  e2e::TempDir dir_;
  const fs::path work_ = dir_.path() / "work";
  const fs::path back_ = dir_.path() / "back";
  const fs::path tray_ = dir_.path() / "tray";
};

// True once a process holds a lock on the path.
bool Held(const fs::path& path) {
  return pc::LockHolder(path).rfind("process ", 0) == 0;
}

TEST_F(TraysTest, ASecondBackupIntoATrayInUseRefusesAndTheFirstSetRestores) {
  const auto sources = e2e::WriteSourceFiles(work_, {1200000, 900000, 700000}, 3);
  fs::create_directories(tray_);
  const fs::path disk1 = tray_ / "disk-001.img";
  Blank(disk1);
  // The first backup runs in a terminal, so that it waits at its opening
  // page, holding its tray and its first disk, for as long as the test likes.
  e2e::TmuxSession tmux(dir_.path(), 100, 30);
  if (!tmux.ok()) GTEST_SKIP() << "tmux cannot start here";
  tmux.Type("cd work && " + std::string(FLOPPYSET_BINARY) +
            " --drive=A:" + fattest::Quote(tray_.string()) + " A B " + fattest::Quote("*.DAT") +
            " 2> ../first-err.txt; echo \"status=$?\"" +
            e2e::TmuxSession::Into("../first-status.txt"));
  ASSERT_TRUE(tmux.WaitForText("Press any key to continue...")) << tmux.Capture();
  ASSERT_TRUE(Held(tray_)) << "the tray is locked before the first page is shown";
  ASSERT_TRUE(Held(disk1));
  const std::string holder = pc::LockHolder(tray_);
  EXPECT_NE(holder.find("floppyset"), std::string::npos) << holder;
  const std::vector<std::string> before = TrayNames();

  e2e::RunResult second = Backup("{Enter}{next A}{Enter}");
  EXPECT_EQ(second.status, 1) << second.err;
  // It names the tray, or its disk 1 that it found first.
  EXPECT_EQ(second.err.rfind("floppyset: " + tray_.string(), 0), 0u) << second.err;
  EXPECT_NE(second.err.find(" is in use by " + holder), std::string::npos) << second.err;
  EXPECT_EQ(TrayNames(), before) << "the refused backup made nothing";

  {
    const fattest::CommandResult format =
        fattest::Shell(fattest::Quote(fattest::DiskTool()) + " format " + fattest::Quote(disk1));
    EXPECT_NE(format.status, 0) << format.output;
    EXPECT_NE(format.output.find(disk1.string() + " is in use by process"), std::string::npos)
        << format.output;
  }

  // The first backup goes on: disk 1 fills, Ctrl-F4 makes disk 2.
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("This disk is full.")) << tmux.Capture();
  tmux.Keys("C-F4");
  ASSERT_TRUE(tmux.WaitForText("disk-002.img")) << tmux.Capture();
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForFile(dir_.path() / "first-status.txt")) << tmux.Capture();
  ASSERT_EQ(e2e::ReadAll(dir_.path() / "first-status.txt"), "status=0\n")
      << e2e::ReadAll(dir_.path() / "first-err.txt");
  EXPECT_FALSE(Held(tray_)) << "the lock went with its process";
  const e2e::RunResult restore = Restore("{Enter}{next A}{Enter}");
  ASSERT_EQ(restore.status, 0) << restore.err;
  ExpectRestored(sources);
}

TEST_F(TraysTest, ATrayGoesOnPastDisk999InNaturalOrder) {
  const auto sources = e2e::WriteSourceFiles(work_, {2000000}, 5);
  fs::create_directories(tray_);
  Blank(tray_ / "disk-999.img");
  const e2e::RunResult backup = Backup("{Enter}{next A}{Enter}");
  ASSERT_EQ(backup.status, 0) << backup.err;
  EXPECT_EQ(TrayNames(), (std::vector<std::string>{"disk-1000.img", "disk-999.img"}));
  EXPECT_EQ(Mlabel(tray_ / "disk-999.img"), "DISK1");
  EXPECT_EQ(Mlabel(tray_ / "disk-1000.img"), "LAST2");
  EXPECT_EQ(backup.err,
            "Drive A: tray " + tray_.string() + ": disk-999.img DISK1, disk-1000.img LAST2\n");
  const e2e::RunResult restore = Restore("{Enter}{next A}{Enter}");
  ASSERT_EQ(restore.status, 0) << restore.err;
  ExpectRestored(sources);
}

TEST_F(TraysTest, ARestoreStepsPastTheLastImageAndBackWithoutMakingADisk) {
  const auto sources = e2e::WriteSourceFiles(work_, {2000000}, 7);
  ASSERT_EQ(Backup("{Enter}{next A}{Enter}{next A}{Enter}").status, 0);
  const std::vector<std::string> set = TrayNames();
  ASSERT_EQ(set.size(), 2u);
  // At the request for disk 2: the next image, the next again (round to
  // disk 1), then back one (round to the last).
  const e2e::RunResult restore = Restore("{Enter}{next A}{next A}{prev A}{Enter}");
  ASSERT_EQ(restore.status, 0) << restore.err;
  ExpectRestored(sources);
  EXPECT_EQ(TrayNames(), set) << "a restore makes no disk";
}

TEST_F(TraysTest, WriteProtectionStaysWithTheDiskTakenOutAndPutBack) {
  const auto sources = e2e::WriteSourceFiles(work_, {5000}, 9);
  fs::create_directories(tray_);
  // Disk 1 protected, then the next disk and back: it is still protected,
  // so the backup waits for another; the next one takes the set.
  const e2e::RunResult backup =
      Backup("{Enter}{next A}{protect A}{next A}{prev A}{Enter}{next A}{Enter}");
  ASSERT_EQ(backup.status, 0) << backup.err;
  EXPECT_EQ(TrayNames(), (std::vector<std::string>{"disk-001.img", "disk-002.img"}));
  EXPECT_EQ(Mlabel(tray_ / "disk-001.img"), "") << "the protected disk was not written";
  EXPECT_EQ(Mlabel(tray_ / "disk-002.img"), "LAST1");
  EXPECT_EQ(backup.err,
            "Drive A: tray " + tray_.string() + ": disk-001.img (no label), disk-002.img LAST1\n");
}

// A disk holding a hidden file of the name that the drive check creates
// is not ready, as under DOS: the backup asks again (message 1), and the
// file stays as it was; the next disk takes the set.
TEST_F(TraysTest, ADiskHoldingAHiddenFileOfTheProbesNameIsAskedForAgain) {
  const auto sources = e2e::WriteSourceFiles(work_, {5000}, 10);
  fs::create_directories(tray_);
  const fs::path first = tray_ / "disk-001.img";
  Blank(first);
  const fs::path mine = dir_.path() / "mine";
  std::ofstream(mine) << "mine";
  ASSERT_EQ(fattest::Shell("mcopy -i " + fattest::Quote(first) + " " + fattest::Quote(mine) +
                           " ::LIKE-WOW.MAN && mattrib -i " + fattest::Quote(first) +
                           " +h ::LIKE-WOW.MAN")
                .status,
            0);
  const fs::path screens = dir_.path() / "screens";
  const e2e::RunResult backup =
      e2e::RunFloppyset({"--drive=A:" + tray_.string(), "--screens=" + screens.string(),
                         "--keys={Enter}{next A}{Enter}", "A", "B", "*.DAT"},
                        work_);
  ASSERT_EQ(backup.status, 0) << backup.err;
  bool asked = false;
  for (const auto& e : fs::directory_iterator(screens)) {
    if (e.path().extension() == ".txt" &&
        e2e::ReadAll(e.path()).find("Drive A: is not ready, or the disk in it cannot be used") !=
            std::string::npos) {
      asked = true;
    }
  }
  EXPECT_TRUE(asked) << "message 1 was shown";
  EXPECT_EQ(Mlabel(first), "") << "the first disk was not written";
  EXPECT_EQ(fattest::Shell("mtype -i " + fattest::Quote(first) + " ::LIKE-WOW.MAN").output, "mine");
  EXPECT_EQ(Mlabel(tray_ / "disk-002.img"), "LAST1");
}

TEST_F(TraysTest, AMissingTrayIsRefusedByARestoreAndMadeByABackup) {
  const auto sources = e2e::WriteSourceFiles(work_, {5000}, 11);
  const e2e::RunResult restore = Restore("{Enter}");
  EXPECT_EQ(restore.status, 2) << restore.err;
  EXPECT_NE(restore.err.find("the tray folder " + tray_.string() + " does not exist"),
            std::string::npos)
      << restore.err;
  EXPECT_FALSE(fs::exists(tray_)) << "a restore makes nothing";

  const e2e::RunResult backup = Backup("{Enter}{next A}{Enter}");
  ASSERT_EQ(backup.status, 0) << backup.err;
  EXPECT_EQ(
      backup.err.rfind("floppyset: made the tray folder " + tray_.string() + " for drive A:\n", 0),
      0u)
      << backup.err;
  EXPECT_TRUE(fs::exists(tray_ / "disk-001.img"));
}

TEST_F(TraysTest, TheSummaryListsTheDisksUsedInOrderWithAnImageFromElsewhere) {
  const auto sources = e2e::WriteSourceFiles(work_, {2000000}, 13);
  ASSERT_EQ(Backup("{Enter}{next A}{Enter}{next A}{Enter}").status, 0);
  const fs::path other = dir_.path() / "elsewhere" / "second.img";
  fs::create_directories(other.parent_path());
  fs::rename(tray_ / "disk-002.img", other);
  fattest::WriteBytes(tray_ / "notes.txt", {1});
  const e2e::RunResult restore = Restore("{Enter}{insert A:" + other.string() + "}{Enter}");
  ASSERT_EQ(restore.status, 0) << restore.err;
  ExpectRestored(sources);
  EXPECT_EQ(restore.err, "floppyset: tray " + tray_.string() +
                             ": not taken (a tray takes *.img, *.ima, *.vfd and *.flp): "
                             "notes.txt\n"
                             "Drive A: tray " +
                             tray_.string() + ": disk-001.img DISK1, " + other.string() +
                             " LAST2\n");
}

TEST_F(TraysTest, ABlankDiskLeftByAKilledRunIsRemoved) {
  const auto sources = e2e::WriteSourceFiles(work_, {5000}, 15);
  fs::create_directories(tray_);
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const fs::path left = tray_ / (".disk-001.img." + std::to_string(gone) + ".part");
  fattest::WriteBytes(left, std::vector<uint8_t>(4096, 0xF6));
  const e2e::RunResult backup = Backup("{Enter}{next A}{Enter}");
  ASSERT_EQ(backup.status, 0) << backup.err;
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(TrayNames(), std::vector<std::string>{"disk-001.img"});
  EXPECT_EQ(Mlabel(tray_ / "disk-001.img"), "LAST1");
}

}  // namespace
