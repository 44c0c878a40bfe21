#include "platform/fat/fat_table.h"

#include <algorithm>
#include <utility>

namespace pc::fat {

FatTable::FatTable(FatType type, std::vector<uint8_t> bytes)
    : type_(type), bytes_(std::move(bytes)) {}

uint32_t FatTable::Capacity() const {
  const auto size = static_cast<uint32_t>(bytes_.size());
  return type_ == FatType::kFat12 ? size * 2 / 3 : size / 2;
}

uint32_t FatTable::Get(uint32_t n) const {
  if (type_ == FatType::kFat16) return load_u16le(&bytes_[n * 2]);
  const uint32_t off = n * 3 / 2;
  const uint32_t pair = load_u16le(&bytes_[off]);
  return (n & 1) ? pair >> 4 : pair & 0x0FFF;
}

void FatTable::Set(uint32_t n, uint32_t value) {
  if (type_ == FatType::kFat16) {
    store_u16le(&bytes_[n * 2], static_cast<uint16_t>(value));
  } else {
    const uint32_t off = n * 3 / 2;
    uint32_t pair = load_u16le(&bytes_[off]);
    if (n & 1) {
      pair = (pair & 0x000F) | ((value & 0x0FFF) << 4);
    } else {
      pair = (pair & 0xF000) | (value & 0x0FFF);
    }
    store_u16le(&bytes_[off], static_cast<uint16_t>(pair));
  }
  const uint32_t first = type_ == FatType::kFat12 ? n * 3 / 2 : n * 2;
  MarkDirty(first / kSectorSize);
  MarkDirty((first + 1) / kSectorSize);
  changedFrom_ = std::min(changedFrom_, first);
  changedTo_ = std::max(changedTo_, first + 2);
}

void FatTable::TakeChangedBytes(uint32_t& from, uint32_t& to) {
  from = changedFrom_;
  to = changedTo_;
  changedFrom_ = UINT32_MAX;
  changedTo_ = 0;
}

void FatTable::MarkDirty(uint32_t sector) {
  if (!dirty_.empty() && dirty_.back() == sector) return;
  const auto at = std::lower_bound(dirty_.begin(), dirty_.end(), sector);
  if (at == dirty_.end() || *at != sector) dirty_.insert(at, sector);
}

std::vector<uint32_t> FatTable::SectorsOf(uint32_t n) const {
  const uint32_t first = type_ == FatType::kFat12 ? n * 3 / 2 : n * 2;
  const uint32_t last = first + 1;
  if (first / kSectorSize == last / kSectorSize) return {first / kSectorSize};
  return {first / kSectorSize, last / kSectorSize};
}

bool FatTable::IsEnd(uint32_t value) const {
  return value >= (type_ == FatType::kFat12 ? kFat12EndMin : kFat16EndMin);
}

bool FatTable::IsBad(uint32_t value) const {
  return value == (type_ == FatType::kFat12 ? kFat12Bad : kFat16Bad);
}

uint32_t FatTable::EndValue() const {
  return type_ == FatType::kFat12 ? kFat12End : kFat16End;
}

void FatTable::TakeDirty(std::vector<uint32_t>& out) {
  // Swapped, so that both keep their room for the next change.
  out.swap(dirty_);
  dirty_.clear();
}

}  // namespace pc::fat
