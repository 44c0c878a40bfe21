/*
 * Reads and changes single FAT entries in either packing. The free functions do the arithmetic on
 * plain bytes, and FatTable applies them to the bytes that the system area holds, announcing a
 * change to the area before making it. Entry numbers are not checked, so a caller keeps them below
 * the capacity.
 */
#include "platform/fat/fat_table.h"

namespace pc::fat {

// Rounds down, so an entry cut off by the end is not counted: 512 bytes hold 341 FAT12 entries.
uint32_t FatCapacity(FatType type, uint32_t bytes) {
  return type == FatType::kFat12 ? bytes * 2 / 3 : bytes / 2;
}

uint32_t GetFatEntry(FatType type, const uint8_t* fat, uint32_t n) {
  if (type == FatType::kFat16) return load_u16le(&fat[n * 2]);
  const uint32_t pair = load_u16le(&fat[n * 3 / 2]);
  return (n & 1) ? pair >> 4 : pair & 0x0FFF;
}

void SetFatEntry(FatType type, uint8_t* fat, uint32_t n, uint32_t value) {
  if (type == FatType::kFat16) {
    store_u16le(&fat[n * 2], static_cast<uint16_t>(value));
    return;
  }
  uint8_t* at = &fat[n * 3 / 2];
  uint32_t pair = load_u16le(at);
  if (n & 1) {
    // Keeps the low four bits, which belong to the even entry before this one.
    pair = (pair & 0x000F) | ((value & 0x0FFF) << 4);
  } else {
    pair = (pair & 0xF000) | (value & 0x0FFF);
  }
  store_u16le(at, static_cast<uint16_t>(pair));
}

bool IsBadEntry(FatType type, uint32_t value) {
  return value == (type == FatType::kFat12 ? kFat12Bad : kFat16Bad);
}

FatTable::FatTable(FatType type, SystemArea& area, uint32_t first, uint32_t sectors)
    : type_(type), area_(area), first_(first), sectors_(sectors), bytes_(area.Held(first)) {}

uint32_t FatTable::Capacity() const {
  return FatCapacity(type_, size());
}

uint32_t FatTable::Get(uint32_t n) const {
  return GetFatEntry(type_, bytes_, n);
}

void FatTable::Set(uint32_t n, uint32_t value) {
  const uint32_t off = type_ == FatType::kFat12 ? n * 3 / 2 : n * 2;
  // The entry's two bytes, in one sector or two: both are marked changed;
  // the area holds its sectors one after the other, so the table's start
  // lies that many sectors before the first.
  const uint32_t sector = off / kSectorSize;
  uint8_t* fat = area_.Change(first_ + sector) - size_t{sector} * kSectorSize;
  // FAT12 entry 341 starts at byte 511 and ends in the next sector; a FAT16 entry starts at an
  // even byte and never crosses.
  if ((off + 1) / kSectorSize != sector) area_.Change(first_ + sector + 1);
  SetFatEntry(type_, fat, n, value);
}

bool FatTable::IsEnd(uint32_t value) const {
  return value >= (type_ == FatType::kFat12 ? kFat12EndMin : kFat16EndMin);
}

bool FatTable::IsBad(uint32_t value) const {
  return IsBadEntry(type_, value);
}

uint32_t FatTable::EndValue() const {
  return type_ == FatType::kFat12 ? kFat12End : kFat16End;
}

}  // namespace pc::fat
