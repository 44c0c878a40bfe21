// The file allocation table of a volume, worked on where the system area
// holds its first copy: FAT12 entries packed 1.5 bytes each, FAT16 entries
// 2 bytes each. A change marks the sectors it touches dirty there; the
// other copies follow at the write-back.
#pragma once

#include <cstdint>

#include "platform/fat/definitions.h"
#include "platform/fat/system_area.h"

namespace pc::fat {

// A FAT held as plain bytes (a format's, a check's copy): entries that
// bytes of that size hold, and entry n of them.
uint32_t FatCapacity(FatType type, uint32_t bytes);
uint32_t GetFatEntry(FatType type, const uint8_t* fat, uint32_t n);
void SetFatEntry(FatType type, uint8_t* fat, uint32_t n, uint32_t value);
// True when the value marks a bad cluster.
bool IsBadEntry(FatType type, uint32_t value);

class FatTable {
 public:
  // The table of the given type in the sectors first .. first + sectors - 1
  // of the area.
  FatTable(FatType type, SystemArea& area, uint32_t first, uint32_t sectors);

  FatType type() const { return type_; }
  // Number of entries the table's bytes can hold.
  uint32_t Capacity() const;
  // The value of entry n (n below Capacity()).
  uint32_t Get(uint32_t n) const;
  // Sets entry n.
  void Set(uint32_t n, uint32_t value);

  // True when the value ends a chain / marks a bad cluster.
  bool IsEnd(uint32_t value) const;
  bool IsBad(uint32_t value) const;
  // The end-of-chain value written for a chain's last cluster.
  uint32_t EndValue() const;

  // The table's bytes as held (Capacity's worth of entries).
  const uint8_t* bytes() const { return bytes_; }
  uint32_t size() const { return sectors_ * kSectorSize; }

 private:
  FatType type_;
  SystemArea& area_;
  uint32_t first_;
  uint32_t sectors_;
  const uint8_t* bytes_;
};

}  // namespace pc::fat
