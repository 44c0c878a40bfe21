#include "platform/fat/boot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/drive.h"
#include "platform/fat/format.h"

namespace pc::fat {
namespace {

// The boot sector of a blank 1.44M volume labelled DISK1.
std::array<uint8_t, kSectorSize> BlankBoot() {
  MemoryDevice device(2880);
  Format(device, FormatOptions{DiskFormat::k1440K, "DISK1", 0x12345678u, false});
  return ReadBootSector(device);
}

TEST(Boot, ABlankVolumesBpbDescribesItsLayout) {
  const auto sector = BlankBoot();
  const Result<Bpb> bpb = CheckBpb(sector.data());
  ASSERT_TRUE(bpb.ok()) << bpb.reason();
  EXPECT_EQ(bpb->totalSectors, 2880u);
  EXPECT_EQ(bpb->type, FatType::kFat12);
  EXPECT_EQ(bpb->rootStart, bpb->fatStart + 2u * bpb->sectorsPerFat);
  EXPECT_TRUE(bpb->extended);
  EXPECT_EQ(bpb->serial, 0x12345678u);
  EXPECT_EQ(std::string(bpb->bootLabel.begin(), bpb->bootLabel.end()), "DISK1      ");
}

TEST(Boot, EachBadFieldIsNamed) {
  struct Row {
    const char* name;
    std::function<void(uint8_t*)> spoil;
    std::string reason;
  };
  const Row rows[] = {
      {"sector size", [](uint8_t* s) { store_u16le(s + boot::kBytesPerSector, 1024); },
       "bytes per sector is 1024, not 512"},
      {"cluster size", [](uint8_t* s) { s[boot::kSectorsPerCluster] = 3; },
       "sectors per cluster is 3"},
      {"no reserved sectors", [](uint8_t* s) { store_u16le(s + boot::kReservedSectors, 0); },
       "no reserved sectors"},
      {"FAT count", [](uint8_t* s) { s[boot::kFatCount] = 3; }, "FAT count is 3"},
      {"no root", [](uint8_t* s) { store_u16le(s + boot::kRootEntries, 0); },
       "not a FAT12 or FAT16 volume"},
      {"media byte", [](uint8_t* s) { s[boot::kMedia] = 0x12; }, "media byte is 18"},
      {"too few sectors", [](uint8_t* s) { store_u16le(s + boot::kTotalSectors16, 20); },
       "the volume has 20 sectors, no room for data"},
      {"zeros", [](uint8_t* s) { std::fill(s, s + kSectorSize, 0); },
       "bytes per sector is 0, not 512"},
  };
  for (const Row& row : rows) {
    auto sector = BlankBoot();
    row.spoil(sector.data());
    const Result<Bpb> bpb = CheckBpb(sector.data());
    EXPECT_FALSE(bpb.ok()) << row.name;
    EXPECT_EQ(bpb.reason(), row.reason) << row.name;
    try {
      MountedBpb(sector);
      ADD_FAILURE() << row.name << ": mounted";
    } catch (const CriticalError& e) {
      EXPECT_EQ(e.code, crit::kUnknownMedia) << row.name;
      EXPECT_EQ(e.cause, "bad boot sector: " + row.reason) << row.name;
    }
  }
}

TEST(Boot, ADeviceWithoutSectorsIsUnknownMedia) {
  MemoryDevice empty(0u);
  try {
    ReadBootSector(empty);
    ADD_FAILURE() << "read a boot sector of nothing";
  } catch (const CriticalError& e) {
    EXPECT_EQ(e.code, crit::kUnknownMedia);
  }
}

}  // namespace
}  // namespace pc::fat
