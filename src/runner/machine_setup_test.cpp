#include "runner/machine_setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/dos.h"
#include "platform/drive.h"
#include "platform/drives/disk_lock.h"
#include "platform/fat/format.h"
#include "support/fat_tools.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// A machine with its working directory and the default trays in a folder
// of the test (XDG_DATA_HOME).
class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_DATA_HOME")) savedXdg_ = old;
    setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
    fs::create_directories(work_);
    config_.workDir = work_;
    machine_.emplace(config_);
  }
  void TearDown() override {
    machine_.reset();
    savedXdg_ ? setenv("XDG_DATA_HOME", savedXdg_->c_str(), 1) : unsetenv("XDG_DATA_HOME");
  }
  pc::CommandLine Line(const Args& args) { return pc::ParseCommandLine(args); }
  // Mounts the drives of the command line, then reaches runDrive through
  // DOS, as a run of operation does first.
  void Mount(const Args& args, char operation, char runDrive, pc::runner::MountedDrives& out) {
    pc::runner::MountDrives(
        Line(args), work_, [operation] { return operation; }, out);
    uint16_t removable = 0;
    pc::dos::IoctlRemovable(static_cast<uint8_t>(runDrive - 'A' + 1), removable);
  }
  fs::path Tray(char letter) const {
    return dir_ / "xdg" / "floppyset" / "trays" / std::string(1, letter);
  }

  e2e::TempDir dir_;
  fs::path work_ = dir_ / "work";
  pc::MachineConfig config_;
  std::optional<pc::Machine> machine_;
  std::optional<std::string> savedXdg_;
  pc::runner::MountedDrives drives_;
};

TEST_F(MountTest, TheDefaultTraysAreMadeAndEveryDriveIsKept) {
  Mount({"A", "B", "*.DAT"}, 'B', 'A', drives_);
  EXPECT_TRUE(fs::is_directory(Tray('A')));
  EXPECT_TRUE(fs::is_directory(Tray('B')));
  EXPECT_EQ(drives_.notes, "") << "a default tray made is no news";
  ASSERT_NE(drives_.host, nullptr);
  EXPECT_EQ(drives_.host, pc::GetDrive('C'));
  EXPECT_EQ(drives_.host->root(), work_);
  ASSERT_EQ(drives_.floppies.size(), 2u);
  EXPECT_EQ(drives_.floppies.at('A'), pc::GetDrive('A'));
  EXPECT_EQ(drives_.floppies.at('B'), pc::GetDrive('B'));
  EXPECT_EQ(drives_.trays.at('A'), Tray('A'));
  EXPECT_EQ(drives_.trays.at('B'), Tray('B'));
}

// Start-up comes first: the floppy drives are made (their trays made, the
// run's disk and a backup's tray locked) only when the run first reaches
// one of them through DOS, for the operation start-up entered then; the
// drive reached is the run's.
TEST_F(MountTest, TheFloppyDrivesAreMadeWhenTheRunFirstReachesOne) {
  struct Case {
    const char* name;
    char operation;   // what start-up entered
    uint8_t reached;  // the DOS drive number the run asks about first
    char runDrive;    // 0: no floppy drive made
  };
  const Case cases[] = {
      {"a backup on A:", 'B', 1, 'A'},
      {"a restore from B:", 'R', 2, 'B'},
      {"the working directory reached", 'B', 3, 0},
      {"a letter of no drive reached", 'B', 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine_.emplace(config_);
    fs::remove_all(dir_ / "xdg");
    pc::runner::MountedDrives drives;
    int asked = 0;
    pc::runner::MountDrives(
        Line({}), work_, [&] { return ++asked, c.operation; }, drives);
    EXPECT_EQ(drives.floppyLetters, "AB");
    EXPECT_FALSE(fs::exists(dir_ / "xdg")) << "no tray made before the run";
    EXPECT_EQ(pc::GetDrive('A'), nullptr);
    EXPECT_TRUE(pc::AwaitsFirstUse('a'));
    EXPECT_EQ(asked, 0);

    uint16_t removable = 9;
    pc::dos::IoctlRemovable(c.reached, removable);
    EXPECT_EQ(drives.runDrive, c.runDrive);
    EXPECT_EQ(asked, c.runDrive ? 1 : 0);
    EXPECT_EQ(fs::is_directory(Tray('A')), c.runDrive != 0);
    EXPECT_EQ(drives.floppies.size(), c.runDrive ? 2u : 0u);
    if (c.runDrive == 0) continue;
    EXPECT_EQ(removable, 0) << "the drive reached answers at once";
    EXPECT_FALSE(pc::AwaitsFirstUse('A'));
    EXPECT_EQ(drives.floppies.at(c.runDrive), pc::GetDrive(c.runDrive));
    pc::dos::IoctlRemovable(c.reached, removable);
    EXPECT_EQ(asked, 1) << "made once";
  }
}

TEST_F(MountTest, AListOfImagesIsNoTray) {
  const fs::path image = dir_ / "one.img";
  pc::fat::FormatImage(image, pc::fat::FormatOptions{pc::DiskFormat::k1440K, "ONE", 1});
  Mount({"--drive=B:" + image.string(), "B", "R", "*.DAT"}, 'R', 'B', drives_);
  EXPECT_EQ(drives_.floppies.at('B')->CurrentImage(), image);
  EXPECT_EQ(drives_.trays.count('B'), 0u);
  EXPECT_EQ(drives_.trays.count('A'), 1u) << "A: keeps its default tray";
}

TEST_F(MountTest, AGivenTrayFolderThatIsNotThere) {
  const fs::path tray = dir_ / "new-tray";
  Mount({"--drive=A:" + tray.string(), "A", "B", "*.DAT"}, 'B', 'A', drives_);
  EXPECT_TRUE(fs::is_directory(tray)) << "a backup makes it";
  EXPECT_NE(drives_.notes.find("made the tray folder " + tray.string() + " for drive A:"),
            std::string::npos)
      << drives_.notes;
}

TEST_F(MountTest, ATrayNamesWhatItDoesNotTake) {
  const fs::path tray = dir_ / "tray";
  fs::create_directories(tray);
  std::ofstream(tray / "notes.txt") << "x";
  Mount({"--drive=A:" + tray.string(), "A", "B", "*.DAT"}, 'B', 'A', drives_);
  EXPECT_NE(drives_.notes.find("not taken"), std::string::npos) << drives_.notes;
  EXPECT_NE(drives_.notes.find("notes.txt"), std::string::npos) << drives_.notes;
}

TEST_F(MountTest, BadDrivesAreRefused) {
  struct Case {
    const char* name;
    Args args;
    const char* message;
  };
  const Case cases[] = {
      {"a restore from a tray folder that is not there",
       {"--drive=A:" + (dir_ / "none").string(), "A", "R", "*.DAT"},
       "there is nothing to restore"},
      {"an image of a list that is not there",
       {"--drive=A:" + (dir_ / "a.img").string() + "," + (dir_ / "b.img").string(), "A", "R",
        "*.DAT"},
       "no such image"},
      {"a disk size no drive makes", {"--disk-size=1M", "A", "B", "*.DAT"}, "give 160K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::runner::MountedDrives drives;
    try {
      Mount(c.args, c.args[c.args.size() - 2][0], 'A', drives);
      ADD_FAILURE() << "mounted";
    } catch (const pc::UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir_ / "none")) << "a restore makes no tray";
  }
}

// --verify reaches the floppy drives: every write to the image is read back
// at once (the transfer log shows each W, or the W lines of a write-back,
// followed by the R of their sectors), and without it none is.
TEST_F(MountTest, VerifyReadsBackEveryWriteOfAFloppyDrive) {
  const std::pair<const char*, bool> rows[] = {{"without --verify", false},
                                               {"with --verify", true}};
  for (const auto& [name, verify] : rows) {
    SCOPED_TRACE(name);
    const fs::path image = dir_ / (std::string(verify ? "on" : "off") + ".img");
    const fs::path log = dir_ / (std::string(verify ? "on" : "off") + ".log");
    pc::fat::FormatImage(image, pc::fat::FormatOptions{pc::DiskFormat::k1440K, "", 1});
    Args args = {"--drive=A:" + image.string(), "A", "B", "*.DAT"};
    if (verify) args.insert(args.begin(), "--verify");
    setenv("FLOPPYSET_TRANSFER_LOG", log.c_str(), 1);
    pc::runner::MountedDrives drives;
    Mount(args, 'B', 'A', drives);
    unsetenv("FLOPPYSET_TRANSFER_LOG");
    pc::FloppyDrive& a = *drives.floppies.at('A');
    std::unique_ptr<pc::DriveFile> file;
    ASSERT_EQ(a.Create({}, fattest::N("A.DAT"), pc::attr::kArchive, 0, file), 0);
    const std::string data(70000, 'x');
    uint32_t done = 0;
    ASSERT_EQ(file->Write(0, data.data(), static_cast<uint32_t>(data.size()), done), 0);
    ASSERT_EQ(file->Commit(), 0);
    ASSERT_EQ(a.Flush(), 0);

    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    int writes = 0, readBack = 0;
    for (size_t i = 0; i < lines.size();) {
      size_t n = 0;
      while (i + n < lines.size() && lines[i + n][0] == 'W') ++n;
      if (n == 0) {
        ++i;
        continue;
      }
      writes += static_cast<int>(n);
      for (size_t k = 0; k < n; ++k) {
        if (i + n + k < lines.size() && lines[i + n + k] == "R" + lines[i + k].substr(1)) {
          ++readBack;
        }
      }
      i += n;
    }
    EXPECT_GE(writes, 2) << "the data, then the FAT and the directory";
    EXPECT_EQ(readBack, verify ? writes : 0);
  }
}

TEST_F(MountTest, TheRunsDiskHeldByAnotherProcessIsRefused) {
  const fs::path image = dir_ / "held.img";
  pc::fat::FormatImage(image, pc::fat::FormatOptions{pc::DiskFormat::k1440K, "", 1});
  // Another process holds the image's lock until the test lets it go.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    close(done[1]);
    const int fd = open(image.c_str(), O_RDONLY);
    char c = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    while (read(done[0], &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  char locked = 0;
  ASSERT_EQ(read(ready[0], &locked, 1), 1);
  EXPECT_EQ(locked, 'y');
  EXPECT_THROW(Mount({"--drive=A:" + image.string(), "A", "R", "*.DAT"}, 'R', 'A', drives_),
               pc::DiskBusy)
      << "the run's drive";
  pc::runner::MountedDrives other;
  Mount({"--drive=B:" + image.string(), "A", "R", "*.DAT"}, 'R', 'A', other);
  EXPECT_NE(other.notes.find("floppyset: drive B: starts empty: "), std::string::npos)
      << other.notes;
  close(done[1]);
  close(ready[0]);
  int status = 0;
  waitpid(holder, &status, 0);
}

}  // namespace
