#include "platform/machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The console as a grid of cells: what every print must leave, written one
// character at a time with wrapping and scrolling.
struct ConsoleModel {
  int columns;
  std::vector<uint16_t> cells;
  int row = 1, col = 1;
  uint8_t attr = 0x07;

  explicit ConsoleModel(int c) : columns(c), cells(static_cast<size_t>(25 * c), 0x0720) {}

  void Scroll() {
    cells.erase(cells.begin(), cells.begin() + columns);
    cells.insert(cells.end(), static_cast<size_t>(columns), static_cast<uint16_t>(' ' | attr << 8));
  }
  void NextRow() {
    col = 1;
    if (++row > 25) {
      Scroll();
      row = 25;
    }
  }
  void Print(const std::string& text, bool newline) {
    for (char c : text) {
      cells[static_cast<size_t>((row - 1) * columns + col - 1)] =
          static_cast<uint16_t>(static_cast<uint8_t>(c) | attr << 8);
      if (++col > columns) NextRow();
    }
    if (newline) NextRow();
  }
};

struct PrintStep {
  int row, col;
  const char* text;
  bool newline;
  uint8_t attr;
};

// Prints that fit, end at the last column, wrap, scroll at the bottom and
// end lines leave the cells and the cursor as printing character by
// character does, in 80 and in 40 columns.
TEST(MachineConsole, PrintWrapsAndScrollsAsCharacterByCharacter) {
  const std::string longText(130, 'w');
  const PrintStep steps[] = {
      {1, 1, "Bytes remaining", false, 0x1F},          {20, 26, "  1,234,567", false, 0x3F},
      {3, 70, "ends at the last column", false, 0x07}, {5, 80, "xy", false, 0x4E},
      {7, 35, longText.c_str(), true, 0x2A},           {12, 34, "BACK UP SUCCESSFUL", true, 0x07},
      {25, 75, "scrolls up here", false, 0x71},        {25, 1, "", true, 0x17},
      {24, 10, longText.c_str(), false, 0x5C},
  };
  for (int columns : {80, 40}) {
    SCOPED_TRACE(columns);
    pc::MachineConfig config;
    config.columns = columns;
    pc::Machine m(config);
    ConsoleModel model(columns);
    for (const PrintStep& step : steps) {
      SCOPED_TRACE(step.text);
      const int col = std::min(step.col, columns);
      m.SetColor(step.attr & 0x0F, step.attr >> 4);
      m.Locate(step.row, col);
      model.attr = step.attr;
      model.row = step.row;
      model.col = col;
      m.Print(step.text, step.newline);
      model.Print(step.text, step.newline);
      EXPECT_EQ(m.CursorRow(), model.row);
      EXPECT_EQ(m.CursorCol(), model.col);
      for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= columns; ++c) {
          ASSERT_EQ(m.Cell(r, c), model.cells[static_cast<size_t>((r - 1) * columns + c - 1)])
              << "row " << r << " column " << c;
        }
      }
    }
  }
}

}  // namespace
