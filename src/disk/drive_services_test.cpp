// Volume labels, free space and the drive check on floppy images, read
// back with mtools and our own look at the root directory.
#include "disk/drive_services.h"

#include <string>
#include <vector>

#include "backup/labels.h"
#include "support/disk_service_fixture.h"

namespace {

using disktest::ReadImageLabels;
using disktest::ServiceTest;
namespace fs = std::filesystem;

class VolumeServices : public ServiceTest {
 protected:
  // The free bytes mdir reports.
  int64_t MdirFree(const fs::path& image) {
    const std::string listing = MtoolsOutput("mdir", image, "-a ::");
    const size_t at = listing.find("bytes free");
    if (at == std::string::npos) return -1;
    const size_t start = listing.rfind('\n', at);
    std::string digits;
    for (size_t k = start == std::string::npos ? 0 : start; k < at; ++k) {
      if (listing[k] >= '0' && listing[k] <= '9') digits += listing[k];
    }
    return digits.empty() ? -1 : std::stoll(digits);
  }

  bool OnImage(const fs::path& image, const std::string& name) {
    return fattest::Shell("mdir -i " + fattest::Quote(image) + " ::" + name + " >/dev/null 2>&1")
               .status == 0;
  }
};

TEST_F(VolumeServices, GetVolumeLabel) {
  const fs::path labelled = root_ / "labelled.img";
  ASSERT_EQ(
      fattest::Shell("mformat -C -f 720 -v DISK3 -i " + fattest::Quote(labelled) + " ::").status,
      0);
  MountFloppy('A', labelled, pc::DiskFormat::k720K);
  MountFloppy('B', MakeImage("plain.img"));
  EXPECT_EQ(GetVolumeLabel("A"), "DISK3      ");
  EXPECT_EQ(DiskErrorCode, 0);
  EXPECT_EQ(GetVolumeLabel("a:"), "DISK3      ");
  EXPECT_EQ(GetVolumeLabel("B"), "");
  EXPECT_EQ(DiskErrorCode, 53);
  EXPECT_EQ(GetVolumeLabel("A"), SetLabelText(kDiskWord, 3));
  EXPECT_EQ(DiskErrorCode, 0);
}

TEST_F(VolumeServices, SetVolumeLabelCreatesThenRenames) {
  const fs::path image = MakeImage("disk.img");
  MountFloppy('A', image);
  struct Row {
    Text label;
    std::string stored;
  };
  const Row rows[] = {
      {DiskLabelRequest(1), "DISK1      "},  // created
      {LastLabelRequest(1), "LAST1      "},  // renamed
      {"ABCDEFGHIJKLMN", "ABCDEFGHIJK"},     // the first 11 characters
      {"Disk2", "DISK2      "},
      {DiskLabelRequest(10), "DISK10     "},
      {LastLabelRequest(12), "LAST12     "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    SetVolumeLabel("A", row.label);
    EXPECT_EQ(DiskErrorCode, 0);
    EXPECT_EQ(GetVolumeLabel("A"), row.stored);
    const disktest::ImageLabels labels = ReadImageLabels(image);
    EXPECT_EQ(labels.entries, std::vector<std::string>{row.stored}) << "one label entry";
    EXPECT_EQ(labels.bootField, row.stored);
    std::string trimmed = row.stored;
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    EXPECT_NE(MtoolsOutput("mlabel", image, "-s ::").find("Volume label is " + trimmed),
              std::string::npos);
  }
  EXPECT_EQ(fattest::Shell("fsck.fat -n " + fattest::Quote(image) + " >/dev/null 2>&1").status, 0);
}

TEST_F(VolumeServices, SetVolumeLabelRenamesALabelMadeByMtools) {
  const fs::path image = root_ / "disk.img";
  ASSERT_EQ(
      fattest::Shell("mformat -C -f 1440 -v OLDNAME -i " + fattest::Quote(image) + " ::").status,
      0);
  PutOnImage(image, "A.DAT", 10);
  MountFloppy('A', image);
  SetVolumeLabel("a", "Disk1");
  EXPECT_EQ(DiskErrorCode, 0);
  EXPECT_EQ(ReadImageLabels(image).entries, std::vector<std::string>{"DISK1      "});
  EXPECT_EQ(GetVolumeLabel("A"), "DISK1      ");
  EXPECT_TRUE(OnImage(image, "A.DAT"));
}

TEST_F(VolumeServices, DriveReadyLeavesNoProbeBehind) {
  const fs::path image = MakeImage("disk.img");
  PutOnImage(image, "A.DAT", 10);
  MountFloppy('A', image);
  for (const char* drive : {"A", "a", "A:", "a:\\"}) {
    SCOPED_TRACE(drive);
    EXPECT_EQ(DriveReady(drive), -1);
    EXPECT_EQ(DiskErrorCode, 0);
    EXPECT_FALSE(OnImage(image, kProbeName));
  }
  EXPECT_EQ(CountFiles("A:\\*.*"), 1);
  EXPECT_EQ(fattest::Shell("fsck.fat -n " + fattest::Quote(image) + " >/dev/null 2>&1").status, 0);
}

TEST_F(VolumeServices, DriveReadyRefusals) {
  // A read-only file of the probe's name.
  const fs::path readOnly = MakeImage("readonly.img");
  PutOnImage(readOnly, kProbeName, 3);
  Mtools("mattrib", readOnly, std::string("+r ::") + kProbeName);
  // A root directory without a free entry (112 entries on a 720K disk).
  const fs::path full = MakeImage("full.img", "720");
  std::string sources;
  for (int k = 0; k < 112; ++k) {
    const fs::path source = root_ / ("F" + std::to_string(k));
    std::ofstream(source) << "";
    sources += " " + fattest::Quote(source);
  }
  ASSERT_EQ(fattest::Shell("mcopy -i " + fattest::Quote(full) + sources + " ::").status, 0);
  MountFloppy('A', readOnly);
  MountFloppy('B', full, pc::DiskFormat::k720K);

  EXPECT_EQ(DriveReady("A"), 0);
  EXPECT_EQ(DiskErrorCode, 87);
  EXPECT_TRUE(OnImage(readOnly, kProbeName)) << "the read-only file stays";
  EXPECT_EQ(DriveReady("B"), 0);
  EXPECT_EQ(DiskErrorCode, 67);
  EXPECT_EQ(DriveReady("Q"), 0);
  EXPECT_EQ(DiskErrorCode, 77);
}

// The runs' check of their drive word: a floppy drive, with a disk or
// empty, is removable; the working directory is not; a letter of no drive
// is told by its error number.
TEST_F(VolumeServices, DriveRemovableTellsFloppyDrivesFromTheWorkingDirectory) {
  const fs::path image = MakeImage("disk.img");
  MountFloppy('A', image);
  pc::MountDrive(
      'B', std::make_unique<pc::FloppyDrive>('B', std::vector<fs::path>{}, pc::FloppyOptions{}));
  struct Row {
    const char* drive;
    int16_t removable;
    uint16_t error;
  } rows[] = {
      {"A", -1, 0}, {"a:", -1, 0}, {"B", -1, 0}, {"C", 0, 0},  {"c:\\", 0, 0},
      {"", 0, 0},   {"Q", 0, 77},  {"3", 0, 77}, {"Z", 0, 77},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("drive '") + row.drive + "'");
    EXPECT_EQ(DriveRemovable(row.drive), row.removable);
    EXPECT_EQ(DiskErrorCode, row.error);
  }
  EXPECT_EQ(CriticalErrorFlag, 0) << "the empty drive B: raised no critical error";
}

TEST_F(VolumeServices, DriveReadyLeavesAHiddenOrSystemFileOfTheProbesNameAsItWas) {
  // The probe's create does not find such a file and may not take its name:
  // the drive is not ready, and the file keeps its data.
  struct Row {
    const char* name;
    const char* mattrib;
  } rows[] = {{"hidden", "+h"}, {"system", "+s"}, {"hidden and system", "+h +s"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path image = MakeImage(std::string(row.name) + ".img");
    PutOnImage(image, kProbeName, 3);
    Mtools("mattrib", image, std::string(row.mattrib) + " ::" + kProbeName);
    MountFloppy('A', image);
    EXPECT_EQ(DriveReady("A"), 0);
    EXPECT_EQ(DiskErrorCode, 75);
    EXPECT_EQ(FileSize(std::string("A:") + kProbeName), 3);
    EXPECT_EQ(MtoolsOutput("mtype", image, std::string("::") + kProbeName), "yyy")
        << "the file keeps its data";
  }
}

TEST_F(VolumeServices, DiskFreeMatchesMtools) {
  const fs::path big = MakeImage("big.img");
  const fs::path small = MakeImage("small.img", "720");
  PutOnImage(small, "A.DAT", 5000);
  MountFloppy('A', big);
  MountFloppy('B', small, pc::DiskFormat::k720K);
  struct Row {
    Text drive;
    fs::path image;
  };
  const Row rows[] = {{"A", big}, {"a", big}, {"A:", big}, {"B", small}, {"b", small}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.drive);
    EXPECT_EQ(DiskFree(row.drive), MdirFree(row.image));
    EXPECT_EQ(DiskErrorCode, 0);
  }
  EXPECT_EQ(DiskFree("A"), 1457664);
}

TEST_F(VolumeServices, EmptyDriveArgumentIsTheCurrentDrive) {
  // A floppy image as drive C:, the current drive.
  const fs::path image = root_ / "current.img";
  ASSERT_EQ(
      fattest::Shell("mformat -C -f 720 -v CURRENT -i " + fattest::Quote(image) + " ::").status, 0);
  MountFloppy('C', image, pc::DiskFormat::k720K);
  EXPECT_EQ(DiskFree(""), MdirFree(image));
  EXPECT_EQ(DiskFree(""), DiskFree("C"));
  EXPECT_EQ(GetVolumeLabel(""), "CURRENT    ");
  SetVolumeLabel("", "Disk4");
  EXPECT_EQ(DiskErrorCode, 0);
  EXPECT_EQ(ReadImageLabels(image).entries, std::vector<std::string>{"DISK4      "});
  EXPECT_EQ(DriveReady(""), -1);
  EXPECT_FALSE(OnImage(image, kProbeName));
}

}  // namespace
