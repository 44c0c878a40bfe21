// The on-disk layout of a FAT12/FAT16 volume: boot sector and BPB fields,
// directory entries, FAT entry values, and the little-endian field helpers
// that every reader of these structures uses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::fat {

constexpr uint32_t kSectorSize = 512;

// Little-endian fields of a byte buffer.
inline uint16_t load_u16le(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t load_u32le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void store_u16le(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store_u32le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Boot sector: jump, OEM name, BPB, extended BPB, signature.
namespace boot {
constexpr size_t kJump = 0x00;               // 3 bytes: EB xx 90 or E9 xx xx
constexpr size_t kOemName = 0x03;            // 8 bytes
constexpr size_t kBytesPerSector = 0x0B;     // u16
constexpr size_t kSectorsPerCluster = 0x0D;  // u8
constexpr size_t kReservedSectors = 0x0E;    // u16
constexpr size_t kFatCount = 0x10;           // u8
constexpr size_t kRootEntries = 0x11;        // u16
constexpr size_t kTotalSectors16 = 0x13;     // u16, 0 when the 32-bit field holds it
constexpr size_t kMedia = 0x15;              // u8
constexpr size_t kSectorsPerFat = 0x16;      // u16
constexpr size_t kSectorsPerTrack = 0x18;    // u16
constexpr size_t kHeads = 0x1A;              // u16
constexpr size_t kHiddenSectors = 0x1C;      // u32
constexpr size_t kTotalSectors32 = 0x20;     // u32
constexpr size_t kDriveNumber = 0x24;        // u8
constexpr size_t kReserved1 = 0x25;          // u8
constexpr size_t kExtSignature = 0x26;       // u8, 29h when the next three fields exist
constexpr size_t kSerial = 0x27;             // u32
constexpr size_t kLabel = 0x2B;              // 11 bytes
constexpr size_t kFsType = 0x36;             // 8 bytes: "FAT12   "
constexpr size_t kBootCode = 0x3E;
constexpr size_t kSignature = 0x1FE;  // u16: AA55h
constexpr uint8_t kExtSignatureValue = 0x29;
constexpr uint16_t kSignatureValue = 0xAA55;
constexpr size_t kLabelLength = 11;
static_assert(kLabel + kLabelLength == kFsType, "label runs up to the type field");
static_assert(kSerial + 4 == kLabel, "serial precedes the label");
static_assert(kTotalSectors32 + 4 == kDriveNumber, "extended BPB follows the BPB");
static_assert(kFsType + 8 == kBootCode, "boot code follows the type field");
static_assert(kSignature + 2 == kSectorSize, "signature ends the sector");
}  // namespace boot

// Directory entries: 32 bytes each.
namespace dirent {
constexpr size_t kSize = 32;
constexpr size_t kName = 0x00;  // 8 bytes base, 3 bytes extension, blank-padded
constexpr size_t kNameLength = 11;
constexpr size_t kAttributes = 0x0B;
constexpr size_t kCaseFlags = 0x0C;  // 08h base lower case, 10h extension lower case
constexpr size_t kCreateTenths = 0x0D;
constexpr size_t kCreateTime = 0x0E;
constexpr size_t kCreateDate = 0x10;
constexpr size_t kAccessDate = 0x12;
constexpr size_t kClusterHigh = 0x14;  // FAT32 only; 0 here
constexpr size_t kTime = 0x16;
constexpr size_t kDate = 0x18;
constexpr size_t kCluster = 0x1A;
constexpr size_t kFileSize = 0x1C;
constexpr uint8_t kEndMarker = 0x00;           // first name byte: this and every later entry unused
constexpr uint8_t kDeleted = 0xE5;             // first name byte: a deleted entry
constexpr uint8_t kE5Stand = 0x05;             // first name byte standing for a real E5h
constexpr uint8_t kLongNameAttributes = 0x0F;  // VFAT long-name piece
constexpr size_t kPerSector = kSectorSize / kSize;
static_assert(kName + kNameLength == kAttributes, "attributes follow the name");
static_assert(kFileSize + 4 == kSize, "file size ends the entry");
static_assert(kPerSector == 16, "16 entries per sector");
}  // namespace dirent

// FAT entry values.
enum class FatType { kFat12, kFat16 };
constexpr uint32_t kFirstCluster = 2;
constexpr uint32_t kMaxFat12Clusters = 4084;   // a FAT12 volume has fewer than 4085 clusters
constexpr uint32_t kMaxFat16Clusters = 65524;  // a FAT16 volume has fewer than 65525
constexpr uint32_t kFat12Bad = 0xFF7;
constexpr uint32_t kFat12EndMin = 0xFF8;
constexpr uint32_t kFat12End = 0xFFF;
constexpr uint32_t kFat16Bad = 0xFFF7;
constexpr uint32_t kFat16EndMin = 0xFFF8;
constexpr uint32_t kFat16End = 0xFFFF;
static_assert(kMaxFat12Clusters + kFirstCluster < kFat12Bad, "cluster numbers stay below marks");
static_assert(kMaxFat16Clusters + kFirstCluster < kFat16Bad, "cluster numbers stay below marks");

}  // namespace pc::fat
