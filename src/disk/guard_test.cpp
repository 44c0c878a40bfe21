// Every service on a floppy drive that faults: the failure result, the
// error number, vector 24h back, no prompt; and the next service that
// succeeds clears the error number.
#include <functional>
#include <string>
#include <vector>

#include "disk/drive_services.h"
#include "disk/rdfile.h"
#include "support/disk_service_fixture.h"

namespace {

using disktest::CriticalVector;
using disktest::Fault;
using disktest::ListName;
using disktest::ServiceTest;
namespace fs = std::filesystem;

// One service on drive A: and what it gives, as text.
struct Service {
  const char* name;
  std::function<std::string()> call;
  std::string failure;
};

std::vector<Service> Services() {
  return {
      {"FileExists", [] { return std::to_string(FileExists("A:\\*.*")); }, "0"},
      {"CountFiles", [] { return std::to_string(CountFiles("A:\\*.*")); }, "0"},
      {"CountDirectories", [] { return std::to_string(CountDirectories("A:\\*.*")); }, "0"},
      {"FileSize", [] { return std::to_string(FileSize("A:\\A.DAT")); }, "-1"},
      {"ReadFileNames",
       [] {
         std::vector<Text> names = {"A:\\*.*", ListName("")};
         ReadFileNames(names);
         return "[" + names[1] + "]";
       },
       "[" + ListName("") + "]"},
      {"LoadFileList",
       [] {
         int16_t count = 9;
         std::vector<Text> names = {"untouched"};
         LoadFileList("A:\\*.*", count, names);
         return std::to_string(count) + " " + names[0];
       },
       "0 untouched"},
      {"DiskFree", [] { return std::to_string(DiskFree("A")); }, "0"},
      {"GetVolumeLabel", [] { return "[" + GetVolumeLabel("A") + "]"; }, "[]"},
      {"SetVolumeLabel",
       [] {
         SetVolumeLabel("A", "Disk7");
         return std::string("done");
       },
       "done"},
      {"DriveReady", [] { return std::to_string(DriveReady("A")); }, "0"},
  };
}

class FaultingDrive : public ServiceTest {
 protected:
  // A labelled disk with two files and a subdirectory.
  fs::path MakeDisk(const std::string& name) {
    const fs::path image = root_ / name;
    EXPECT_EQ(
        fattest::Shell("mformat -C -f 1440 -v DISK1 -i " + fattest::Quote(image) + " ::").status,
        0);
    PutOnImage(image, "A.DAT", 100);
    PutOnImage(image, "B.DAT", 200);
    Mtools("mmd", image, "::SUB");
    return image;
  }
};

TEST_F(FaultingDrive, EveryServiceFailsWithTheFaultsNumber) {
  struct Row {
    const char* name;
    int dosVersion;
    // Puts the fault in place before the service; true when the drive must
    // get its disk back afterwards.
    std::function<bool(pc::FloppyDrive&)> fault;
    uint16_t number;
  };
  auto inject = [](pc::CriticalError e) {
    return [e](pc::FloppyDrive& d) {
      d.InjectFault(e);
      return false;
    };
  };
  auto eject = [](pc::FloppyDrive& d) {
    d.Eject();
    return true;
  };
  const Row rows[] = {
      {"empty drive", 6, eject, 71},
      {"empty drive, DOS 2", 2, eject, 71},
      {"write-protected", 6, inject(Fault(pc::crit::kWriteProtected)), 70},
      {"unknown unit", 6, inject(Fault(pc::crit::kUnknownUnit)), 68},
      {"data error", 6, inject(Fault(pc::crit::kDataError)), 57},
      {"unknown media", 6, inject(Fault(pc::crit::kUnknownMedia)), 72},
      {"write fault", 6, inject(Fault(pc::crit::kWriteFault)), 25},
      {"general failure", 6, inject(Fault(pc::crit::kGeneralFailure)), 57},
      {"critical code 13, DOS 2", 2, inject(Fault(0x0D)), 127},
      {"critical code 13, other extended error", 6, inject(Fault(0x0D, 31)), 127},
      {"critical code 14, DOS 2", 2, inject(Fault(0x0E)), 127},
      // DOS 3 records 19 + code as the extended error: 13 gives 32, a
      // sharing violation.
      {"critical code 13, DOS 3", 3, inject(Fault(0x0D)), 86},
      {"invalid disk change (15)", 6, inject(Fault(pc::crit::kInvalidDiskChange)), 127},
      {"sharing violation", 6, inject(Fault(pc::crit::kGeneralFailure, 32)), 86},
      {"sharing violation, DOS 3", 3, inject(Fault(pc::crit::kGeneralFailure, 32)), 86},
      {"lock violation", 6, inject(Fault(pc::crit::kGeneralFailure, 33)), 85},
      // DOS 2 has no extended error: a service that asked for it would
      // see the sharing or lock violation instead of the code.
      {"sharing violation, DOS 2", 2, inject(Fault(pc::crit::kGeneralFailure, 32)), 57},
      {"lock violation, DOS 2", 2, inject(Fault(pc::crit::kNotReady, 33)), 71},
      {"other extended error", 6, inject(Fault(pc::crit::kSeekError, 21)), 57},
  };
  int disk = 0;
  for (const Row& row : rows) {
    StartMachine(row.dosVersion);
    const fs::path image = MakeDisk("disk" + std::to_string(disk++) + ".img");
    pc::FloppyDrive& drive = MountFloppy('A', image);
    for (const Service& service : Services()) {
      SCOPED_TRACE(std::string(row.name) + " / " + service.name);
      const bool reinsert = row.fault(drive);
      DiskErrorCode = 0;
      const uint32_t queries = ExtendedErrorQueries;
      EXPECT_EQ(service.call(), service.failure);
      EXPECT_EQ(ExtendedErrorQueries - queries, row.dosVersion >= 3 ? 1u : 0u)
          << "extended error asked";
      EXPECT_EQ(DiskErrorCode, row.number);
      EXPECT_EQ(DiskErrorOccurred(), -1);
      EXPECT_EQ(CriticalVector(), disktest::kOuterVector);
      EXPECT_EQ(disktest::OuterHandlerCalls, 0);
      EXPECT_EQ(CriticalErrorFlag, 0);

      if (reinsert) drive.Insert(image);
      const std::string again = service.call();
      EXPECT_EQ(DiskErrorCode, 0) << "after a success that follows a failure";
      if (std::string(service.name) != "SetVolumeLabel") {
        EXPECT_NE(again, service.failure);
      }
      EXPECT_EQ(CriticalVector(), disktest::kOuterVector);
    }
    EXPECT_EQ(disktest::ReadImageLabels(image).entries.size(), 1u) << row.name;
  }
}

TEST_F(FaultingDrive, WriteProtectedDiskIsReadButNotWritten) {
  const fs::path image = MakeDisk("disk.img");
  pc::FloppyDrive& drive = MountFloppy('A', image);
  drive.Protect(true);

  EXPECT_EQ(DriveReady("A"), 0);
  EXPECT_EQ(DiskErrorCode, 70);
  SetVolumeLabel("A", "Disk2");
  EXPECT_EQ(DiskErrorCode, 70);
  EXPECT_EQ(disktest::ReadImageLabels(image).entries, std::vector<std::string>{"DISK1      "});

  EXPECT_EQ(GetVolumeLabel("A"), "DISK1      ");
  EXPECT_EQ(DiskErrorCode, 0);
  EXPECT_EQ(CountFiles("A:\\*.*"), 2);
  EXPECT_EQ(CountDirectories("A:\\*.*"), 1);
  EXPECT_EQ(FileSize("A:\\B.DAT"), 200);
  EXPECT_GT(DiskFree("A"), 0);
  EXPECT_EQ(DiskErrorCode, 0);

  drive.Protect(false);
  EXPECT_EQ(DriveReady("A"), -1);
  EXPECT_EQ(DiskErrorCode, 0);
}

TEST_F(FaultingDrive, ServicesNeverRunTheHandlerInForceOutsideThem) {
  // Between services the handler found at entry is back, so a fault
  // outside a service goes to it.
  const fs::path image = MakeDisk("disk.img");
  pc::FloppyDrive& drive = MountFloppy('A', image);
  drive.Eject();
  EXPECT_EQ(FileExists("A:\\*.*"), 0);
  EXPECT_EQ(DiskErrorCode, 71);
  uint16_t handle = 0;
  EXPECT_FALSE(pc::dos::Create("A:\\X.DAT", 0x20, handle).ok);
  EXPECT_EQ(disktest::OuterHandlerCalls, 1);
  EXPECT_EQ(DiskErrorCode, 71) << "the error number stays until the next service";
  disktest::OuterHandlerCalls = 0;
}

}  // namespace
