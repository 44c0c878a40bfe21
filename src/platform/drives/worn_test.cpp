#include "platform/drives/worn.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/drive.h"

namespace pc {
namespace {

using fat::kSectorSize;
using fat::MemoryDevice;

std::vector<uint8_t> Filled(uint32_t sectors, uint8_t value) {
  return std::vector<uint8_t>(size_t{sectors} * kSectorSize, value);
}

struct WornRow {
  const char* name;
  uint32_t first, count;
  bool write;
  uint8_t code;  // 0: the transfer goes through
  uint32_t named;
};

TEST(Worn, TransfersTouchingAWornSectorFailWholeAsARealDriveFailsThem) {
  const WornRow rows[] = {
      {"read before", 90, 10, false, 0, 0},
      {"read over the first", 95, 10, false, crit::kDataError, 100},
      {"read inside", 102, 1, false, crit::kDataError, 102},
      {"read over the last", 105, 10, false, crit::kDataError, 105},
      {"read after", 106, 10, false, 0, 0},
      {"write over the first", 99, 2, true, crit::kSectorNotFound, 100},
      {"write across", 90, 30, true, crit::kSectorNotFound, 100},
      {"write after", 106, 4, true, 0, 0},
  };
  for (const WornRow& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryDevice memory(200);
    auto worn = std::make_shared<WornSectors>();
    worn->Add(100, 105);
    WornDevice device(memory, worn, "disk-002.img");
    auto data = Filled(row.count, 0xAB);
    try {
      if (row.write) {
        device.Write(row.first, row.count, data.data());
      } else {
        device.Read(row.first, row.count, data.data());
      }
      EXPECT_EQ(row.code, 0) << "the transfer went through";
    } catch (const CriticalError& e) {
      EXPECT_EQ(e.code, row.code);
      EXPECT_EQ(e.writing, row.write);
      // The cause says the fault in words, once, and what to do.
      const std::string said =
          "sector " + std::to_string(row.named) + " of disk-002.img cannot be " +
          (row.write ? "written: the disk is worn there; use another disk"
                     : "read: the disk is worn there; floppyset-disk image copies what can "
                       "still be read of it");
      EXPECT_EQ(e.cause, said);
      EXPECT_TRUE(e.worded);
      // Nothing of a refused write reaches the disk.
      for (size_t i = 0; i < memory.bytes().size(); ++i) ASSERT_EQ(memory.bytes()[i], 0) << i;
    }
  }
}

// A write-back of several runs that meets a worn sector writes none of
// them, so that the disk keeps its FAT and root as the last write-back left
// them; one that meets none is written whole.
TEST(Worn, AWriteBackThatMeetsAWornSectorWritesNoneOfItsRuns) {
  MemoryDevice memory(200);
  auto worn = std::make_shared<WornSectors>();
  worn->Add(100, 105);
  WornDevice device(memory, worn, "disk-002.img");
  const auto data = Filled(2, 0xAB);
  const fat::SectorRun meets[] = {{10, 2, data.data()}, {104, 1, data.data()}};
  try {
    device.WriteRuns(meets);
    ADD_FAILURE() << "the write-back went through";
  } catch (const CriticalError& e) {
    EXPECT_EQ(e.code, crit::kSectorNotFound);
    EXPECT_NE(e.cause.find("sector 104 "), std::string::npos) << e.cause;
  }
  for (size_t i = 0; i < memory.bytes().size(); ++i) ASSERT_EQ(memory.bytes()[i], 0) << i;
  const fat::SectorRun clear[] = {{10, 2, data.data()}, {120, 1, data.data()}};
  device.WriteRuns(clear);
  EXPECT_EQ(memory.bytes()[10 * kSectorSize], 0xAB);
  EXPECT_EQ(memory.bytes()[120 * kSectorSize], 0xAB);
}

TEST(Worn, SectorsWornLaterFailOnTheDeviceAlreadyInUse) {
  MemoryDevice memory(50);
  auto worn = std::make_shared<WornSectors>();
  WornDevice device(memory, worn, "a.img");
  auto data = Filled(1, 1);
  EXPECT_NO_THROW(device.Read(7, 1, data.data()));
  worn->Add(7, 7);
  EXPECT_THROW(device.Read(7, 1, data.data()), CriticalError);
  EXPECT_NO_THROW(device.Read(8, 1, data.data()));
}

}  // namespace
}  // namespace pc
