// The standard floppy formats and the formatter that lays a blank FAT12
// volume onto an image file or a device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fat/block_device.h"

namespace pc {

enum class DiskFormat { k160K, k180K, k320K, k360K, k720K, k1200K, k1440K, k2880K };

// The format of a size name: "160K" ... "1.2M" "1.44M" "2.88M" (either case;
// "1200K", "1440K", "2880K" too). nullopt when unknown.
std::optional<DiskFormat> ParseDiskSize(std::string_view text);
// The size name of a format: "1.44M".
std::string DiskSizeName(DiskFormat f);

}  // namespace pc

namespace pc::fat {

// The BPB of one standard format.
struct FormatGeometry {
  DiskFormat format;
  uint32_t totalSectors;
  uint8_t sectorsPerCluster;
  uint16_t reservedSectors;
  uint8_t fatCount;
  uint16_t rootEntries;
  uint16_t sectorsPerFat;
  uint8_t media;
  uint16_t sectorsPerTrack;
  uint16_t heads;
  uint32_t clusters;  // data clusters that result
};

// Geometry of a format.
const FormatGeometry& GeometryOf(DiskFormat f);
// The standard format whose BPB this is, if any (matched on total sectors,
// cluster size and root entries).
std::optional<DiskFormat> FormatOfBpb(uint32_t totalSectors, uint8_t sectorsPerCluster,
                                      uint16_t rootEntries);
// Answers the standard floppy format of a medium of that many bytes;
// nullopt when none is of that size.
std::optional<DiskFormat> FloppyFormatOfSize(uint64_t bytes);

struct FormatOptions {
  DiskFormat format = DiskFormat::k1440K;
  std::string label;               // empty: no label ("NO NAME" in the boot sector)
  std::optional<uint32_t> serial;  // default: made from the clock
  // FormatImage syncs the new image to its medium before it returns; a
  // caller that syncs the image itself later (a drive at its sync points)
  // can leave it to that.
  bool sync = true;
  // Every sector is written and read back first, as DOS's format verifies
  // its tracks; the clusters holding a sector that fails are marked bad in
  // the FAT. A failing sector of the system area makes the disk unusable.
  bool verify = false;
};

// Lays a blank volume onto the device (boot sector, both FATs, root
// directory, label). Throws CriticalError on a device fault, when the
// device is smaller than the format, or (verify) when a sector of the
// system area fails. Answers the clusters marked bad (0 without verify).
uint32_t Format(BlockDevice& device, const FormatOptions& options);
// Creates or overwrites the image file (a block device is formatted in
// place) with a blank volume. Throws CriticalError on failure. Answers the
// clusters marked bad (0 without verify).
uint32_t FormatImage(const std::filesystem::path& path, const FormatOptions& options);
// The clusters that the volume on the device marks bad in its first FAT,
// ascending. Throws CriticalError: crit::kUnknownMedia for a bad boot
// sector, device faults as the device reports them.
std::vector<uint32_t> BadClusters(BlockDevice& device);

}  // namespace pc::fat
