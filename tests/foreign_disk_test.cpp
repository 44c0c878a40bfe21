// Disks that are no floppies of ours, with the real programs: format on an
// ext4 volume (an image file and a loop device) refused with the data left
// whole, and done with --force; a 64 MB device as a run's drive and a
// mounted device refused; label and format refused while a backup writes
// the set. The loop device cases need root and losetup (and mount, for the
// mounted one) and skip with a note elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "support/backup_set.h"
#include "support/e2e_run.h"
#include "support/e2e_tmux.h"
#include "support/fat_tools.h"

namespace {

namespace fs = std::filesystem;
using fattest::Quote;
using fattest::Shell;

constexpr size_t k64M = 64u << 20;

fattest::CommandResult DiskTool(const std::string& args) {
  return Shell(Quote(fattest::DiskTool()) + " " + args);
}

// An image file of the size holding an ext4 volume with a file on it (a
// volume made by mkfs alone is mostly zeros; the file is what would be lost).
void MakeExt4(const fs::path& image, size_t size) {
  fattest::WriteBytes(image, std::vector<uint8_t>(size, 0));
  const fs::path content = image.string() + ".content";
  fs::create_directories(content);
  fattest::WriteBytes(content / "precious.txt", fattest::Pattern(100000, 3));
  const auto r =
      Shell("mkfs.ext4 -q -F -d " + Quote(content.string()) + " " + Quote(image.string()));
  ASSERT_EQ(r.status, 0) << r.output;
}

// Loop devices over image files of the test, each taken atomically from
// the free ones; detached (and unmounted) at the end.
class Loops : public testing::Test {
 protected:
  void TearDown() override {
    for (const fs::path& m : mounts) Shell("umount " + Quote(m.string()));
    for (const fs::path& d : devices) Shell("losetup -d " + Quote(d.string()));
  }
  // The loop device over the image; empty (with skip set to why) when
  // there is none to be had here.
  fs::path Attach(const fs::path& image) {
    if (geteuid() != 0) {
      skip = "loop devices need root: not tested here";
      return {};
    }
    const auto r = Shell("losetup -f --show " + Quote(image.string()));
    const std::string dev = r.output.substr(0, r.output.find('\n'));
    if (r.status != 0 || dev.rfind("/dev/loop", 0) != 0) {
      skip = "losetup cannot attach a loop device here: " + r.output;
      return {};
    }
    devices.push_back(dev);
    return dev;
  }
  // Mounts the device read-only on a folder of the test; false (with skip
  // set) when mount is refused.
  bool Mount(const fs::path& device, const fs::path& on, const std::string& type) {
    fs::create_directories(on);
    const auto r =
        Shell("mount -o ro -t " + type + " " + Quote(device.string()) + " " + Quote(on.string()));
    if (r.status != 0) {
      skip = "mount is refused here: " + r.output;
      return false;
    }
    mounts.push_back(on);
    return true;
  }

  e2e::TempDir t;
  std::vector<fs::path> devices, mounts;
  std::string skip;
};

TEST_F(Loops, FormatRefusesAnExt4VolumeLeavingItWholeAndFormatsItWithForce) {
  struct Row {
    const char* name;
    bool loop;  // on a loop device over the image, else on the image file
  };
  for (const Row row :
       {Row{"an image file holding ext4", false}, Row{"a loop device holding ext4", true}}) {
    SCOPED_TRACE(row.name);
    const fs::path image = t.path() / (std::string(row.name) + ".img");
    MakeExt4(image, k64M);
    fs::path target = image;
    if (row.loop) {
      target = Attach(image);
      if (target.empty()) {
        std::cout << "note: " << row.name << " not tested: " << skip << "\n";
        continue;
      }
    }
    const std::vector<uint8_t> before = fattest::ReadBytes(image);
    auto r = DiskTool("format " + Quote(target.string()));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output, "floppyset-disk: " + target.string() +
                            " holds an ext4 filesystem; is 64 MB (67108864 bytes), no floppy "
                            "size (160K to 2.88M): formatting would destroy what it holds "
                            "(--force formats it all the same)\n");
    EXPECT_TRUE(fattest::ReadBytes(image) == before) << "the refused format wrote";
    EXPECT_EQ(Shell("fsck.ext4 -n -f " + Quote(image.string())).status, 0);

    r = DiskTool("format " + Quote(target.string()) + " --force --label FORCED");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "Formatted " + target.string() + " as a 1.44M disk labelled FORCED\n");
    const auto fsck = Shell("fsck.fat -n " + Quote(target.string()));
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_NE(DiskTool("label " + Quote(target.string())).output.find(" is FORCED"),
              std::string::npos);
  }
}

TEST_F(Loops, ARunRefusesA64MbDeviceAsItsDriveAndAMountedOne) {
  const fs::path work = t.path() / "work";
  fs::create_directories(work);
  e2e::WriteSourceFiles(work, {5000}, 4);
  const fs::path big = t.path() / "big.img", floppy = t.path() / "floppy.img";
  MakeExt4(big, k64M);
  ASSERT_EQ(DiskTool("format " + Quote(floppy.string()) + " --label MOUNTED").status, 0);
  const fs::path bigDevice = Attach(big);
  if (bigDevice.empty()) GTEST_SKIP() << skip;
  const fs::path floppyDevice = Attach(floppy);
  if (floppyDevice.empty()) GTEST_SKIP() << skip;
  // A FAT floppy mounted; where the kernel has no vfat, an ext2 one.
  const fs::path mountPoint = t.path() / "mnt";
  bool haveMount = Mount(floppyDevice, mountPoint, "vfat");
  if (!haveMount) {
    ASSERT_EQ(Shell("mkfs.ext2 -q -F " + Quote(floppyDevice.string())).status, 0);
    haveMount = Mount(floppyDevice, mountPoint, "ext2");
  }
  const std::vector<uint8_t> bigBefore = fattest::ReadBytes(big);
  const std::vector<uint8_t> floppyBefore = fattest::ReadBytes(floppy);

  const std::string mounted = floppyDevice.string() + " is mounted on " + mountPoint.string() +
                              ": a mounted disk is not written behind its file system's back; "
                              "unmount it (umount " +
                              mountPoint.string() + ") and try again";
  struct Row {
    const char* name;
    std::vector<std::string> args;  // floppyset's, else floppyset-disk's
    bool run;
    bool mounted;      // the case needs the mounted device
    std::string said;  // the line on stderr
  };
  const Row rows[] = {
      {"a 64 MB device as drive A:",
       {"--headless", "--drive=A:" + bigDevice.string(), "--keys={Enter}{Enter}", "A", "B",
        "*.DAT"},
       true,
       false,
       "floppyset: " + bigDevice.string() +
           " holds 64 MB (67108864 bytes), no floppy disk's size (160K to 2.88M): a drive takes "
           "a floppy drive's device or image files; put a floppy in that drive, or give --drive "
           "a folder of images\n"},
      {"a mounted device as drive A:",
       {"--headless", "--drive=A:" + floppyDevice.string(), "--keys={Enter}{Enter}", "A", "B",
        "*.DAT"},
       true,
       true,
       "floppyset: " + mounted + "\n"},
      {"format --force of a mounted device",
       {"format", floppyDevice.string(), "--force"},
       false,
       true,
       "floppyset-disk: " + mounted + "\n"},
      {"label of a mounted device",
       {"label", floppyDevice.string(), "CHANGED"},
       false,
       true,
       "floppyset-disk: " + mounted + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.mounted && !haveMount) {
      std::cout << "note: " << row.name << " not tested: " << skip << "\n";
      continue;
    }
    int status = 0;
    std::string said;
    if (row.run) {
      const e2e::RunResult r = e2e::RunFloppyset(row.args, work);
      status = r.status;
      said = r.err;
    } else {
      std::string line;
      for (const std::string& a : row.args) line += " " + Quote(a);
      const auto r = Shell(Quote(fattest::DiskTool()) + line + " 2>&1 >/dev/null");
      status = r.status;
      said = r.output;
    }
    EXPECT_EQ(status, 1) << said;
    EXPECT_EQ(said, row.said);
    EXPECT_TRUE(fattest::ReadBytes(big) == bigBefore) << "the 64 MB device was written";
    EXPECT_TRUE(fattest::ReadBytes(floppy) == floppyBefore) << "the mounted device was written";
  }
}

TEST(WritersDuringABackup, LabelAndFormatAreRefusedAndTheSetStaysWhole) {
  e2e::TempDir t;
  const fs::path work = t.path() / "work", tray = t.path() / "tray";
  fs::create_directories(work);
  fs::create_directories(tray);
  // Two 1.44M disks' worth.
  const auto sources = e2e::WriteSourceFiles(work, {1000000, 900000}, 17);
  for (const char* name : {"disk-001.img", "disk-002.img"}) {
    ASSERT_EQ(DiskTool("format " + Quote((tray / name).string())).status, 0);
  }
  const fs::path disk1 = tray / "disk-001.img";
  e2e::TmuxSession tmux(t.path(), 100, 30);
  if (!tmux.ok()) GTEST_SKIP() << "tmux cannot start here";
  tmux.Type("cd " + Quote(work.string()) + " && " + std::string(FLOPPYSET_BINARY) +
            " --drive=A:" + Quote(tray.string()) + " A B " + Quote("*.DAT") + " 2> " +
            Quote((t.path() / "err.txt").string()) + "; echo \"status=$?\"" +
            e2e::TmuxSession::Into((t.path() / "status.txt").string()));
  ASSERT_TRUE(tmux.WaitForText("Press any key to continue...")) << tmux.Capture();
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("This disk is full.")) << tmux.Capture();
  struct Row {
    const char* name;
    std::string args;
    std::string said;
  };
  // Disk 1 in the drive: its own lock; then out of the drive: the tray's.
  const std::string byRun = " is in use by process ";
  const Row inDrive[] = {
      {"label of disk 1 in the drive", "label " + Quote(disk1.string()) + " HACKED",
       "floppyset-disk: " + disk1.string() + byRun},
      {"format of disk 1 in the drive", "format " + Quote(disk1.string()),
       "floppyset-disk: " + disk1.string() + byRun},
  };
  const Row outOfDrive[] = {
      {"label of disk 1 out of the drive", "label " + Quote(disk1.string()) + " HACKED",
       "floppyset-disk: " + disk1.string() + ": its folder " + tray.string() + byRun},
      {"format of disk 1 out of the drive", "format " + Quote(disk1.string()),
       "floppyset-disk: " + disk1.string() + ": its folder " + tray.string() + byRun},
  };
  auto refused = [&](const Row& row) {
    const std::vector<uint8_t> before = fattest::ReadBytes(disk1);
    const auto r = DiskTool(row.args);
    EXPECT_EQ(r.status, 1) << row.name << ": " << r.output;
    EXPECT_EQ(r.output.rfind(row.said, 0), 0u) << row.name << ": " << r.output;
    EXPECT_NE(r.output.find("(floppyset --drive=A:"), std::string::npos) << row.name;
    EXPECT_TRUE(fattest::ReadBytes(disk1) == before) << row.name << ": disk 1 was written";
  };
  for (const Row& row : inDrive) refused(row);
  tmux.Keys("C-F4");
  ASSERT_TRUE(tmux.WaitForText("image 2 of 2 in tray")) << tmux.Capture();
  for (const Row& row : outOfDrive) refused(row);
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForFile(t.path() / "status.txt")) << tmux.Capture();
  EXPECT_EQ(e2e::ReadAll(t.path() / "status.txt"), "status=0\n")
      << e2e::ReadAll(t.path() / "err.txt");
  const e2e::TrayState st = e2e::CheckTray(tray, sources);
  EXPECT_TRUE(st.problems.empty()) << e2e::JoinLines(st.problems);
  EXPECT_TRUE(st.complete);
  EXPECT_EQ(st.images, 2);
  const auto check = DiskTool("check " + Quote(tray.string()));
  EXPECT_EQ(check.status, 0) << check.output;
}

}  // namespace
