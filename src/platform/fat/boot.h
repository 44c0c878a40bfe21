// The boot sector of a FAT12/FAT16 volume: its BPB read and checked, and
// the layout of the volume that follows from it.
#pragma once

#include <array>
#include <cstdint>

#include "platform/fat/block_device.h"
#include "platform/fat/definitions.h"
#include "platform/result.h"

namespace pc::fat {

// The checked BPB of a volume and the layout that follows from it.
struct Bpb {
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;
  uint8_t fatCount = 0;
  uint16_t rootEntries = 0;
  uint32_t totalSectors = 0;
  uint8_t media = 0;
  uint16_t sectorsPerFat = 0;
  FatType type = FatType::kFat12;
  uint32_t fatStart = 0;   // first sector of FAT copy 1
  uint32_t rootStart = 0;  // first sector of the root directory
  uint32_t rootSectors = 0;
  uint32_t dataStart = 0;  // first sector of cluster 2
  uint32_t clusters = 0;   // data clusters, numbered 2 .. clusters + 1
  bool extended = false;   // extended signature 29h: serial and label present
  uint32_t serial = 0;
  Name83 bootLabel{};  // the boot sector's label field
};

// The BPB of a boot sector (512 bytes), checked; answers what is wrong with
// it when it does not describe a usable volume.
Result<Bpb> CheckBpb(const uint8_t* sector);

// The device's boot sector. Throws CriticalError: crit::kUnknownMedia for
// a device without sectors, device faults as the device reports them.
std::array<uint8_t, kSectorSize> ReadBootSector(BlockDevice& device);

// The BPB of a boot sector to mount; throws CriticalError
// crit::kUnknownMedia ("bad boot sector: ...") when CheckBpb refuses it.
Bpb MountedBpb(const std::array<uint8_t, kSectorSize>& sector);

}  // namespace pc::fat
