// One copy of a file allocation table held in memory: FAT12 entries packed
// 1.5 bytes each, FAT16 entries 2 bytes each. Changes remember which sectors
// of the table they touched, so that only those reach the device.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/fat/definitions.h"

namespace pc::fat {

class FatTable {
 public:
  FatTable() = default;
  // A table of the given type over the bytes of one FAT copy.
  FatTable(FatType type, std::vector<uint8_t> bytes);

  FatType type() const { return type_; }
  // Number of entries the table's bytes can hold.
  uint32_t Capacity() const;
  // The value of entry n (n below Capacity()).
  uint32_t Get(uint32_t n) const;
  // Sets entry n and records the table sectors it touched.
  void Set(uint32_t n, uint32_t value);
  // Table sectors that entry n occupies (one, or two when it straddles).
  std::vector<uint32_t> SectorsOf(uint32_t n) const;

  // True when the value ends a chain / marks a bad cluster.
  bool IsEnd(uint32_t value) const;
  bool IsBad(uint32_t value) const;
  // The end-of-chain value written for a chain's last cluster.
  uint32_t EndValue() const;

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Sectors changed since the last TakeDirty(), ascending, into out (its
  // old contents dropped); forgets them.
  void TakeDirty(std::vector<uint32_t>& out);
  // The bytes changed since the last call, [from, to) (empty: from >= to),
  // and forgets them.
  void TakeChangedBytes(uint32_t& from, uint32_t& to);

 private:
  FatType type_ = FatType::kFat12;
  std::vector<uint8_t> bytes_;
  void MarkDirty(uint32_t sector);
  std::vector<uint32_t> dirty_;  // ascending
  uint32_t changedFrom_ = UINT32_MAX;
  uint32_t changedTo_ = 0;
};

}  // namespace pc::fat
