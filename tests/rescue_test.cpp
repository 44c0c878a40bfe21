// A worn floppy rescued, end to end with the real programs, on loop
// devices standing in for floppy drives: sectors of a disk's medium
// overwritten, the disk read into an image, the set checked and repaired
// with its recovery disks, the rebuilt disk written onto another disk with
// its sectors read back, and the set restored equal to its sources. What
// image and write refuse. The loop devices need root and losetup; those
// cases skip with a note elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fat/format.h"
#include "support/backup_set.h"
#include "support/e2e_run.h"
#include "support/fat_tools.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fattest::Quote;
using fattest::Shell;

constexpr int kDisks = 3;

fattest::CommandResult Tool(const std::string& words) {
  return Shell(Quote(fattest::DiskTool()) + " " + words + " 2>&1");
}

fs::path DiskImage(const fs::path& dir, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "disk-%03d.img", n);
  return dir / name;
}

// Overwrites sectors first..last of the file with a pattern no disk holds.
void Spoil(const fs::path& file, size_t first, size_t last) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  for (size_t s = first; s <= last; ++s) {
    f.seekp(static_cast<std::streamoff>(s * 512));
    const std::string junk(512, '\x5A');
    f.write(junk.data(), junk.size());
  }
}

bool SameBytes(const fs::path& a, const fs::path& b) {
  return Shell("cmp -s " + Quote(a) + " " + Quote(b)).status == 0;
}

// Loop devices over image files of the test, detached at its end.
class Loops {
 public:
  ~Loops() {
    for (const std::string& d : devices_) Shell("losetup -d " + Quote(d));
  }
  // Attaches a free loop device to the file; answers it, or empty with why
  // in *why when loop devices cannot be had here.
  std::string Attach(const fs::path& file, std::string* why) {
    if (geteuid() != 0) {
      *why = "loop devices need root: not tested here";
      return {};
    }
    const auto r = Shell("losetup -f --show " + Quote(file) + " 2>&1");
    const std::string dev = r.output.substr(0, r.output.find('\n'));
    if (r.status != 0 || dev.rfind("/dev/loop", 0) != 0) {
      *why = "losetup cannot attach a loop device here: " + r.output;
      return {};
    }
    devices_.push_back(dev);
    return dev;
  }

 private:
  std::vector<std::string> devices_;
};

// True when a command was refused because another process (udev's probe)
// holds the device: the case is skipped then.
bool HeldElsewhere(const fattest::CommandResult& r) {
  return r.status != 0 && r.output.find(" is in use by process ") != std::string::npos;
}

TEST(DiskRescueTest, AWornDiskReadIntoAnImageRepairedWrittenBackAndRestored) {
  e2e::TempDir t;
  const fs::path work = t / "work", tray = t / "tray";
  fs::create_directories(work);
  const auto sources = e2e::WriteSourceFiles(work, {1500000, 1200000, 700000}, 28);
  std::string keys = "{Enter}";
  for (int k = 0; k < kDisks; ++k) keys += "{next A}{Enter}";
  const e2e::RunResult backup = e2e::RunFloppyset(
      {"--headless", "--drive=A:" + tray.string(), "--keys=" + keys, "A", "B", "*.DAT"}, work);
  ASSERT_EQ(backup.status, 0) << backup.err;
  ASSERT_TRUE(fs::exists(DiskImage(tray, kDisks)) && !fs::exists(DiskImage(tray, kDisks + 1)))
      << "the set is meant to take three disks: " << backup.err;
  const auto made = Tool("recovery make " + Quote(tray));
  ASSERT_EQ(made.status, 0) << made.output;

  // Disk 2 in the drive, worn: sectors of its medium hold other bytes now.
  Loops loops;
  std::string why;
  const fs::path medium = t / "medium.img";
  fs::copy_file(DiskImage(tray, 2), medium);
  const std::string worn = loops.Attach(medium, &why);
  if (worn.empty()) GTEST_SKIP() << why;
  Spoil(medium, 100, 109);
  Spoil(medium, 2000, 2000);

  const fs::path rescued = t / "rescued";
  fs::create_directories(rescued);
  const auto read = Tool("image " + Quote(worn) + " " + Quote(DiskImage(rescued, 2)));
  if (HeldElsewhere(read)) GTEST_SKIP() << read.output;
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_NE(read.output.find("2,880 sectors"), std::string::npos) << read.output;
  EXPECT_NE(read.output.find("every sector read"), std::string::npos) << read.output;
  // The image is what the medium holds now, read past the page cache.
  EXPECT_TRUE(SameBytes(DiskImage(rescued, 2), medium));
  EXPECT_FALSE(fs::exists(rescued / "disk-002.img.bad"));

  const std::string set = Quote(DiskImage(tray, 1)) + " " + Quote(DiskImage(rescued, 2)) + " " +
                          Quote(DiskImage(tray, 3)) + " " + Quote(t / "tray.recovery");
  const auto check = Tool("recovery check " + set);
  EXPECT_EQ(check.status, 3) << check.output;
  EXPECT_NE(check.output.find("can repair all of it"), std::string::npos) << check.output;
  const fs::path rebuilt = t / "rebuilt";
  const auto repair = Tool("recovery repair " + set + " --out " + Quote(rebuilt));
  ASSERT_EQ(repair.status, 0) << repair.output;
  ASSERT_TRUE(SameBytes(DiskImage(rebuilt, 2), DiskImage(tray, 2))) << repair.output;

  // A new disk in another drive gets the rebuilt image, every sector read back.
  const fs::path fresh = t / "fresh.img";
  pc::fat::FormatImage(fresh, pc::fat::FormatOptions{pc::DiskFormat::k1440K, "", 0x7777});
  const std::string target = loops.Attach(fresh, &why);
  if (target.empty()) GTEST_SKIP() << why;
  const auto wrote =
      Tool("write " + Quote(DiskImage(rebuilt, 2)) + " " + Quote(target) + " --verify");
  if (HeldElsewhere(wrote)) GTEST_SKIP() << wrote.output;
  ASSERT_EQ(wrote.status, 0) << wrote.output;
  EXPECT_NE(wrote.output.find("every sector read back and compared"), std::string::npos)
      << wrote.output;
  EXPECT_TRUE(SameBytes(fresh, DiskImage(tray, 2)));
  const auto fsck = Shell("fsck.fat -n " + Quote(target) + " 2>&1");
  EXPECT_EQ(fsck.status, 0) << fsck.output;

  // The set restores from the new disk in its place.
  const fs::path out = t / "out";
  fs::create_directories(out);
  std::string restoreKeys = "{Enter}";
  for (int k = 1; k < kDisks; ++k) restoreKeys += "{next A}{Enter}";
  const e2e::RunResult restore =
      e2e::RunFloppyset({"--headless",
                         "--drive=A:" + DiskImage(tray, 1).string() + "," + target + "," +
                             DiskImage(tray, 3).string(),
                         "--keys=" + restoreKeys, "A", "R", "*.DAT"},
                        out);
  if (restore.status != 0 && restore.err.find(" is in use") != std::string::npos)
    GTEST_SKIP() << restore.err;
  ASSERT_EQ(restore.status, 0) << restore.err;
  for (const auto& s : sources)
    EXPECT_TRUE(e2e::ReadAll(out / s.name) == s.bytes) << s.name << " differs";
}

// What write refuses on a real disk, and that the disk is left as it was.
TEST(DiskRescueTest, WriteRefusesAnotherFilesystemADiskOfAnotherSizeAndUnreadSectors) {
  e2e::TempDir t;
  const fs::path image = t / "disk.img", small = t / "small.img", mapped = t / "mapped.img";
  pc::fat::FormatImage(image, pc::fat::FormatOptions{pc::DiskFormat::k1440K, "IMAGE", 0x1111});
  pc::fat::FormatImage(small, pc::fat::FormatOptions{pc::DiskFormat::k720K, "", 0x2222});
  pc::fat::FormatImage(mapped, pc::fat::FormatOptions{pc::DiskFormat::k1440K, "", 0x3333});
  t.Write("mapped.img.bad", "40-47\n");
  struct Row {
    const char* name;
    std::string make;  // shell command making the medium (in t)
    fs::path image;
    std::string options;
    int status;
    std::string said;
    bool written;
  };
  const Row rows[] = {
      {"an ext4 volume", "mkfs.ext4 -q -F medium.img", image, "", 1, "holds an ext4 filesystem",
       false},
      {"an ext4 volume, --force", "mkfs.ext4 -q -F medium.img", image, "--force", 0, "Wrote", true},
      {"a 720K image onto a 1.44M disk", "true", small, "", 1,
       "an image goes onto a disk of its own size", false},
      {"an image with unreadable sectors", "true", mapped, "--force", 1,
       "has unreadable sectors, listed in", false},
      {"a FAT floppy", "true", image, "--verify", 0, "every sector read back", true},
  };
  for (const Row& row : rows) {
    const fs::path medium = t / "medium.img";
    fs::remove(medium);
    pc::fat::FormatImage(medium, pc::fat::FormatOptions{pc::DiskFormat::k1440K, "OLD", 0x4444});
    ASSERT_EQ(Shell("cd " + Quote(t.path()) + " && " + row.make + " 2>&1").status, 0) << row.name;
    const auto before = fattest::ReadBytes(medium);
    Loops loops;
    std::string why;
    const std::string device = loops.Attach(medium, &why);
    if (device.empty()) GTEST_SKIP() << why;
    const auto r = Tool("write " + Quote(row.image) + " " + Quote(device) + " " + row.options);
    if (HeldElsewhere(r)) GTEST_SKIP() << r.output;
    EXPECT_EQ(r.status, row.status) << row.name << ": " << r.output;
    EXPECT_NE(r.output.find(row.said), std::string::npos) << row.name << ": " << r.output;
    if (row.written) {
      EXPECT_TRUE(SameBytes(medium, row.image)) << row.name;
    } else {
      EXPECT_TRUE(fattest::ReadBytes(medium) == before) << row.name << ": the disk was written";
    }
  }
}

// image reads image files too; what it refuses writes nothing.
TEST(DiskRescueTest, ImageWritesANewFileOnly) {
  e2e::TempDir t;
  const fs::path disk = t / "disk.img";
  pc::fat::FormatImage(disk, pc::fat::FormatOptions{pc::DiskFormat::k720K, "A", 0x5555});
  auto r = Tool("image " + Quote(disk) + " " + Quote(t / "copy.img"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(SameBytes(disk, t / "copy.img"));
  EXPECT_NE(r.output.find("720K"), std::string::npos) << r.output;

  struct Row {
    const char* name;
    std::string args;
    int status;
    std::string said;
  };
  t.Write("old.img", "keep");
  t.Write("stale.img.bad", "keep");
  t.Write("odd.bin", std::string(1000, 'x'));
  const Row rows[] = {
      {"an image there", Quote(disk) + " " + Quote(t / "old.img"), 1, "old.img already exists"},
      {"a map there", Quote(disk) + " " + Quote(t / "stale.img"), 1,
       "stale.img.bad already exists"},
      {"no floppy's size", Quote(t / "odd.bin") + " " + Quote(t / "new.img"), 1,
       "no floppy disk's size"},
      {"no such disk", Quote(t / "none.img") + " " + Quote(t / "new.img"), 1, "no such image"},
      {"one word", Quote(disk), 2, "image takes DEVICE and IMAGE"},
      {"--verify", Quote(disk) + " " + Quote(t / "new.img") + " --verify", 2,
       "--verify does not go with image"},
  };
  for (const Row& row : rows) {
    r = Tool("image " + row.args);
    EXPECT_EQ(r.status, row.status) << row.name << ": " << r.output;
    EXPECT_NE(r.output.find(row.said), std::string::npos) << row.name << ": " << r.output;
    EXPECT_FALSE(fs::exists(t / "new.img")) << row.name;
  }
  EXPECT_EQ(t.Read("old.img"), "keep");
  EXPECT_EQ(t.Read("stale.img.bad"), "keep");
  EXPECT_FALSE(fs::exists(t / "stale.img"));
}

}  // namespace
