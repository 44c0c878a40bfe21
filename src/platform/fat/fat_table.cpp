#include "platform/fat/fat_table.h"

namespace pc::fat {

FatTable::FatTable(FatType type, SystemArea& area, uint32_t first, uint32_t sectors)
    : type_(type), area_(area), first_(first), sectors_(sectors), bytes_(area.Held(first)) {}

uint32_t FatTable::Capacity() const {
  return type_ == FatType::kFat12 ? size() * 2 / 3 : size() / 2;
}

uint32_t FatTable::Get(uint32_t n) const {
  if (type_ == FatType::kFat16) return load_u16le(&bytes_[n * 2]);
  const uint32_t pair = load_u16le(&bytes_[n * 3 / 2]);
  return (n & 1) ? pair >> 4 : pair & 0x0FFF;
}

void FatTable::Set(uint32_t n, uint32_t value) {
  const uint32_t off = type_ == FatType::kFat12 ? n * 3 / 2 : n * 2;
  // The entry's two bytes, in one sector or two (the area holds them one
  // after the other).
  uint8_t* at = area_.Change(first_ + off / kSectorSize) + off % kSectorSize;
  if ((off + 1) / kSectorSize != off / kSectorSize) area_.Change(first_ + (off + 1) / kSectorSize);
  if (type_ == FatType::kFat16) {
    store_u16le(at, static_cast<uint16_t>(value));
    return;
  }
  uint32_t pair = load_u16le(at);
  if (n & 1) {
    pair = (pair & 0x000F) | ((value & 0x0FFF) << 4);
  } else {
    pair = (pair & 0xF000) | (value & 0x0FFF);
  }
  store_u16le(at, static_cast<uint16_t>(pair));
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

}  // namespace pc::fat
