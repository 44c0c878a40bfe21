#include "runner/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/fat/format.h"
#include "runner/options.h"
#include "support/fat_tools.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(Report, TheFinalScreenDropsTrailingBlanksAndBlankLines) {
  pc::Machine m;
  EXPECT_EQ(pc::runner::FinalScreen(m), "") << "a blank screen";
  m.Locate(1, 1);
  m.Print("Hi  there   ", false);
  m.Locate(3, 5);
  m.Print("x\xB0", false);
  EXPECT_EQ(pc::runner::FinalScreen(m), "Hi  there\n\n    x\xE2\x96\x91\n");
}

class ImageReport : public ::testing::Test {
 protected:
  fs::path Image(const std::string& name, const std::string& label, const fs::path& in) {
    fs::create_directories(in);
    const fs::path image = in / name;
    pc::fat::FormatImage(image, pc::fat::FormatOptions{pc::DiskFormat::k720K, label, 7});
    return image;
  }

  pc::Machine machine_;
  e2e::TempDir dir_;
};

TEST_F(ImageReport, TheLabelOfAnImage) {
  std::ofstream(dir_ / "zeros.img", std::ios::binary) << std::string(737280, '\0');
  // A crafted label: an escape sequence and code page 437's 8Eh.
  const fs::path crafted = Image("crafted.img", "LAST1", dir_.path());
  {
    std::fstream f(crafted, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (size_t at = bytes.find("LAST1      ", 512); at != std::string::npos;
         at = bytes.find("LAST1      ", at + 1)) {
      f.seekp(static_cast<std::streamoff>(at));
      f.write("\x1b[31mRED\x8e  ", 11);
    }
  }
  struct Case {
    const char* name;
    fs::path image;
    const char* label;
  };
  const Case cases[] = {
      {"a label", Image("a.img", "DISK1", dir_.path()), "DISK1"},
      {"no label", Image("b.img", "", dir_.path()), "(no label)"},
      {"no FAT disk", dir_ / "zeros.img", "(not a FAT disk)"},
      {"no image", dir_ / "none.img", "(unreadable)"},
      {"a crafted label", crafted, "\\x1b[31mRED\xC3\x84"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pc::runner::ImageLabel(c.image), c.label);
  }
}

TEST_F(ImageReport, TheDisksUsedInOrderTheTraysByNameOthersByPath) {
  const fs::path tray = dir_ / "tray";
  Image("disk-001.img", "DISK1", tray);
  Image("disk-002.img", "LAST2", tray);
  Image("disk-003.img", "", tray);
  const fs::path outside = Image("mine.img", "", dir_ / "elsewhere");
  pc::FloppyDrive drive(
      'A', {tray},
      pc::FloppyOptions{.run = pc::DriveRun::kRestore, .blankFormat = pc::DiskFormat::k720K});
  const std::map<char, fs::path> trays = {{'A', tray}};
  EXPECT_EQ(pc::runner::DisksReport('A', drive, trays),
            "Drive A: tray " + tray.string() + ": no disk used\n");
  std::optional<pc::Name83> label;
  ASSERT_EQ(drive.GetLabel(label), 0);
  drive.Next();
  drive.Next();  // disk-003 is put in, never used
  drive.Prev();
  ASSERT_EQ(drive.GetLabel(label), 0);
  drive.Insert(outside);
  ASSERT_EQ(drive.GetLabel(label), 0);
  EXPECT_EQ(pc::runner::DisksReport('A', drive, trays),
            "Drive A: tray " + tray.string() + ": disk-001.img DISK1, disk-002.img LAST2, " +
                outside.string() + " (no label)\n");
  EXPECT_EQ(pc::runner::DisksReport('A', drive, {}),
            "Drive A: " + (tray / "disk-001.img").string() + " DISK1, " +
                (tray / "disk-002.img").string() + " LAST2, " + outside.string() + " (no label)\n")
      << "a drive without a tray names every image by its path";
}

TEST_F(ImageReport, TheLabelsAsTheRunLastReadOrWroteThemTheDisksNotReadAgain) {
  const fs::path tray = dir_ / "tray";
  const fs::path read = Image("disk-001.img", "DISK1", tray);
  const fs::path written = Image("disk-002.img", "", tray);
  const fs::path lost = Image("disk-003.img", "OLD3", tray);
  pc::FloppyDrive drive('A', {tray}, pc::FloppyOptions{.blankFormat = pc::DiskFormat::k720K});
  std::optional<pc::Name83> label;
  ASSERT_EQ(drive.GetLabel(label), 0);
  drive.Next();
  ASSERT_EQ(drive.CreateLabel(fattest::N("last2")), 0);
  drive.Next();
  ASSERT_EQ(drive.GetLabel(label), 0);
  // The boot sector, FATs and root of a 720K disk fail from now on: the new
  // label never reaches the disk.
  drive.Wear(0, 13);
  EXPECT_THROW(drive.RenameLabel(fattest::N("DISK3")), pc::CriticalError);
  drive.Eject();
  // What the disks hold now is not what the report tells: it reads none.
  for (const fs::path& image : {read, written, lost}) {
    std::ofstream(image, std::ios::binary | std::ios::trunc) << std::string(737280, '\0');
  }
  EXPECT_EQ(pc::runner::DisksReport('A', drive, {{'A', tray}}),
            "Drive A: tray " + tray.string() +
                ": disk-001.img DISK1, disk-002.img LAST2, disk-003.img OLD3\n");
}

TEST(Report, TheFilesABackupLeftOut) {
  pc::Machine machine;
  e2e::TempDir dir;
  for (const char* name :
       {"ok.dat", "a long name.dat", "other.txt", "UPPER.DAT", "upper.dat", ".hidden.dat"})
    dir.Write(name, "x");
  fs::create_directory(dir / "folder.dat");
  fs::create_directory(dir / "long folder.dat");
  ASSERT_EQ(symlink("/nowhere/at/all", (dir / "link.dat").c_str()), 0);
  // Links inside: one to a file is the file, one to a folder the folder.
  ASSERT_EQ(symlink("ok.dat", (dir / "tofile.dat").c_str()), 0);
  ASSERT_EQ(symlink("folder.dat", (dir / "tofolder.dat").c_str()), 0);
  pc::HostDrive host(dir.path());
  const pc::runner::LeftOut left = pc::runner::LeftOutReport({"A", "B", "*.dat"}, 'B', host);
  const std::string& report = left.text;
  EXPECT_TRUE(left.files) << report;
  EXPECT_EQ(report,
            "floppyset: 4 files match *.dat but DOS cannot see them, so the backup left them "
            "out:\n"
            "  .hidden.dat (a leading point, which no DOS name has)\n"
            "  a long name.dat (not a valid 8.3 name)\n"
            "  link.dat (a link that leads outside the working directory or nowhere)\n"
            "  upper.dat (another spelling of a name DOS sees)\n"
            "floppyset: 3 folders match *.dat; the backup takes files only, so they were not "
            "backed up:\n"
            "  folder.dat\n"
            "  long folder.dat\n"
            "  tofolder.dat\n");
  EXPECT_EQ(report.find("ok.dat"), std::string::npos) << report;
  EXPECT_EQ(report.find("other.txt"), std::string::npos) << "the pattern chooses\n" << report;
  EXPECT_EQ(pc::runner::LeftOutReport({"A", "R", "*.dat"}, 'R', host).text, "") << "a restore";
  EXPECT_EQ(pc::runner::LeftOutReport({"A", "B", "*.txt"}, 'B', host).text, "") << "none match";
  EXPECT_EQ(pc::runner::LeftOutReport({"A", "B"}, 'B', host).text, "") << "no pattern";
}

TEST(Report, FoldersAloneLeaveTheBackupWhole) {
  pc::Machine machine;
  e2e::TempDir dir;
  dir.Write("A.DAT", "x");
  fs::create_directory(dir / "SUB");
  pc::HostDrive host(dir.path());
  const pc::runner::LeftOut left = pc::runner::LeftOutReport({"A", "B", "*"}, 'B', host);
  EXPECT_FALSE(left.files) << left.text;
  EXPECT_EQ(left.text,
            "floppyset: 1 folder matches *; the backup takes files only, so it was not backed "
            "up:\n  SUB\n");
  EXPECT_EQ(pc::runner::LeftOutReport({"A", "B", "*.DAT"}, 'B', host).text, "")
      << "the pattern takes no folder";
}

TEST(Report, TheUsageLinesAreTheFirstOfTheHelp) {
  const std::string lines = pc::runner::UsageLines();
  EXPECT_EQ(lines, pc::HelpText().substr(0, pc::HelpText().find('\n') + 1) +
                       "Try 'floppyset --help' for more information.\n");
}

}  // namespace
