#include "platform/fat/fat_table.h"

#include <gtest/gtest.h>

namespace pc::fat {
namespace {

TEST(FatTable, Fat12EntriesPackAcrossASectorBoundary) {
  // Entry 341 of a FAT12 table occupies the last byte of sector 0 and the
  // first byte of sector 1.
  FatTable t(FatType::kFat12, std::vector<uint8_t>(2 * kSectorSize, 0));
  EXPECT_EQ(t.SectorsOf(340), (std::vector<uint32_t>{0}));
  EXPECT_EQ(t.SectorsOf(341), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(t.SectorsOf(342), (std::vector<uint32_t>{1}));
  t.Set(340, 0xABC);
  t.Set(341, 0x123);
  t.Set(342, 0xFFF);
  EXPECT_EQ(t.Get(340), 0xABCu);
  EXPECT_EQ(t.Get(341), 0x123u);
  EXPECT_EQ(t.Get(342), 0xFFFu);
  // 340 even: low byte at 510, high nibble in the low nibble of 511;
  // 341 odd: low nibble in the high nibble of 511, high byte at 512.
  EXPECT_EQ(t.bytes()[510], 0xBC);
  EXPECT_EQ(t.bytes()[511], 0x3A);
  EXPECT_EQ(t.bytes()[512], 0x12);
  EXPECT_EQ(t.bytes()[513], 0xFF);
  EXPECT_EQ(t.bytes()[514], 0x0F);
  std::vector<uint32_t> dirty{7};
  t.TakeDirty(dirty);
  EXPECT_EQ(dirty, (std::vector<uint32_t>{0, 1}));
  t.TakeDirty(dirty);
  EXPECT_TRUE(dirty.empty());
  // Changing one entry leaves its neighbours sharing a byte alone.
  t.Set(341, 0);
  EXPECT_EQ(t.Get(340), 0xABCu);
  EXPECT_EQ(t.Get(342), 0xFFFu);
  EXPECT_EQ(t.Capacity(), 682u);
}

TEST(FatTable, Fat16EntriesAndMarks) {
  FatTable t(FatType::kFat16, std::vector<uint8_t>(kSectorSize, 0));
  t.Set(255, 0xFFF8);
  EXPECT_EQ(t.bytes()[510], 0xF8);
  EXPECT_EQ(t.bytes()[511], 0xFF);
  EXPECT_TRUE(t.IsEnd(t.Get(255)));
  EXPECT_FALSE(t.IsEnd(0xFFF7));
  EXPECT_TRUE(t.IsBad(0xFFF7));
  EXPECT_EQ(t.EndValue(), 0xFFFFu);
  EXPECT_EQ(t.Capacity(), 256u);

  FatTable t12(FatType::kFat12, std::vector<uint8_t>(kSectorSize, 0));
  EXPECT_TRUE(t12.IsEnd(0xFF8));
  EXPECT_TRUE(t12.IsBad(0xFF7));
  EXPECT_FALSE(t12.IsEnd(0xFF7));
}

}  // namespace
}  // namespace pc::fat
