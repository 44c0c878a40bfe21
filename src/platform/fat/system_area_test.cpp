#include "platform/fat/system_area.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace pc::fat {
namespace {

// Records the device's writes, reads and flushes; fails the writes of the
// system area (sectors 0 to 7) while `fail` is set, as a device that took
// part of them would (so not as a read-only one).
class LogDevice : public MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  struct Access {
    uint32_t first, count;
    bool operator==(const Access&) const = default;
  };
  void Write(uint32_t first, uint32_t count, const void* buf) override {
    if (fail && first < 8) throw CriticalError{crit::kWriteFault, true, 0, "the device failed"};
    log.push_back({first, count});
    MemoryDevice::Write(first, count, buf);
  }
  void Read(uint32_t first, uint32_t count, void* buf) override {
    readLog.push_back({first, count});
    MemoryDevice::Read(first, count, buf);
  }
  void WriteRuns(std::span<const SectorRun> runs) override {
    writeBacks.push_back(runs.size());
    MemoryDevice::WriteRuns(runs);
  }
  void Flush() override {
    flushedAfter.push_back(log.size());
    MemoryDevice::Flush();
  }
  std::vector<Access> log;
  // The number of runs of each WriteRuns.
  std::vector<size_t> writeBacks;
  std::vector<Access> readLog;
  // For each flush, the number of writes logged before it.
  std::vector<size_t> flushedAfter;
  bool fail = false;
};

// Boot sector 0, FAT copies at 1-2 and 3-4, root at 5-7, data from 8 on.
class SystemAreaTest : public ::testing::Test {
 protected:
  static constexpr SystemArea::Layout kLayout{8, 1, 2, 2};
  LogDevice dev_{64};
  SystemArea area_{dev_, kLayout};

  std::vector<uint8_t> Sectors(uint8_t fill, uint32_t count = 1) {
    return std::vector<uint8_t>(size_t{count} * kSectorSize, fill);
  }
  uint8_t OnDevice(uint32_t sector) { return dev_.bytes()[size_t{sector} * kSectorSize]; }
  void Change(uint32_t sector, uint8_t fill) {
    std::memset(area_.Change(sector), fill, kSectorSize);
  }
};

TEST_F(SystemAreaTest, WritesTheRunThenTheChangedSectorsInTheOrderOfTheDiskWithTheFatMirrored) {
  area_.Write(20, 2, Sectors(0xDA, 2).data());
  Change(7, 0xE2);  // root sectors, changed out of order
  Change(2, 0xF1);  // the second sector of FAT copy 1
  Change(6, 0xE1);
  EXPECT_TRUE(dev_.log.empty()) << "nothing is written before the write-back";
  area_.WriteBack();
  // Sectors 3 and 5 did not change: each run of changed ones is one write,
  // and all of them one write-back.
  const std::vector<LogDevice::Access> want{{20, 2}, {2, 1}, {4, 1}, {6, 2}};
  EXPECT_EQ(dev_.log, want);
  EXPECT_EQ(dev_.writeBacks, std::vector<size_t>{3});
  EXPECT_EQ(OnDevice(2), 0xF1);
  EXPECT_EQ(OnDevice(4), 0xF1) << "the second copy follows the first";
  EXPECT_EQ(OnDevice(6), 0xE1);
  EXPECT_EQ(OnDevice(7), 0xE2);
  for (uint32_t n = 0; n < kLayout.sectors; ++n) EXPECT_FALSE(area_.IsDirty(n)) << n;
  dev_.log.clear();
  area_.WriteBack();
  EXPECT_TRUE(dev_.log.empty()) << "a second write-back has nothing to write";
}

TEST_F(SystemAreaTest, TheRunTakesWhatGoesOnFromItAndWritesItselfFirstOtherwise) {
  struct Row {
    const char* name;
    uint32_t first, count;
    std::vector<LogDevice::Access> writes;  // at the write, after the run of 10..11
  };
  const Row rows[] = {
      {"going on from it", 12, 3, {}},
      {"over it", 11, 1, {}},
      {"a gap after it", 13, 1, {{10, 2}}},
      {"before it", 9, 1, {{10, 2}}},
      {"more than a run holds",
       12,
       SystemArea::kRunSectors + 1,
       {{10, 2}, {12, SystemArea::kRunSectors + 1}}},
      // The sector a piece ended in goes to the device once, with the next.
      {"from inside it, past what it holds", 11, SystemArea::kRunSectors, {{10, 1}}},
      {"from inside it, more than a run holds",
       11,
       SystemArea::kRunSectors + 1,
       {{10, 1}, {11, SystemArea::kRunSectors + 1}}},
      {"from its start, past what it holds",
       10,
       SystemArea::kRunSectors + 1,
       {{10, SystemArea::kRunSectors + 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogDevice dev(512);
    SystemArea area(dev, kLayout);
    area.Write(10, 2, Sectors(1, 2).data());
    area.Write(row.first, row.count, Sectors(2, row.count).data());
    EXPECT_EQ(dev.log, row.writes);
    // What was written reads back, from the run or the device.
    std::vector<uint8_t> back(size_t{row.count} * kSectorSize);
    area.Read(row.first, row.count, back.data());
    EXPECT_EQ(back, Sectors(2, row.count));
  }
}

TEST_F(SystemAreaTest, ReadsComeFromWhatIsHeldAndTheRunWhereTheyCan) {
  Change(5, 0x55);
  area_.Write(30, 4, Sectors(0x30, 4).data());
  const uint64_t reads = dev_.reads;
  std::vector<uint8_t> buf(kSectorSize);
  area_.Read(5, 1, buf.data());
  EXPECT_EQ(buf[0], 0x55);
  area_.Read(32, 1, buf.data());
  EXPECT_EQ(buf[0], 0x30);
  EXPECT_EQ(dev_.reads, reads);
  EXPECT_TRUE(dev_.log.empty());
  // Past the run's end: the run is written, the device read.
  std::vector<uint8_t> two(2 * kSectorSize);
  area_.Read(33, 2, two.data());
  EXPECT_EQ(dev_.reads, reads + 1);
  EXPECT_EQ(dev_.log, (std::vector<LogDevice::Access>{{30, 4}}));
  EXPECT_EQ(two[0], 0x30);
  EXPECT_EQ(two[kSectorSize], 0);
}

// A file read in pieces: each piece begins in the sector the one before
// ended in, which is not read from the device again unless written since.
TEST_F(SystemAreaTest, TheSectorAReadEndedOnIsNotReadAgain) {
  for (uint32_t n = 20; n < 30; ++n)
    dev_.bytes()[size_t{n} * kSectorSize] = static_cast<uint8_t>(n);
  std::vector<uint8_t> buf(4 * kSectorSize);
  auto first = [&](uint32_t k) { return buf[size_t{k} * kSectorSize]; };
  dev_.readLog.clear();
  area_.Read(20, 3, buf.data());
  area_.Read(22, 3, buf.data());
  EXPECT_EQ(first(0), 22);
  EXPECT_EQ(first(2), 24);
  area_.Read(24, 1, buf.data());
  EXPECT_EQ(first(0), 24);
  EXPECT_EQ(dev_.readLog, (std::vector<LogDevice::Access>{{20, 3}, {23, 2}}));
  // Written since: read as written.
  area_.Write(24, 1, Sectors(0x77).data());
  area_.WriteBack();
  dev_.readLog.clear();
  area_.Read(24, 2, buf.data());
  EXPECT_EQ(first(0), 0x77);
  EXPECT_EQ(first(1), 25);
  EXPECT_EQ(dev_.readLog, (std::vector<LogDevice::Access>{{24, 2}}));
}

TEST_F(SystemAreaTest, TheDataIsFlushedToTheMediumBeforeTheSystemAreaThatLeadsToIt) {
  area_.Write(20, 2, Sectors(0xDA, 2).data());
  Change(2, 0xF1);
  area_.WriteBack();
  EXPECT_EQ(dev_.log, (std::vector<LogDevice::Access>{{20, 2}, {2, 1}, {4, 1}}));
  EXPECT_EQ(dev_.flushedAfter, std::vector<size_t>{1}) << "between the data and the FAT";
  // No data written since: nothing to flush first.
  Change(6, 0xE1);
  area_.WriteBack();
  EXPECT_EQ(dev_.flushedAfter, std::vector<size_t>{1});
}

TEST(SystemArea, ABootSectorAlreadyReadIsNotReadAgain) {
  LogDevice dev(64);
  dev.bytes()[0] = 0xEB;
  dev.bytes()[kSectorSize] = 0xF0;
  std::vector<uint8_t> boot(kSectorSize, 0);
  boot[0] = 0xEB;
  SystemArea area(dev, SystemArea::Layout{8, 1, 2, 2}, boot.data());
  EXPECT_EQ(dev.readLog, (std::vector<LogDevice::Access>{{1, 7}}));
  EXPECT_EQ(area.Held(0)[0], 0xEB);
  EXPECT_EQ(area.Held(1)[0], 0xF0);
}

TEST_F(SystemAreaTest, AFailedCallIsPutBackAndWhatEarlierCallsHoldStays) {
  area_.BeginCall();
  Change(1, 0xA1);
  area_.EndCall();
  area_.BeginCall();
  Change(1, 0xB1);
  Change(7, 0xB7);
  area_.UndoCall();
  EXPECT_EQ(area_.Held(1)[0], 0xA1);
  EXPECT_TRUE(area_.IsDirty(1));
  EXPECT_EQ(area_.Held(7)[0], 0);
  EXPECT_FALSE(area_.IsDirty(7)) << "a sector only the failed call changed is clean again";
  area_.WriteBack();
  EXPECT_EQ(dev_.log, (std::vector<LogDevice::Access>{{1, 1}, {3, 1}}));
  EXPECT_EQ(OnDevice(3), 0xA1);
}

TEST_F(SystemAreaTest, AWriteBackInACallKeepsWhatItWrote) {
  area_.BeginCall();
  Change(5, 0x15);
  area_.WriteBack();
  Change(5, 0x25);
  area_.UndoCall();
  EXPECT_EQ(area_.Held(5)[0], 0x15);
  EXPECT_FALSE(area_.IsDirty(5));
}

TEST_F(SystemAreaTest, AFaultKeepsTheRunAndTheDirtySectorsForTheRetry) {
  struct Row {
    const char* name;
    bool readOnly;  // else the device fails the system area's write
    bool data;      // file data is written ahead
  };
  const Row rows[] = {{"write-protected", true, true},
                      {"write-protected, no file data", true, false},
                      {"a write fault", false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogDevice dev(64);
    SystemArea area(dev, kLayout);
    area.BeginCall();
    std::memset(area.Change(1), 0xA1, kSectorSize);
    std::memset(area.Change(7), 0xA7, kSectorSize);
    area.EndCall();
    area.BeginCall();
    if (row.data) area.Write(9, 1, Sectors(0x99).data());
    std::memset(area.Change(2), 0xB2, kSectorSize);
    std::memset(area.Change(6), 0xB6, kSectorSize);
    dev.SetReadOnly(row.readOnly);
    dev.fail = !row.readOnly;
    EXPECT_THROW(area.WriteBack(), CriticalError);
    area.UndoCall();
    dev.SetReadOnly(false);
    dev.fail = false;
    EXPECT_TRUE(area.IsDirty(1));
    EXPECT_TRUE(area.IsDirty(7));
    // A device that refused the write took none of it; one that failed it
    // may hold the call's sectors, which are written again as they were.
    EXPECT_EQ(area.IsDirty(6), !row.readOnly);
    dev.log.clear();
    area.WriteBack();
    if (row.data && row.readOnly) {
      EXPECT_EQ(dev.log.front(), (LogDevice::Access{9, 1})) << "the run first";
    }
    if (row.data) {
      EXPECT_EQ(dev.bytes()[9 * kSectorSize], 0x99);
    }
    EXPECT_EQ(dev.bytes()[1 * kSectorSize], 0xA1);
    EXPECT_EQ(dev.bytes()[3 * kSectorSize], 0xA1);
    EXPECT_EQ(dev.bytes()[7 * kSectorSize], 0xA7);
    // The failed call's sectors as they were, in both FAT copies.
    EXPECT_EQ(dev.bytes()[2 * kSectorSize], 0);
    EXPECT_EQ(dev.bytes()[4 * kSectorSize], 0);
    EXPECT_EQ(dev.bytes()[6 * kSectorSize], 0);
  }
}

TEST(SystemArea, ADeviceShorterThanItsSystemAreaIsSectorNotFound) {
  MemoryDevice dev(4);
  try {
    SystemArea area(dev, SystemArea::Layout{8, 1, 2, 2});
    ADD_FAILURE() << "held";
  } catch (const CriticalError& e) {
    EXPECT_EQ(e.code, crit::kSectorNotFound);
  }
}

}  // namespace
}  // namespace pc::fat
