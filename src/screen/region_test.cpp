// Frames, regions and saved rectangles.
#include "screen/region.h"

#include <gtest/gtest.h>

#include "screen/screen_testing.h"

namespace {

using screen_testing::ScreenTest;

// Adds nothing to the fixture; SetUp has already booted a default machine, so a test calls Boot
// itself only for another configuration or a fresh screen.
class RegionTest : public ScreenTest {};

TEST_F(RegionTest, FrameStylesDrawTheirSixPieces) {
  // Only the low byte of a style counts: 257 is 0x101, so its low byte 1 picks the single line.
  // 219, 32, 0 and '*' are no line styles and are drawn as that character on all sides.
  struct Row {
    int16_t style;
    const char* picture;
  } rows[] = {
      {1, "┌─┐\n│ │\n└─┘\n"},  {2, "╔═╗\n║ ║\n╚═╝\n"},   {3, "╒═╕\n│ │\n╘═╛\n"},
      {4, "╓─╖\n║ ║\n╙─╜\n"},  {257, "┌─┐\n│ │\n└─┘\n"}, {219, "███\n█ █\n███\n"},
      {32, "   \n   \n   \n"}, {0, "   \n   \n   \n"},   {'*', "***\n* *\n***\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.style);
    Boot({});
    DrawFrame(4, 10, 6, 12, row.style, 0x1E);
    EXPECT_EQ(Picture(4, 10, 6, 12), row.picture);
    // The middle cell keeps the attribute 07 of the fresh screen, so the frame did not write its
    // interior.
    EXPECT_EQ(AttrPicture(4, 10, 6, 12), "1E 1E 1E\n1E 07 1E\n1E 1E 1E\n");
  }
  // Style 0 writes character code 0, not a blank.
  Boot({});
  // Picture() shows the same blanks for styles 0 and 32 above, so only the raw character code
  // tells them apart.
  DrawFrame(1, 1, 3, 3, 0, 7);
  EXPECT_EQ(Char(1, 1), 0);
  EXPECT_EQ(Char(2, 2), ' ');
}

TEST_F(RegionTest, FrameLeavesItsInteriorAndItsSurroundingsAlone) {
  FillScreen();
  std::vector<uint16_t> before = ScreenWords();
  DrawFrame(3, 5, 7, 14, 2, 0x30);
  std::vector<uint16_t> after = ScreenWords();
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      // Rows 3 and 7 belong to the frame from column 5 to 14, the rows between them only at
      // columns 5 and 14.
      bool onFrame =
          (r == 3 || r == 7) ? (c >= 5 && c <= 14) : (r > 3 && r < 7 && (c == 5 || c == 14));
      if (!onFrame) {
        // ScreenWords() lists the cells row by row from index 0; row 3, column 5 is word 2 * 80 +
        // 4 = 164.
        ASSERT_EQ(after[(r - 1) * 80 + c - 1], before[(r - 1) * 80 + c - 1]) << r << "," << c;
      }
    }
  }
  EXPECT_EQ(Picture(3, 5, 3, 14), "╔════════╗\n");
  EXPECT_EQ(Picture(7, 5, 7, 14), "╚════════╝\n");
}

TEST_F(RegionTest, Attribute255ChangesCharactersOnlyInFrameAndClear) {
  FillScreen();
  std::vector<uint16_t> before = ScreenWords();
  DrawFrame(2, 2, 4, 6, 1, 255);
  ClearRegion(10, 10, 11, 12, 255);
  std::string interior;
  // Row 3, columns 3 to 5 are words 162 to 164, which FillScreen made G, H and I; plain ASCII, so
  // the bytes fit the UTF-8 picture unchanged.
  for (int c = 3; c <= 5; ++c) interior += static_cast<char>(before[2 * 80 + c - 1] & 0xFF);
  EXPECT_EQ(Picture(2, 2, 4, 6), "┌───┐\n│" + interior + "│\n└───┘\n");
  EXPECT_EQ(Picture(10, 10, 11, 12), "   \n   \n");
  for (int r : {2, 3, 4, 10, 11}) {
    for (int c = 2; c <= 12; ++c) {
      ASSERT_EQ(Attr(r, c), before[(r - 1) * 80 + c - 1] >> 8) << r << "," << c;
    }
  }
}

TEST_F(RegionTest, ClearRegionBlanksTheRectangleInTheAttribute) {
  FillScreen();
  ClearRegion(5, 8, 6, 10, 0x4F);
  EXPECT_EQ(AttrPicture(5, 8, 6, 10), "4F 4F 4F\n4F 4F 4F\n");
  EXPECT_EQ(Picture(5, 8, 6, 10), "   \n   \n");
  // FillScreen writes only the letters A to Z, so a blank in one of these four neighbours would
  // mean that the fill ran past an edge.
  EXPECT_NE(Char(5, 7), ' ');
  EXPECT_NE(Char(5, 11), ' ');
  EXPECT_NE(Char(4, 8), ' ');
  EXPECT_NE(Char(7, 8), ' ');
}

TEST_F(RegionTest, PaintRegionSetsAttributesKeepsCharactersAndWrites255) {
  PrintAt("shadow", 8, 3, 0x1F);
  // The text starts in column 3, so columns 4 to 6 are "had"; the 's' and the 'o' beside them must
  // keep 1F.
  PaintRegion(8, 4, 8, 6, 8);
  EXPECT_EQ(RowText(8), "  shadow");
  EXPECT_EQ(AttrPicture(8, 3, 8, 7), "1F 08 08 08 1F\n");
  PaintRegion(8, 3, 8, 3, 255);
  EXPECT_EQ(Attr(8, 3), 0xFF);
  EXPECT_EQ(Char(8, 3), 's');
}

TEST_F(RegionTest, SaveAndRestoreBringBackCharactersAndAttributes) {
  FillScreen();
  std::vector<uint16_t> before = ScreenWords();
  // Four rows of six cells make 24 words; the guard words at 0 and 25 show a write before or after
  // them.
  std::vector<uint16_t> saved(4 * 6 + 2, 0xBEEF);
  SaveRegion(3, 70, 6, 75, saved.data() + 1);
  // The buffer holds the cells row by row, exactly as in screen memory.
  EXPECT_EQ(saved[0], 0xBEEF);
  EXPECT_EQ(saved[1], machine().Cell(3, 70));
  EXPECT_EQ(saved[6], machine().Cell(3, 75));
  // Behind the guard word, row r, column c lies at 1 + (r - 3) * 6 + (c - 70): row 4 starts at 7,
  // and the last cell is at 24.
  EXPECT_EQ(saved[7], machine().Cell(4, 70));
  EXPECT_EQ(saved[24], machine().Cell(6, 75));
  EXPECT_EQ(saved[25], 0xBEEF);

  // Everything is overwritten first, so a cell that RestoreRegion missed could not match by chance
  // of being untouched.
  ClearRegion(1, 1, 25, 80, 0x70);
  DrawFrame(2, 69, 7, 76, 2, 0x1F);
  PaintRegion(3, 70, 6, 75, 8);
  RestoreRegion(3, 70, 6, 75, saved.data() + 1);
  std::vector<uint16_t> after = ScreenWords();
  for (int r = 3; r <= 6; ++r) {
    for (int c = 70; c <= 75; ++c) {
      ASSERT_EQ(after[(r - 1) * 80 + c - 1], before[(r - 1) * 80 + c - 1]) << r << "," << c;
    }
  }
  EXPECT_EQ(Char(2, 69), 0xC9);  // outside the rectangle nothing was restored
}

TEST_F(RegionTest, EveryPrimitiveUsesA40ColumnStride) {
  pc::MachineConfig c;
  c.columns = 40;
  Boot(c);
  // The rectangles touch column 40 because a fixed stride of 80 cells would put row 3 where row 5
  // belongs.
  DrawFrame(2, 38, 4, 40, 1, 0x1E);
  EXPECT_EQ(Picture(2, 38, 4, 40), "┌─┐\n│ │\n└─┘\n");
  ClearRegion(6, 39, 6, 40, 0x2F);
  EXPECT_EQ(AttrPicture(6, 38, 7, 40), "07 2F 2F\n07 07 07\n");
  PaintRegion(8, 40, 9, 40, 0x4E);
  EXPECT_EQ(AttrPicture(8, 39, 9, 40), "07 4E\n07 4E\n");
  // Cell (9, 1) follows (8, 40) in memory, so painting past the right edge would show here.
  EXPECT_EQ(Attr(9, 1), 0x07);
  std::vector<uint16_t> saved(4);
  SaveRegion(2, 39, 3, 40, saved.data());
  // A word has the attribute in its high byte and the character in its low byte; 0x0720 is the
  // untouched blank inside the frame at (3, 39).
  EXPECT_EQ(saved, (std::vector<uint16_t>{0x1EC4, 0x1EBF, 0x0720, 0x1EB3}));
  ClearRegion(2, 39, 3, 40, 0x70);
  RestoreRegion(2, 39, 3, 40, saved.data());
  EXPECT_EQ(Picture(2, 38, 4, 40), "┌─┐\n│ │\n└─┘\n");
  EXPECT_EQ(machine().Cell(3, 39), 0x0720);
}

// DrawFrame and ClearRegion write to page 0 although page 1 is active, while PaintRegion,
// SaveRegion and RestoreRegion follow the active page. Code that mixes them depends on page 0
// being active.
TEST_F(RegionTest, PageStartRulesDifferBetweenThePrimitives) {
  Boot({});
  machine().SetActivePage(1);  // page 1 of a colour adapter: B800h + 1000h / 16
  const uint16_t page0 = 0xB800, page1 = 0xB900;
  DrawFrame(1, 1, 3, 3, 2, 0x1F);
  ClearRegion(5, 1, 5, 1, 0x2F);
  EXPECT_EQ(machine().Peek(page0, 0), 0xC9);
  // A cell takes two bytes, character first: row 5, column 1 starts at byte 640 and has its
  // attribute at 641.
  EXPECT_EQ(machine().Peek(page0, 2 * (4 * 80) + 1), 0x2F);
  EXPECT_EQ(machine().Peek(page1, 0), ' ');

  PaintRegion(7, 1, 7, 1, 0x4F);
  EXPECT_EQ(machine().Peek(page1, 2 * (6 * 80) + 1), 0x4F);
  EXPECT_EQ(machine().Peek(page0, 2 * (6 * 80) + 1), 0x07);

  machine().PokeWord(page1, 0, 0x1E41);
  uint16_t word = 0;
  SaveRegion(1, 1, 1, 1, &word);
  EXPECT_EQ(word, 0x1E41);
  word = 0x3F42;
  RestoreRegion(1, 1, 1, 1, &word);
  EXPECT_EQ(machine().PeekWord(page1, 0), 0x3F42);
  EXPECT_EQ(machine().Peek(page0, 0), 0xC9);
}

TEST_F(RegionTest, OnlyPaintSaveAndRestoreHideThePointer) {
  int16_t present = 0;
  ResetPointer(present);
  ASSERT_EQ(present, -1);
  uint16_t words[4];
  struct Row {
    const char* name;
    std::function<void()> call;
    bool brackets;
  } rows[] = {
      {"DrawFrame", [] { DrawFrame(1, 1, 3, 3, 2, 7); }, false},
      {"ClearRegion", [] { ClearRegion(1, 1, 2, 2, 7); }, false},
      {"PaintRegion", [] { PaintRegion(1, 1, 2, 2, 8); }, true},
      {"SaveRegion", [&] { SaveRegion(1, 1, 2, 2, words); }, true},
      {"RestoreRegion", [&] { RestoreRegion(1, 1, 2, 2, words); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pc::Machine::Counters before = machine().counters;
    row.call();
    // The pointer is hidden once around the whole call; hiding it per cell would count 4 for these
    // 2 by 2 rectangles.
    EXPECT_EQ(machine().counters.pointerHides - before.pointerHides, row.brackets ? 1u : 0u);
    EXPECT_EQ(machine().counters.pointerShows - before.pointerShows, row.brackets ? 1u : 0u);
    EXPECT_EQ(machine().counters.pointerLevel, before.pointerLevel);
  }
}

TEST_F(RegionTest, OnCgaEveryWriteWaitsForTheRetraceAndInterruptsComeBack) {
  pc::MachineConfig c;
  c.adapter = 3;
  Boot(c);
  ASSERT_EQ(DetectAdapter(), 3);
  uint16_t words[6];
  struct Row {
    const char* name;
    std::function<void()> call;
    // The frame of 3 rows by 4 columns has 4 + 4 + 2 = 10 cells, the 2 by 3 rectangles have 6. For
    // SaveRegion these are reads of screen memory, which wait as well.
    uint64_t writes;
  } rows[] = {
      {"DrawFrame", [] { DrawFrame(1, 1, 3, 4, 2, 7); }, 10},
      {"DrawFrame 255", [] { DrawFrame(1, 1, 3, 4, 2, 255); }, 10},
      {"ClearRegion", [] { ClearRegion(1, 1, 2, 3, 7); }, 6},
      {"PaintRegion", [] { PaintRegion(1, 1, 2, 3, 8); }, 6},
      {"SaveRegion", [&] { SaveRegion(1, 1, 2, 3, words); }, 6},
      {"RestoreRegion", [&] { RestoreRegion(1, 1, 2, 3, words); }, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint64_t before = machine().counters.statusReads3DA;
    row.call();
    // Each write reads the port at least twice: past any retrace under
    // way, then the start of the next one.
    EXPECT_GE(machine().counters.statusReads3DA - before, 2 * row.writes);
    // The upper limit allows one wait per cell: separate waits for character and attribute would
    // read the port at least four times.
    EXPECT_LE(machine().counters.statusReads3DA - before, 3 * row.writes);
    EXPECT_TRUE(machine().InterruptsEnabled());
  }
}

TEST_F(RegionTest, PrimitivesDetectTheAdapterFirst) {
  pc::MachineConfig c;
  c.adapter = 1;
  Boot(c);
  ClearRegion(1, 1, 1, 1, 0x70);
  EXPECT_EQ(Video.cachedAdapter, 1);
  EXPECT_EQ(machine().Peek(0xB000, 1), 0x70);
  // Forgetting the adapter makes PaintRegion detect it again instead of using what ClearRegion
  // found.
  ResetVideoState();
  PaintRegion(1, 2, 1, 2, 0x0F);
  EXPECT_EQ(machine().Peek(0xB000, 3), 0x0F);
}

TEST_F(RegionTest, LongestStringCountsEveryElementIndexZeroIncluded) {
  EXPECT_EQ(LongestString({}), 0);
  EXPECT_EQ(LongestString({"", "", ""}), 0);
  // The longest text is at index 0; a scan from index 1 would answer 3.
  EXPECT_EQ(LongestString({"longest", "abc", ""}), 7);
  EXPECT_EQ(LongestString({"", "abc", "abcde", "ab"}), 5);
}

}  // namespace
