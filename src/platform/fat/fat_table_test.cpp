#include "platform/fat/fat_table.h"

#include <gtest/gtest.h>

#include <memory>

namespace pc::fat {
namespace {

// A table of the given sectors, held by a system area of nothing else.
struct HeldTable {
  HeldTable(FatType type, uint32_t sectors)
      : device(sectors),
        area(device, SystemArea::Layout{sectors, 0, sectors, 1}),
        table(type, area, 0, sectors) {}
  std::vector<uint32_t> Dirty() const {
    std::vector<uint32_t> out;
    for (uint32_t n = 0; n < device.SectorCount(); ++n) {
      if (area.IsDirty(n)) out.push_back(n);
    }
    return out;
  }
  MemoryDevice device;
  SystemArea area;
  FatTable table;
};

TEST(FatTable, Fat12EntriesPackAcrossASectorBoundary) {
  // Entry 341 of a FAT12 table occupies the last byte of sector 0 and the
  // first byte of sector 1.
  HeldTable h(FatType::kFat12, 2);
  FatTable& t = h.table;
  struct Row {
    uint32_t entry;
    std::vector<uint32_t> sectors;
  };
  for (const Row& row : {Row{340, {0}}, Row{341, {0, 1}}, Row{342, {1}}}) {
    SCOPED_TRACE(row.entry);
    t.Set(row.entry, 0);
    EXPECT_EQ(h.Dirty(), row.sectors);
    h.area.WriteBack();
    EXPECT_TRUE(h.Dirty().empty());
  }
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
  EXPECT_EQ(h.Dirty(), (std::vector<uint32_t>{0, 1}));
  // Changing one entry leaves its neighbours sharing a byte alone.
  t.Set(341, 0);
  EXPECT_EQ(t.Get(340), 0xABCu);
  EXPECT_EQ(t.Get(342), 0xFFFu);
  EXPECT_EQ(t.Capacity(), 682u);
}

TEST(FatTable, Fat16EntriesAndMarks) {
  HeldTable h(FatType::kFat16, 1);
  FatTable& t = h.table;
  t.Set(255, 0xFFF8);
  EXPECT_EQ(t.bytes()[510], 0xF8);
  EXPECT_EQ(t.bytes()[511], 0xFF);
  EXPECT_TRUE(t.IsEnd(t.Get(255)));
  EXPECT_FALSE(t.IsEnd(0xFFF7));
  EXPECT_TRUE(t.IsBad(0xFFF7));
  EXPECT_EQ(t.EndValue(), 0xFFFFu);
  EXPECT_EQ(t.Capacity(), 256u);

  HeldTable h12(FatType::kFat12, 1);
  EXPECT_TRUE(h12.table.IsEnd(0xFF8));
  EXPECT_TRUE(h12.table.IsBad(0xFF7));
  EXPECT_FALSE(h12.table.IsEnd(0xFF7));
}

}  // namespace
}  // namespace pc::fat
