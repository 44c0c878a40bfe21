// A real drive as the user sees it with the real program: the status line
// says its disk is changed by hand (Ctrl-F4 says so too), the summary names
// every medium the run used in it, a medium that holds no FAT volume is
// told at the prompt with the way out, and the wear key refuses a drive
// without a disk and sectors past the end. Loop devices stand in for real
// drives: they need root and losetup, and skip with a note elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "platform/fat/format.h"
#include "support/e2e_run.h"
#include "support/e2e_tmux.h"
#include "support/fat_tools.h"

namespace {

namespace fs = std::filesystem;
using fattest::Quote;
using fattest::Shell;

// What a loop device's medium holds, from an image file's bytes.
void WriteMedium(const fs::path& device, const fs::path& image) {
  const auto bytes = fattest::ReadBytes(image);
  std::ofstream out(device, std::ios::binary | std::ios::in | std::ios::out);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// floppyset in a pane of its own; its standard error goes to err.txt, which
// appears whole once the program has ended.
class PaneRun {
 public:
  explicit PaneRun(const fs::path& dir) : dir_(dir) {
    tmux_ = std::make_unique<e2e::TmuxSession>(dir, 120, 30);
  }
  bool ok() const { return tmux_->ok(); }
  void Start(const std::string& words) {
    tmux_->Type(std::string(FLOPPYSET_BINARY) + " " + words + " 2>err.part; mv err.part err.txt");
  }
  // The status line under the screen (the pane's row 26: the screen stands
  // centred in the 30 rows).
  std::string StatusLine() {
    const std::string screen = tmux_->Capture();
    size_t at = 0;
    for (int row = 0; row < 27 && at != std::string::npos; ++row) {
      at = screen.find('\n', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return "";
    return screen.substr(at, screen.find('\n', at) - at);
  }
  // Waits until the status line holds text; answers whether it did.
  bool WaitForStatus(const std::string& text) {
    return tmux_->WaitForText(text) && StatusLine().find(text) != std::string::npos;
  }
  // Waits for the end; answers what the program told on standard error.
  std::string Err() {
    EXPECT_TRUE(tmux_->WaitForFile(dir_ / "err.txt")) << tmux_->Capture();
    return e2e::ReadAll(dir_ / "err.txt");
  }
  e2e::TmuxSession& tmux() { return *tmux_; }

 private:
  fs::path dir_;
  std::unique_ptr<e2e::TmuxSession> tmux_;
};

class RealDrive : public testing::Test {
 protected:
  // Attaches a loop device over an image that holds a blank FAT floppy
  // (fat: true) or zeros.
  void Attach(bool fat) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root: not tested here";
    backing = t.path() / "medium.img";
    if (fat) {
      pc::fat::FormatImage(backing, pc::fat::FormatOptions{pc::DiskFormat::k1440K, "", 0x1111});
    } else {
      std::ofstream(backing).close();
      fs::resize_file(backing, 1474560);
    }
    const auto r = Shell("losetup -f --show " + Quote(backing));
    const std::string dev = r.output.substr(0, r.output.find('\n'));
    if (r.status != 0 || dev.rfind("/dev/loop", 0) != 0) {
      GTEST_SKIP() << "losetup cannot attach a loop device here: " << r.output;
    }
    device = dev;
    work = t.path() / "work";
    fs::create_directories(work);
  }
  void TearDown() override {
    if (!device.empty()) Shell("losetup -d " + Quote(device));
  }
  // True when the run was refused because another process (udev's probe)
  // held the device: the case is skipped then.
  static bool HeldElsewhere(const std::string& said) {
    return said.find(" is in use by process ") != std::string::npos;
  }

  e2e::TempDir t;
  fs::path backing, device, work;
};

// A backup over two media of one real drive: the status line offers what
// works there, Ctrl-F4 says to change the disk by hand, and the summary
// names both media by their labels, in order.
TEST_F(RealDrive, ABackupOverTwoMediaIsToldDiskByDisk) {
  Attach(true);
  e2e::WriteFile(work / "BIG.DAT", std::string(2000000, 'b'));
  const fs::path blank = t.path() / "blank.img";
  pc::fat::FormatImage(blank, pc::fat::FormatOptions{pc::DiskFormat::k1440K, "", 0x2222});
  PaneRun pane(work);
  if (!pane.ok()) GTEST_SKIP() << "tmux cannot start here";
  // A screen is written at each wait for a key, once what the run wrote
  // has reached the medium (its text whole once its attributes are there).
  const fs::path screens = t.path() / "screens";
  pane.Start("--drive=A:" + device.string() + " --screens=" + screens.string() + " A B '*.DAT'");
  ASSERT_TRUE(pane.tmux().WaitForText("Press any key to continue...")) << pane.tmux().Capture();
  const std::string name = device.filename().string();
  EXPECT_TRUE(
      pane.WaitForStatus("change the disk by hand, then press a key \xC2\xB7 Ctrl-] disk keys"))
      << pane.StatusLine();
  EXPECT_EQ(pane.StatusLine().find("Ctrl-F4"), std::string::npos) << pane.StatusLine();

  pane.tmux().Keys("C-F4");
  EXPECT_TRUE(pane.WaitForStatus(
      "A: " + name + " is a real drive: change the disk in it by hand, then press a key"))
      << pane.StatusLine();
  // The device is still in the drive.
  EXPECT_NE(pane.StatusLine().find(name + " \xC2\xB7 1.44M"), std::string::npos)
      << pane.StatusLine();

  pane.tmux().Keys("Enter");
  ASSERT_TRUE(pane.tmux().WaitForFile(screens / "0002.attr")) << pane.tmux().Capture();
  ASSERT_NE(e2e::ReadAll(screens / "0002.txt").find("Insert disk 2 of the backup set"),
            std::string::npos)
      << pane.tmux().Capture();
  // The first medium comes out; a blank goes in.
  const fs::path first = t.path() / "first.img";
  fs::copy_file(backing, first);
  WriteMedium(device, blank);
  pane.tmux().Keys("Enter");
  ASSERT_TRUE(pane.tmux().WaitForText("SUCCESSFUL")) << pane.tmux().Capture();
  pane.tmux().Keys("Enter");
  const std::string err = pane.Err();
  if (HeldElsewhere(err)) GTEST_SKIP() << err;
  EXPECT_NE(err.find("Drive A: " + device.string() + " DISK1, " + device.string() + " LAST2\n"),
            std::string::npos)
      << err;
  EXPECT_NE(Shell("mlabel -s -i " + Quote(first) + " ::").output.find("DISK1"), std::string::npos);
  EXPECT_NE(Shell("mlabel -s -i " + Quote(device) + " ::").output.find("LAST2"), std::string::npos);
}

// A medium that holds no FAT volume: the prompt's note says so and how to
// make one, on stderr in a headless run as on the status line.
TEST_F(RealDrive, AMediumOfNoFatVolumeIsToldWithTheWayOut) {
  Attach(false);
  const std::string note = "A: " + device.filename().string() +
                           " \xC2\xB7 unknown media: not a FAT floppy; floppyset-disk format "
                           "can make one";
  e2e::WriteFile(work / "A.DAT", "a");
  const e2e::RunResult r = e2e::RunFloppyset(
      {"--headless", "--drive=A:" + device.string(), "--keys={Enter}{Enter}", "A", "B", "*.DAT"},
      work);
  if (HeldElsewhere(r.err)) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("floppyset: note: " + note + "\n"), std::string::npos) << r.err;

  PaneRun pane(work);
  if (!pane.ok()) GTEST_SKIP() << "tmux cannot start here";
  pane.Start("--drive=A:" + device.string() + " A R '*.DAT'");
  ASSERT_TRUE(pane.tmux().WaitForText("Press any key to continue...")) << pane.tmux().Capture();
  pane.tmux().Keys("Enter");
  ASSERT_TRUE(pane.tmux().WaitForText("is not ready")) << pane.tmux().Capture();
  EXPECT_TRUE(pane.WaitForStatus(note)) << pane.StatusLine();
  pane.tmux().Keys("C-c");
  pane.Err();
}

// Ctrl-] w on a drive without a disk is refused before the sectors are
// asked for; sectors past the end of the disk are refused once typed.
TEST(WearKey, RefusesAnEmptyDriveAndSectorsPastTheEnd) {
  e2e::TempDir t;
  const fs::path tray = t.path() / "tray", work = t.path() / "work";
  fs::create_directories(tray);
  fs::create_directories(work);
  pc::fat::FormatImage(tray / "disk-001.img",
                       pc::fat::FormatOptions{pc::DiskFormat::k720K, "", 0x3333});
  PaneRun pane(work);
  if (!pane.ok()) GTEST_SKIP() << "tmux cannot start here";
  pane.Start("--drive=A:" + tray.string() + " A R '*.DAT'");
  ASSERT_TRUE(pane.tmux().WaitForText("Press any key to continue...")) << pane.tmux().Capture();

  // 720K: sectors 0 to 1439.
  pane.tmux().Keys("C-]");
  ASSERT_TRUE(pane.WaitForStatus("w wear")) << pane.StatusLine();
  pane.tmux().Type("w");
  ASSERT_TRUE(pane.WaitForStatus("Sectors of A: that fail")) << pane.StatusLine();
  pane.tmux().Type("1400-1440");
  EXPECT_TRUE(pane.WaitForStatus(
      "A: disk-001.img has sectors 0-1439: 1400-1440 is past its end; nothing worn"))
      << pane.StatusLine();

  pane.tmux().Keys("C-]");
  ASSERT_TRUE(pane.WaitForStatus("w wear")) << pane.StatusLine();
  pane.tmux().Type("e");
  ASSERT_TRUE(pane.WaitForStatus("A: disk-001.img taken out")) << pane.StatusLine();
  pane.tmux().Keys("C-]");
  ASSERT_TRUE(pane.WaitForStatus("w wear")) << pane.StatusLine();
  pane.tmux().Type("w", false);
  ASSERT_TRUE(pane.WaitForStatus("Wear sectors: drive letter")) << pane.StatusLine();
  pane.tmux().Keys("Enter");
  EXPECT_TRUE(pane.WaitForStatus("A: empty: no disk to wear")) << pane.StatusLine();
  EXPECT_EQ(pane.tmux().Capture().find("Sectors of A:"), std::string::npos)
      << pane.tmux().Capture();
  pane.tmux().Keys("C-c");
  pane.Err();
}

}  // namespace
