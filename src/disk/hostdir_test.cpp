// The services on drive C: (the working directory) and on drives that
// answer what no real drive does.
#include <memory>

#include "disk/drive_services.h"
#include "disk/rdfile.h"
#include "support/disk_service_fixture.h"

namespace {

using disktest::CriticalVector;
using disktest::Entry;
using disktest::FakeDrive;
using disktest::Fault;
using disktest::ListName;
using disktest::ServiceTest;
namespace fs = std::filesystem;

class HostDirServices : public ServiceTest {
 protected:
  FakeDrive& MountFake(char letter) {
    auto drive = std::make_unique<FakeDrive>();
    FakeDrive& ref = *drive;
    pc::MountDrive(letter, std::move(drive));
    return ref;
  }
};

TEST_F(HostDirServices, FilesOfTheWorkingDirectory) {
  WorkFile("b.dat", 20);
  WorkFile("A.DAT", 10);
  WorkFile("README", 1234);
  WorkFile("long-host-name.dat", 5);
  fs::create_directory(work_ / "SUB");

  EXPECT_EQ(FileExists("*.DAT"), -1);
  EXPECT_EQ(CountFiles("*.DAT"), 2);
  EXPECT_EQ(CountFiles("*.*"), 3);
  EXPECT_EQ(CountDirectories("*.*"), 1);
  EXPECT_EQ(FileSize("README"), 1234);
  EXPECT_EQ(FileSize(ListName("README")), 1234) << "trailing blanks do not count";
  EXPECT_EQ(FileSize("C:\\" + ListName("B.DAT")), 20);
  EXPECT_EQ(DiskErrorCode, 0);

  int16_t count = 0;
  std::vector<Text> names;
  LoadFileList("*.dat", count, names);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(names, (std::vector<Text>{"*.dat", ListName("A.DAT"), ListName("B.DAT")}));
}

TEST_F(HostDirServices, NothingMatchesIsNoMoreFiles) {
  // DOS ends a search that finds nothing with 18 (no more files): the
  // queries answer nothing, and only CountFiles takes it without an error.
  WorkFile("A.DAT");
  std::vector<Text> names = {"keep", "these", "as they are"};
  const std::vector<Text> before = names;
  int16_t count = 5;

  EXPECT_EQ(FileExists("*.TXT"), 0);
  EXPECT_EQ(DiskErrorCode, 53);
  EXPECT_EQ(CountFiles("*.TXT"), 0);
  EXPECT_EQ(DiskErrorCode, 0);
  EXPECT_EQ(CountDirectories("*.TXT"), 0);
  EXPECT_EQ(DiskErrorCode, 53);
  LoadFileList("*.TXT", count, names);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(names, before);

  EXPECT_EQ(FileSize("MISSING.DAT"), -1);
  EXPECT_EQ(DiskErrorCode, 53);
}

TEST_F(HostDirServices, FirstSearchEndedByFileNotFoundOrNoMoreFiles) {
  // The emulated DOS ends an empty search with 18; a drive may also end it
  // with 2 (file not found), which FileExists and CountDirectories take as
  // no error.
  FakeDrive& fake = MountFake('F');
  struct Row {
    const char* name;
    uint16_t dosCode;
    int32_t (*call)();
    int32_t result;
    uint16_t code;
  };
  const Row rows[] = {
      {"FileExists, 18", 18, [] { return int32_t{FileExists("F:*.*")}; }, 0, 53},
      {"CountFiles, 18", 18, [] { return int32_t{CountFiles("F:*.*")}; }, 0, 0},
      {"CountDirectories, 18", 18, [] { return int32_t{CountDirectories("F:*.*")}; }, 0, 53},
      {"FileSize, 18", 18, [] { return static_cast<int32_t>(FileSize("F:*.*")); }, -1, 53},
      {"FileExists, 2", 2, [] { return int32_t{FileExists("F:*.*")}; }, 0, 0},
      {"CountFiles, 2", 2, [] { return int32_t{CountFiles("F:*.*")}; }, 0, 0},
      {"CountDirectories, 2", 2, [] { return int32_t{CountDirectories("F:*.*")}; }, 0, 0},
      {"FileSize, 2", 2, [] { return static_cast<int32_t>(FileSize("F:*.*")); }, -1, 53},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake.listAnswer = row.dosCode;
    DiskErrorCode = 99;
    EXPECT_EQ(row.call(), row.result);
    EXPECT_EQ(DiskErrorCode, row.code);
  }
  for (uint16_t dosCode : {pc::doserr::kNoMoreFiles, pc::doserr::kFileNotFound}) {
    SCOPED_TRACE(dosCode);
    fake.listAnswer = dosCode;
    std::vector<Text> names = {"F:*.*", ListName("")};
    ReadFileNames(names);
    EXPECT_EQ(DiskErrorCode, 53);
    EXPECT_EQ(names[1], ListName(""));
  }
}

TEST_F(HostDirServices, SpecificationLength) {
  // 64 characters: a name padded with blanks, which do not count.
  WorkFile("README", 7);
  const Text pattern64 = "C:\\README" + Text(64 - 9, ' ');
  const Text pattern65 = pattern64 + " ";
  ASSERT_EQ(pattern64.size(), 64u);
  struct Row {
    const char* name;
    int32_t (*call)(const Text&);
    int32_t accepted;
    int32_t refused;
  };
  const Row rows[] = {
      {"FileExists", [](const Text& s) { return int32_t{FileExists(s)}; }, -1, 0},
      {"CountFiles", [](const Text& s) { return int32_t{CountFiles(s)}; }, 1, 0},
      {"CountDirectories", [](const Text& s) { return int32_t{CountDirectories(s)}; }, 0, 0},
      {"FileSize", [](const Text& s) { return static_cast<int32_t>(FileSize(s)); }, 7, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.call(pattern64), row.accepted);
    EXPECT_EQ(DiskErrorCode, 0);
    EXPECT_EQ(row.call(pattern65), row.refused);
    EXPECT_EQ(DiskErrorCode, 64);
    EXPECT_EQ(row.call(""), row.refused);
    EXPECT_EQ(DiskErrorCode, 64);
  }

  std::vector<Text> names = {pattern64, ListName("")};
  ReadFileNames(names);
  EXPECT_EQ(DiskErrorCode, 0);
  EXPECT_EQ(names[1], ListName("README"));
  names = {pattern65, ListName("")};
  ReadFileNames(names);
  EXPECT_EQ(DiskErrorCode, 64);
  EXPECT_EQ(names[1], ListName(""));
  names.clear();
  ReadFileNames(names);
  EXPECT_EQ(DiskErrorCode, 64) << "a list without element 0 has no specification";
}

TEST_F(HostDirServices, CurrentDriveAndDriveLetters) {
  // The current drive is C:; a fake one answers a fixed free space.
  MountFake('C');
  EXPECT_EQ(DiskFree(""), 5120);
  EXPECT_EQ(DiskFree("C"), 5120);
  EXPECT_EQ(DiskFree("c:"), 5120);
  EXPECT_EQ(DiskErrorCode, 0);
  for (const char* drive : {"Q", "q", "1", "~"}) {
    SCOPED_TRACE(drive);
    DiskErrorCode = 0;
    EXPECT_EQ(DiskFree(drive), 0);
    EXPECT_EQ(DiskErrorCode, 77);
    EXPECT_EQ(GetVolumeLabel(drive), "");
    EXPECT_EQ(DiskErrorCode, 77);
    SetVolumeLabel(drive, "Disk1");
    EXPECT_EQ(DiskErrorCode, 77);
    EXPECT_EQ(DriveReady(drive), 0);
    EXPECT_EQ(DiskErrorCode, 77);
  }
}

TEST_F(HostDirServices, DriveReadyInTheWorkingDirectory) {
  EXPECT_EQ(DriveReady(""), -1);
  EXPECT_EQ(DiskErrorCode, 0);
  EXPECT_EQ(DriveReady("c"), -1);
  EXPECT_TRUE(fs::is_empty(work_)) << "the probe file is left behind";
}

TEST_F(HostDirServices, DriveReadyRefusals) {
  FakeDrive& fake = MountFake('F');
  struct Row {
    const char* name;
    uint16_t createAnswer;
    std::vector<pc::DirEntry> entries;
    uint16_t number;
  };
  const Row rows[] = {
      {"path not found counts as invalid drive", pc::doserr::kPathNotFound, {}, 77},
      {"too many open files", pc::doserr::kTooManyFiles, {}, 78},
      {"access denied, probe not found", pc::doserr::kAccessDenied, {}, 67},
      {"access denied, probe read-only",
       pc::doserr::kAccessDenied,
       {Entry("LIKE-WOWMAN", pc::attr::kReadOnly)},
       87},
      {"access denied, probe writable",
       pc::doserr::kAccessDenied,
       {Entry("LIKE-WOWMAN", pc::attr::kArchive)},
       75},
      {"an answer past the table", 200, {}, 127},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake.createAnswer = row.createAnswer;
    fake.entries = row.entries;
    EXPECT_EQ(DriveReady("F"), 0);
    EXPECT_EQ(DiskErrorCode, row.number);
  }
}

TEST_F(HostDirServices, WorkingDirectoryHasNoLabel) {
  EXPECT_EQ(GetVolumeLabel(""), "");
  EXPECT_EQ(DiskErrorCode, 53);
  EXPECT_EQ(GetVolumeLabel("C"), "");
  EXPECT_EQ(DiskErrorCode, 53);
  SetVolumeLabel("C", "Disk1");
  EXPECT_NE(DiskErrorCode, 0) << "a refused label creation leaves an error number";
}

TEST_F(HostDirServices, CountsStopAtTheLimit) {
  for (const char* name : {"A.DAT", "B.DAT", "C.DAT", "D.DAT"}) WorkFile(name);
  for (const char* name : {"D1", "D2", "D3", "D4"}) fs::create_directory(work_ / name);
  struct Row {
    const char* name;
    int16_t limit;
    int16_t files;
    int16_t directories;
    bool reached;
  };
  const Row rows[] = {
      {"below the limit", 5, 4, 4, false},
      {"exactly at the limit", 4, 4, 4, false},
      {"over the limit", 3, 3, 3, true},
      {"limit of one", 1, 1, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetCountLimitForTests(row.limit);
    EXPECT_EQ(CountFiles("*.DAT"), row.files);
    EXPECT_EQ(CountLimitReached(), row.reached);
    EXPECT_EQ(DiskErrorCode, 0);
    EXPECT_EQ(CountDirectories("*.*"), row.directories);
    EXPECT_EQ(CountLimitReached(), row.reached);
    EXPECT_EQ(CountFiles("*.TXT"), 0);
    EXPECT_FALSE(CountLimitReached()) << "a new count starts afresh";
  }
  ResetQueries();
  EXPECT_EQ(CountFiles("*.DAT"), 4);
}

TEST_F(HostDirServices, ListStopsAtItsLastElement) {
  // More files match than the list has room for: as when files appear
  // between the count and the search.
  for (const char* name : {"D.DAT", "C.DAT", "B.DAT", "A.DAT"}) WorkFile(name);
  SetCountLimitForTests(2);
  int16_t count = 0;
  std::vector<Text> names;
  LoadFileList("*.DAT", count, names);
  EXPECT_TRUE(CountLimitReached());
  ASSERT_EQ(count, 2);
  ASSERT_EQ(names.size(), 3u);
  for (int k = 1; k <= 2; ++k) {
    EXPECT_EQ(names[k].size(), 12u);
    EXPECT_EQ(names[k].substr(1), ListName(".DAT").substr(0, 11)) << names[k];
  }

  std::vector<Text> two = {"*.DAT", ListName("")};
  ReadFileNames(two);
  EXPECT_EQ(two.size(), 2u);
  EXPECT_EQ(DiskErrorCode, 0);
  EXPECT_NE(two[1], ListName(""));
}

TEST_F(HostDirServices, DefaultHandlerBackAfterACriticalError) {
  // With DOS's own handler in vector 24h, a fault inside a service still
  // reaches the service's handler, and DOS's handler is back after it.
  ASSERT_NE(dosVector_, disktest::kOuterVector);
  pc::dos::SetVector(0x24, dosVector_);
  FakeDrive& fake = MountFake('F');
  fake.fault = Fault(pc::crit::kNotReady);
  EXPECT_EQ(FileExists("F:*.*"), 0);
  EXPECT_EQ(DiskErrorCode, 71);
  EXPECT_EQ(CriticalVector(), dosVector_);
  pc::dos::SetVector(0x24, disktest::kOuterVector);
}

}  // namespace
