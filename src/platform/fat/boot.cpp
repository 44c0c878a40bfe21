#include "platform/fat/boot.h"

#include <cstring>
#include <string>
#include <utility>

#include "platform/drive.h"
#include "platform/fat/fat_table.h"

namespace pc::fat {

Result<Bpb> CheckBpb(const uint8_t* s) {
  Bpb b;
  b.bytesPerSector = load_u16le(s + boot::kBytesPerSector);
  if (b.bytesPerSector != kSectorSize) {
    return Fail("bytes per sector is " + std::to_string(b.bytesPerSector) + ", not 512");
  }
  b.sectorsPerCluster = s[boot::kSectorsPerCluster];
  if (b.sectorsPerCluster == 0 || (b.sectorsPerCluster & (b.sectorsPerCluster - 1)) != 0) {
    return Fail("sectors per cluster is " + std::to_string(b.sectorsPerCluster));
  }
  b.reservedSectors = load_u16le(s + boot::kReservedSectors);
  if (b.reservedSectors == 0) return Fail("no reserved sectors");
  b.fatCount = s[boot::kFatCount];
  if (b.fatCount == 0 || b.fatCount > 2) return Fail("FAT count is " + std::to_string(b.fatCount));
  b.sectorsPerFat = load_u16le(s + boot::kSectorsPerFat);
  b.rootEntries = load_u16le(s + boot::kRootEntries);
  if (b.sectorsPerFat == 0 || b.rootEntries == 0) return Fail("not a FAT12 or FAT16 volume");
  const uint16_t total16 = load_u16le(s + boot::kTotalSectors16);
  b.totalSectors = total16 != 0 ? total16 : load_u32le(s + boot::kTotalSectors32);
  b.media = s[boot::kMedia];
  if (b.media < 0xF8 && b.media != 0xF0) return Fail("media byte is " + std::to_string(b.media));
  b.fatStart = b.reservedSectors;
  b.rootStart = b.fatStart + uint32_t{b.fatCount} * b.sectorsPerFat;
  b.rootSectors = (uint32_t{b.rootEntries} * dirent::kSize + kSectorSize - 1) / kSectorSize;
  b.dataStart = b.rootStart + b.rootSectors;
  if (b.dataStart >= b.totalSectors) {
    return Fail("the volume has " + std::to_string(b.totalSectors) + " sectors, no room for data");
  }
  b.clusters = (b.totalSectors - b.dataStart) / b.sectorsPerCluster;
  if (b.clusters == 0) return Fail("the volume has no data cluster");
  if (b.clusters > kMaxFat16Clusters) return Fail("FAT32 volumes are not supported");
  b.type = b.clusters <= kMaxFat12Clusters ? FatType::kFat12 : FatType::kFat16;
  if (FatCapacity(b.type, uint32_t{b.sectorsPerFat} * kSectorSize) <
      uint64_t{b.clusters} + kFirstCluster) {
    return Fail("the FAT is too small for " + std::to_string(b.clusters) + " clusters");
  }
  b.bootLabel.fill(' ');
  if (s[boot::kExtSignature] == boot::kExtSignatureValue) {
    b.extended = true;
    b.serial = load_u32le(s + boot::kSerial);
    std::memcpy(b.bootLabel.data(), s + boot::kLabel, boot::kLabelLength);
  }
  return b;
}

std::array<uint8_t, kSectorSize> ReadBootSector(BlockDevice& device) {
  if (device.SectorCount() == 0) {
    throw CriticalError{crit::kUnknownMedia, false, 0, "the disk has no boot sector"};
  }
  std::array<uint8_t, kSectorSize> sector{};
  device.Read(0, 1, sector.data());
  return sector;
}

Bpb MountedBpb(const std::array<uint8_t, kSectorSize>& sector) {
  Result<Bpb> bpb = CheckBpb(sector.data());
  if (!bpb) throw CriticalError{crit::kUnknownMedia, false, 0, "bad boot sector: " + bpb.reason()};
  return std::move(bpb).value();
}

}  // namespace pc::fat
