// The block-device path that real drives take, on a loop device over an
// image file: format --verify, a verified backup, a restore and a compare
// with its disk asked for. Needs root and losetup; skips with a note
// elsewhere, and when another process holds the device it was given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/drives/floppy.h"
#include "platform/fat/block_device.h"
#include "platform/fat/format.h"
#include "platform/fat/verify_device.h"
#include "support/backup_set.h"
#include "support/e2e_run.h"
#include "support/fat_tools.h"
#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using fattest::Quote;
using fattest::Shell;

class LoopDevice : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root: not tested here";
    image = t.path() / "disk.img";
    std::ofstream(image).close();
    fs::resize_file(image, 1474560);
    const auto r = Shell("losetup -f --show " + Quote(image));
    std::string dev = r.output.substr(0, r.output.find('\n'));
    if (r.status != 0 || dev.rfind("/dev/loop", 0) != 0) {
      GTEST_SKIP() << "losetup cannot attach a loop device here: " << r.output;
    }
    device = dev;
  }
  void TearDown() override {
    if (!device.empty()) Shell("losetup -d " + Quote(device));
  }
  // True when a command was refused because another process (udev's
  // probe, another user's tool) holds the device: the case is skipped then.
  static bool HeldElsewhere(int status, const std::string& said) {
    return status != 0 && said.find(" is in use by process ") != std::string::npos;
  }
  fattest::CommandResult DiskTool(const std::string& args) {
    return Shell(Quote(fattest::DiskTool()) + " " + args);
  }
  e2e::RunResult Run(char run, const fs::path& dir) {
    return e2e::RunFloppyset(
        {"--headless", "--verify", "--drive=A:" + device.string(), "--keys={Enter}{Enter}{Enter}",
         "--screen=" + (t.path() / "screen.txt").string(), "A", run == 'B' ? "B" : "R", "*.DAT"},
        dir);
  }

  e2e::TempDir t;
  fs::path image, device;
};

TEST_F(LoopDevice, FormatVerifyReadsEverySectorFromTheMedium) {
  const auto r = DiskTool("format " + Quote(device) + " --verify --label REAL");
  if (HeldElsewhere(r.status, r.output)) GTEST_SKIP() << r.output;
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("every sector verified"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("marked bad"), std::string::npos) << r.output;
  const auto fsck = Shell("fsck.fat -n " + Quote(device));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  // The format's filler went to the medium, under the image file.
  const auto bytes = fattest::ReadBytes(image);
  ASSERT_EQ(bytes.size(), 1474560u);
  EXPECT_EQ(bytes[33 * 512], 0xF6);
  EXPECT_EQ(bytes.back(), 0xF6);
}

TEST_F(LoopDevice, VerifyReadsBackPastThePageCache) {
  pc::fat::FileDevice file(device);
  ASSERT_TRUE(file.IsBlockDevice());
  pc::fat::VerifyDevice verify(file);
  EXPECT_TRUE(verify.ReadsMediumDirectly()) << "the loop device refused O_DIRECT";
  const std::vector<uint8_t> data = fattest::Pattern(3 * 512, 5);
  // Sectors 7 to 9 are written, which are bytes 3,584 to 5,119 of the image. Flush comes before
  // the image is read.
  verify.Write(7, 3, data.data());
  verify.Flush();
  const auto bytes = fattest::ReadBytes(image);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + 7 * 512));
}

TEST_F(LoopDevice, AVerifiedBackupARestoreAndACompareOnARealDrive) {
  const auto format = DiskTool("format " + Quote(device));
  if (HeldElsewhere(format.status, format.output)) GTEST_SKIP() << format.output;
  ASSERT_EQ(format.status, 0) << format.output;
  const fs::path work = t.path() / "work", out = t.path() / "out";
  fs::create_directories(work);
  fs::create_directories(out);
  const auto sources = e2e::WriteSourceFiles(work, {200000, 300000, 5}, 21);
  e2e::RunResult r = Run('B', work);
  if (HeldElsewhere(r.status, r.err)) GTEST_SKIP() << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(e2e::ReadAll(t.path() / "screen.txt").find("BACK UP SUCCESSFUL"), std::string::npos);
  EXPECT_NE(r.err.find("LAST1"), std::string::npos) << r.err;
  const auto fsck = Shell("fsck.fat -n " + Quote(device));
  EXPECT_EQ(fsck.status, 0) << fsck.output;

  r = Run('R', out);
  if (HeldElsewhere(r.status, r.err)) GTEST_SKIP() << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& s : sources) EXPECT_TRUE(e2e::ReadAll(out / s.name) == s.bytes) << s.name;

  // compare asks for the disk on the terminal; an Enter says it is in.
  auto c = Shell("printf '\\n' | " + Quote(fattest::DiskTool()) + " compare " + Quote(device) +
                 " --dir " + Quote(work));
  EXPECT_EQ(c.status, 0) << c.output;
  EXPECT_NE(c.output.find("Put disk 1 of the set in"), std::string::npos) << c.output;
  EXPECT_NE(c.output.find("Set equal: 3 files equal"), std::string::npos) << c.output;
  // Without an answer the disk is missing.
  c = Shell(Quote(fattest::DiskTool()) + " compare " + Quote(device) + " --dir " + Quote(work) +
            " </dev/null");
  EXPECT_EQ(c.status, 1) << c.output;
  EXPECT_NE(c.output.find("no LAST disk"), std::string::npos) << c.output;
}

// The name of a disk file as a run's drive takes it.
pc::Name83 N(const char* name) {
  pc::Name83 n;
  n.fill(' ');
  for (size_t i = 0; name[i] != 0 && i < 8; ++i) n[i] = name[i];
  return n;
}

// A tab moved while the disk stays in the drive counts from the next
// prompt or refused write on, both ways.
TEST_F(LoopDevice, TheWriteProtectTabIsReadAsTheDiskHasItNow) {
  pc::fat::FormatImage(image, pc::fat::FormatOptions{pc::DiskFormat::k1440K, "", 0x5151});
  ASSERT_EQ(Shell("blockdev --setro " + Quote(device)).status, 0);
  pc::FloppyDrive d('A', {device}, pc::FloppyOptions{.blankFormat = pc::DiskFormat::k1440K});
  std::unique_ptr<pc::DriveFile> f;
  try {
    d.Create({}, N("ONE"), pc::attr::kArchive, 0, f);
    ADD_FAILURE() << "wrote on a protected disk";
  } catch (const pc::CriticalError& e) {
    EXPECT_EQ(e.code, pc::crit::kWriteProtected) << e.cause;
  }
  ASSERT_EQ(Shell("blockdev --setrw " + Quote(device)).status, 0);
  d.AtKeyWait();
  ASSERT_EQ(d.Create({}, N("ONE"), pc::attr::kArchive, 0, f), 0);
  ASSERT_EQ(f->Commit(), 0);
  ASSERT_EQ(d.Flush(), 0);
  ASSERT_EQ(Shell("blockdev --setro " + Quote(device)).status, 0);
  d.AtKeyWait();
  EXPECT_THROW(d.Create({}, N("TWO"), pc::attr::kArchive, 0, f), pc::CriticalError);
  // No prompt between: the refused write looks again.
  ASSERT_EQ(Shell("blockdev --setrw " + Quote(device)).status, 0);
  ASSERT_EQ(d.Create({}, N("TWO"), pc::attr::kArchive, 0, f), 0);
  ASSERT_EQ(f->Commit(), 0);
  ASSERT_EQ(d.Flush(), 0);
  const auto dir = Shell("mdir -b -i " + Quote(device) + " ::");
  EXPECT_NE(dir.output.find("ONE"), std::string::npos) << dir.output;
  EXPECT_NE(dir.output.find("TWO"), std::string::npos) << dir.output;
}

// The device stays held exclusively while the drive has it, whatever way
// its tab moved since the open: no one else opens it exclusively (as a
// mount would), and a tab moved to writable lets writes through.
TEST_F(LoopDevice, TheDriveHoldsTheDeviceExclusivelyAfterItsTabMoves) {
  struct Row {
    const char* name;
    bool protectedAtOpen;
    bool writableAfter;
  };
  const Row rows[] = {
      {"writable at the open, protected later", false, false},
      {"protected at the open, writable later", true, true},
      {"protected at the open and later", true, false},
  };
  for (const Row& row : rows) {
    const char* atOpen = row.protectedAtOpen ? "--setro " : "--setrw ";
    ASSERT_EQ(Shell("blockdev " + std::string(atOpen) + Quote(device)).status, 0) << row.name;
    pc::fat::FileDevice held(device);
    ASSERT_EQ(held.ReadOnly(), row.protectedAtOpen) << row.name;
    const char* after = row.writableAfter ? "--setrw " : "--setro ";
    ASSERT_EQ(Shell("blockdev " + std::string(after) + Quote(device)).status, 0) << row.name;
    held.LookAtProtection();
    EXPECT_EQ(held.ReadOnly(), !row.writableAfter) << row.name;

    const int other = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_EXCL);
    const int err = errno;
    if (other >= 0) ::close(other);
    EXPECT_LT(other, 0) << row.name << ": a second exclusive open got the device";
    if (other < 0) {
      EXPECT_EQ(err, EBUSY) << row.name << ": " << std::strerror(err);
    }

    const std::vector<uint8_t> data = fattest::Pattern(512, 9);
    std::vector<uint8_t> back(512);
    if (row.writableAfter) {
      held.Write(40, 1, data.data());
      held.Read(40, 1, back.data());
      EXPECT_EQ(back, data) << row.name;
    } else {
      EXPECT_THROW(held.Write(40, 1, data.data()), pc::CriticalError) << row.name;
      EXPECT_NO_THROW(held.Read(40, 1, back.data())) << row.name;
    }
  }
  Shell("blockdev --setrw " + Quote(device));
}

// A blank formatted alike written onto the medium while a file's data is
// only partly on it: the next write and the close fail as an invalid disk
// change naming the file, and the blank gets nothing.
TEST_F(LoopDevice, AMediumSwappedInMidFileIsSeenThoughItsBootSectorIsTheSame) {
  pc::fat::FormatImage(image, pc::fat::FormatOptions{pc::DiskFormat::k1440K, "", 0x5252});
  const fs::path blank = t.path() / "blank.img";
  pc::fat::FormatImage(blank, pc::fat::FormatOptions{pc::DiskFormat::k1440K, "", 0x5252});
  pc::FloppyDrive d('A', {device}, pc::FloppyOptions{.blankFormat = pc::DiskFormat::k1440K});
  std::unique_ptr<pc::DriveFile> f;
  ASSERT_EQ(d.Create({}, N("HALF"), pc::attr::kArchive, 0, f), 0);
  const std::vector<uint8_t> data = fattest::Pattern(100000, 3);
  uint32_t done = 0;
  ASSERT_EQ(f->Write(0, data.data(), static_cast<uint32_t>(data.size()), done), 0);
  {
    std::ofstream out(device, std::ios::binary | std::ios::in | std::ios::out);
    const auto bytes = fattest::ReadBytes(blank);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  try {
    f->Write(100000, data.data(), 512, done);
    ADD_FAILURE() << "wrote on after the medium was changed";
  } catch (const pc::CriticalError& e) {
    EXPECT_EQ(e.code, pc::crit::kInvalidDiskChange) << e.cause;
  }
  try {
    f->Commit();
    ADD_FAILURE() << "the close passed for success";
  } catch (const pc::CriticalError& e) {
    EXPECT_EQ(e.code, pc::crit::kInvalidDiskChange) << e.cause;
    EXPECT_NE(e.cause.find("HALF"), std::string::npos) << e.cause;
  }
  f.reset();
  ASSERT_EQ(d.Flush(), 0);
  const auto dir = Shell("mdir -b -i " + Quote(device) + " ::");
  EXPECT_EQ(dir.output.find("HALF"), std::string::npos) << dir.output;
}

// A backup on a real drive whose medium is swapped in mid-file for a blank
// formatted alike (written onto the device): the run ends with a fatal
// error naming the disk and the file, never its success line, and the
// blank gets no label of the set. The real program cannot be stopped in
// mid-file without a clock (no prompt stands there), so the run is the
// system's own, with the swap done at a keyboard poll.
TEST_F(LoopDevice, ABackupWhoseMediumIsSwappedInMidFileEndsNamingIt) {
  pc::fat::FormatImage(image, pc::fat::FormatOptions{pc::DiskFormat::k1440K, "", 0x5353});
  const fs::path blank = t.path() / "blank.img";
  pc::fat::FormatImage(blank, pc::fat::FormatOptions{pc::DiskFormat::k1440K, "", 0x5353});
  testing_support::RunFixture f;
  pc::MountDrive('A', std::make_unique<pc::FloppyDrive>('A', std::vector<fs::path>{device},
                                                        pc::FloppyOptions{}));
  f.WriteFile("BIG.DAT", std::string(200000, 'b'));
  f.Key('\r');  // the notice page
  // Five pieces in.
  f.Do(
      [&] {
        std::ofstream out(device, std::ios::binary | std::ios::in | std::ios::out);
        const auto bytes = fattest::ReadBytes(blank);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
      },
      5);

  testing_support::Outcome out = f.Run("A B *.DAT");

  ASSERT_EQ(out.kind, testing_support::Outcome::Kind::Fatal)
      << "status " << out.code << " " << out.message;
  EXPECT_NE(out.message.find(device.string()), std::string::npos) << out.message;
  EXPECT_NE(out.message.find("BIG.DAT"), std::string::npos) << out.message;
  EXPECT_EQ(f.ScreenText().find("SUCCESSFUL"), std::string::npos);
  const auto label = Shell("mlabel -s -i " + Quote(device) + " ::");
  EXPECT_EQ(label.output.find("DISK"), std::string::npos) << label.output;
  EXPECT_EQ(label.output.find("LAST"), std::string::npos) << label.output;
}

}  // namespace
